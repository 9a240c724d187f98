% A model file's TarvicForest fields: checked against the forest before they are believed,
% small beside the forest, and those of the class's earlier files still read.
[X, index] = test_data(300, 5, 3);
names = {'low'; 'mid'; 'high'};
Y = names(double(index) + 1);
f = TarvicForest(X, Y, 'NumTrees', 8, 'Seed', 3, 'ClassNames', names);
file = [tempname() '.tvf'];
fields = struct('ClassNames', {names}, 'PredictorNames', {f.PredictorNames}, 'Options', f.Options, ...
                'OutOfBag', struct('Error', oobError(f), 'Curve', oobError(f, 'Mode', 'cumulative')));
save(f, file);
[h, saved] = tarvic('load', file);
tarvic('delete', h);
expect_equal(saved, class_field_bytes(fields), 'the fields that save writes');

% Fields that do not fit the forest are refused, whatever part of them.
with = @(name, value) setfield(fields, name, value);
option = @(name, value) with('Options', setfield(fields.Options, name, value));
result = @(name, value) with('OutOfBag', setfield(fields.OutOfBag, name, value));
hostile = {
  'two class names',            with('ClassNames', names(1:2))
  'four class names',           with('ClassNames', [names; {'more'}])
  'a NaN class',                with('ClassNames', [0; NaN; 2])
  'a class twice',              with('ClassNames', {'low'; 'low'; 'high'})
  'a class twice, in a char',   with('ClassNames', char('low', 'high', 'low'))
  'a blank class',              with('ClassNames', {'low'; ''; 'high'})
  'class names in a row',       with('ClassNames', names')
  'numbers in cells',           with('ClassNames', {1; 2; 3})
  'a char matrix in a cell',    with('ClassNames', {'low'; ['mi'; 'id']; 'high'})
  'four predictor names',       with('PredictorNames', f.PredictorNames(1:4))
  'predictor names of numbers', with('PredictorNames', 1:5)
  'an unknown option',          option('Foo', 1)
  'class names as an option',   option('ClassNames', names)
  'a depth out of range',       option('MaxDepth', -1)
  'another depth',              option('MaxDepth', 3)
  'other trees',                option('NumTrees', 9)
  'another seed',               option('Seed', 4)
  'another node type',          option('NodeType', 'costsensitive')
  'another sampling',           option('Sampling', 'all')
  'another sampling rate',      option('SamplingRate', 0.5)
  'other predictors drawn',     option('NumPredictorsToSample', 1)
  'other thresholds',           option('NumThresholds', 2)
  'another leaf size',          option('MinLeafSize', 3)
  'KeepData of text',           option('KeepData', 'yes')
  'options of a cell',          with('Options', {1})
  'an error beyond 1',          result('Error', 2)
  'an error of a single',       result('Error', single(0.1))
  'a curve of other trees',     result('Curve', zeros(5, 1))
  'importance of 4 predictors', result('Permuted', zeros(2, 4))
  'scores of 2 classes',        result('Scores', zeros(10, 2))
  'an unknown result',          result('Foo', 1)
  'an unknown field',           with('Extra', 1)
  'no options',                 rmfield(fields, 'Options')
  'a cell',                     {fields}
};
for k = 1:size(hostile, 1)
  tarvic('save', f.Handle, file, class_field_bytes(hostile{k, 2}));
  try
    TarvicForest.load(file);
    error('test_class_files:accepted', 'fields with %s were accepted', hostile{k, 1});
  catch err
    assert(strcmp(err.identifier, 'TarvicForest:invalidFile'), sprintf('%s: %s (%s)', ...
           hostile{k, 1}, err.identifier, err.message));
  end
end
expect_error(@() TarvicForest.loadobj(struct('TarvicForestModel', tarvic('serialize', f.Handle, ...
             class_field_bytes(hostile{1, 2})))), 'TarvicForest:invalidFile', ...
             'The model''s TarvicForest fields do not fit its forest: they name 2 classes of a forest of 3.');
% What fits loads: the fields as saved, those of an earlier file (NumNodes, options it
% lacks, which are then the forest's), and a cluster's training, whose seed was not given.
earlier = with('Options', rmfield(fields.Options, {'MaxDepth', 'Verbose'}));
earlier.NumNodes = f.NumNodes;
for fitting = {fields, earlier, option('Seed', [])}
  tarvic('save', f.Handle, file, class_field_bytes(fitting{1}));
  g = TarvicForest.load(file);
  assert(isequaln(g.Options, f.Options) && isequal(g.ClassNames, names) && g.Seed == 3);
  expect_equal(predict(g, X), predict(f, X), 'prediction of fitting fields');
end

% A file stays within a small factor of its forest's bytes, of many rows and classes too
% (the scores of every row and class once made this one 900 times the forest's size).
[X_many, index_many] = test_data(20000, 5, 40);
for keep = [true false]
  many = TarvicForest(X_many, index_many, 'NumTrees', 5, 'MaxDepth', 4, 'Seed', 1, 'KeepData', keep);
  assert(numel(many.ClassNames) == 40);
  oobPermutedPredictorImportance(many);
  save(many, file);
  forest_bytes = numel(tarvic('serialize', many.Handle));
  info = dir(file);
  assert(info.bytes < 1.5 * forest_bytes, sprintf('a file of %d bytes for a forest of %d', ...
                                                  info.bytes, forest_bytes));
end

% A file of the class's earlier version, whose fields held every row's out-of-bag scores:
% TarvicForest(X, Y, 'NumTrees', 6, 'Seed', 11, 'PredictorNames', {'a', 'b', 'c'}) of the
% data below, saved after oobPermutedPredictorImportance. It loads whole, its scores too.
n = 40;
X_old = [mod((1:n)' * 7, 17), mod((1:n)' * 5, 13), mod((1:n)' * 3, 11)] / 10;
Y_old = mod(round(X_old(:, 1) * 10), 3);
old = TarvicForest.load(fullfile(fileparts(mfilename('fullpath')), 'data', 'previous_fields.tvf'));
fresh = TarvicForest(X_old, Y_old, 'NumTrees', 6, 'Seed', 11, 'PredictorNames', {'a', 'b', 'c'});
expect_equal(tarvic('serialize', old.Handle), tarvic('serialize', fresh.Handle), 'forest of an earlier file');
assert(isequal(old.PredictorNames, {'a', 'b', 'c'}) && isequal(old.ClassNames, [0; 1; 2]));
assert(isequaln(old.Options, fresh.Options) && oobError(old) == oobError(fresh));
[old_labels, old_scores] = oobPredict(old);
[fresh_labels, fresh_scores] = oobPredict(fresh);
expect_equal(old_scores, fresh_scores, 'out-of-bag scores of an earlier file');
expect_equal(old_labels, fresh_labels, 'out-of-bag labels of an earlier file');
expect_equal(nthargout(1:2, @oobPermutedPredictorImportance, old), ...
             nthargout(1:2, @oobPermutedPredictorImportance, fresh), 'importance of an earlier file');
% Saved again, it drops the scores.
save(old, file);
again = TarvicForest.load(file);
assert(oobError(again) == oobError(fresh));
expect_error(@() oobPredict(again), 'TarvicForest:dataNotKept');
delete(file);
