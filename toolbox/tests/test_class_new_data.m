% The class's reports on new data: predictions of some trees, the error, margins, and
% batches that give the bits of one call.
[X, index] = test_data(600, 4, 3);
names = {'low'; 'mid'; 'high'};
Y = names(double(index) + 1);
f = TarvicForest(X, Y, 'NumTrees', 12, 'Seed', 21, 'ClassNames', names);
[Xnew, indexNew] = test_data(300, 4, 3);
Ynew = names(double(indexNew) + 1);

% 'Trees': the listed trees predict as a forest of them alone, grown as parts.
part = @(k) tarvic('deserialize', TarvicForest.trainPart(X, Y, k - 1, 1, 'NumTrees', 12, ...
                                                         'Seed', 21, 'ClassNames', names));
for listed = {5, [2 9 4], 1:12}
  parts = arrayfun(part, listed{1}, 'UniformOutput', false);
  alone = tarvic('merge', parts{:}, 'move');
  [labels, scores] = predict(f, Xnew, 'Trees', listed{1});
  expect_equal(scores, double(tarvic('test', alone, Xnew)), sprintf('trees %s', mat2str(listed{1})));
  expect_equal(labels, names(nthargout(2, @max, scores, [], 2)), 'labels of listed trees');
  tarvic('delete', alone);
end
expect_equal(nthargout(2, @predict, f, Xnew, 'Trees', 1:3, 'Levels', 2), ...
             double(tarvic('test', f.Handle, Xnew, 2, 0:2)), 'listed trees with a level limit');
for bad = {0, 13, [1 1], 1.5, 'a'}
  expect_error(@() predict(f, Xnew, 'Trees', bad{1}), 'TarvicForest:invalidOption');
end

% error: of the whole forest, and of its first k trees as forests of just those trees
% give it, rows without a label left out.
unlabelled = Ynew;
unlabelled(1:10) = {''};
curve = error(f, Xnew, unlabelled, 'Mode', 'cumulative');
expect_equal(size(curve), [12 1], 'a cumulative error per tree');
labelled = 11:300;
for k = 1:12
  parts = arrayfun(part, 1:k, 'UniformOutput', false);
  first = tarvic('merge', parts{:}, 'move');
  [~, predicted] = max(tarvic('test', first, Xnew(labelled, :)), [], 2);
  tarvic('delete', first);
  expect_equal(curve(k), mean(predicted ~= double(indexNew(labelled)) + 1), ...
               sprintf('error of the first %d trees', k));
end
expect_equal(error(f, Xnew, unlabelled), curve(end), 'error of the forest');
% In batches of trees (here as it reports), the same bits.
report = evalc('batched = error(f, Xnew, unlabelled, ''Mode'', ''cumulative'', ''Verbose'', true);');
assert(numel(regexp(report, 'TarvicForest: error, \d+ of 12 trees')) >= 2, report);
expect_equal(batched, curve, 'cumulative error in batches');
expect_equal(error(f, Xnew, Ynew), mean(~strcmp(predict(f, Xnew), Ynew)), 'error of every row');
expect_error(@() error(f, Xnew), 'TarvicForest:invalidArgument');
expect_error(@() error(f, Xnew, Ynew, 'Mode', 'all'), 'TarvicForest:invalidOption');
expect_error(@() error(f, Xnew, Ynew(1:5)), 'TarvicForest:invalidLabels');

% Batches of rows: the bits of one call, reported when asked, silent when not.
many = repmat(Xnew, 30, 1);  % 9,000 rows: more than the first batch
[~, scores] = predict(f, many);
expect_equal(scores, double(tarvic('test', f.Handle, many)), 'scores of rows in batches');
report = evalc('predict(f, many, ''Verbose'', true);');
assert(~isempty(regexp(report, 'TarvicForest: predict, 4096 of 9000 rows', 'once')), report);
assert(isempty(evalc('predict(f, many, ''Verbose'', false);')));

% Margins: the true class's score less the largest other, NaN without a label.
scores = nthargout(2, @predict, f, Xnew);
rows = (1:300)';
own = scores(sub2ind(size(scores), rows, double(indexNew) + 1));
others = scores;
others(sub2ind(size(scores), rows, double(indexNew) + 1)) = -Inf;
expected = own - max(others, [], 2);
unlabelled = Ynew;
unlabelled(7) = {''};
m = margin(f, Xnew, unlabelled);
expect_equal(m([1:6, 8:end]), expected([1:6, 8:end]), 'margins');
assert(isnan(m(7)) && all(m >= -1 & m <= 1 | isnan(m)));
expect_equal(meanMargin(f, Xnew, unlabelled), mean(m([1:6, 8:end])), 'mean margin');
expect_equal(margin(f, Xnew, Ynew, 'Trees', 3), ...
             double(strcmp(predict(f, Xnew, 'Trees', 3), Ynew)) * 2 - 1, 'margins of one tree: 1 or -1');
[~, oobScores] = oobPredict(f);
at = sub2ind(size(oobScores), (1:600)', double(index) + 1);
others = oobScores;
others(at) = -Inf;
expect_equal(oobMargin(f), oobScores(at) - max(others, [], 2), 'out-of-bag margins');
lean = TarvicForest(X, Y, 'NumTrees', 12, 'Seed', 21, 'ClassNames', names, 'KeepData', false);
expect_error(@() oobMargin(lean), 'TarvicForest:dataNotKept');
expect_equal(oobMargin(lean, X, Y), oobMargin(f), 'out-of-bag margins of the data given again');
expect_error(@() oobMargin(lean, X, flipud(Y)), 'TarvicForest:notTrainingData');
expect_error(@() margin(f, Xnew), 'TarvicForest:invalidArgument');
expect_error(@() margin(f, Xnew, {'none'}), 'TarvicForest:invalidLabels');

% Cost-sensitive: a row's true class is that of its largest value.
values = single(rand(600, 3));
g = TarvicForest(X, values, 'NodeType', 'costsensitive', 'NumTrees', 6, 'Seed', 3);
newValues = [0 1 0.5; 2 0 0; 0 0 3];
scores = nthargout(2, @predict, g, Xnew(1:3, :));
expect_equal(margin(g, Xnew(1:3, :), newValues), ...
             [scores(1, 2) - max(scores(1, [1 3])); scores(2, 1) - max(scores(2, 2:3)); ...
              scores(3, 3) - max(scores(3, 1:2))], 'cost-sensitive margins');

% The out-of-bag pass and the importance go in batches of trees that report when asked
% (and when they look long), each going on from the one before: the bits of one call.
g = TarvicForest(X, Y, 'NumTrees', 12, 'Seed', 21, 'ClassNames', names);
report = evalc('[imp, stderr] = oobPermutedPredictorImportance(g, ''Verbose'', true);');
for pass = {'out of bag', 'importance'}
  done = regexp(report, ['TarvicForest: oobPermutedPredictorImportance, ' pass{1} ...
                         ', (\d+) of 12 trees, [0-9.]+ s, about [0-9.]+ s to go'], 'tokens');
  done = cellfun(@(t) str2double(t{1}), done);
  assert(numel(done) >= 2 && all(diff(done) > 0) && done(end) == 12, report);
end
expect_equal([imp; stderr], tarvic('importance', f.Handle, X, index), 'importance in batches');
g = TarvicForest(X, Y, 'NumTrees', 12, 'Seed', 21, 'ClassNames', names);
[shares, err, curve] = tarvic('oob', f.Handle, X, index);
evalc('batched = oobError(g, ''Mode'', ''cumulative'', ''Verbose'', true);');
expect_equal(batched, curve(:), 'out-of-bag curve in batches');
assert(oobError(g) == err);
expect_equal(nthargout(2, @oobPredict, g), double(shares), 'out-of-bag scores in batches');
assert(isempty(evalc('oobError(g, ''Verbose'', false);')) && oobError(g) == oobError(f));
