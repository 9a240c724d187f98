% Regression through the class: its defaults, predictions, quantiles and out-of-bag results
% as the plug-in gives them, missing and bad responses, and a forest that grows, saves,
% reloads or joins from parts as the one training's forest, bit for bit.
rand('state', 3);
randn('state', 3);
X = single(rand(400, 12) * 4);
y = double(X(:, 1) + 2 * sin(X(:, 2)) + (0.2 + 0.3 * X(:, 3)) .* randn(400, 1));
bytes = @(f) tarvic('serialize', f.Handle);
options = {'Method', 'regression', 'NumTrees', 30, 'Seed', 4};

% The defaults of regression, and either of Method and NodeType giving the other.
f = TarvicForest(X, y, options{:});
o = f.Options;
assert(strcmp(f.Method, 'regression') && strcmp(f.NodeType, 'regression') && strcmp(o.Method, 'regression'));
assert(o.NumPredictorsToSample == 4 && o.MinLeafSize == 1 && strcmp(o.Sampling, 'bootstrap'));
assert(isequal(f.ClassNames, 1));
s = tarvic('info', f.Handle);
assert(strcmp(s.nodeType, 'regression') && s.numClasses == 1 && s.numFeatureTrials == 4 ...
       && s.minLeafSamples == 1);
g = TarvicForest(X, y, 'NodeType', 'regression', 'NumTrees', 30, 'Seed', 4);
assert(strcmp(g.Method, 'regression'));
expect_equal(bytes(g), bytes(f), 'forest of NodeType regression');
assert(TarvicForest(X, y > 2, 'NumTrees', 2).Options.NumPredictorsToSample == 3);

% predict: means and spreads as "test" gives them, with levels too; a row of responses
% is a column.
[yfit, stdevs] = predict(f, X(1:50, :));
[means, spread] = tarvic('test', f.Handle, X(1:50, :));
assert(isa(yfit, 'double') && isequal(size(yfit), [50 1]));
expect_equal(yfit, double(means), 'predicted means');
expect_equal(stdevs, double(spread), 'spread of the trees');
assert(all(stdevs > 0) && corr(yfit, y(1:50)) > 0.8);
[shallow, shallowSpread] = predict(f, X(1:50, :), 'Levels', 2);
[means, spread] = tarvic('test', f.Handle, X(1:50, :), 2);
expect_equal([shallow, shallowSpread], double([means, spread]), 'level-limited means');
expect_equal(bytes(TarvicForest(X, y', options{:})), bytes(f), 'forest of a row of responses');

% Quantiles of the kept data, or of the data given again; the median by default.
Q = quantilePredict(f, X(1:50, :), 'Quantile', [0.1 0.5 0.9]);
expect_equal(Q, double(tarvic('quantiles', f.Handle, X(1:50, :), [0.1 0.5 0.9], X, single(y))), ...
             'quantiles');
assert(isequal(size(Q), [50 3]) && all(Q(:, 1) <= Q(:, 2) & Q(:, 2) <= Q(:, 3)));
expect_equal(quantilePredict(f, X(1:50, :)), Q(:, 2), 'default quantile');
expect_equal(quantilePredict(f, X(1:50, :), X, y, 'quantile', [0.1 0.5 0.9]), Q, ...
             'quantiles of the data given again');
expect_error(@() quantilePredict(f, X(1:5, :), 'Quantile', 1.5), 'TarvicForest:invalidOption', ...
             'Option ''Quantile'' must be probabilities: a vector of numbers from 0 to 1.');
expect_error(@() quantilePredict(f, X(1:5, :), 'Quantile', []), 'TarvicForest:invalidOption');
expect_error(@() quantilePredict(f, X(1:5, 1:6)), 'TarvicForest:invalidSamples');
expect_error(@() quantilePredict(TarvicForest(X, y > 2, 'NumTrees', 2), X), ...
             'TarvicForest:notRegression', ...
             'quantilePredict needs a regression forest, not one of classification.');

% Out-of-bag results and importances: the plug-in's, also when the data are not kept.
[oobMeans, err, curve] = tarvic('oob', f.Handle, X, single(y));
assert(oobError(f) == err && err > 0);
expect_equal(oobError(f, 'Mode', 'cumulative'), curve(:), 'cumulative mean squared error');
fit = oobPredict(f);
expect_equal(fit, double(oobMeans), 'out-of-bag means');
seen = ~isnan(fit);
assert(abs(mean((fit(seen) - y(seen)) .^ 2) - err) < 1e-4 * err);
expect_equal(predictorImportance(f), tarvic('importance', f.Handle), 'impurity importance');
[imp, stderr] = oobPermutedPredictorImportance(f);
expect_equal([imp; stderr], tarvic('importance', f.Handle, X, single(y)), 'permutation importance');
assert(min(imp(1:3)) > max(imp(4:12)));
lean = TarvicForest(X, y, options{:}, 'KeepData', false);
expect_equal(bytes(lean), bytes(f), 'forest without kept data');
assert(oobError(lean) == err);
expect_equal(oobPredict(lean), fit, 'kept out-of-bag means');
expect_equal(oobPermutedPredictorImportance(lean), imp, 'kept permutation importance');
expect_error(@() quantilePredict(lean, X), 'TarvicForest:dataNotKept');
expect_error(@() quantilePredict(lean, X, X, y + 1), 'tarvic:notTrainingData');
expect_equal(quantilePredict(lean, X(1:50, :), X, y, 'Quantile', [0.1 0.5 0.9]), Q, ...
             'quantiles of a forest without kept data');
text = evalc('disp(lean)');
assert(~isempty(strfind(text, '30 trees (regression), 1 outputs, 12 predictors')));
assert(~isempty(strfind(text, 'out-of-bag mean squared error')));

% Missing responses are left out, counted; bad ones are refused, named.
gaps = y;
gaps([5 77]) = NaN;
lastwarn('');
h = TarvicForest(X, gaps, options{:});
[message, id] = lastwarn();
assert(strcmp(id, 'TarvicForest:missingLabels') && strcmp(message, ...
       '2 of 400 rows have a missing response and are left out.'));
kept = ~isnan(gaps);
expect_equal(bytes(h), bytes(TarvicForest(X(kept, :), y(kept), options{:})), 'forest without NaN');
infinite = y;
infinite(9) = -Inf;
huge = [y, y];
huge(12, 2) = 1e39;
refusals = {
  infinite,       'Y(9,1) = -Inf: a response must be finite and within single precision''s range (NaN: missing).'
  huge,           'Y(12,2) = 1e+39: a response must be finite and within single precision''s range (NaN: missing).'
  y(1:399),       'Y has 399 rows of responses for 400 samples.'
  num2cell(y),    'Y of a regression must be a real numeric matrix: a row of responses per sample, a column per output.'
  y > 2,          []
  complex(y, 1),  []
};
for k = 1:size(refusals, 1)
  if isempty(refusals{k, 2})
    expect_error(@() TarvicForest(X, refusals{k, 1}, options{:}), 'TarvicForest:invalidLabels');
  else
    expect_error(@() TarvicForest(X, refusals{k, 1}, options{:}), 'TarvicForest:invalidLabels', ...
                 refusals{k, 2});
  end
end
expect_error(@() TarvicForest(X, NaN(400, 1), options{:}), 'TarvicForest:invalidLabels', ...
             'No sample has a label.');
expect_error(@() TarvicForest(X, y, options{:}, 'Sampling', 'balanced'), 'TarvicForest:invalidOption');
expect_error(@() TarvicForest(X, y, options{:}, 'ClassNames', 1), 'TarvicForest:invalidOption', ...
             'Option ''ClassNames'' has no meaning for regression.');

% Several outputs: a mean and a spread per output; quantiles are of one.
two = [y, -3 * y + X(:, 4)];
m = TarvicForest(X, two, options{:});
assert(isequal(m.ClassNames, [1; 2]) && tarvic('info', m.Handle).numClasses == 2);
[yfit, stdevs] = predict(m, X(1:20, :));
assert(isequal(size(yfit), [20 2]) && isequal(size(stdevs), [20 2]));
assert(corr(yfit(:, 2), two(1:20, 2)) > 0.8);
assert(isequal(size(oobPredict(m)), [400 2]) && oobError(m) > 0);
expect_error(@() quantilePredict(m, X), 'TarvicForest:notRegression', ...
             'quantilePredict needs a regression forest of one output, not 2.');
expect_error(@() growTrees(m, 2, X, y), 'TarvicForest:invalidLabels', ...
             'Y must have 2 columns, a response per output.');

% growTrees, files and parts give the forest of one training.
larger = TarvicForest(X, y, 'Method', 'regression', 'NumTrees', 45, 'Seed', 4);
growTrees(f, 15);
expect_equal(bytes(f), bytes(larger), 'grown regression forest');
growTrees(lean, 15, X, y);
expect_equal(bytes(lean), bytes(larger), 'grown forest of the data given again');
expect_error(@() growTrees(lean, 2, X, y + 1), 'TarvicForest:notTrainingData');
file = [tempname() '.tvf'];
save(f, file);
loaded = TarvicForest.load(file);
expect_equal(bytes(loaded), bytes(f), 'reloaded forest');
assert(strcmp(loaded.Method, 'regression') && isequaln(loaded.Options, f.Options));
assert(oobError(loaded) == oobError(f));
% A forest that kept its out-of-bag error (a mean squared error, above 1 here) in its file.
save(lean, file);
leanLoaded = TarvicForest.load(file);
assert(oobError(lean) > 1 && oobError(leanLoaded) == oobError(lean));
expect_equal(predict(loaded, X), predict(f, X), 'reloaded prediction');
expect_equal(quantilePredict(loaded, X(1:9, :), X, y), quantilePredict(f, X(1:9, :)), ...
             'reloaded quantiles');
tarvic('save', m.Handle, file);
plain = TarvicForest.load(file);
delete(file);
assert(strcmp(plain.Method, 'regression') && isequal(plain.ClassNames, [1; 2]));
assert(plain.Options.MinLeafSize == 1 && plain.Options.NumPredictorsToSample == 4);
expect_equal(predict(plain, X), predict(m, X), 'prediction of a model that the plug-in saved');
parts = arrayfun(@(first) TarvicForest.trainPart(X, y, first, 15, 'Method', 'regression', ...
                 'NumTrees', 45, 'Seed', 4), [30 0 15], 'UniformOutput', false);
joined = TarvicForest.fromParts(parts, X, y, 'Method', 'regression', 'NumTrees', 45, 'Seed', 4);
expect_equal(bytes(joined), bytes(larger), 'forest of parts');
expect_error(@() TarvicForest.fromParts(parts, X, y + 1, 'Method', 'regression', 'NumTrees', 45, ...
                                        'Seed', 4), 'TarvicForest:notThisTraining');

% Classification of numbers that look like a response warns, naming the way out; labels
% of few integer classes, or with their ClassNames, do not.
cases = {
  y,                        {},                               true
  round(y * 10),            {},                               true
  double(y > 2) + 1,        {},                               false
  mod(round(y * 10), 12),   {},                               false
  round(y),                 {'ClassNames', unique(round(y))}, false
  y > 2,                    {},                               false
};
for k = 1:size(cases, 1)
  lastwarn('');
  TarvicForest(X, cases{k, 1}, 'NumTrees', 2, cases{k, 2}{:});
  [message, id] = lastwarn();
  warned = strcmp(id, 'TarvicForest:continuousLabels');
  assert(warned == cases{k, 3}, sprintf('case %d: warned %d', k, warned));
  if warned
    assert(~isempty(strfind(message, '''Method'', ''regression''')), message);
  end
end
