% Every bad input is refused with its identifier before anything changes; the host
% survives and the forest works as before.
[X, labels, values] = test_data(120, 4, 3);
h = new_forest(3, 4);
tarvic('train', h, X, labels, 21);
before = tarvic('test', h, X);
path = [tempname() '.txt'];
tarvic('write', h, path);
dump = fileread(path);

ok = {3, 4, 10, 2, 3, 0, 0.7, 1, 'classification'};  % the inputs of "new" after the word
function args = with(args, k, value)
  args{k} = value;
end
function labels = with1(labels, k, value)
  labels(k) = value;
end
function nargout_of(n, f)
  % Calls f asking for n outputs.
  outputs = cell(1, n);
  [outputs{:}] = f();
end

cases = {
  % "new"
  {'new', ok{1:8}},                                   'tarvic:notEnoughInputs'
  {'new', with(ok, 9, 'Classification'){:}},          'tarvic:unknownNodeType'
  {'new', with(ok, 9, 5){:}},                         'tarvic:unknownNodeType'
  {'new', with(ok, 1, 0){:}},                         'tarvic:invalidParameter'
  {'new', with(ok, 1, 0.5){:}},                       'tarvic:invalidParameter'
  {'new', with(ok, 2, -1){:}},                        'tarvic:invalidParameter'
  {'new', with(ok, 6, 4){:}},                         'tarvic:invalidParameter'
  {'new', with(ok, 6, -1){:}},                        'tarvic:invalidParameter'
  {'new', with(ok, 3, 63){:}},                        'tarvic:invalidParameter'
  {'new', with(ok, 4, NaN){:}},                       'tarvic:invalidParameter'
  {'new', with(ok, 7, NaN){:}},                       'tarvic:invalidParameter'
  {'new', with(ok, 5, 2^31){:}},                      'tarvic:invalidParameter'
  {'new', with(ok, 8, -2^31 - 1){:}},                 'tarvic:invalidParameter'
  {'new', with(ok, 2, Inf){:}},                       'tarvic:invalidParameter'
  {'new', with(ok, 2, [1 2]){:}},                     'tarvic:invalidParameter'
  {'new', with(ok, 2, 'x'){:}},                       'tarvic:invalidParameter'
  {'new', with(ok, 2, 1 + 2i){:}},                    'tarvic:invalidParameter'
  {'new', with(ok, 2, true){:}},                      'tarvic:invalidParameter'
  {'new', with(with(ok, 9, 'costsensitive'), 1, 46342){:}}, 'tarvic:invalidParameter'
  % "train"
  {'train', h, X},                                    'tarvic:notEnoughInputs'
  {'train', h, double(X), labels},                    'tarvic:invalidSamples'
  {'train', h, complex(X), labels},                   'tarvic:invalidSamples'
  {'train', h, reshape(X, 120, 2, 2), labels},        'tarvic:invalidSamples'
  {'train', h, zeros(120, 0, 'single'), labels},      'tarvic:invalidSamples'
  {'train', h, X, double(labels)},                    'tarvic:invalidLabels'
  {'train', h, X, sparse(double(labels))},            'tarvic:invalidLabels'
  {'train', h, X, labels(1:119)},                     'tarvic:invalidLabels'
  {'train', h, X, [labels labels]},                   'tarvic:invalidLabels'
  {'train', h, X, with1(labels, 5, 3)},               'tarvic:invalidClassIndex'
  {'train', h, X, with1(labels, 5, -1)},              'tarvic:invalidClassIndex'
  {'train', h, X, with1(labels, 5, NaN)},             'tarvic:invalidClassIndex'
  {'train', h, X, with1(labels, 5, 1e30)},            'tarvic:invalidClassIndex'
  {'train', h, X, labels, -1},                        'tarvic:invalidSeed'
  {'train', h, X, labels, 2^32},                      'tarvic:invalidSeed'
  {'train', h, X, labels, 1.5},                       'tarvic:invalidSeed'
  {'train', h, X, labels, NaN},                       'tarvic:invalidSeed'
  {'train', h, X, labels, [1 2]},                     'tarvic:invalidSeed'
  {'train', h, X, labels, '1'},                       'tarvic:invalidSeed'
  % "test"
  {'test', h},                                        'tarvic:notEnoughInputs'
  {'test', h, double(X)},                             'tarvic:invalidSamples'
  {'test', h, X(:, 1:3)},                             'tarvic:invalidSamples'
  {'test', h, X, 'deep'},                             'tarvic:invalidLevelLimit'
  {'test', h, X, [1 2]},                              'tarvic:invalidLevelLimit'
  {'test', h, X, NaN},                                'tarvic:invalidLevelLimit'
  % "write"
  {'write', h},                                       'tarvic:notEnoughInputs'
  {'write', h, 7},                                    'tarvic:pathNotText'
  {'write', h, [tempname() '/no/such/folder.txt']},   'tarvic:writeFailed'
  {'write', h, tempdir()},                            'tarvic:writeFailed'
  {'write', h, '/dev/full'},                          'tarvic:writeFailed'
  {'write', h, ['ab'; 'cd']},                         'tarvic:pathNotText'
  {'write', h, ['/tmp/a' char(0) 'b']},               'tarvic:pathNotText'
  {'save', h, ['ab'; 'cd']},                          'tarvic:pathNotText'
  {'save', h, ['/tmp/a' char(0) 'b']},                'tarvic:pathNotText'
  {'load', ['ab'; 'cd']},                             'tarvic:pathNotText'
  {'load', ['/tmp/a' char(0) 'b']},                   'tarvic:pathNotText'
  % "delete"
  {'delete'},                                         'tarvic:notEnoughInputs'
};
for k = 1:rows(cases)
  args = cases{k, 1};
  expect_error(@() tarvic(args{:}), cases{k, 2});
  % Nothing changed, and the forest still works.
  expect_equal(tarvic('test', h, X), before, sprintf('prediction after case %d', k));
end
tarvic('write', h, path);
assert(strcmp(fileread(path), dump));

% More outputs than a command gives: refused before anything is done.
expect_error(@() nargout_of(2, @() tarvic('new', ok{:})), 'tarvic:tooManyOutputs');
expect_error(@() nargout_of(1, @() tarvic('write', h, [path '.unwritten'])), 'tarvic:tooManyOutputs');
assert(~exist([path '.unwritten'], 'file'));
expect_error(@() nargout_of(1, @() tarvic('delete', h)), 'tarvic:tooManyOutputs');
expect_error(@() nargout_of(4, @() tarvic('train', h, X, labels, 5)), 'tarvic:tooManyOutputs');
expect_equal(tarvic('test', h, X), before, 'prediction after refused outputs');

% The write error names the path.
try
  tarvic('write', h, '/dev/full');
catch err
  assert(~isempty(strfind(err.message, '"/dev/full"')));
end

% Checks that depend on the node type and the sampling mode.
cs = new_forest(3, 2, 'costsensitive');
expect_error(@() tarvic('train', cs, X, labels), 'tarvic:invalidLabels');
expect_error(@() tarvic('train', cs, X, [values values(:, 1)]), 'tarvic:invalidLabels');
assert(tarvic('train', cs, X, values, 1) > 0);
naive = new_forest(3, 2, 'costsensitivenaive');
expect_error(@() tarvic('train', naive, X, values(:, 1:2)), 'tarvic:invalidLabels');
assert(tarvic('train', naive, X, [values values], 1) > 0);
plain = new_forest(3, 2, 'classification');
assert(tarvic('train', plain, X, values, 1) > 0);  % numClasses columns: the first is read
expect_error(@() tarvic('train', plain, X, with1(values, 3, 7)), 'tarvic:invalidClassIndex');
% Two columns are a class index and a weight, finite and above 0; a cost matrix of "oob",
% "error" and "importance" is numClasses x numClasses finite doubles, of class labels only.
weighted = [labels, single(1 + mod((1:120)', 3))];
for bad = {0, -1, NaN, Inf}
  expect_error(@() tarvic('train', plain, X, with1(weighted, 240, bad{1})), 'tarvic:invalidLabels');
end
assert(tarvic('train', plain, X, weighted, 1) > 0);
costs = 1 - eye(3);
for bad = {ones(2), [costs; 1 1 1], single(costs), with1(costs, 2, Inf), with1(costs, 4, NaN)}
  expect_error(@() tarvic('oob', plain, X, weighted, bad{1}), 'tarvic:invalidParameter');
  expect_error(@() tarvic('error', plain, X, weighted, bad{1}), 'tarvic:invalidParameter');
  expect_error(@() tarvic('importance', plain, X, weighted, bad{1}), 'tarvic:invalidParameter');
end
expect_error(@() tarvic('oob', cs, X, values, costs), 'tarvic:invalidParameter');
assert(isequal(tarvic('error', plain, X, weighted, []), tarvic('error', plain, X, weighted)));
% Balanced bootstrap reads a single label column as class indices for every node type.
balanced = new_forest(1, 2, 'costsensitivenaive', 3);
expect_error(@() tarvic('train', balanced, X, ones(120, 1, 'single')), 'tarvic:invalidClassIndex');
assert(tarvic('train', balanced, X, zeros(120, 1, 'single'), 1) > 0);

cellfun(@(x) tarvic('delete', x), {h, cs, naive, plain, balanced});
delete(path);
