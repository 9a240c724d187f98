% Options: names in any case, defaults that are recorded, every bad option refused with an
% identifier and a message that names it; seeds and threads as the plug-in has them.
[X, y] = test_data(300, 9, 2);
bytes = @(f) tarvic('serialize', f.Handle);

f = TarvicForest(X, y);
o = f.Options;
assert(f.NumTrees == 100 && o.NumTrees == 100 && o.MaxDepth == 62 && o.NumThresholds == 1);
assert(o.NumPredictorsToSample == 3 && strcmp(o.Sampling, 'bootstrap') && o.SamplingRate == 0.632);
assert(o.MinLeafSize == 1 && strcmp(f.NodeType, 'classification') && o.KeepData);
expect_equal(f.PredictorNames, arrayfun(@(j) sprintf('x%d', j), 1:9, 'UniformOutput', false), ...
             'default predictor names');
s = tarvic('info', f.Handle);
assert(s.numFeatureTrials == 3 && s.maxDepth == 62 && s.samplingMode == 0 && s.numTrees == 100);
assert(f.Seed == s.seed && o.Seed == f.Seed);

% A fresh seed per training, which grows the same forest again.
g = TarvicForest(X, y, 'NumTrees', 10);
h = TarvicForest(X, y, 'NumTrees', 10);
assert(g.Seed ~= h.Seed);
expect_equal(bytes(TarvicForest(X, y, 'NumTrees', 10, 'Seed', g.Seed)), bytes(g), 'seed again');

% Names in any case; every option reaches the plug-in.
f = TarvicForest(X, y, 'numtrees', 7, 'MAXDEPTH', 4, 'NumPredictorsToSample', 2, ...
                 'NumThresholds', 3, 'Sampling', 'Subsample', 'SamplingRate', 0.5, ...
                 'MinLeafSize', 2, 'Seed', 9, 'PredictorNames', strsplit('a b c d e f g h i'));
s = tarvic('info', f.Handle);
assert(s.numTrees == 7 && s.maxDepth == 4 && s.numFeatureTrials == 2 && s.numThresholdTrials == 3);
assert(s.samplingMode == 1 && s.samplingRate == single(0.5) && s.minLeafSamples == 2 && s.seed == 9);
assert(strcmp(f.Options.Sampling, 'subsample') && strcmp(f.PredictorNames{9}, 'i'));
assert(TarvicForest(X, y, 'MaxDepth', Inf, 'NumTrees', 1).Options.MaxDepth == 62);

% NumThresholds 'all': the plug-in's best threshold of each drawn predictor, through save,
% a plain model and parts; random thresholds otherwise.
best = TarvicForest(X, y, 'NumTrees', 6, 'NumThresholds', 'ALL', 'Seed', 4);
assert(strcmp(best.Options.NumThresholds, 'all') && strcmp(tarvic('info', best.Handle).thresholdRule, 'best'));
assert(strcmp(tarvic('info', f.Handle).thresholdRule, 'random'));
file = [tempname() '.tvf'];
tarvic('save', best.Handle, file);
assert(strcmp(TarvicForest.load(file).Options.NumThresholds, 'all'));
save(best, file);  % the class's fields too, checked against the forest's rule
assert(strcmp(TarvicForest.load(file).Options.NumThresholds, 'all'));
delete(file);
options = {'NumTrees', 6, 'NumThresholds', 'all', 'Seed', 4};
parts = {TarvicForest.trainPart(X, y, 0, 4, options{:}), TarvicForest.trainPart(X, y, 4, 2, options{:})};
expect_equal(bytes(TarvicForest.fromParts(parts, X, y, options{:})), bytes(best), 'best-split parts');
expect_error(@() TarvicForest.fromParts(parts, X, y, 'NumTrees', 6, 'Seed', 4), 'TarvicForest:notThisTraining');

% PredictorDraw: without replacement by default for regression, with it for classification;
% either reaches the plug-in and stays through a file and parts.
assert(strcmp(f.Options.PredictorDraw, 'replacement') && strcmp(tarvic('info', f.Handle).featureRule, 'replacement'));
r = TarvicForest(X, X(:, 1) + X(:, 2), 'Method', 'regression', 'NumTrees', 4);
assert(strcmp(r.Options.PredictorDraw, 'distinct') && strcmp(tarvic('info', r.Handle).featureRule, 'distinct'));
r = TarvicForest(X, X(:, 1) + X(:, 2), 'Method', 'regression', 'NumTrees', 4, 'PredictorDraw', 'replacement');
assert(strcmp(tarvic('info', r.Handle).featureRule, 'replacement'));
distinct = TarvicForest(X, y, 'NumTrees', 6, 'PredictorDraw', 'Distinct', 'Seed', 4);
assert(strcmp(distinct.Options.PredictorDraw, 'distinct') && strcmp(tarvic('info', distinct.Handle).featureRule, 'distinct'));
assert(~isequal(bytes(distinct), bytes(TarvicForest(X, y, 'NumTrees', 6, 'Seed', 4))));
save(distinct, file);
assert(strcmp(TarvicForest.load(file).Options.PredictorDraw, 'distinct'));
delete(file);
options = {'NumTrees', 6, 'PredictorDraw', 'distinct', 'Seed', 4};
parts = {TarvicForest.trainPart(X, y, 0, 2, options{:}), TarvicForest.trainPart(X, y, 2, 4, options{:})};
expect_equal(bytes(TarvicForest.fromParts(parts, X, y, options{:})), bytes(distinct), 'distinct-draw parts');
expect_error(@() TarvicForest.fromParts(parts, X, y, 'NumTrees', 6, 'Seed', 4), 'TarvicForest:notThisTraining');

refusals = {
  {'NumTree', 5},                 'TarvicForest:unknownOption', ...
  'Unknown option ''NumTree'' of TarvicForest (its options: NumTrees, MaxDepth, NumPredictorsToSample, NumThresholds, PredictorDraw, Sampling, SamplingRate, MinLeafSize, NodeType, Method, Seed, Threads, ClassNames, PredictorNames, Verbose, KeepData, Weights, Prior, Cost).'
  {'NumTrees'},                   'TarvicForest:missingValue', 'Option ''NumTrees'' of TarvicForest has no value.'
  {'NumTrees', 5, 'Seed'},        'TarvicForest:missingValue', 'Option ''Seed'' of TarvicForest has no value.'
  {5, 5},                         'TarvicForest:invalidOption', 'Expected an option name of TarvicForest where a double was given.'
  {'NumTrees', 0},                'TarvicForest:invalidOption', 'Option ''NumTrees'' must be an integer from 1 to 2147483647.'
  {'NumTrees', 2.5},              'TarvicForest:invalidOption', 'Option ''NumTrees'' must be an integer from 1 to 2147483647.'
  {'MaxDepth', 63},               'TarvicForest:invalidOption', 'Option ''MaxDepth'' must be an integer from 0 to 62, or Inf.'
  {'NumThresholds', 'most'},      'TarvicForest:invalidOption', 'Option ''NumThresholds'' must be an integer of at least 1, or one of ''all''.'
  {'Sampling', 'most'},           'TarvicForest:invalidOption', 'Option ''Sampling'' must be one of ''bootstrap'', ''subsample'', ''all'', ''balanced''.'
  {'PredictorDraw', 'unique'},    'TarvicForest:invalidOption', 'Option ''PredictorDraw'' must be one of ''replacement'', ''distinct''.'
  {'SamplingRate', 0},            'TarvicForest:invalidOption', 'Option ''SamplingRate'' must be a number above 0 and at most 1.'
  {'NodeType', 'ranking'},        'TarvicForest:invalidOption', []
  {'Method', 'ranking'},          'TarvicForest:invalidOption', 'Option ''Method'' must be one of ''classification'', ''regression''.'
  {'Method', 'regression', 'NodeType', 'costsensitive'}, 'TarvicForest:invalidOption', 'Option ''NodeType'', ''costsensitive'' is of method ''classification'', not of ''Method'', ''regression''.'
  {'Method', 'classification', 'NodeType', 'regression'}, 'TarvicForest:invalidOption', []
  {'Seed', -1},                   'TarvicForest:invalidOption', 'Option ''Seed'' must be an integer from 0 to 4294967295.'
  {'Verbose', 'yes'},             'TarvicForest:invalidOption', 'Option ''Verbose'' must be true or false.'
  {'KeepData', []},               'TarvicForest:invalidOption', 'Option ''KeepData'' must be true or false.'
  {'NumPredictorsToSample', 10},  'TarvicForest:invalidOption', 'Option ''NumPredictorsToSample'' must be at most the 9 columns of X.'
  {'PredictorNames', {'a'}},      'TarvicForest:invalidOption', 'Option ''PredictorNames'' must be a cellstr of 9 names (text rows), one per column of X.'
  {'PredictorNames', [{['a'; 'b']}, repmat({'c'}, 1, 8)]}, 'TarvicForest:invalidOption', 'Option ''PredictorNames'' must be a cellstr of 9 names (text rows), one per column of X.'
};
for k = 1:size(refusals, 1)
  if isempty(refusals{k, 3})
    expect_error(@() TarvicForest(X, y, refusals{k, 1}{:}), refusals{k, 2});
  else
    expect_error(@() TarvicForest(X, y, refusals{k, 1}{:}), refusals{k, 2}, refusals{k, 3});
  end
end
expect_error(@() TarvicForest(X), 'TarvicForest:notEnoughInputs');
expect_error(@() TarvicForest(X, y(1:end - 1) > 2, 'Sampling', 'balanced', 'ClassNames', single([0 1 2])), ...
             'TarvicForest:invalidLabels');
expect_error(@() TarvicForest(X, y, 'Sampling', 'balanced', 'ClassNames', single([0 1 2])), ...
             'TarvicForest:invalidOption', ['Option ''Sampling'', ''balanced'' needs samples of ' ...
             'every class, and class 3 of ClassNames has none.']);

% Threads for one training, restored after it, also after an error.
before = tarvic('threads');
f = TarvicForest(X, y, 'NumTrees', 4, 'Threads', 2);
assert(tarvic('threads') == before);
expect_error(@() TarvicForest(X, [y; 1], 'Threads', 3), 'TarvicForest:invalidLabels');
assert(tarvic('threads') == before);

% predict: levels, columns, and the refusals of its options.
[labels, scores] = predict(f, X, 'levels', 0);
assert(isa(scores, 'double') && isequal(size(scores), [300 2]) && all(abs(sum(scores, 2) - 1) < 1e-6));
expect_equal(scores, double(tarvic('test', f.Handle, X, 0)), 'scores of the root');
expect_error(@() predict(f, X(:, 1:8)), 'TarvicForest:invalidSamples', ...
             'X must have 9 columns, as the training data had.');
expect_error(@() predict(f, X, 'Level', 2), 'TarvicForest:unknownOption');
expect_error(@() predict(f, X, 'Levels', -1), 'TarvicForest:invalidOption');
expect_error(@() oobError(f, 'Mode', 'each'), 'TarvicForest:invalidOption');

% The summary, and an object after delete.
text = evalc('disp(f)');
assert(~isempty(strfind(text, '4 trees (classification), 2 classes, 9 predictors')));
delete(f);
delete(f);  % as Octave does after an explicit delete
expect_error(@() predict(f, X), 'TarvicForest:noForest');
assert(~isempty(strfind(evalc('disp(f)'), 'no forest')));
