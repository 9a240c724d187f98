classdef TarvicForest < handle
  % TarvicForest  A forest of randomised decision trees, for classification and regression.
  %
  %   f = TarvicForest(X, Y) trains a forest of 100 trees on the samples X (one row per
  %   sample, one column per predictor) and their labels Y.
  %   f = TarvicForest(X, Y, Name, Value, ...) trains with the options below.
  %
  %   X is a numeric or logical matrix (converted to single; a double beyond single's
  %   range is refused); NaN is a missing value, which every split sends to its left. An
  %   Inf is refused at training (TarvicForest:invalidSamples, naming its row and column:
  %   a threshold drawn towards it would make its predictor useless), but predicts as its
  %   comparisons say. Y holds one label per row of X: numbers, logicals, a char matrix (a
  %   label per row), a cellstr (a text row per cell), or in MATLAB a string or
  %   categorical array. Its distinct values become f.ClassNames, sorted, in Y's type.
  %   Rows whose label is missing (NaN, '', <missing>, <undefined>) are left out, with a
  %   warning that counts them. For the cost-sensitive node types, Y is the n x C matrix
  %   of per-class values instead: gains, larger is better, each 0 or more and finite
  %   (TarvicForest:invalidLabels otherwise, naming the row and class), whose shares make
  %   the scores. A cost matrix C (C(i, j) the cost of predicting class j for class i)
  %   becomes value rows as V = max(C(y, :), [], 2) - C(y, :) for the class indices y:
  %   give Y as class labels with 'Cost', C and the class makes them.
  %   Numeric labels that look like a measurement (not all integers, or more distinct values
  %   than ten and than a tenth of the rows) warn, since each becomes a class of its own.
  %
  %   f = TarvicForest(X, Y, 'Method', 'regression', ...) trains a regression forest: Y
  %   is numeric, a response per row of X (a column), or an n x m matrix of m outputs;
  %   each node splits by the decrease in the squared deviations from its mean (summed
  %   over the outputs) and keeps that mean. Rows with a NaN response are left out, with
  %   a warning that counts them; Inf is refused.
  %
  %   Options (names are case-insensitive):
  %     NumTrees               trees of the forest (100)
  %     MaxDepth               levels below the root, 0 to 62, Inf for no limit (Inf)
  %     NumPredictorsToSample  predictors drawn at every split (floor(sqrt(d)), at least 1;
  %                            for regression max(1, floor(d/3)))
  %     NumThresholds          random thresholds tried per drawn predictor (1), or 'all':
  %                            the best of all thresholds between its distinct values.
  %                            One random threshold is extra trees (scikit-learn's
  %                            ExtraTreesClassifier, ranger's splitrule 'extratrees');
  %                            'all' is Breiman's random forest (scikit-learn's
  %                            RandomForestClassifier, ranger's default, TreeBagger)
  %     PredictorDraw          how a split draws its NumPredictorsToSample predictors:
  %                            'distinct' (no predictor twice) or 'replacement' (each
  %                            draw of all d, so that one may come twice). Default:
  %                            'distinct' for regression (R^2 0.002 to 0.008 higher on
  %                            the benchmark's large regression sets, extra trees and
  %                            random forests alike; the small ones within their noise),
  %                            'replacement' for classification (accuracy up on some
  %                            sets and down on others, within their noise)
  %     Sampling               each tree's samples: 'bootstrap' (the default), 'subsample'
  %                            (each row with probability SamplingRate), 'all' (every
  %                            row: no out-of-bag samples) or 'balanced' (a bootstrap of
  %                            as many rows of every class as the rarest class has;
  %                            every class of ClassNames needs a training sample)
  %     SamplingRate           of 'subsample' (0.632, about the share of distinct rows in
  %                            a bootstrap)
  %     MinLeafSize            fewest samples on either side of a split (1)
  %     Method                 'classification' (the default) or 'regression'
  %     NodeType               of 'classification': 'classification' (Gini impurity; the
  %                            default), 'costsensitive' or 'costsensitivenaive'; of
  %                            'regression': 'regression' (the default). Either of Method
  %                            and NodeType gives the other; given both, they must agree.
  %     Seed                   0 to 2^32-1: the same seed, data and options give the same
  %                            forest on every run and every number of threads (default:
  %                            a fresh seed, kept in f.Seed)
  %     Threads                threads of this training (default: tarvic('threads'))
  %     ClassNames             the classes, in the order of the scores' columns (default:
  %                            Y's distinct values, sorted); may name classes Y lacks; not
  %                            of regression
  %     PredictorNames         a name per column of X (default: x1, x2, ...)
  %     Verbose                report progress (default: when the training looks to take
  %                            more than 5 seconds), and (unless false) a training on
  %                            fewer threads since memory holds fewer threads' workspaces
  %     KeepData               keep X and Y for the out-of-bag methods (true; no copy is
  %                            made). With false, the out-of-bag results are computed at
  %                            training and kept instead (a file keeps the error, its
  %                            curve and the permutation importance, but no scores per row).
  %     Weights                a weight per row of X, each finite and 0 or more (all 1):
  %                            a row of weight k counts as k rows in every impurity and
  %                            leaf share, and a weight of 0 leaves its row out, as a
  %                            missing label does. Sampling stays uniform: the bootstrap
  %                            and the subsample draw rows alike whatever their weights
  %                            (some peers draw in proportion to them), and MinLeafSize
  %                            counts rows. Not of regression
  %     Prior                  'empirical' (the default: the classes' shares of the
  %                            weights), 'uniform', or a prior per class in the order of
  %                            ClassNames: the weights are rescaled so that each class's
  %                            total is its prior times the weights' total
  %     Cost                   C, K x K: C(i, j) the cost of predicting class j for a
  %                            sample of class i (finite, 0 or more, zero diagonal).
  %                            NodeType 'classification': training multiplies the priors
  %                            by the sums of C's rows (as CART does; exact for two
  %                            classes), and predict gives the class of least expected
  %                            cost under the scores, which stay the forest's.
  %                            'costsensitive' and 'costsensitivenaive': Y holds class
  %                            labels, and Cost makes their value rows, max(C(y, :)) -
  %                            C(y, :) (a gain: larger is better), times the weights.
  %   The out-of-bag error, its curve and the permutation importance weigh each training row
  %   by its weight (Weights, rescaled by Prior and Cost: with Cost of two classes, in
  %   proportion to what a miss of its class costs) and count the labels that predict
  %   gives; error(f, X, Y) counts predict's labels too, its rows weighing 1 or the
  %   weights of its own 'Weights'.
  %   The defaults are those that did best on the benchmark's real data sets (sonar,
  %   vehicle, satellite, digits, letter); Sampling 'all' was 0.3 to 0.6 points more
  %   accurate there than 'bootstrap', but leaves no sample out of bag. NumThresholds 'all'
  %   was 4 points less accurate than one random threshold on sonar and vehicle, 0.4 to 0.5
  %   less on digits and letter and 0.3 more on satellite, in 3 to 6 times the time. For
  %   regression, on its real sets (boston, ozone, diabetes; ten 80/20 splits each, 200
  %   trees): a smallest leaf of 1 had the best R² and quantile loss on all three (5, the
  %   peers' default, lost 0.044
  %   of R² on average, 0.015 to 0.086: with random thresholds it also refuses trials
  %   near a node's ends, and trees stop early); max(1, floor(d/3)) (the peers'), d/2 and
  %   d predictors per split were within 0.003 of each other, sqrt(d) 0.006 behind; 4
  %   thresholds gained 0.002 at twice the time.
  %
  %   Properties (read-only): NumTrees, NumPredictors, Method, NodeType, ClassNames (a
  %   class per column of the scores, in Y's type; for regression the outputs 1 to m, a
  %   column each of the predictions), PredictorNames, Seed (which grows the same forest
  %   again), NumNodes (of all trees), Options (the training options, defaults resolved) and
  %   Handle (the plug-in's handle, for tarvic's commands; f owns it).
  %
  %   Methods: predict, quantilePredict, oobQuantilePredict, error, margin, meanMargin,
  %   oobError, oobPredict, oobMargin, predictorImportance, oobPermutedPredictorImportance,
  %   growTrees, save, TarvicForest.load, write, disp, delete, saveobj, TarvicForest.loadobj,
  %   TarvicForest.readCsv (a CSV file's samples, labels and predictor names); a forest in
  %   parts: TarvicForest.trainPart and
  %   TarvicForest.fromParts (for parfeval, parfor, parcellfun), TarvicForest.submitSlurm and
  %   TarvicForest.collectSlurm (a Slurm cluster, through the class TarvicSlurm).
  %   Training grows trees in batches, and predict, the out-of-bag methods and the
  %   permutation importance run in batches: Ctrl-C returns within a batch, and then f (of
  %   growTrees) is as it was.
  %   In Octave, help TarvicForest.delete, .saveobj, .loadobj and .error show Octave's
  %   own functions of those names; the class's are these: delete(f) frees the forest (so
  %   does clearing the last reference to f); s = saveobj(f) gives the struct that
  %   MATLAB's save stores, the forest as its model bytes (Octave's save calls no saveobj:
  %   use save(f, file) there); g = TarvicForest.loadobj(s) the new object of such a
  %   struct, which MATLAB's load makes; error(f, X, Y) the error on new data (its
  %   'Mode', 'cumulative': the error of the first k trees, for every k).
  %
  %   Example:
  %     X = rand(300, 4);
  %     Y = double(X(:, 1) + X(:, 2) > 1);
  %     f = TarvicForest(X, Y, 'NumTrees', 50, 'Seed', 1);
  %     [labels, scores] = predict(f, rand(5, 4))
  %     oobError(f)
  %     r = TarvicForest(X, X(:, 1) + 2 * X(:, 2) + 0.1 * randn(300, 1), 'Method', 'regression');
  %     [yfit, stdevs] = predict(r, rand(5, 4))
  %     band = quantilePredict(r, rand(5, 4), 'Quantile', [0.1 0.9])
  %     oobError(r)  % mean squared error
  %     C = [0 1; 5 0];  % a missed class 1 costs 5, a missed class 0 costs 1
  %     c = TarvicForest(X, Y, 'NumTrees', 50, 'Cost', C);          % least expected cost
  %     v = TarvicForest(X, Y, 'NumTrees', 50, 'Cost', C, 'NodeType', 'costsensitive');
  %     w = TarvicForest(X, Y, 'NumTrees', 50, 'Weights', 1 + Y, 'Prior', 'uniform');
  %
  %   Errors: the class's own checks raise identifiers TarvicForest:*, and a refusal of
  %   the plug-in passes through with its own, tarvic:*.
  %     TarvicForest:notEnoughInputs  TarvicForest without both X and Y
  %     TarvicForest:unknownOption    an option name that the method does not know
  %     TarvicForest:missingValue     an option name without its value
  %     TarvicForest:invalidOption    an option's value, or options that do not go together
  %     TarvicForest:invalidArgument  another argument (growTrees' n, trainPart's trees,
  %                                   training samples X without their labels Y)
  %     TarvicForest:invalidSamples   X: its type, a value beyond single, its columns
  %     TarvicForest:invalidLabels    Y: its type, its size, or no label at all
  %     TarvicForest:unknownClass     a label that is none of the forest's ClassNames
  %     TarvicForest:notRegression    quantiles of a classification forest, or of several
  %                                   outputs
  %     TarvicForest:noForest         an object that holds no forest (after delete)
  %     TarvicForest:dataNotKept      the out-of-bag results or growTrees need the training
  %                                   data, which the object does not keep: give them
  %                                   (oobPredict(f, X, Y), growTrees(f, n, X, Y))
  %     TarvicForest:notTrainingData  X and Y given to growTrees or an out-of-bag method
  %                                   are not the training data
  %     TarvicForest:cannotGrow       growTrees of a forest whose trees depend on its size
  %     TarvicForest:noSeed           trainPart without the forest's Seed
  %     TarvicForest:notThisTraining  parts of other data, options or seed (fromParts)
  %     TarvicForest:missingTrees     parts that lack trees of the forest (fromParts)
  %     TarvicForest:invalidFile      a file's TarvicForest fields are damaged or do not
  %                                   fit its forest (their classes, predictors, options)
  %     TarvicForest:cannotSave       a field of a type that a file cannot hold
  %     TarvicForest:cannotRead       readCsv: a file that cannot be opened
  %     TarvicForest:invalidCsv       readCsv: a quote that does not close, a row of
  %                                   another field count, text in a predictor's column
  %     TarvicForest:folderInUse      submitSlurm into a folder of another training
  %     TarvicForest:invalidFolder    a folder name that sbatch cannot take (a backslash),
  %                                   or a training.mat that cannot be read
  %     TarvicForest:cannotWrite      submitSlurm cannot write its folder (nothing submitted)
  %     TarvicForest:trainingRunning  submitSlurm while jobs of the training are queued
  %     TarvicForest:sbatchFailed     sbatch refused a job
  %     TarvicForest:squeueFailed     squeue failed: whether jobs still run is unknown
  %     TarvicForest:noTraining       collectSlurm of a folder without a training
  %     TarvicForest:unfinishedFolder a folder of a submitSlurm that stopped part-way
  %     TarvicForest:slurmFailed      parts failed after their retries, or a merge failed
  %     TarvicForest:slurmStalled     no job of the training queued, and no forest
  %     TarvicForest:slurmTimeout     collectSlurm's Timeout passed
  %   and the warnings TarvicForest:missingLabels (rows without a label or response, left
  %   out) and TarvicForest:continuousLabels (numeric labels that look like a response). The
  %   plug-in's (README.md tells when each is raised): tarvic:invalidHandle,
  %   tarvic:notEnoughInputs, tarvic:tooManyOutputs, tarvic:commandNotText,
  %   tarvic:unknownNodeType, tarvic:invalidParameter, tarvic:invalidSamples,
  %   tarvic:invalidLabels, tarvic:invalidClassIndex, tarvic:invalidSeed,
  %   tarvic:invalidLevelLimit, tarvic:pathNotText, tarvic:writeFailed, tarvic:readFailed,
  %   tarvic:invalidModel, tarvic:invalidBytes, tarvic:invalidTreeRange,
  %   tarvic:cannotMerge (e.g. parts that hold a tree twice), tarvic:notTrainingData,
  %   tarvic:invalidPartial (partial results of "oob" or "importance" not of the call before),
  %   tarvic:noImportance, tarvic:outOfMemory and tarvic:internal (a fault of the plug-in).
  %
  %   See also tarvic, TarvicSlurm.

  properties (SetAccess = private)
    NumTrees = 0           % trees of the forest
    NumPredictors = 0      % columns of X
    NodeType = ''          % 'classification', 'costsensitive', 'costsensitivenaive' or 'regression'
    Method = ''            % 'classification' or 'regression'
    ClassNames = []        % a class per column of the scores, in Y's type
    PredictorNames = {}    % a name per column of X
    Seed = []              % the training seed, which grows the same forest again
    NumNodes = 0           % nodes of all trees
    Options = struct()     % the training options, defaults resolved
    Handle = []            % the plug-in's handle, for tarvic's commands; f owns it
  end

  properties (Access = private)
    Samples = []           % X as trained on (single), unless KeepData is false
    Labels = []            % the label matrix as trained on
    OutOfBag = struct()    % out-of-bag results known: Scores, Error, Curve, Permuted
  end

  methods
    function f = TarvicForest(X, Y, varargin)
      if nargin == 0
        return;  % an empty object, which rebuild fills
      end
      if nargin < 2
        error('TarvicForest:notEnoughInputs', 'TarvicForest needs samples X and their labels Y.');
      end
      training = prepareTraining(X, Y, varargin, 'TarvicForest');
      options = training.Fields.Options;
      restore = useThreads(options.Threads); %#ok<NASGU> restores at return
      f.Handle = TarvicForest.growRange(training, options.Seed, 0, options.NumTrees, ...
                                        options.NumTrees, options.Verbose);
      f.rebuild(training.Fields, training.Samples, training.Labels);
    end

    function delete(f)
      % delete  Frees the forest; clearing the last reference to f does too.
      %
      %   Example:
      %     f = TarvicForest(rand(50, 2), rand(50, 1) > 0.5, 'NumTrees', 3);
      %     delete(f);
      % Only the public Handle is read: after a class reload (clear functions) the object
      % keeps the old definition, whose private state and methods Octave no longer lets
      % this code reach.
      forest = f.Handle;
      if isempty(forest)
        return;
      end
      try
        f.Handle = [];  % a second delete, which Octave makes after an explicit one, finds none
      catch
        % A reloaded class refuses the set; delete(f) then no longer reaches this method,
        % so the call of the object's destruction is the only one.
      end
      try
        tarvic('delete', forest);
      catch
        % Gone already: a part whose trees moved into a merged forest.
      end
    end

    function [labels, scores] = predict(f, X, varargin)
      % predict  Labels and class scores of new samples.
      %   [labels, scores] = predict(f, X) gives a label per row of X (in the type of
      %   f.ClassNames: the class of the largest score, the first of equal ones) and the
      %   n x K scores (K classes): for classification, the share of the trees'
      %   votes, averaged over the trees' leaves.
      %   With 'Cost', C, the label is the class j of the least expected cost, the sum
      %   over i of scores(:, i) * C(i, j) (the first of equal ones).
      %   [yfit, stdevs] = predict(f, X) of a regression forest gives the n x m predicted
      %   responses (m outputs): the mean of the trees' leaf means, and their standard
      %   deviation over the trees.
      %   predict(f, X, 'Levels', k) stops every tree after k levels (for regression too:
      %   every node keeps the mean of its samples).
      %   predict(f, X, 'Trees', idx) predicts with trees idx alone (1 to f.NumTrees, each
      %   once), as a forest of just those trees would.
      %   Many rows are predicted in batches of about two seconds: Ctrl-C returns within a
      %   batch, and a call that looks to take more than five seconds reports its progress
      %   ('Verbose', true reports always, false never). The scores are the same bits as
      %   one call's.
      %
      %   Example:
      %     X = rand(200, 3);
      %     f = TarvicForest(X, X(:, 1) > 0.5, 'NumTrees', 20);
      %     [labels, scores] = predict(f, [0.9 0.5 0.5; 0.1 0.5 0.5])
      %     shallow = predict(f, rand(4, 3), 'Levels', 2);
      %     r = TarvicForest(X, 3 * X(:, 1) + X(:, 2), 'Method', 'regression', 'NumTrees', 20);
      %     [yfit, stdevs] = predict(r, [0.9 0.5 0.5; 0.1 0.5 0.5])
      %     firstFive = predict(f, rand(4, 3), 'Trees', 1:5);
      requireForest(f);
      options = parseOptions(varargin, {'Levels', [], checks('optional', checks('integer', 0, Inf));
                                        'Trees', [], @(idx) treeList(idx, f.NumTrees);
                                        'Verbose', [], checks('optional', checks('logical'))}, ...
                             'predict');
      samples = samplesToPredict(f, X);
      if strcmp(f.Method, 'regression')
        [labels, scores] = predictInBatches(f.Handle, samples, options.Levels, options.Trees, ...
                                            options.Verbose, 'predict');
        return;
      end
      scores = predictInBatches(f.Handle, samples, options.Levels, options.Trees, ...
                                options.Verbose, 'predict');
      labels = labelsOfScores(f, scores);
    end

    function Q = quantilePredict(f, X, varargin)
      % quantilePredict  Quantiles of the response of new samples (regression).
      %   Q = quantilePredict(f, X) gives the median response of each row of X, and
      %   Q = quantilePredict(f, X, 'Quantile', p) the n x numel(p) quantiles for the
      %   probabilities p (in [0, 1]), of the forest's one output: a quantile regression
      %   forest, in which a training sample weighs, in each tree, one over the in-bag
      %   samples of the leaf that the row reaches (bootstrap repeats counted), averaged
      %   over the trees; the quantile is the smallest training response whose weighted
      %   share up to it reaches p. It needs the training data, kept by f or given again:
      %   quantilePredict(f, X, Xtrain, Ytrain, 'Quantile', p).
      %
      %   Example:
      %     X = rand(500, 2);
      %     Y = X(:, 1) + 0.2 * X(:, 2) .* randn(500, 1);
      %     f = TarvicForest(X, Y, 'Method', 'regression', 'NumTrees', 50);
      %     band = quantilePredict(f, [0.5 0.1; 0.5 0.9], 'Quantile', [0.1 0.5 0.9])
      requireRegression(f, 'quantilePredict');
      [training, ~, rest] = f.trainingData(varargin);
      options = parseOptions(rest, {'Quantile', 0.5, checks('probabilities')}, 'quantilePredict');
      samples = samplesToPredict(f, X);
      if isempty(training.Samples)
        error('TarvicForest:dataNotKept', ['quantilePredict needs the training data: ' ...
              'quantilePredict(f, X, Xtrain, Ytrain), since this forest does not keep them.']);
      end
      Q = double(tarvic('quantiles', f.Handle, samples, options.Quantile, training.Samples, ...
                        training.Labels));
    end

    function Q = oobQuantilePredict(f, varargin)
      % oobQuantilePredict  Out-of-bag quantiles of the training responses (regression).
      %   Q = oobQuantilePredict(f) gives the median of each training sample (the rows of
      %   X that had a response, in order) by the trees that did not see it, and
      %   Q = oobQuantilePredict(f, 'Quantile', p) the n x numel(p) quantiles, as
      %   quantilePredict weighs them but from those trees alone: an honest interval of
      %   each training sample. NaN where every tree saw the sample (all of them with
      %   'Sampling', 'all'). oobQuantilePredict(f, X, Y, 'Quantile', p) takes the training
      %   data again (see oobPredict).
      %
      %   Example:
      %     X = rand(500, 2);
      %     Y = X(:, 1) + 0.2 * X(:, 2) .* randn(500, 1);
      %     f = TarvicForest(X, Y, 'Method', 'regression', 'NumTrees', 50);
      %     band = oobQuantilePredict(f, 'Quantile', [0.1 0.9]);
      %     coverage = mean(band(:, 1) <= Y & Y <= band(:, 2))
      requireRegression(f, 'oobQuantilePredict');
      [training, given, rest] = f.trainingData(varargin);
      options = parseOptions(rest, {'Quantile', 0.5, checks('probabilities')}, ...
                             'oobQuantilePredict');
      if given
        checkTrainingData(f, training);
      elseif isempty(training.Samples)
        error('TarvicForest:dataNotKept', ['oobQuantilePredict needs the training data: ' ...
              'oobQuantilePredict(f, X, Y), since this forest does not keep them.']);
      end
      Q = double(tarvic('quantiles', f.Handle, 'oob', options.Quantile, training.Samples, ...
                        training.Labels));
    end

    function err = oobError(f, varargin)
      % oobError  Out-of-bag error: how often the trees that did not see a training sample
      %   get it wrong.
      %   err = oobError(f) is the share of training samples, among those that some tree
      %   left out of its sample list, whose prediction by those trees is wrong (for the
      %   cost-sensitive types: whose predicted class has a value below the largest of its
      %   row). For regression, the mean squared error of those samples' out-of-bag
      %   predictions (averaged over the outputs). NaN with 'Sampling', 'all'. With
      %   'Weights', 'Prior' or 'Cost', each sample weighs its training weight, and its
      %   label is that of predict (of least expected cost, with Cost).
      %   curve = oobError(f, 'Mode', 'cumulative') is the error of the first k trees, for
      %   k = 1 to f.NumTrees (a column), for a plot against the forest's size.
      %   oobError(f, X, Y, ...) takes the training data again, where f keeps neither them
      %   nor the error (see oobPredict).
      %   A long out-of-bag pass goes in batches of trees of about two seconds, which give
      %   the bits of one call: Ctrl-C returns within a batch, and a pass that looks to
      %   take more than five seconds reports its progress ('Verbose' as for training).
      %
      %   Example:
      %     X = rand(300, 4);
      %     f = TarvicForest(X, X(:, 1) > X(:, 2), 'NumTrees', 40);
      %     plot(oobError(f, 'Mode', 'cumulative'));
      [training, given, rest] = f.trainingData(varargin);
      options = parseOptions(rest, {'Mode', 'ensemble', checks('word', {'ensemble', 'cumulative'});
                                    'Verbose', [], checks('optional', checks('logical'))}, 'oobError');
      results = f.outOfBag('Error', training, given, 'oobError', options.Verbose);
      if strcmp(options.Mode, 'ensemble')
        err = results.Error;
      else
        err = results.Curve(:);
      end
    end

    function [labels, scores] = oobPredict(f, varargin)
      % oobPredict  Out-of-bag labels and scores of the training samples.
      %   [labels, scores] = oobPredict(f) predicts every training sample (the rows of X
      %   that had a label, in order) by the trees that did not see it; of a regression
      %   forest, yfit = oobPredict(f) gives the n x m out-of-bag means. Where every tree
      %   saw a sample, its scores are NaN and its label is missing (NaN, blank, '',
      %   <missing>, <undefined>; 0 or false for integer and logical class names).
      %   [labels, scores] = oobPredict(f, X, Y) takes the training data again: a file
      %   keeps no scores per row, so a loaded forest needs them, as does one trained with
      %   'KeepData', false once saved. Data that are not the training data (by the
      %   forest's fingerprint of them) are refused with TarvicForest:notTrainingData.
      %   A long out-of-bag pass goes in batches of trees of about two seconds, which give
      %   the bits of one call: Ctrl-C returns within a batch, and a pass that looks to
      %   take more than five seconds reports its progress ('Verbose' as for training).
      %
      %   Example:
      %     X = rand(300, 4);
      %     Y = X(:, 1) > 0.5;
      %     f = TarvicForest(X, Y, 'NumTrees', 30);
      %     [labels, scores] = oobPredict(f);
      %     file = [tempname() '.tvf'];
      %     save(f, file);
      %     g = TarvicForest.load(file);
      %     delete(file);
      %     [labels, scores] = oobPredict(g, X, Y);
      [training, given, rest] = f.trainingData(varargin);
      options = parseOptions(rest, {'Verbose', [], checks('optional', checks('logical'))}, 'oobPredict');
      results = f.outOfBag('Scores', training, given, 'oobPredict', options.Verbose);
      scores = results.Scores;
      if strcmp(f.Method, 'regression')
        labels = scores;
        scores = [];  % a regression has no scores
        return;
      end
      labels = labelsOfScores(f, scores);
    end

    function err = error(f, X, Y, varargin)
      % error  The error on new data, of the whole forest or of its first k trees.
      %   err = error(f, X, Y) is the share of the rows of X whose predicted class is not
      %   their label Y (for the cost-sensitive types: whose predicted class has a value
      %   below the largest of its row); rows without a label are left out. With 'Cost',
      %   the labels are those of predict (of least expected cost).
      %   error(f, X, Y, 'Weights', w) weighs row i by w(i) (finite, 0 or more; 1 by
      %   default): the weights of the wrong rows over those of all.
      %   curve = error(f, X, Y, 'Mode', 'cumulative') is the error of the first k trees,
      %   for k = 1 to f.NumTrees (a column), from one pass over the trees: a picture of
      %   the error against the forest's size needs no forest of every size. A long pass
      %   goes in batches of trees, as oobError's ('Verbose' as for training).
      %
      %   Example:
      %     X = rand(400, 3);
      %     Y = X(:, 1) > X(:, 2);
      %     f = TarvicForest(X(1:300, :), Y(1:300), 'NumTrees', 40);
      %     err = error(f, X(301:end, :), Y(301:end))
      %     plot(error(f, X(301:end, :), Y(301:end), 'Mode', 'cumulative'));
      requireForest(f);
      if nargin < 3
        error('TarvicForest:invalidArgument', 'error needs the samples X and their labels Y.');
      end
      options = parseOptions(varargin, {'Mode', 'ensemble', checks('word', {'ensemble', 'cumulative'});
                                        'Weights', [], checks('optional', checks('weights'));
                                        'Verbose', [], checks('optional', checks('logical'))}, ...
                             'error');
      samples = samplesToPredict(f, X);
      [labels, keep] = labelsOfClasses(f, Y, size(samples, 1));
      [labels, keep] = weighNewRows(f, labels, keep, options.Weights);
      info = tarvic('info', f.Handle);
      [outputs, curves] = inTreeBatches('error', 3, f.Handle, samples(keep, :), labels(keep, :), ...
                                        decisionCosts(f.Options), info.trees, 1, 1, 'error', ...
                                        options.Verbose, tic());
      if strcmp(options.Mode, 'ensemble')
        err = outputs{1};
      else
        err = [curves{:}]';
      end
    end

    function m = margin(f, X, Y, varargin)
      % margin  Per row, the score of its true class less the largest other score.
      %   m = margin(f, X, Y) is a column of a value per row of X, from -1 (sure and
      %   wrong) to 1 (sure and right) for classification; positive where the forest
      %   predicts the row's class, NaN where Y has no label. For the cost-sensitive types
      %   a row's true class is that of its largest value (the first of equal ones).
      %   Options as for predict ('Levels', 'Trees', 'Verbose'). meanMargin(f, X, Y) is
      %   their mean.
      %
      %   Example:
      %     X = rand(300, 3);
      %     f = TarvicForest(X, X(:, 1) > 0.5, 'NumTrees', 20);
      %     Xnew = rand(100, 3);
      %     m = margin(f, Xnew, Xnew(:, 1) > 0.5);
      %     hist(m);
      if nargin < 3
        error('TarvicForest:invalidArgument', 'margin needs the samples X and their labels Y.');
      end
      [~, scores] = predict(f, X, varargin{:});
      [labels, keep] = labelsOfClasses(f, Y, size(scores, 1));
      m = marginsOf(f, scores, labels, keep);
    end

    function mm = meanMargin(f, X, Y, varargin)
      % meanMargin  The mean of margin(f, X, Y) over the rows that have a label.
      %   Options as for margin. mean(oobMargin(f), 'omitnan') is the out-of-bag one.
      %
      %   Example:
      %     X = rand(300, 3);
      %     f = TarvicForest(X, X(:, 1) > 0.5, 'NumTrees', 20);
      %     Xnew = rand(100, 3);
      %     meanMargin(f, Xnew, Xnew(:, 1) > 0.5)
      if nargin < 3
        error('TarvicForest:invalidArgument', 'meanMargin needs the samples X and their labels Y.');
      end
      m = margin(f, X, Y, varargin{:});
      mm = mean(m(~isnan(m)));
    end

    function m = oobMargin(f, varargin)
      % oobMargin  Out-of-bag margins of the training samples.
      %   m = oobMargin(f) is, per training sample (the rows of X that had a label, in
      %   order), the out-of-bag score of its class less the largest other (see margin),
      %   from the trees that did not see it: NaN where every tree saw it.
      %   oobMargin(f, X, Y) takes the training data again (see oobPredict); 'Verbose' as
      %   for oobPredict.
      %
      %   Example:
      %     X = rand(300, 3);
      %     f = TarvicForest(X, X(:, 1) > 0.5, 'NumTrees', 30);
      %     m = oobMargin(f);
      %     mean(m(~isnan(m)))
      [training, given, rest] = f.trainingData(varargin);
      options = parseOptions(rest, {'Verbose', [], checks('optional', checks('logical'))}, 'oobMargin');
      results = f.outOfBag('Scores', training, given, 'oobMargin', options.Verbose);
      if isempty(training.Labels)  % scores kept at training, but not the labels
        error('TarvicForest:dataNotKept', ['oobMargin needs the training data, which this ' ...
              'forest does not keep: oobMargin(f, X, Y).']);
      end
      m = marginsOf(f, results.Scores, training.Labels, true(size(results.Scores, 1), 1));
    end

    function imp = predictorImportance(f)
      % predictorImportance  Mean decrease in impurity per predictor (1 x NumPredictors).
      %   (For regression, the impurity is the sum of squared deviations from the node's
      %   mean.) Every split's impurity decrease times its node's samples (their total
      %   weight, with 'Weights', 'Prior' or 'Cost'), summed per predictor
      %   and tree, each tree's sums scaled to add up to 1, averaged over the trees. Fast,
      %   but it favours predictors of many distinct values, which offer more thresholds
      %   to fit noise with: oobPermutedPredictorImportance is the one to trust.
      %
      %   Example:
      %     X = rand(300, 4);
      %     f = TarvicForest(X, X(:, 3) > 0.5, 'NumTrees', 30);
      %     bar(predictorImportance(f));
      requireForest(f);
      imp = tarvic('importance', f.Handle);
    end

    function [imp, stderr] = oobPermutedPredictorImportance(f, varargin)
      % oobPermutedPredictorImportance  Drop in out-of-bag accuracy when a predictor's
      %   values are permuted (for regression: the rise of the out-of-bag mean squared
      %   error, each tree's with predictor j's values permuted less that without).
      %   [imp, stderr] = oobPermutedPredictorImportance(f): per tree, its accuracy on its
      %   out-of-bag samples less its accuracy with predictor j's values permuted among
      %   them; imp(j) the mean over the trees, stderr(j) its standard error (both
      %   1 x NumPredictors). The same for any threads and however the forest was grown.
      %   oobPermutedPredictorImportance(f, X, Y) takes the training data again, where f
      %   keeps neither them nor the importance (see oobPredict).
      %   A long importance goes in batches of trees of about two seconds, which give the
      %   bits of one call: Ctrl-C returns within a batch, and one that looks to take more
      %   than five seconds reports its progress ('Verbose' as for training).
      %
      %   Example:
      %     X = rand(400, 4);
      %     f = TarvicForest(X, X(:, 2) > 0.5, 'NumTrees', 30);
      %     [imp, stderr] = oobPermutedPredictorImportance(f)
      [training, given, rest] = f.trainingData(varargin);
      options = parseOptions(rest, {'Verbose', [], checks('optional', checks('logical'))}, 'oobPermutedPredictorImportance');
      results = f.outOfBag('Permuted', training, given, 'oobPermutedPredictorImportance', options.Verbose);
      imp = results.Permuted(1, :);
      stderr = results.Permuted(2, :);
    end

    function f = growTrees(f, n, varargin)
      % growTrees  Adds trees to the forest.
      %   f = growTrees(f, n) adds n trees: the forest is then, bit for bit, the one that
      %   training with NumTrees + n trees and the same seed grows. It needs the training
      %   data, kept by f or given again: f = growTrees(f, n, X, Y). Options 'Threads' and
      %   'Verbose' are those of training. Ctrl-C leaves f as it was.
      %
      %   Example:
      %     X = rand(300, 4);
      %     f = TarvicForest(X, X(:, 1) > 0.5, 'NumTrees', 20, 'Seed', 3);
      %     growTrees(f, 30);
      %     f.NumTrees
      requireForest(f);
      if nargin < 2
        error('TarvicForest:invalidArgument', 'growTrees needs the number of trees to add: growTrees(f, n).');
      end
      n = checkArgument(n, checks('integer', 1, Inf), 'The number of trees to add');
      [training, given, rest] = f.trainingData(varargin);
      options = parseOptions(rest, {'Threads', f.Options.Threads, ...
                                        checks('optional', checks('integer', 0, Inf));
                                        'Verbose', f.Options.Verbose, ...
                                        checks('optional', checks('logical'))}, 'growTrees');
      if isempty(training.Samples)
        error('TarvicForest:dataNotKept', ['growTrees needs the training data: ' ...
              'growTrees(f, n, X, Y), since this forest does not keep them.']);
      end
      type = nodeTypeOf(f.NodeType);
      if strcmp(f.Options.Sampling, 'balanced') && type.sizeDependentWhenBalanced
        error('TarvicForest:cannotGrow', ['A forest of node type ''%s'' and balanced ' ...
              'sampling cannot grow: its trees depend on the number of trees.'], f.NodeType);
      end
      if given
        checkTrainingData(f, training);
      end
      restore = useThreads(options.Threads); %#ok<NASGU> restores at return
      part = TarvicForest.owning(TarvicForest.growRange(training, f.Seed, f.NumTrees, n, ...
                                                        f.NumTrees + n, options.Verbose));
      % The trees move (a refused merge leaves both forests as they were), and in one
      % statement the old handle, now gone, gives way to the new one.
      f.Handle = tarvic('merge', f.Handle, part.Handle, 'move');
      part.Handle = [];
      f.rebuild(training.Fields, training.Samples, training.Labels);
    end

    function save(f, file)
      % save  Writes the forest and the object's own fields to a file.
      %   save(f, file) writes the model format (see the README), with the class names,
      %   predictor names, options, and the out-of-bag error, curve and permutation
      %   importance where known as its caller bytes, through a temporary file renamed
      %   into place: no scores per row, so that the file stays about the forest's size.
      %   TarvicForest.load reads it back.
      %   In Octave, save(f, file) and TarvicForest.load are the way to keep a forest:
      %   Octave's save('m.mat', 'f') refuses the object ("wrong type argument 'object'"),
      %   and save('-v7', 'm.mat', 'f') writes a struct whose Handle is dead after a
      %   restart (Octave calls no saveobj for classdef objects). In MATLAB, save('m.mat',
      %   'f') stores what saveobj gives (the same model bytes) and load('m.mat') makes a
      %   new object of them through loadobj, with its own forest, as TarvicForest.load
      %   does (the training data are not kept).
      %
      %   Example:
      %     f = TarvicForest(rand(100, 2), rand(100, 1) > 0.5, 'NumTrees', 10);
      %     file = [tempname() '.tvf'];
      %     save(f, file);
      %     g = TarvicForest.load(file);
      requireForest(f);
      tarvic('save', f.Handle, file, f.callerBytes());
    end

    function write(f, file)
      % write  Writes the forest's text dump to a file.
      %
      %   Example:
      %     f = TarvicForest(rand(50, 2), rand(50, 1) > 0.5, 'NumTrees', 3);
      %     write(f, [tempname() '.txt']);
      requireForest(f);
      tarvic('write', f.Handle, file);
    end

    function disp(f)
      % disp  A short summary: trees, classes, nodes, the out-of-bag error when known.
      %
      %   Example:
      %     f = TarvicForest(rand(50, 2), rand(50, 1) > 0.5, 'NumTrees', 3);
      %     oobError(f);
      %     disp(f)
      if isempty(f.Handle)
        fprintf('  TarvicForest with no forest\n');
        return;
      end
      what = {'classes', 'error'};
      if strcmp(f.Method, 'regression')
        what = {'outputs', 'mean squared error'};
      end
      fprintf('  TarvicForest: %d trees (%s), %d %s, %d predictors, %d nodes, seed %d\n', ...
              f.NumTrees, f.NodeType, classCount(f.ClassNames), what{1}, f.NumPredictors, ...
              f.NumNodes, f.Seed);
      if isfield(f.OutOfBag, 'Error')
        fprintf('  out-of-bag %s %.4g\n', what{2}, f.OutOfBag.Error);
      end
    end

    function s = saveobj(f)
      % saveobj  For MATLAB's save: the forest as the bytes of its model, fields included.
      %
      %   Example (MATLAB; Octave cannot save classdef objects):
      %     f = TarvicForest(rand(50, 2), rand(50, 1) > 0.5, 'NumTrees', 3);
      %     s = saveobj(f);  % what save('forest.mat', 'f') stores
      s = struct('TarvicForestModel', uint8([]));
      if ~isempty(f.Handle)
        s.TarvicForestModel = tarvic('serialize', f.Handle, f.callerBytes());
      end
    end
  end

  methods (Static)
    function f = load(file)
      % TarvicForest.load  Reads a forest that save wrote.
      %   f = TarvicForest.load(file) gives a new object that predicts, reports and saves
      %   as the saved one did. The training data are not in the file: growTrees and
      %   oobPredict then need them again (growTrees(f, n, X, Y), oobPredict(f, X, Y)), as
      %   do oobError and oobPermutedPredictorImportance where the file lacks their results.
      %   Every field of the file is checked against its forest (the class names' count,
      %   type and uniqueness, the predictor names' count, each option), and fields that do
      %   not fit are refused with TarvicForest:invalidFile. A model that tarvic('save', ...)
      %   wrote loads too, with class names 0 to K-1.
      %
      %   Example:
      %     f = TarvicForest(rand(100, 2), rand(100, 1) > 0.5, 'NumTrees', 10);
      %     file = [tempname() '.tvf'];
      %     save(f, file);
      %     g = TarvicForest.load(file);
      %     delete(file);
      [forest, bytes] = tarvic('load', file);
      f = TarvicForest.fromForest(forest, bytes);
    end

    function [X, Y, names] = readCsv(file, varargin)
      % TarvicForest.readCsv  The samples, labels and predictor names of a CSV file.
      %   [X, Y, names] = TarvicForest.readCsv(file, 'Label', column) reads a file whose
      %   first row names the columns: X (double) holds every column but the label's, Y
      %   the label column (a column of numbers where every label is a number, else a
      %   cellstr), names the header of X's columns, for 'PredictorNames'. column is the
      %   label column's name or number; without 'Label', every column goes to X and Y is
      %   []. Fields may be quoted ("a, ""b""": names, numbers and labels alike); NA, NaN
      %   and empty cells are missing: NaN in X and in numeric labels, '' in text labels
      %   (training leaves such rows out). Blank lines are skipped; a row of another field
      %   count, a quote that does not close, or text in a predictor's column is refused
      %   with TarvicForest:invalidCsv, naming the row and column, and a file that cannot
      %   be opened with TarvicForest:cannotRead. 'Delimiter' is the field separator, one
      %   character (',').
      %
      %   Example:
      %     file = [tempname() '.csv'];
      %     fid = fopen(file, 'w');
      %     fprintf(fid, '"length","width",species\n1.5,"0.2",a\n4.1,NA,b\n1.4,0.3,a\n');
      %     fclose(fid);
      %     [X, Y, predictors] = TarvicForest.readCsv(file, 'Label', 'species')
      %     delete(file);
      options = parseOptions(varargin, {'Label', [], checks('any'); ...
                                        'Delimiter', ',', checks('text')}, 'readCsv');
      [X, Y, names] = readCsvFile(file, options.Label, options.Delimiter);
    end

    function bytes = trainPart(X, Y, firstTree, treeCount, varargin)
      % TarvicForest.trainPart  Some trees of a forest, as bytes that travel anywhere.
      %   bytes = TarvicForest.trainPart(X, Y, firstTree, treeCount, Name, Value, ...) grows
      %   trees firstTree to firstTree + treeCount - 1 (from 0) of the forest that the
      %   options define; 'Seed' must be given, the same for every part. The bytes are the
      %   part's model (uint8); TarvicForest.fromParts joins parts into the forest that one
      %   training grows, bit for bit. The same function runs under parfeval, parfor,
      %   parcellfun or a cluster's jobs.
      %
      %   Example:
      %     X = rand(400, 3);
      %     Y = X(:, 1) > 0.5;
      %     a = TarvicForest.trainPart(X, Y, 0, 10, 'NumTrees', 20, 'Seed', 7);
      %     b = TarvicForest.trainPart(X, Y, 10, 10, 'NumTrees', 20, 'Seed', 7);
      %     f = TarvicForest.fromParts({a, b}, X, Y, 'NumTrees', 20, 'Seed', 7);
      training = prepareTraining(X, Y, varargin, 'trainPart');
      options = training.Fields.Options;
      if isempty(options.Seed)
        error('TarvicForest:noSeed', 'trainPart needs the forest''s ''Seed'', the same for every part.');
      end
      first = checkArgument(firstTree, checks('integer', 0, options.NumTrees - 1), 'firstTree');
      count = checkArgument(treeCount, checks('integer', 1, options.NumTrees - first), ...
                            sprintf('treeCount (with firstTree %d of %d trees)', first, options.NumTrees));
      restore = useThreads(options.Threads); %#ok<NASGU> restores at return
      parameters = parametersOf(training.Fields, options.NumTrees);
      part = TarvicForest.owning(tarvic('new', parameters{:}));
      tarvic('train', part.Handle, training.Samples, training.Labels, options.Seed, first, count);
      bytes = tarvic('serialize', part.Handle);
    end

    function f = fromParts(parts, X, Y, varargin)
      % TarvicForest.fromParts  The forest of parts that trainPart grew.
      %   f = TarvicForest.fromParts(parts, X, Y, Name, Value, ...) takes a cell array of
      %   the parts' bytes, with the data and options of their training, and gives the
      %   forest that TarvicForest(X, Y, Name, Value, ...) grows, bit for bit. Parts of other
      %   data, seeds or options, a tree twice, or a tree missing are refused.
      %
      %   Example:
      %     X = rand(400, 3);
      %     Y = X(:, 1) > 0.5;
      %     parts = cellfun(@(first) TarvicForest.trainPart(X, Y, first, 5, 'NumTrees', 15, ...
      %                     'Seed', 7), {0, 5, 10}, 'UniformOutput', false);
      %     f = TarvicForest.fromParts(parts, X, Y, 'NumTrees', 15, 'Seed', 7);
      training = prepareTraining(X, Y, varargin, 'fromParts');
      if ~iscell(parts) || isempty(parts)
        error('TarvicForest:invalidArgument', 'parts must be a cell array of the parts'' bytes.');
      end
      owners = cell(size(parts));
      for k = 1:numel(parts)
        owners{k} = TarvicForest.owning(tarvic('deserialize', parts{k}));
      end
      f = TarvicForest.owning(TarvicForest.mergeMoving(owners));
      checkParts(tarvic('info', f.Handle), training);
      f.rebuild(training.Fields, training.Samples, training.Labels);
    end

    function job = submitSlurm(X, Y, folder, varargin)
      % TarvicForest.submitSlurm  Trains a forest on a Slurm cluster, in parts.
      %   job = TarvicForest.submitSlurm(X, Y, folder, Name, Value, ...) writes the data once
      %   into folder (training.mat, MAT -v6: up to 2 GB of samples), a job script from the
      %   class's own template, and submits a job array whose task i trains part i of the
      %   trees, a merge job that
      %   runs once they all succeed (afterok) and a retry job if one does not (afternotok),
      %   with sbatch; it returns at once, with the jobs' ids. The folder must be one that
      %   the cluster's nodes share. Options: those of TarvicForest, and
      %     Tasks        parts, each a job array task (4)
      %     Retries      trainings of a part again, after it failed, was cancelled or left
      %                  a damaged file (2)
      %     CpusPerTask  processors of each task, and its threads (1)
      %     Partition, Time, Memory, Account   sbatch's --partition, --time, --mem, --account
      %     SbatchArgs   more of sbatch's arguments, a cellstr
      %     Program      'octave' (octave-cli) or 'matlab' (matlab -batch), by default the
      %                  program that submits; or the path of either
      %   Every task puts on its path the folders where this session finds TarvicForest and
      %   the plug-in. Submitted again with the same data and options into the same folder,
      %   it trains only the parts that are not there yet. TarvicForest.collectSlurm waits
      %   for the forest and loads it: the forest of TarvicForest(X, Y, ...) with the same
      %   options and seed, bit for bit.
      %
      %   Example (on a cluster's login node):
      %     X = rand(20000, 10);
      %     Y = X(:, 1) + X(:, 2) > 1;
      %     job = TarvicForest.submitSlurm(X, Y, fullfile(pwd, 'forest-job'), 'Tasks', 4, ...
      %                                    'NumTrees', 200, 'Time', '00:30:00');
      %     f = TarvicForest.collectSlurm(job.Folder);
      job = TarvicSlurm.submit(X, Y, folder, varargin{:});
    end

    function f = collectSlurm(folder, varargin)
      % TarvicForest.collectSlurm  The forest that submitSlurm's jobs train.
      %   f = TarvicForest.collectSlurm(folder) waits for the merged forest, reporting parts
      %   done of parts, and loads it (with the data, unless 'KeepData' was false).
      %   f = TarvicForest.collectSlurm(folder, 'Wait', false) prints what is done and what
      %   still runs, and gives [] until the forest is there. When a part's retries ran out,
      %   it says which parts failed and why (their logs' last lines); the good parts stay
      %   for a rerun (submitSlurm again, the same way) of the missing ones alone.
      %
      %   Example:
      %     f = TarvicForest.collectSlurm(fullfile(pwd, 'forest-job'), 'Wait', false);
      f = TarvicSlurm.collect(folder, varargin{:});
    end

    function f = loadobj(s)
      % loadobj  For MATLAB's load: the object from saveobj's bytes.
      %
      %   Example:
      %     f = TarvicForest(rand(50, 2), rand(50, 1) > 0.5, 'NumTrees', 3);
      %     g = TarvicForest.loadobj(saveobj(f));  % what load('forest.mat') does
      f = TarvicForest();
      if isstruct(s) && isfield(s, 'TarvicForestModel') && ~isempty(s.TarvicForestModel)
        [forest, bytes] = tarvic('deserialize', s.TarvicForestModel);
        f = TarvicForest.fromForest(forest, bytes);
      end
    end
  end

  methods (Static, Hidden)
    % Also for TarvicSlurm, which makes forests on a cluster and writes none of the object's
    % fields itself.

    function f = fromForest(forest, bytes, samples, labels)
      % TarvicForest.fromForest  The object of a plug-in forest and its caller bytes.
      %   f = TarvicForest.fromForest(forest, bytes) owns forest: a handle, or a cell of
      %   TarvicForest objects whose trees move into one forest. bytes are the model's
      %   caller bytes (those of save, or none: a model that the plug-in saved).
      %   f = TarvicForest.fromForest(forest, bytes, samples, labels) has the training data
      %   too, as the plug-in took them: kept, or their out-of-bag results (KeepData).
      if iscell(forest)
        forest = TarvicForest.mergeMoving(forest);
      end
      f = TarvicForest.owning(forest);
      fields = fieldsOfBytes(bytes, tarvic('info', forest));
      if nargin < 3
        f.rebuild(fields);
      else
        f.rebuild(fields, samples, labels);
      end
    end

    function parameters = infoParameters(info)
      % TarvicForest.infoParameters  The inputs of tarvic('new', ...) of a forest, as
      %   tarvic('info', ...) reports them: what planTraining's Parameters are compared with.
      parameters = parametersOfInfo(info);
    end

    function training = planTraining(X, Y, args, where)
      % TarvicForest.planTraining  A training checked and resolved, but not grown.
      %   training = TarvicForest.planTraining(X, Y, args, where) reads X, Y and the options
      %   args as TarvicForest(X, Y, args{:}) does (where: the method named in errors), and
      %   gives the training's Samples and Labels (as the plug-in takes them), Options
      %   (Seed as given), Parameters (the inputs of tarvic('new', ...)), Seed (the one
      %   given, or a fresh one), Fingerprint (of the data) and Fields (the caller bytes of
      %   its forest, for TarvicForest.fromForest).
      training = prepareTraining(X, Y, args, where);
      training.Options = training.Fields.Options;
      training.Parameters = parametersOf(training.Fields, training.Options.NumTrees);
      [training.Seed, training.Fingerprint] = probeTraining(training.Parameters, ...
          training.Samples, training.Labels, training.Options.Seed);
      fields = training.Fields;
      fields.OutOfBag = struct();
      training.Fields = encodeFields(fields);
    end
  end

  methods (Access = private)
    function rebuild(f, fields, samples, labels)
      % Fills f from the forest it holds and the object's fields (ClassNames,
      % PredictorNames, Options and the out-of-bag results, where known); with the training
      % data, f keeps them or, with KeepData false, their out-of-bag results. Every object
      % that holds a forest is made here.
      info = tarvic('info', f.Handle);
      f.NumTrees = info.numTrees;
      f.NumPredictors = info.dimensionality;
      f.NodeType = info.nodeType;
      f.Method = nodeTypeOf(info.nodeType).method;
      f.Seed = info.seed;
      f.NumNodes = info.nodes;
      f.ClassNames = fields.ClassNames;
      f.PredictorNames = fields.PredictorNames;
      f.Options = fields.Options;
      % The forest's own size and seed: growTrees changes the one, parts may tell the other.
      f.Options.NumTrees = info.numTrees;
      f.Options.Seed = info.seed;
      f.Options.Method = f.Method;  % also for files of before 'Method'
      f.OutOfBag = struct();
      if isfield(fields, 'OutOfBag')
        f.OutOfBag = fields.OutOfBag;
      end
      f.Samples = [];
      f.Labels = [];
      if nargin < 3
        return;
      end
      if f.Options.KeepData
        f.Samples = samples;
        f.Labels = labels;
      else
        f.OutOfBag = outOfBagOf(f.Handle, samples, labels, true, decisionCosts(f.Options), ...
                                'TarvicForest', f.Options.Verbose);
      end
    end

    function [training, given, rest] = trainingData(f, args)
      % The training data of a method that takes them again as its first arguments (X, Y,
      % then options): those given (given true, rows without a label left out), or those
      % that f keeps (empty where none); and the arguments after them.
      training = struct('Samples', f.Samples, 'Labels', f.Labels, 'Fields', fieldsOf(f));
      given = ~isempty(args) && ~ischar(args{1}) && ~isa(args{1}, 'string');
      rest = args;
      if ~given
        return;
      end
      if numel(args) < 2
        error('TarvicForest:invalidArgument', 'The training samples X need their labels Y.');
      end
      requireForest(f);
      samples = trainingSamples(args{1}, 'X');
      [labels, keep] = labelsOfClasses(f, args{2}, size(samples, 1), true);
      training.Samples = samples(keep, :);
      training.Labels = labels(keep, :);
      rest = args(3:end);
    end

    function results = outOfBag(f, what, training, given, method, verbose)
      % The out-of-bag results, with `what` among them: known, or computed once from the
      % training data (kept, or given and then checked first), for the method named, in
      % batches (outOfBagOf; verbose as for training).
      requireForest(f);
      if given
        checkTrainingData(f, training);
      end
      if ~isfield(f.OutOfBag, what)
        if isempty(training.Samples)
          error('TarvicForest:dataNotKept', ['%s needs the training data, which this ' ...
                'forest does not keep (a loaded forest, or one trained with ''KeepData'', ' ...
                'false): %s(f, X, Y).'], method, method);
        end
        known = outOfBagOf(f.Handle, training.Samples, training.Labels, ...
                           strcmp(what, 'Permuted'), decisionCosts(f.Options), method, verbose);
        names = fieldnames(known);
        for k = 1:numel(names)
          f.OutOfBag.(names{k}) = known.(names{k});
        end
      end
      results = f.OutOfBag;
    end

    function bytes = callerBytes(f)
      % The object's fields as the model's caller bytes, with the out-of-bag error and
      % curve of one "oob" call, computed here when the data are kept, but no scores per
      % row: those the training data give again.
      fields = fieldsOf(f);
      if ~isempty(f.Samples)
        f.outOfBag('Error', struct('Samples', f.Samples, 'Labels', f.Labels), false, 'save', []);
      end
      fields.OutOfBag = f.OutOfBag;
      if isfield(fields.OutOfBag, 'Scores')
        fields.OutOfBag = rmfield(fields.OutOfBag, 'Scores');
      end
      bytes = encodeFields(fields);
    end
  end

  methods (Static, Access = private)
    function f = owning(forest)
      % An object that owns a plug-in forest and frees it when it goes, unless the forest's
      % trees move into a merge (mergeMoving).
      f = TarvicForest();
      f.Handle = forest;
    end

    function forest = mergeMoving(parts)
      % One forest of the trees of parts (objects that own forests), which move into it:
      % the parts then own none.
      handles = cellfun(@(p) p.Handle, parts, 'UniformOutput', false);
      forest = tarvic('merge', handles{:}, 'move');
      for k = 1:numel(parts)
        parts{k}.Handle = [];
      end
    end

    function forest = growRange(training, seed, first, count, total, verbose)
      % Trees first to first + count - 1 of the forest of `total` trees that `seed` (or a
      % fresh one, where empty) defines, in batches: the plug-in's handle. Every batch is a
      % forest of its own until they merge, and each is freed if the call stops half-way
      % (an error or Ctrl-C).
      parameters = parametersOf(training.Fields, total);
      threads = tarvic('threads');
      % One call where the training looks short (Ctrl-C then waits for it, a few seconds at
      % most); batches otherwise, the first a tree per thread, to time them.
      batch = count;
      if expectedSeconds(size(training.Samples, 1), training.Fields, count, threads) > 2 ...
          || isequal(verbose, true)
        batch = min(count, threads);
      end
      parts = {};
      done = 0;
      reporting = isequal(verbose, true);
      fewerThreads = 0;  % the fewest that memory allowed, where it allowed fewer
      started = tic();
      while done < count
        part = TarvicForest.owning(tarvic('new', parameters{:}));
        [~, seed, used] = tarvic('train', part.Handle, training.Samples, training.Labels, ...
                                 seed, first + done, batch);
        parts{end + 1} = part; %#ok<AGROW>
        if used(1) < used(2) && (fewerThreads == 0 || used(1) < fewerThreads)
          fewerThreads = used(1);
          if ~isequal(verbose, false)
            fprintf(['TarvicForest: memory holds the training of %d of %d threads; it ' ...
                     'runs on %d (the same forest)\n'], used(1), used(2), used(1));
            flushOutput();
          end
        end
        done = done + batch;
        elapsed = toc(started);
        remaining = elapsed / done * (count - done);
        if isempty(verbose) && elapsed + remaining > 5
          reporting = true;
        end
        if reporting
          fprintf('TarvicForest: %d of %d trees, %.1f s, about %.1f s to go\n', done, count, ...
                  elapsed, remaining);
          flushOutput();
        end
        % Batches of about two seconds, whole multiples of the threads.
        perSecond = done / max(elapsed, 1e-3);
        batch = min(count - done, threads * max(1, round(2 * perSecond / threads)));
      end
      if numel(parts) == 1
        forest = parts{1}.Handle;
        parts{1}.Handle = [];
      else
        forest = TarvicForest.mergeMoving(parts);
      end
    end
  end
end

% The helpers below are no methods: they take the object's public fields or plain values.

function rows = optionTable()
  % Every option of training, a row each: its name, default and check (parseOptions's
  % columns), then where the plug-in has it: its position among the inputs of
  % tarvic('new', ...) (0: none), its field of tarvic('info', ...) ('': none), and the
  % converter between the two, {to the plug-in, from the plug-in}. An option of several
  % inputs has their positions and fields, and its converters give a cell of their values
  % and take them in that order. Training, the check of
  % merged parts and a model that the plug-in saved all read it.
  integer = @(low, high) checks('integer', low, high);
  optional = @(check) checks('optional', check);
  samplings = {'bootstrap', 'subsample', 'all', 'balanced'};  % the plug-in's modes 0 to 3
  types = nodeTypes();
  methodNames = unique({types.method});
  same = {@(value) value, @(value) value};
  byMode = {@(word) find(strcmp(word, samplings)) - 1, @(mode) samplings{mode + 1}};
  asSingle = {@(rate) double(single(rate)), @(rate) rate};  % the plug-in keeps a single
  byIndex = {@classCount, @(count) (0:count - 1)'};  % a plain model's classes are 0 to K-1
  % NumThresholds 'all' is the plug-in's threshold rule "best" (its trial count unused).
  byRule = {@(n) thresholdInputs(n), @(n, rule) thresholdsOf(n, rule)};
  thresholdCount = checks('either', integer(1, Inf), checks('word', {'all'}));
  priors = checks('either', checks('word', {'empirical', 'uniform'}), checks('prior'));
  rows = {
    % name, default, check; position in "new", "info" field, converter
    'NumTrees',              100,              integer(1, 2^31 - 1),           2, 'numTrees',           same
    'MaxDepth',              62,               checks('depth'),                3, 'maxDepth',           same
    'NumPredictorsToSample', [],               optional(integer(1, Inf)),      4, 'numFeatureTrials',   same
    'NumThresholds',         1,                thresholdCount,                 [5 10], {'numThresholdTrials', 'thresholdRule'}, byRule
    'PredictorDraw',         [],               optional(checks('word', {'replacement', 'distinct'})), 11, 'featureRule', same
    'Sampling',              'bootstrap',      checks('word', samplings),      6, 'samplingMode',       byMode
    'SamplingRate',          0.632,            checks('number', 0, 1),         7, 'samplingRate',       asSingle
    'MinLeafSize',           1,                integer(1, Inf),                8, 'minLeafSamples',     same
    'NodeType',              [],               optional(checks('word', {types.name})), 9, 'nodeType',    same
    'Method',                [],               optional(checks('word', methodNames)), 0, '',                []
    'Seed',                  [],               optional(integer(0, 2^32 - 1)), 0, 'seed',               same
    'Threads',               [],               optional(integer(0, Inf)),      0, '',                   []
    'ClassNames',            [],               checks('any'),                  1, 'numClasses',         byIndex
    'PredictorNames',        [],               checks('any'),                  0, '',                   []
    'Verbose',               [],               optional(checks('logical')),    0, '',                   []
    'KeepData',              true,             checks('logical'),              0, '',                   []
    'Weights',               [],               optional(checks('weights')),    0, '',                   []
    'Prior',                 'empirical',      priors,                         0, '',                   []
    'Cost',                  [],               optional(checks('costs')),      0, '',                   []
  };
end

function parameters = parametersOf(fields, total)
  % The inputs of tarvic('new', ...) for the forest of fields (its options and class names)
  % of `total` trees.
  values = fields.Options;
  values.ClassNames = fields.ClassNames;
  values.NumTrees = total;
  rows = optionTable();
  parameters = {};
  for k = pluginRows(rows)
    toPlugin = rows{k, 6}{1};
    inputs = toPlugin(values.(rows{k, 1}));
    if isscalar(rows{k, 4})
      inputs = {inputs};
    end
    parameters(rows{k, 4}) = inputs; %#ok<AGROW>
  end
end

function ks = pluginRows(rows)
  % The rows of options that are inputs of tarvic('new', ...).
  ks = find(cellfun(@(positions) any(positions > 0), rows(:, 4)))';
end

function inputs = thresholdInputs(n)
  % numThresholdTrials and thresholdRule of NumThresholds n.
  if ischar(n)
    inputs = {1, 'best'};
  else
    inputs = {n, 'random'};
  end
end

function n = thresholdsOf(trials, rule)
  % NumThresholds of the plug-in's numThresholdTrials and thresholdRule.
  if strcmp(rule, 'best')
    n = 'all';
  else
    n = trials;
  end
end

function parameters = parametersOfInfo(info)
  % The inputs of tarvic('new', ...) as tarvic('info', ...) reports them.
  rows = optionTable();
  parameters = {};
  for k = pluginRows(rows)
    fields = cellstr(rows{k, 5});
    for j = 1:numel(fields)
      parameters{rows{k, 4}(j)} = info.(fields{j}); %#ok<AGROW>
    end
  end
end

function fields = plainFields(info)
  % The object's fields of a model that the plug-in saved: its options from its
  % parameters, its classes by index, and no training data kept.
  rows = optionTable();
  options = cell2struct(rows(:, 2), rows(:, 1), 1);
  for k = find(~cellfun(@isempty, rows(:, 5)))'
    fromPlugin = rows{k, 6}{2};
    values = cellfun(@(field) info.(field), cellstr(rows{k, 5}), 'UniformOutput', false);
    options.(rows{k, 1}) = fromPlugin(values{:});
  end
  options.KeepData = false;
  options.Method = nodeTypeOf(options.NodeType).method;
  if strcmp(options.Method, 'regression')
    options.ClassNames = options.ClassNames + 1;  % outputs 1 to m, as of a training
  end
  fields = struct('ClassNames', {options.ClassNames}, ...
                  'PredictorNames', {predictorNamesOf([], info.dimensionality)}, ...
                  'Options', rmfield(options, {'ClassNames', 'PredictorNames'}));
end

function types = nodeTypes()
  % The node types, a row each: its name; its method ('classification' or 'regression');
  % its labels: 'classes' (Y holds a label per sample, the plug-in a class index), 'values'
  % (Y is the n x C matrix of per-class values) or 'responses' (Y is the n x m matrix of
  % responses, a column per output); whether under balanced sampling its trees depend on
  % the forest's size (so that the forest cannot grow); and its training time relative to
  % classification's, of C classes or m outputs (for the choice of batches).
  types = struct( ...
    'name', {'classification', 'costsensitive', 'costsensitivenaive', 'regression'}, ...
    'method', {'classification', 'classification', 'classification', 'regression'}, ...
    'labels', {'classes', 'values', 'values', 'responses'}, ...
    'sizeDependentWhenBalanced', {false, true, true, false}, ...
    'timeFactor', {@(classes) 1, @(classes) max(3.5, 0.55 * classes), @(classes) 2.5, ...
                   @(outputs) 4});
end

function type = nodeTypeOf(name)
  types = nodeTypes();
  type = types(strcmp(name, {types.name}));
end

function training = prepareTraining(X, Y, args, where)
  % A training of X, Y and the options args: the plug-in's samples and labels, and the
  % object's fields (ClassNames, PredictorNames, Options with their defaults resolved).
  rows = optionTable();
  options = resolveMethod(parseOptions(args, rows(:, 1:3), where));
  samples = trainingSamples(X, 'X');
  [labels, names, keep] = trainingLabels(Y, size(samples, 1), options);
  missing = ~keep;
  [labels, keep] = weighedLabels(labels, keep, options, names, true);
  refuseUnusable(samples, labels, keep, options.NodeType);
  if any(missing)
    warning('TarvicForest:missingLabels', '%d of %d rows have a missing %s and are left out.', ...
            sum(missing), numel(missing), labelWord(options.NodeType));
  end
  if ~all(keep)
    samples = samples(keep, :);
    labels = labels(keep, :);
  end
  if isempty(labels)
    error('TarvicForest:invalidLabels', 'No sample has a label.');
  end
  d = size(samples, 2);
  options = resolveOptions(options, d, labels, names);
  fields = struct('ClassNames', {names}, ...
                  'PredictorNames', {predictorNamesOf(options.PredictorNames, d)}, ...
                  'Options', rmfield(options, {'ClassNames', 'PredictorNames'}));
  training = struct('Samples', samples, 'Labels', labels, 'Fields', fields);
end

function refuseUnusable(samples, labels, keep, nodeType)
  % What training cannot use in the rows with a label, named by its place in X and Y as
  % the caller gave them (the plug-in sees the rows with a label only, and would count
  % those).
  [row, column] = find(isinf(samples) & keep(:), 1);
  if ~isempty(row)
    error('TarvicForest:invalidSamples', ['X(%d, %d) is %g: training takes finite values ' ...
          '(NaN is the missing value).'], row, column, samples(row, column));
  end
  if strcmp(nodeTypeOf(nodeType).labels, 'values')
    [row, column] = find((labels < 0 | isinf(labels)) & keep(:), 1);
    if ~isempty(row)
      error('TarvicForest:invalidLabels', ['Y(%d, %d) is %g: the values of a cost-sensitive ' ...
            'forest are gains, larger is better, 0 or more and finite (a cost matrix C ' ...
            'becomes the rows max(C(y, :), [], 2) - C(y, :)).'], row, column, labels(row, column));
    end
  end
end

function fields = fieldsOf(f)
  fields = struct('ClassNames', {f.ClassNames}, 'PredictorNames', {f.PredictorNames}, ...
                  'Options', f.Options);
end

function magic = fieldsMagic()
  magic = 'TarvicForest fields 1';
end

function bytes = encodeFields(fields)
  % The caller bytes of a model: the fields ClassNames, PredictorNames, Options and
  % OutOfBag (what of Error, Curve and Permuted is known: no per-row scores, which would
  % make the file many times the forest's size), in this order.
  bytes = [uint8(fieldsMagic()), encodeValue(fields)];
end

function fields = fieldsOfBytes(bytes, info)
  % The object's fields of a model's caller bytes, checked against the forest of info, or
  % of a model that the plug-in saved.
  magic = fieldsMagic();
  if numel(bytes) > numel(magic) && isequal(char(bytes(1:numel(magic))), magic)
    fields = checkedFields(decodeValue(bytes, numel(magic) + 1), info);
  else
    fields = plainFields(info);
  end
end

function fields = checkedFields(given, info)
  % The fields of caller bytes where every one agrees with the forest of info: a class
  % name or an option believed wrongly would give wrong results without an error. Files
  % of earlier versions hold NumNodes too (the forest's own, not read) and the out-of-bag
  % scores of every training row.
  if ~isstruct(given) || ~isscalar(given)
    badFields('they are no struct');
  end
  names = fieldnames(given);
  known = {'ClassNames', 'PredictorNames', 'Options', 'OutOfBag', 'NumNodes'};
  unknown = setdiff(names, known);
  absent = setdiff(known(1:3), names);
  if ~isempty(unknown)
    badFields('field %s is unknown', unknown{1});
  elseif ~isempty(absent)
    badFields('field %s is missing', absent{1});
  end
  names = fileClassNames(given.ClassNames, info.numClasses);
  try
    predictors = predictorNamesOf(given.PredictorNames, info.dimensionality);
    predictors = predictors(:)';
  catch failure
    badFields('%s', strrep(failure.message, 'Option ''PredictorNames''', 'PredictorNames'));
  end
  outOfBag = struct();
  if isfield(given, 'OutOfBag')
    outOfBag = fileOutOfBag(given.OutOfBag, info);
  end
  fields = struct('ClassNames', {names}, 'PredictorNames', {predictors}, ...
                  'Options', fileOptions(given.Options, info), 'OutOfBag', outOfBag);
end

function names = fileClassNames(names, count)
  if ~ischar(names) && ~iscolumn(names)
    badFields('ClassNames are no column');
  end
  try
    checkClassNames(names, 'TarvicForest:invalidFile', 'ClassNames');
  catch failure
    badFields('%s', failure.message);
  end
  if classCount(names) ~= count
    badFields('they name %d classes of a forest of %d', classCount(names), count);
  end
end

function options = fileOptions(given, info)
  % The options of a file, each checked as training checks it, those that the plug-in
  % keeps against the forest's own; an option that the file lacks is the forest's (or the
  % default).
  if ~isstruct(given) || ~isscalar(given)
    badFields('Options are no struct');
  end
  plain = plainFields(info);
  options = plain.Options;
  rows = optionTable();
  names = fieldnames(given);
  for k = 1:numel(names)
    row = find(strcmp(names{k}, rows(:, 1)));
    if any(strcmp(names{k}, {'ClassNames', 'PredictorNames'}))  % fields of their own
      row = [];
    end
    if isempty(row)
      badFields('option %s is unknown', names{k});
    end
    try
      options.(names{k}) = rows{row, 3}(given.(names{k}));
    catch failure
      badFields('option %s must be %s', names{k}, failure.message);
    end
  end
  if isnumeric(options.Prior) && numel(options.Prior) ~= info.numClasses
    badFields('option Prior has %d priors for %d classes', numel(options.Prior), info.numClasses);
  end
  if ~isempty(options.Cost) && ~isequal(size(options.Cost), [1 1] * info.numClasses)
    badFields('option Cost is not %d x %d', info.numClasses, info.numClasses);
  end
  % An empty Seed: the fields of a training before its seed was drawn (a cluster's).
  for k = find(~cellfun(@isempty, rows(:, 5)))'
    name = rows{k, 1};
    if strcmp(name, 'ClassNames') || (strcmp(name, 'Seed') && isempty(options.Seed))
      continue;
    end
    toPlugin = rows{k, 6}{1};
    fields = cellstr(rows{k, 5});
    kept = cellfun(@(field) info.(field), fields, 'UniformOutput', false);
    if isscalar(fields)
      kept = kept{1};
    end
    if ~isequal(toPlugin(options.(name)), kept)
      badFields('option %s is not the forest''s', name);
    end
  end
end

function results = fileOutOfBag(given, info)
  % The out-of-bag results of a file, each of its forest's shape: error shares in [0, 1]
  % or NaN, the curve a share per tree, Permuted the importance and its standard error
  % per predictor, Scores (of earlier files) a column per class.
  if ~isstruct(given) || ~isscalar(given)
    badFields('OutOfBag is no struct');
  end
  % A classification error is a share; a regression's is a mean squared error.
  if strcmp(nodeTypeOf(info.nodeType).method, 'regression')
    share = @(v) all(isnan(v(:)) | v(:) >= 0);
  else
    share = @(v) all(isnan(v(:)) | (v(:) >= 0 & v(:) <= 1));
  end
  checks = {
    'Error',    @(v) isscalar(v) && share(v)
    'Curve',    @(v) isvector(v) && any(numel(v) == [numel(info.trees), info.numTrees]) && share(v)
    'Permuted', @(v) isequal(size(v), [2, info.dimensionality])
    'Scores',   @(v) ndims(v) == 2 && size(v, 2) == info.numClasses
  };
  results = given;
  names = fieldnames(given);
  for k = 1:numel(names)
    row = find(strcmp(names{k}, checks(:, 1)));
    if isempty(row)
      badFields('out-of-bag result %s is unknown', names{k});
    end
    value = given.(names{k});
    if ~isa(value, 'double') || ~isreal(value) || issparse(value) || ~checks{row, 2}(value)
      badFields('out-of-bag result %s is not of this forest', names{k});
    end
  end
  if isfield(results, 'Curve')
    results.Curve = results.Curve(:);
  end
end

function badFields(varargin)
  error('TarvicForest:invalidFile', 'The model''s TarvicForest fields do not fit its forest: %s.', ...
        regexprep(sprintf(varargin{:}), '\.$', ''));
end

function requireForest(f)
  if isempty(f.Handle)
    error('TarvicForest:noForest', 'This TarvicForest holds no forest.');
  end
end

function requireRegression(f, where)
  % Quantiles are of one response.
  requireForest(f);
  if ~strcmp(f.Method, 'regression')
    error('TarvicForest:notRegression', '%s needs a regression forest, not one of %s.', where, ...
          f.Method);
  end
  if classCount(f.ClassNames) ~= 1
    error('TarvicForest:notRegression', '%s needs a regression forest of one output, not %d.', ...
          where, classCount(f.ClassNames));
  end
end

function samples = samplesToPredict(f, X)
  samples = trainingSamples(X, 'X');
  if size(samples, 2) ~= f.NumPredictors
    error('TarvicForest:invalidSamples', 'X must have %d columns, as the training data had.', ...
          f.NumPredictors);
  end
end

function labels = labelsOfScores(f, scores)
  % The class of the largest score, the first of equal ones; none where all are NaN. With
  % a cost matrix C, the class j of the least expected cost, the sum over i of
  % scores(:, i) * C(i, j) (in class order, as the plug-in's errors add it); none where a
  % score is NaN.
  costs = decisionCosts(f.Options);
  if isempty(costs)
    [largest, index] = max(scores, [], 2);
    index(isnan(largest)) = 0;
  else
    expected = zeros(size(scores));
    for i = 1:size(scores, 2)
      expected = expected + scores(:, i) * costs(i, :);
    end
    [~, index] = min(expected, [], 2);
    index(any(isnan(scores), 2)) = 0;
  end
  labels = labelsAt(f.ClassNames, index);
end

function [labels, keep] = labelsOfClasses(f, Y, n, training)
  % The label matrix of Y for this forest's classes, and the rows that have a label; of the
  % training data (training true), with their weights.
  if strcmp(nodeTypeOf(f.NodeType).labels, 'responses')
    [labels, outputs, keep] = responseRows(Y, n);
    if numel(outputs) ~= classCount(f.ClassNames)
      error('TarvicForest:invalidLabels', 'Y must have %d columns, a response per output.', ...
            classCount(f.ClassNames));
    end
    return;
  end
  if strcmp(nodeTypeOf(f.NodeType).labels, 'values') && isempty(f.Options.Cost)
    labels = trainingSamples(Y, 'Y');
    checkValueRows(labels, n, classCount(f.ClassNames));
    keep = ~any(isnan(labels), 2);
  else
    [keys, missing] = labelKeys(Y, 'Y');
    checkLabelCount(numel(keys), n);
    [known, index] = ismember(keys, nameKeysOf(f.ClassNames));
    unknown = find(~known & ~missing, 1);
    if ~isempty(unknown)
      error('TarvicForest:unknownClass', 'Y(%d) is none of the forest''s ClassNames.', unknown);
    end
    labels = single(index - 1);
    keep = ~missing;
  end
  [labels, keep] = weighedLabels(labels, keep, f.Options, f.ClassNames, nargin > 3 && training);
end

function checkTrainingData(f, training)
  % The data given to growTrees must be those of f's training: the plug-in would refuse to
  % merge trees of others, but only after growing them, and without naming X and Y.
  [~, fingerprint] = probeTraining(parametersOf(training.Fields, f.NumTrees), ...
                                   training.Samples, training.Labels, f.Seed);
  info = tarvic('info', f.Handle);
  if ~strcmp(fingerprint, info.fingerprint)
    error('TarvicForest:notTrainingData', ['X and Y are not the data that this forest was ' ...
          'trained on (their fingerprint differs).']);
  end
end

function checkParts(info, training)
  % A forest merged from parts must be the whole forest of this training: its options,
  % seed, trees and data.
  options = training.Fields.Options;
  expected = parametersOf(training.Fields, options.NumTrees);
  if ~isequal(parametersOfInfo(info), expected) || info.dimensionality ~= size(training.Samples, 2)
    error('TarvicForest:notThisTraining', 'The parts are of a forest of other options.');
  end
  if ~isempty(options.Seed) && info.seed ~= options.Seed
    error('TarvicForest:notThisTraining', 'The parts are of seed %d, not %d.', info.seed, options.Seed);
  end
  missing = setdiff(0:options.NumTrees - 1, info.trees);
  if ~isempty(missing)
    error('TarvicForest:missingTrees', 'The parts lack %d of the forest''s %d trees, tree %d first.', ...
          numel(missing), options.NumTrees, missing(1));
  end
  [~, fingerprint] = probeTraining(expected, training.Samples, training.Labels, info.seed);
  if ~strcmp(fingerprint, info.fingerprint)
    error('TarvicForest:notThisTraining', 'The parts were trained on other data.');
  end
end

function [seed, fingerprint] = probeTraining(parameters, samples, labels, seed)
  % The seed (a fresh one where empty) and the data's fingerprint, from a training of no
  % trees.
  probe = tarvic('new', parameters{:});
  freeing = onCleanup(@() tarvic('delete', probe)); %#ok<NASGU>
  [~, seed] = tarvic('train', probe, samples, labels, seed, 0, 0);
  info = tarvic('info', probe);
  fingerprint = info.fingerprint;
end

function options = resolveMethod(options)
  % 'Method' and 'NodeType' in step: either gives the other (a method's node type is the
  % first of its rows), and together they must agree.
  types = nodeTypes();
  if isempty(options.NodeType)
    method = options.Method;
    if isempty(method)
      method = 'classification';
    end
    options.NodeType = types(find(strcmp(method, {types.method}), 1)).name;
  end
  type = nodeTypeOf(options.NodeType);
  if ~isempty(options.Method) && ~strcmp(options.Method, type.method)
    error('TarvicForest:invalidOption', ['Option ''NodeType'', ''%s'' is of method ''%s'', ' ...
          'not of ''Method'', ''%s''.'], options.NodeType, type.method, options.Method);
  end
  options.Method = type.method;
end

function word = labelWord(nodeType)
  if strcmp(nodeTypeOf(nodeType).labels, 'responses')
    word = 'response';
  else
    word = 'label';
  end
end

function [labels, outputs, keep] = responseRows(Y, n)
  % The responses of a regression for the plug-in (a single column per output), the
  % outputs' numbers, and the rows whose responses are all there (not NaN).
  if ~isnumeric(Y) || ~isreal(Y) || ndims(Y) ~= 2
    error('TarvicForest:invalidLabels', ['Y of a regression must be a real numeric ' ...
          'matrix: a row of responses per sample, a column per output.']);
  end
  if size(Y, 1) ~= n && isrow(Y) && numel(Y) == n
    Y = Y(:);  % a row of one response per sample
  end
  if size(Y, 1) ~= n || isempty(Y)
    error('TarvicForest:invalidLabels', 'Y has %d rows of responses for %d samples.', size(Y, 1), n);
  end
  Y = full(Y);
  bad = isinf(Y) | (isfinite(Y) & abs(double(Y)) > realmax('single'));
  if any(bad(:))
    [row, column] = find(bad, 1);
    error('TarvicForest:invalidLabels', ['Y(%d,%d) = %g: a response must be finite and ' ...
          'within single precision''s range (NaN: missing).'], row, column, Y(row, column));
  end
  labels = single(Y);
  outputs = (1:size(Y, 2))';
  keep = ~any(isnan(labels), 2);
end

function warnIfContinuous(Y, keys, missing)
  % Numbers that look like measurements, not classes: not all integers, or more distinct
  % values than a tenth of the rows (and more than ten, which small sets of few classes
  % have).
  if ~isnumeric(Y)
    return;
  end
  values = keys(~missing);
  distinct = numel(unique(values));
  if any(values ~= round(values)) || distinct > max(10, numel(values) / 10)
    warning('TarvicForest:continuousLabels', ['Y has %d distinct numeric values for %d ' ...
            'samples, each a class of its own: for a numeric response, train with ' ...
            '''Method'', ''regression''.'], distinct, numel(values));
  end
end

function [labels, names, keep] = trainingLabels(Y, n, options)
  % The label matrix for the plug-in, the class names, and the rows with a label.
  if strcmp(nodeTypeOf(options.NodeType).labels, 'responses')
    if ~isempty(options.ClassNames)
      error('TarvicForest:invalidOption', 'Option ''ClassNames'' has no meaning for regression.');
    end
    [labels, names, keep] = responseRows(Y, n);
    return;
  end
  if strcmp(nodeTypeOf(options.NodeType).labels, 'values') && isempty(options.Cost)
    labels = trainingSamples(Y, 'Y');
    names = options.ClassNames;
    if isempty(names)
      names = (1:size(labels, 2))';
    end
    checkClassNames(names, 'TarvicForest:invalidOption', 'Option ''ClassNames''');
    checkValueRows(labels, n, classCount(names));
    if ~ischar(names)
      names = names(:);
    end
    keep = ~any(isnan(labels), 2);
    return;
  end
  [keys, missing] = labelKeys(Y, 'Y');
  checkLabelCount(numel(keys), n);
  if isempty(options.ClassNames)
    warnIfContinuous(Y, keys, missing);
  end
  names = classNamesOf(Y, keys, missing, options.ClassNames);
  [known, index] = ismember(keys, nameKeysOf(names));
  unknown = find(~known & ~missing, 1);
  if ~isempty(unknown)
    error('TarvicForest:unknownClass', 'Y(%d) is none of the ClassNames given.', unknown);
  end
  labels = single(index - 1);
  keep = ~missing;
end

function checkLabelCount(count, n)
  if count ~= n
    error('TarvicForest:invalidLabels', 'Y has %d labels for %d samples.', count, n);
  end
end

function checkValueRows(values, n, classes)
  if size(values, 1) ~= n || size(values, 2) ~= classes
    error('TarvicForest:invalidLabels', ['Y of a cost-sensitive forest must be %d x %d: ' ...
          'a row of per-class values per sample, a column per class.'], n, classes);
  end
end

function options = resolveOptions(options, d, labels, names)
  % The defaults that depend on the data and the method, and the checks between options.
  regression = strcmp(options.Method, 'regression');
  if regression && strcmp(options.Sampling, 'balanced')
    error('TarvicForest:invalidOption', ['Option ''Sampling'', ''balanced'' balances ' ...
          'classes, which a regression has none of.']);
  end
  if isempty(options.NumPredictorsToSample) && regression
    options.NumPredictorsToSample = max(1, floor(d / 3));
  elseif isempty(options.NumPredictorsToSample)
    options.NumPredictorsToSample = max(1, floor(sqrt(d)));
  elseif options.NumPredictorsToSample > d
    error('TarvicForest:invalidOption', ...
          'Option ''NumPredictorsToSample'' must be at most the %d columns of X.', d);
  end
  if isempty(options.PredictorDraw) && regression
    options.PredictorDraw = 'distinct';
  elseif isempty(options.PredictorDraw)
    options.PredictorDraw = 'replacement';
  end
  if strcmp(options.Sampling, 'balanced')
    if strcmp(nodeTypeOf(options.NodeType).labels, 'classes')
      present = unique(labels(:, 1)) + 1;
    else
      [~, present] = max(labels, [], 2);
      present = unique(present);
    end
    absent = setdiff(1:classCount(names), present);
    if ~isempty(absent)
      error('TarvicForest:invalidOption', ['Option ''Sampling'', ''balanced'' needs ' ...
            'samples of every class, and class %d of ClassNames has none.'], absent(1));
    end
  end
end

function names = predictorNamesOf(given, d)
  if isempty(given)
    names = arrayfun(@(j) sprintf('x%d', j), 1:d, 'UniformOutput', false);
    return;
  end
  if isa(given, 'string')
    given = cellstr(given);
  end
  if ~iscellstr(given) || numel(given) ~= d || ~isempty(notTextRow(given))
    error('TarvicForest:invalidOption', ['Option ''PredictorNames'' must be a cellstr of ' ...
          '%d names (text rows), one per column of X.'], d);
  end
  names = reshape(given, 1, d);
end

function seconds = expectedSeconds(rows, fields, trees, threads)
  % A rough time of a training, from the rows, the split trials and the node type: within
  % a factor of about two on the benchmark's sets, enough to tell a training of seconds
  % from one of milliseconds.
  options = fields.Options;
  thresholds = options.NumThresholds;
  if ischar(thresholds)
    thresholds = 8;  % the best of all costs about as much as 8 random ones
  end
  work = rows * log2(max(rows, 2)) * options.NumPredictorsToSample * thresholds;
  factor = nodeTypeOf(options.NodeType).timeFactor(classCount(fields.ClassNames));
  seconds = 5e-9 * work * factor * trees / max(threads, 1);
end

function restore = useThreads(threads)
  % Sets the plug-in's threads for the caller's scope; restoring them when the caller
  % returns or stops.
  restore = [];
  if ~isempty(threads)
    previous = tarvic('threads', threads);
    restore = onCleanup(@() tarvic('threads', previous));
  end
end

function trees = treeList(idx, count)
  % Trees 1 to count, each once, as the plug-in's indices (from 0); [] for all.
  if isempty(idx)
    trees = [];
    return;
  end
  if ~isnumeric(idx) || ~isreal(idx) || ~isvector(idx) || any(idx ~= round(idx)) ...
      || any(idx < 1 | idx > count) || numel(unique(idx)) ~= numel(idx)
    error('TarvicForest:invalidOption', ['Option ''Trees'' must list trees 1 to %d, each ' ...
          'once.'], count);
  end
  trees = double(idx(:)') - 1;
end

function [scores, spread] = predictInBatches(forest, samples, levels, trees, verbose, method)
  % "test" on batches of rows of about two seconds each: Ctrl-C, which Octave and MATLAB
  % see between calls of the plug-in, then returns within a batch. Rows are predicted
  % each on its own, so the batches give the bits of one call. spread: the trees' standard
  % deviation, where asked for.
  n = size(samples, 1);
  batch = min(n, 4096);  % the first, to time the rest by
  reporting = isequal(verbose, true);
  started = tic();
  outputs = cell(1, max(nargout, 1));
  [outputs{:}] = tarvic('test', forest, samples(1:batch, :), levels, trees);
  scores = double(outputs{1});
  scores(batch + 1:n, :) = 0;  % the rest's place, filled batch by batch
  if nargout > 1
    spread = double(outputs{2});
    spread(batch + 1:n, :) = 0;
  end
  done = batch;
  while done < n
    elapsed = toc(started);
    remaining = elapsed / done * (n - done);
    if isempty(verbose) && elapsed + remaining > 5
      reporting = true;
    end
    if reporting
      fprintf('TarvicForest: %s, %d of %d rows, %.1f s, about %.1f s to go\n', method, done, ...
              n, elapsed, remaining);
      flushOutput();
    end
    batch = min(n - done, max(1024, round(2 * done / max(elapsed, 1e-3))));
    rows = done + 1:done + batch;
    [outputs{:}] = tarvic('test', forest, samples(rows, :), levels, trees);
    scores(rows, :) = outputs{1};
    if nargout > 1
      spread(rows, :) = outputs{2};
    end
    done = done + batch;
  end
end

function m = marginsOf(f, scores, labels, keep)
  % Per row, the score of its true class less the largest other score (NaN where the row
  % has no label or no score): the class of a classification label, the class of the
  % largest value (the first of equal ones) of a cost-sensitive label row.
  n = size(scores, 1);
  if strcmp(nodeTypeOf(f.NodeType).labels, 'values')
    [~, truth] = max(labels, [], 2);
  else
    truth = double(labels(:, 1)) + 1;
  end
  m = NaN(n, 1);
  rows = find(keep(:));
  if isempty(rows)
    return;
  end
  at = sub2ind(size(scores), rows, truth(rows));
  own = scores(at);
  others = scores;
  others(at) = -Inf;
  largest = max([others(rows, :), zeros(numel(rows), size(scores, 2) == 1)], [], 2);
  m(rows) = own - largest;
end

function results = outOfBagOf(forest, samples, labels, permuted, costs, method, verbose)
  % The out-of-bag results (Scores, Error, Curve) of "oob" and, with permuted, the
  % permutation importance of "importance", for the method named, each in batches of trees
  % (inTreeBatches): the bits of one call of each. costs: those of the predictions
  % (decisionCosts), or [].
  info = tarvic('info', forest);
  started = tic();
  [outputs, curves] = inTreeBatches('oob', 4, forest, samples, labels, costs, info.trees, 1, ...
                                    1, sprintf('%s, out of bag', method), verbose, started);
  results = struct('Scores', double(outputs{1}), 'Error', outputs{2}, 'Curve', [curves{:}]');
  if permuted
    % Its (tree, predictor) pairs run in parallel: enough trees for a pair per thread.
    d = size(samples, 2);
    outputs = inTreeBatches('importance', 2, forest, samples, labels, costs, info.trees, ...
                            ceil(tarvic('threads') / max(d, 1)), d, ...
                            sprintf('%s, importance', method), verbose, started);
    results.Permuted = outputs{1};
  end
end

function [outputs, curves] = inTreeBatches(command, count, forest, samples, labels, costs, ...
                                           trees, multiple, factor, what, verbose, started)
  % The plug-in's "oob", "error" or "importance" (count outputs, the partial results last;
  % costs: its cost matrix, or [])
  % on batches of trees of about two seconds each, whole multiples of `multiple` (the trees
  % that keep every thread busy), each going on from the partial results of the one
  % before: Ctrl-C, which Octave and MATLAB see between calls of the plug-in, then returns
  % within a batch, and the batches give the bits of one call. One call where the work
  % (rows times trees times factor) looks short; progress reported (as `what`) where the
  % whole looks to take more than five seconds since `started`, or always with verbose
  % true. outputs: the last batch's, but its partial results; curves: every batch's curve
  % ("oob" and "error": the output before the partial results).
  n = numel(trees);
  reporting = isequal(verbose, true);
  batch = n;
  if reporting || size(samples, 1) * n * factor >= 1e7
    batch = min(n, multiple);  % the first, to time the rest by
  end
  curves = {};
  partial = [];
  done = 0;
  phase = tic();
  while done < n
    % The last batch needs no partial results.
    outputs = cell(1, count - (done + batch == n));
    [outputs{:}] = tarvic(command, forest, samples, labels, costs, ...
                          trees(done + 1:done + batch), partial);
    if count > 2
      curves{end + 1} = outputs{count - 1}; %#ok<AGROW>
    end
    partial = outputs{end};
    done = done + batch;
    elapsed = toc(phase);
    remaining = elapsed / done * (n - done);
    if isempty(verbose) && toc(started) + remaining > 5
      reporting = true;
    end
    if reporting
      fprintf('TarvicForest: %s, %d of %d trees, %.1f s, about %.1f s to go\n', what, done, n, ...
              toc(started), remaining);
      flushOutput();
    end
    perSecond = done / max(elapsed, 1e-3);
    batch = min(n - done, multiple * max(1, round(2 * perSecond / multiple)));
  end
end

function [labels, keep] = weighedLabels(labels, keep, options, names, training)
  % The plug-in's labels of class indices or value rows (labels, a row per row of X, keep
  % those with a label): of a training (training true), with the weights of the options
  % Weights, Prior and Cost, where they are not all equal (a second column of the class
  % indices, or factors of the value rows), the rows of weight 0 left out; for the
  % cost-sensitive types with Cost, the value rows that the costs make of the classes.
  type = nodeTypeOf(options.NodeType);
  K = classCount(names);
  if training
    checkWeightOptions(options, K, numel(keep));
  end
  if strcmp(type.labels, 'responses')
    return;
  end
  valueRows = strcmp(type.labels, 'values') && isempty(options.Cost);
  weights = [];
  if training
    weights = trainingWeights(labels, keep, options, K, valueRows);
    keep = keep & weights > 0;
  end
  if strcmp(type.labels, 'values') && ~valueRows
    % A gain per class: the largest cost of the sample's row less the class's.
    rows = find(keep);
    costs = options.Cost(double(labels(rows)) + 1, :);
    labels = zeros(numel(keep), K, 'single');
    labels(rows, :) = single(max(costs, [], 2) - costs);
  end
  if ~training
    return;
  end
  kept = weights(keep);
  if isempty(kept) || all(kept == kept(1))
    return;  % equal weights: the unweighted forest
  end
  if strcmp(type.labels, 'values')
    labels = labels .* single(weights);
  else
    labels = [labels, single(weights)];
  end
end

function [labels, keep] = weighNewRows(f, labels, keep, weights)
  % The labels of new data (labelsOfClasses) with the weights of their rows: a second
  % column of class indices, or factors of value rows; rows of weight 0 left out.
  if isempty(weights) || strcmp(f.Method, 'regression')
    if ~isempty(weights)
      error('TarvicForest:invalidOption', 'Option ''Weights'' of error is of classification.');
    end
    return;
  end
  if numel(weights) ~= numel(keep)
    error('TarvicForest:invalidOption', ['Option ''Weights'' must have a weight per row of ' ...
          'X (%d), not %d.'], numel(keep), numel(weights));
  end
  keep = keep & weights > 0;
  if strcmp(nodeTypeOf(f.NodeType).labels, 'values')
    labels = labels .* single(weights);
  else
    labels = [labels, single(weights)];
  end
end

function checkWeightOptions(options, K, n)
  % The options of weights against the data: their sizes, and what their node type takes.
  if strcmp(options.Method, 'regression')
    given = {'Weights', ~isempty(options.Weights); 'Prior', ~isequal(options.Prior, 'empirical');
             'Cost', ~isempty(options.Cost)};
    for k = find([given{:, 2}])
      error('TarvicForest:invalidOption', 'Option ''%s'' is of classification, not regression.', ...
            given{k, 1});
    end
    return;
  end
  if ~isempty(options.Weights) && numel(options.Weights) ~= n
    error('TarvicForest:invalidOption', ['Option ''Weights'' must have a weight per row of ' ...
          'X (%d), not %d.'], n, numel(options.Weights));
  end
  if ~isempty(options.Weights) && ~any(options.Weights > 0)
    error('TarvicForest:invalidOption', 'Option ''Weights'' gives no row a weight above 0.');
  end
  if isnumeric(options.Prior) && numel(options.Prior) ~= K
    error('TarvicForest:invalidOption', ['Option ''Prior'' must have a prior per class of ' ...
          'ClassNames (%d), not %d.'], K, numel(options.Prior));
  end
  if ~isempty(options.Cost) && ~isequal(size(options.Cost), [K K])
    error('TarvicForest:invalidOption', 'Option ''Cost'' must be %d x %d, a row and column per class.', ...
          K, K);
  end
  if strcmp(nodeTypeOf(options.NodeType).labels, 'values') && isempty(options.Cost) ...
      && ~isequal(options.Prior, 'empirical')
    error('TarvicForest:invalidOption', ['Option ''Prior'' needs a class per sample: Y ' ...
          'of class labels with ''Cost'', not value rows.']);
  end
end

function weights = trainingWeights(labels, keep, options, K, valueRows)
  % Per row, its weight (0 where keep is false): as given (1 by default), rescaled so that
  % each class's total is its prior times the weights' total, the priors those of Prior
  % ('empirical': the classes' shares of the weights; 'uniform': equal) and, for
  % 'classification' with Cost, each times its row's sum of costs (normalised).
  n = numel(keep);
  given = options.Weights;
  if isempty(given)
    given = ones(n, 1);
  end
  weights = zeros(n, 1);
  weights(keep) = given(keep);
  costAdjusted = ~isempty(options.Cost) && strcmp(options.NodeType, 'classification');
  if valueRows || (isequal(options.Prior, 'empirical') && ~costAdjusted)
    return;
  end
  rows = find(keep);
  classes = double(labels(rows, 1)) + 1;
  totals = accumarray(classes, weights(rows), [K 1]);
  present = totals > 0;
  if costAdjusted && isequal(options.Prior, 'empirical')
    rowCosts = sum(options.Cost(present, :), 2);
    if all(rowCosts == rowCosts(1))
      return;  % costs that change no prior: the weights as they are
    end
  end
  if isequal(options.Prior, 'empirical')
    prior = totals;
  elseif isequal(options.Prior, 'uniform')
    prior = double(present);
  else
    prior = options.Prior(:) .* present;
  end
  if costAdjusted
    prior = prior .* sum(options.Cost, 2);
  end
  if ~any(prior > 0)
    error('TarvicForest:invalidOption', ['Options ''Prior'' and ''Cost'' leave no class of ' ...
          'the training samples a weight above 0.']);
  end
  factors = zeros(K, 1);
  factors(present) = prior(present) / sum(prior) * sum(totals) ./ totals(present);
  weights(rows) = weights(rows) .* factors(classes);
end

function costs = decisionCosts(options)
  % The cost matrix by which a classification forest's labels are chosen, or [].
  costs = [];
  if isfield(options, 'Cost') && strcmp(options.NodeType, 'classification')
    costs = options.Cost;
  end
end

%!test
%! X = rand(300, 3);
%! Y = X(:, 1) > 0.5;
%! f = TarvicForest(X, Y, 'NumTrees', 20, 'Seed', 1);
%! [labels, scores] = predict(f, X);
%! assert(islogical(labels) && isequal(size(scores), [300 2]) && mean(labels == Y) > 0.95);
%! assert(oobError(f) < 0.2 && numel(oobError(f, 'Mode', 'cumulative')) == 20);
%! imp = predictorImportance(f);
%! assert(imp(1) > max(imp(2:3)));
%!test
%! X = rand(300, 4);
%! Y = repmat({'no'}, 300, 1);
%! Y(X(:, 2) > 0.5) = {'yes'};
%! f = TarvicForest(X, Y, 'NumTrees', 10, 'Seed', 2);
%! file = [tempname() '.tvf'];
%! save(f, file);
%! g = TarvicForest.load(file);
%! delete(file);
%! assert(isequal(g.ClassNames, {'no'; 'yes'}) && isequal(predict(g, X), predict(f, X)));
%! assert(oobError(g) == oobError(f));
%! growTrees(f, 5);
%! assert(f.NumTrees == 15);
%!error id=TarvicForest:unknownOption TarvicForest(rand(4, 2), [0; 1; 0; 1], 'Foo', 1)
%!error id=TarvicForest:invalidLabels TarvicForest(rand(4, 2), [0; 1; 0])
%!error <X\(4, 2\) is Inf> TarvicForest([rand(3, 2); 0.5 Inf; rand(2, 2)], [NaN; 1; 0; 0; 1; 1])
%!warning <left out> TarvicForest([Inf 0; rand(3, 2)], [NaN; 1; 0; 1], 'NumTrees', 1);
%!error id=TarvicForest:invalidSamples TarvicForest([rand(2, 2); 0.5 -Inf], [0; 1; 1])
%!error <Y\(2, 1\) is -1> TarvicForest(rand(3, 2), [1 0; -1 2; 0 1], 'NodeType', 'costsensitive')
%!error id=TarvicForest:invalidLabels TarvicForest(rand(2, 2), [1 Inf; 0 1], 'NodeType', 'costsensitivenaive')
%!test
%! % Inf predicts as its comparisons say.
%! f = TarvicForest(rand(40, 2), mod((1:40)', 2), 'NumTrees', 3, 'Seed', 1);
%! assert(all(isfinite(nthargout(2, @predict, f, [Inf -Inf; 0.5 Inf]))(:)));
%!error id=TarvicForest:notEnoughInputs TarvicForest(rand(4, 2))
%!error id=TarvicForest:invalidLabels TarvicForest(rand(4, 2), {'a'; 'b'; ['ab'; 'cd']; 'a'})
%!error id=TarvicForest:invalidFile
%! % The fields of a forest of two classes with a forest of three.
%! two = TarvicForest(rand(30, 2), mod((1:30)', 2), 'NumTrees', 2);
%! three = TarvicForest(rand(30, 2), mod((1:30)', 3), 'NumTrees', 2);
%! [h, bytes] = tarvic('deserialize', saveobj(two).TarvicForestModel);
%! tarvic('delete', h);
%! TarvicForest.loadobj(struct('TarvicForestModel', tarvic('serialize', three.Handle, bytes)));
%!shared X, Y, f
%! X = rand(60, 3);
%! Y = X(:, 1) > 0.5;
%! f = TarvicForest(X, Y, 'NumTrees', 4, 'Seed', 3, 'KeepData', false);
%!error id=TarvicForest:dataNotKept growTrees(f, 2)
%!error <needs the number of trees> growTrees(f)
%!error id=TarvicForest:invalidArgument growTrees(f)
%!error id=TarvicForest:invalidOption predict(f, X, 'Trees', [1 1])
%!error id=TarvicForest:invalidArgument margin(f, X)
%!error id=TarvicForest:invalidArgument error(f, X)
%!test
%! assert(error(f, X, Y) == mean(predict(f, X) ~= Y));
%!test
%! assert(isequal(margin(f, X, Y, 'Trees', 2) == 1, predict(f, X, 'Trees', 2) == Y));
%!error id=TarvicForest:notTrainingData growTrees(f, 2, X, ~Y)
%!error id=TarvicForest:notTrainingData growTrees(f, 2, X(:, 1:2), Y)
%!error id=TarvicForest:notTrainingData oobPredict(f, X, ~Y)
%!error id=TarvicForest:invalidArgument oobError(f, X)
%!error id=TarvicForest:dataNotKept oobPredict(TarvicForest.loadobj(saveobj(f)))
%!test
%! % A file keeps no scores per row: they come from the training data given again.
%! g = TarvicForest.loadobj(saveobj(f));
%! assert(oobError(g) == oobError(f));
%! [labels, scores] = oobPredict(g, X, Y);
%! assert(isequal(labels, oobPredict(f)) && isequaln(scores, nthargout(2, @oobPredict, f)));
%!test
%! growTrees(f, 2, X, Y);
%! assert(f.NumTrees == 6 && f.Options.NumTrees == 6);
%! whole = TarvicForest(X, Y, 'NumTrees', 6, 'Seed', 3);
%! assert(isequal(tarvic('serialize', f.Handle), tarvic('serialize', whole.Handle)));
%!test
%! % A model that the plug-in saved: its options from its parameters, through the one table.
%! g = TarvicForest(X, Y, 'NumTrees', 3, 'Seed', 2, 'Sampling', 'subsample', ...
%!                  'SamplingRate', 0.4, 'MaxDepth', 5, 'MinLeafSize', 2, 'NumThresholds', 3);
%! file = [tempname() '.tvf'];
%! tarvic('save', g.Handle, file);
%! plain = TarvicForest.load(file);
%! delete(file);
%! o = plain.Options;
%! expected = rmfield(g.Options, {'Threads', 'Verbose', 'KeepData', 'SamplingRate'});
%! assert(isequal(rmfield(o, {'Threads', 'Verbose', 'KeepData', 'SamplingRate'}), expected));
%! assert(o.SamplingRate == double(single(0.4)) && ~o.KeepData);
%! assert(isequal(plain.ClassNames, [0; 1]) && strcmp(plain.PredictorNames{3}, 'x3'));
%!test
%! % Regression: means, spreads, quantiles and the out-of-bag mean squared error.
%! X = rand(300, 3);
%! Y = 4 * X(:, 1) + 0.1 * randn(300, 1);
%! f = TarvicForest(X, Y, 'Method', 'regression', 'NumTrees', 20, 'Seed', 1);
%! [yfit, stdevs] = predict(f, X);
%! assert(isequal(size(yfit), [300 1]) && all(stdevs >= 0) && mean((yfit - Y) .^ 2) < 0.1);
%! Q = quantilePredict(f, X(1:10, :), 'Quantile', [0.1 0.9]);
%! assert(all(Q(:, 1) <= yfit(1:10) + 0.5 & yfit(1:10) - 0.5 <= Q(:, 2)));
%! assert(oobError(f) < 0.2 && strcmp(f.Method, 'regression') && f.Options.NumPredictorsToSample == 1);
%!shared X, Y, f
%! X = rand(80, 2);
%! Y = X(:, 1) + 0.1 * randn(80, 1);
%! f = TarvicForest(X, Y, 'Method', 'regression', 'NumTrees', 6, 'Seed', 4, 'KeepData', false);
%!error id=TarvicForest:dataNotKept oobQuantilePredict(f)
%!error id=TarvicForest:notTrainingData oobQuantilePredict(f, X, -Y)
%!error id=TarvicForest:invalidOption oobQuantilePredict(f, X, Y, 'Quantile', 2)
%!error id=TarvicForest:notRegression oobQuantilePredict(TarvicForest(X, Y > 0.5, 'NumTrees', 2))
%!error id=TarvicForest:notRegression oobQuantilePredict(TarvicForest(X, [Y Y], 'Method', 'regression', 'NumTrees', 2))
%!test
%! Q = oobQuantilePredict(f, X, Y, 'Quantile', [0.1 0.5 0.9]);
%! assert(isequal(size(Q), [80 3]) && all(Q(:, 1) <= Q(:, 2) & Q(:, 2) <= Q(:, 3) | isnan(Q(:, 1))));
%!error id=TarvicForest:invalidLabels TarvicForest(rand(5, 2), [1; 2; Inf; 4; 5], 'Method', 'regression')
%!error id=TarvicForest:invalidLabels TarvicForest(rand(3, 2), {'a'; 'b'; 'c'}, 'Method', 'regression')
%!error id=TarvicForest:invalidOption TarvicForest(rand(4, 2), rand(4, 1), 'Method', 'regression', 'NodeType', 'classification')
%!warning id=TarvicForest:continuousLabels TarvicForest(rand(40, 2), rand(40, 1), 'NumTrees', 2);
%!error <Option 'Weights'> TarvicForest(rand(4, 2), [0; 1; 0; 1], 'Weights', [1 2])
%!error <Option 'Prior'> TarvicForest(rand(4, 2), [0; 1; 0; 1], 'Prior', [1 2 3])
%!error <Option 'Cost'> TarvicForest(rand(4, 2), [0; 1; 0; 1], 'Cost', ones(2))
%!test
%! % 0-1 costs are the forest and labels without costs; dear misses move the labels.
%! X = rand(200, 2);
%! Y = double(X(:, 1) > 0.5);
%! plain = TarvicForest(X, Y, 'NumTrees', 10, 'Seed', 4);
%! costly = TarvicForest(X, Y, 'NumTrees', 10, 'Seed', 4, 'Cost', [0 1; 1 0]);
%! assert(isequal(tarvic('serialize', costly.Handle), tarvic('serialize', plain.Handle)));
%! assert(isequal(predict(costly, X), predict(plain, X)));
%! dear = TarvicForest(X, Y, 'NumTrees', 10, 'Seed', 4, 'Cost', [0 1; 100 0]);
%! [labels, scores] = predict(dear, X);
%! assert(isequal(labels, double(100 * scores(:, 2) > scores(:, 1))));
