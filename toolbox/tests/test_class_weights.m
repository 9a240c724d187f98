% Weights, priors and misclassification costs: what each means for training and for the
% labels, and that every result, file, part and growth keeps them.
[X, y] = test_data(300, 4, 3);
bytes = @(f) tarvic('serialize', f.Handle);
common = {'NumTrees', 12, 'Seed', 5};

% A weight of k counts a row k times: with every row in every tree, whole weights grow the
% scores of the rows repeated.
w = 1 + mod((1:300)', 3);
repeated = repelem((1:300)', w);
byWeights = TarvicForest(X, y, common{:}, 'Sampling', 'all', 'Weights', w);
byRepeats = TarvicForest(X(repeated, :), y(repeated), common{:}, 'Sampling', 'all');
[labels, scores] = predict(byWeights, X);
expect_equal(scores, nthargout(2, @predict, byRepeats, X), 'weights of k against k repeats');
assert(isequal(labels, predict(byRepeats, X)));

% Equal weights, of any size, are the unweighted forest; a weight of 0 leaves its row out.
plain = TarvicForest(X, y, common{:});
expect_equal(bytes(TarvicForest(X, y, common{:}, 'Weights', 0.3 * ones(300, 1))), bytes(plain), ...
             'equal weights');
expect_equal(bytes(TarvicForest(X, y, common{:}, 'Prior', 'empirical')), bytes(plain), 'empirical');
w0 = w;
w0(1:3:end) = 0;
kept = w0 > 0;
expect_equal(bytes(TarvicForest(X, y, common{:}, 'Weights', w0)), ...
             bytes(TarvicForest(X(kept, :), y(kept), common{:}, 'Weights', w0(kept))), 'weight 0');

% The balanced bootstrap draws by the class beside the weight.
b = TarvicForest(X, y, common{:}, 'Sampling', 'balanced', 'Weights', w);
assert(all(ismember(0:2, predict(b, X))));

% 'Prior', 'uniform' weighs a rare class up: it is found more often.
rare = y == 2 & mod((1:300)', 4) ~= 0;  % three quarters of class 2 left out
Xr = X(~rare, :);
yr = y(~rare);
recall = @(f) mean(predict(f, X(y == 2, :)) == 2);
unbalanced = TarvicForest(Xr, yr, common{:}, 'MinLeafSize', 5);
balanced = TarvicForest(Xr, yr, common{:}, 'MinLeafSize', 5, 'Prior', 'uniform');
assert(recall(balanced) > recall(unbalanced));
% The same priors as a vector, in the order of ClassNames.
expect_equal(bytes(TarvicForest(Xr, yr, common{:}, 'MinLeafSize', 5, 'Prior', [2 2 2])), ...
             bytes(balanced), 'uniform as a vector');

% Two classes: predict gives the class of least expected cost under the scores, which stay
% the forest's; a dear miss of class 1 makes more rows class 1.
sums = X(:, 1) + X(:, 2);
y2 = double(sums > median(sums));  % 150 of each class
C = [0 1; 4 0];  % C(i, j): predicting class j for class i
base = TarvicForest(X, y2, common{:});
costly = TarvicForest(X, y2, common{:}, 'Cost', C);
[labels, scores] = predict(costly, X);
expected = scores * C;
assert(isequal(labels, double(expected(:, 2) < expected(:, 1))));
assert(sum(labels) > sum(predict(base, X)));
% Training adjusts the priors by the costs' rows: of equal classes, priors 1 to 4.
expect_equal(bytes(costly), bytes(TarvicForest(X, y2, common{:}, 'Prior', [1 4])), ...
             'cost-adjusted priors');
% The errors, out of bag and on data, count the labels that predict gives; out of bag,
% each row weighs its training weight (of two classes, in proportion to its cost).
[oobLabels, oobScores] = oobPredict(costly);
seen = ~any(isnan(oobScores), 2);
dear = 1 + 3 * y2(seen);
assert(abs(oobError(costly) - sum(dear .* (oobLabels(seen) ~= y2(seen))) / sum(dear)) < 1e-12);
expect_equal(error(costly, X, y2), mean(labels ~= y2), 'error with costs');
curve = error(costly, X, y2, 'Mode', 'cumulative');
expect_equal(curve(end), error(costly, X, y2), 'the curve ends at the error');

% Weighted out-of-bag error: the weights of the wrong rows over those of all.
weighted = TarvicForest(X, y, common{:}, 'Weights', w);
[oobLabels, oobScores] = oobPredict(weighted);
seen = ~any(isnan(oobScores), 2);
expect_equal(oobError(weighted), sum(w(seen) .* (oobLabels(seen) ~= y(seen))) / sum(w(seen)), ...
             'weighted out-of-bag error');

% error weighs new rows by its own weights.
u = 0.5 + mod((1:300)', 4);
wrongRows = predict(weighted, X) ~= y;
assert(abs(error(weighted, X, y, 'Weights', u) - sum(u .* wrongRows) / sum(u)) < 1e-12);
assert(error(weighted, X, y, 'Weights', ones(300, 1)) == error(weighted, X, y));
expect_error(@() error(weighted, X, y, 'Weights', u(1:10)), 'TarvicForest:invalidOption');

% The cost-sensitive types: Cost makes the value rows of the class labels (the row's
% largest cost less each class's), as written by hand.
C3 = [0 1 2; 3 0 1; 1 5 0];
V = max(C3(y + 1, :), [], 2) - C3(y + 1, :);
for type = {'costsensitive', 'costsensitivenaive'}
  fromCost = TarvicForest(X, y, common{:}, 'NodeType', type{1}, 'Cost', C3);
  byHand = TarvicForest(X, V, common{:}, 'NodeType', type{1}, 'ClassNames', [0; 1; 2]);
  expect_equal(bytes(fromCost), bytes(byHand), [type{1} ' from Cost']);
  assert(isequal(predict(fromCost, X), predict(byHand, X)));
  assert(isequal(fromCost.ClassNames, [0; 1; 2]) && oobError(fromCost) == oobError(byHand));
  % and weights scale the rows
  expect_equal(bytes(TarvicForest(X, y, common{:}, 'NodeType', type{1}, 'Cost', C3, ...
                                  'Weights', w)), ...
               bytes(TarvicForest(X, single(V) .* single(w), common{:}, 'NodeType', type{1}, ...
                                  'ClassNames', [0; 1; 2])), [type{1} ' weighted']);
end

% Files, data given again, growth, parts and KeepData keep all three.
options = {common{:}, 'Weights', w, 'Prior', [1 2 3], 'Cost', C3};
f = TarvicForest(X, y, options{:});
file = [tempname() '.tvf'];
save(f, file);
g = TarvicForest.load(file);
delete(file);
assert(isequal(g.Options.Weights, w) && isequal(g.Options.Prior, [1 2 3]) && isequal(g.Options.Cost, C3));
assert(isequal(predict(g, X), predict(f, X)) && oobError(g) == oobError(f));
assert(isequal(oobPredict(g, X, y), oobPredict(f)));
expect_equal(oobPermutedPredictorImportance(g, X, y), oobPermutedPredictorImportance(f), ...
             'importance of a loaded forest');
expect_error(@() oobPredict(g, X, y == 1), 'TarvicForest:notTrainingData');
growTrees(g, 4, X, y);
expect_equal(bytes(g), bytes(TarvicForest(X, y, options{:}, 'NumTrees', 16)), 'grown');
parts = cellfun(@(first) TarvicForest.trainPart(X, y, first, 6, options{:}), {0, 6}, ...
                'UniformOutput', false);
expect_equal(bytes(TarvicForest.fromParts(parts, X, y, options{:})), bytes(f), 'parts');
expect_error(@() TarvicForest.fromParts(parts, X, y, common{:}, 'Weights', w), ...
             'TarvicForest:notThisTraining');
% The cluster's road: a training planned, its forest joined with the planned fields.
plan = TarvicForest.planTraining(X, y, options, 'submitSlurm');
assert(strcmp(plan.Fingerprint, tarvic('info', f.Handle).fingerprint));
joined = TarvicForest.fromForest(tarvic('deserialize', bytes(f)), plan.Fields, plan.Samples, ...
                                 plan.Labels);
assert(isequal(predict(joined, X), predict(f, X)) && oobError(joined) == oobError(f));
assert(isequal(joined.Options.Cost, C3) && isequal(joined.Options.Weights, w));
lean = TarvicForest(X, y, options{:}, 'KeepData', false);
assert(oobError(lean) == oobError(f));
expect_equal(oobPermutedPredictorImportance(lean), oobPermutedPredictorImportance(f), 'KeepData');

% Refusals name the option.
bad = {
  'Weights', [1 2 3],        'a weight per row'
  'Weights', -w,             'Weights'
  'Weights', [w(1:299); NaN], 'Weights'
  'Weights', [w(1:299); Inf], 'Weights'
  'Weights', [w w],          'Weights'
  'Weights', 'heavy',        'Weights'
  'Weights', zeros(300, 1),  'Weights'
  'Prior',   [1 2],          'a prior per class'
  'Prior',   [1 -1 1],       'Prior'
  'Prior',   [0 0 0],        'Prior'
  'Prior',   'flat',         'Prior'
  'Cost',    ones(3),        'Cost'
  'Cost',    [0 1; 1 0],     'Cost'
  'Cost',    [0 -1 1; 1 0 1; 1 1 0], 'Cost'
  'Cost',    [0 Inf 1; 1 0 1; 1 1 0], 'Cost'
  'Cost',    [0 1 1; 1 0 1],  'Cost'
};
for k = 1:size(bad, 1)
  try
    TarvicForest(X, y, common{:}, bad{k, 1:2});
    error('test:noError', 'option %s, case %d was taken', bad{k, 1}, k);
  catch failure
    assert(strcmp(failure.identifier, 'TarvicForest:invalidOption'), failure.message);
    assert(~isempty(strfind(failure.message, bad{k, 3})), failure.message);
  end
end
values = single(rand(300, 3));
expect_error(@() TarvicForest(X, values, 'NodeType', 'costsensitive', 'Prior', 'uniform'), ...
             'TarvicForest:invalidOption');
expect_error(@() TarvicForest(X, X(:, 1), 'Method', 'regression', 'Weights', w), ...
             'TarvicForest:invalidOption');
