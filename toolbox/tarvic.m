% tarvic  The forest plug-in's commands (TarvicForest is the class on top of them).
%
%   A forest lives in the plug-in and is known by a handle (a uint64 scalar); it is freed by
%   "delete". X is a real single matrix, one row per sample (NaN: missing; no Inf in
%   training X, Inf at prediction is valid); labels a single matrix with as many rows: for
%   'classification' a column of class indices 0 to numClasses-1, for the cost-sensitive
%   types a column per class of gains (what predicting that class is worth: finite, 0 or
%   more, larger is better), for 'regression' a column per output (numClasses outputs) of
%   finite responses. A cost matrix C (C(j, k): the cost of class k for a sample of class
%   j) gives the gains value(i, k) = max(C(y(i), :)) - C(y(i), k), e.g.
%   V = max(C(y + 1, :), [], 2) - C(y + 1, :) for class indices y from 0.
%
%   h = tarvic('new', numClasses, numTrees, maxDepth, numFeatureTrials, ...
%              numThresholdTrials, samplingMode, samplingRate, minLeafSamples, nodeType)
%       samplingMode: 0 bootstrap, 1 subsample (each row with probability samplingRate),
%       2 all samples, 3 class-balanced bootstrap (every class needs a training sample,
%       or train refuses the labels; not for 'regression'); maxDepth at most 62; nodeType
%       'classification', 'costsensitive', 'costsensitivenaive' or 'regression'.
%   h = tarvic('new', ..., nodeType, thresholdRule)
%       thresholdRule 'random' (the default: numThresholdTrials random thresholds per drawn
%       feature) or 'best' (the best of all that separate the node's distinct values).
%   h = tarvic('new', ..., nodeType, thresholdRule, featureRule)
%       featureRule 'replacement' (the default: each of a node's numFeatureTrials features
%       drawn from all) or 'distinct' (drawn without replacement; past as many trials as
%       features, a new round of all of them).
%   [nodes, seed] = tarvic('train', h, X, labels)         a fresh seed, returned
%   [nodes, seed] = tarvic('train', h, X, labels, seed)   the same forest on every run
%   [nodes, seed, threads] = tarvic('train', ...)
%       threads: [used wanted], the threads it ran on and those it would have: fewer where
%       memory does not hold every thread's workspace beside X (the same forest)
%   tarvic('train', h, X, labels, seed, firstTree, treeCount)
%       trees firstTree to firstTree+treeCount-1 (from 0) of the forest that seed defines;
%       [] as the seed draws a fresh one.
%   shares = tarvic('test', h, X)            rows(X) x numClasses, single (regression: means)
%   shares = tarvic('test', h, X, levels)    every tree stopped after `levels` levels
%   shares = tarvic('test', h, X, levels, trees)
%       the listed trees alone (indices as "info" gives them, each once; [] for all),
%       as a forest of them would predict; levels [] or Inf for no limit
%   [shares, spread] = tarvic('test', h, X[, levels[, trees]])
%       spread: per row and class (or output) the population standard deviation of the
%       trees' values, sqrt(sum((v - m).^2) / T), in double in tree order, as single
%   Q = tarvic('quantiles', h, X, p, Xtrain, Ytrain)
%       regression of one output: rows(X) x numel(p) quantiles of the training responses
%       under quantile regression forest weights (per tree, m / N for a sample held m times
%       by its in-bag list in the leaf of N in-bag samples that the row reaches); the
%       smallest response whose weighted cumulative share reaches p (p in [0, 1], double).
%       Xtrain and Ytrain must be the training data.
%   Q = tarvic('quantiles', h, 'oob', p, Xtrain, Ytrain)
%       rows(Xtrain) x numel(p) out-of-bag quantiles: training row r weighed by the trees
%       whose in-bag list does not hold it; NaN for a row that every tree holds.
%   h = tarvic('merge', h1, h2, ...)         the parts' trees as one forest, in index order
%   h = tarvic('merge', h1, h2, ..., 'move') the same, the trees moved and h1, h2, ... deleted
%   [shares, err, curve] = tarvic('oob', h, X, labels)
%       out-of-bag shares, error, and the error of the first k trees, on the training data;
%       curve has an entry per tree held, in index order (the trees of "info"); for
%       regression the means and the mean squared error (averaged over the outputs)
%   [shares, err, curve, partial] = tarvic('oob', h, X, labels, costs, trees, partial)
%       the same of the listed trees ([] for all) going on from partial, the last output
%       of a call over the trees before them ([] for none): shares and err of all trees so
%       far, curve an entry per listed tree. Runs of trees in index order, each going on
%       from the one before, give the bits of one call.
%   [err, curve] = tarvic('error', h, X, labels)
%       the error on any data (labels as "train" takes them), measured as "oob" does,
%       of the whole forest and (curve, one per tree held) of its first k trees, in one
%       pass over the trees; NaN and [] without trees
%   [err, curve, partial] = tarvic('error', h, X, labels, costs, trees, partial)
%       the same of the listed trees going on from partial (as "oob")
%   imp = tarvic('importance', h)            mean decrease in impurity, 1 x dimensionality
%   imp = tarvic('importance', h, X, labels) permutation importance (row 1) and its
%                                            standard error (row 2), out of bag (regression:
%                                            the increase of the squared error)
%   [imp, partial] = tarvic('importance', h, X, labels, costs, trees, partial)
%       the same of the listed trees going on from partial (as "oob"): imp of all trees so
%       far; partial.increases holds each tree's increases, a column per tree
%   tarvic('oob' | 'error' | 'importance', h, X, labels, costs)
%       classification: a prediction is the class j of the least sum over i of
%       shares(i) * costs(i, j) (numClasses x numClasses doubles), not the largest share
%   Labels of "classification" with a second column weigh the samples (finite, above 0):
%   a sample of weight k counts as k in every impurity and share, and in the errors.
%   s = tarvic('info', h)                    parameters, seed, trees held, nodes, fingerprint
%   tarvic('write', h, file)                 the text dump
%   tarvic('save', h, file, userBytes)       the model format; userBytes (uint8) optional
%   [h, userBytes] = tarvic('load', file)
%   bytes = tarvic('serialize', h, userBytes)
%   [h, userBytes] = tarvic('deserialize', bytes)
%   previous = tarvic('threads', n)          threads of later commands (0: the default)
%   n = tarvic('threads')
%   tarvic('delete', h)
%
%   Errors have identifiers tarvic:<what> (tarvic:invalidHandle, tarvic:invalidSamples,
%   tarvic:cannotMerge, ...); after an error the forest is as it was. The README lists them.
%
%   Example:
%     X = single(rand(200, 3));
%     labels = single(X(:, 1) > 0.5);
%     h = tarvic('new', 2, 20, 62, 1, 1, 0, 1, 1, 'classification');
%     [nodes, seed] = tarvic('train', h, X, labels);
%     shares = tarvic('test', h, X(1:5, :))
%     tarvic('delete', h);
%     y = single(3 * X(:, 1) + 0.1 * rand(200, 1));
%     r = tarvic('new', 1, 20, 62, 1, 1, 0, 1, 5, 'regression');
%     tarvic('train', r, X, y);
%     [means, spread] = tarvic('test', r, X(1:5, :))
%     Q = tarvic('quantiles', r, X(1:5, :), [0.1 0.5 0.9], X, y)
%     band = tarvic('quantiles', r, 'oob', [0.1 0.9], X, y);
%     tarvic('delete', r);
%
%   See also TarvicForest.
