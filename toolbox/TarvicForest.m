classdef TarvicForest < handle
  % TarvicForest  A forest of randomised decision trees, for classification.
  %
  %   f = TarvicForest(X, Y) trains a forest of 100 trees on the samples X (one row per
  %   sample, one column per predictor) and their labels Y.
  %   f = TarvicForest(X, Y, Name, Value, ...) trains with the options below.
  %
  %   X is a numeric or logical matrix (converted to single; a double beyond single's
  %   range is refused); NaN is a missing value, which every split sends to its left. Y
  %   holds one label per row of X: numbers, logicals, a char matrix (a label per row), a
  %   cellstr, or in MATLAB a string or categorical array. Its distinct values become
  %   f.ClassNames, sorted, in Y's type. Rows whose label is missing (NaN, '', <missing>,
  %   <undefined>) are left out, with a warning that counts them. For the cost-sensitive
  %   node types, Y is the n x C matrix of per-class values instead.
  %
  %   Options (names are case-insensitive):
  %     NumTrees               trees of the forest (100)
  %     MaxDepth               levels below the root, 0 to 62, Inf for no limit (Inf)
  %     NumPredictorsToSample  predictors drawn at every split (floor(sqrt(d)), at least 1)
  %     NumThresholds          random thresholds tried per drawn predictor (1)
  %     Sampling               each tree's samples: 'bootstrap' (the default), 'subsample'
  %                            (each row with probability SamplingRate), 'all' (every
  %                            row: no out-of-bag samples) or 'balanced' (a bootstrap of
  %                            as many rows of every class as the rarest class has;
  %                            every class of ClassNames needs a training sample)
  %     SamplingRate           of 'subsample' (0.632, about the share of distinct rows in
  %                            a bootstrap)
  %     MinLeafSize            fewest samples on either side of a split (1)
  %     NodeType               'classification' (Gini impurity; the default),
  %                            'costsensitive' or 'costsensitivenaive'
  %     Seed                   0 to 2^32-1: the same seed, data and options give the same
  %                            forest on every run and every number of threads (default:
  %                            a fresh seed, kept in f.Seed)
  %     Threads                threads of this training (default: tarvic('threads'))
  %     ClassNames             the classes, in the order of the scores' columns (default:
  %                            Y's distinct values, sorted); may name classes Y lacks
  %     PredictorNames         a name per column of X (default: x1, x2, ...)
  %     Verbose                report progress (default: when the training looks to take
  %                            more than 5 seconds)
  %     KeepData               keep X and Y for the out-of-bag methods (true; no copy is
  %                            made). With false, the out-of-bag results are computed at
  %                            training and kept instead.
  %   The defaults are those that did best on the benchmark's real data sets (sonar,
  %   vehicle, satellite, digits, letter); 'all' was 0.3 to 0.6 points more accurate there
  %   than 'bootstrap', but leaves no sample out of bag.
  %
  %   Methods: predict, oobError, oobPredict, predictorImportance,
  %   oobPermutedPredictorImportance, growTrees, save, TarvicForest.load, write, disp;
  %   a forest in parts: TarvicForest.trainPart and TarvicForest.fromParts (for parfeval,
  %   parfor, parcellfun), TarvicForest.submitSlurm and TarvicForest.collectSlurm (a Slurm
  %   cluster).
  %   Training grows trees in batches: Ctrl-C returns within a batch, and then f (of
  %   growTrees) is as it was.
  %
  %   Example:
  %     X = rand(300, 4);
  %     Y = double(X(:, 1) + X(:, 2) > 1);
  %     f = TarvicForest(X, Y, 'NumTrees', 50, 'Seed', 1);
  %     [labels, scores] = predict(f, rand(5, 4))
  %     oobError(f)
  %
  %   See also tarvic.

  properties (SetAccess = private)
    NumTrees = 0           % trees of the forest
    NumPredictors = 0      % columns of X
    NodeType = ''          % 'classification', 'costsensitive' or 'costsensitivenaive'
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
        return;  % an empty object, for load
      end
      if nargin < 2
        error('TarvicForest:notEnoughInputs', 'TarvicForest needs samples X and their labels Y.');
      end
      [samples, labels, options] = f.prepareTraining(X, Y, varargin, 'TarvicForest');
      restore = TarvicForest.useThreads(options.Threads); %#ok<NASGU> restores at return
      [f.Handle, f.Seed, f.NumNodes] = f.growRange(samples, labels, options.Seed, 0, ...
                                                   options.NumTrees, options.NumTrees);
      f.NumTrees = options.NumTrees;
      f.Options.Seed = f.Seed;
      f.keepData(samples, labels);
    end

    function delete(f)
      % delete  Frees the forest; clearing the last reference to f does too.
      %
      %   Example:
      %     f = TarvicForest(rand(50, 2), rand(50, 1) > 0.5, 'NumTrees', 3);
      %     delete(f);
      if ~isempty(f.Handle)
        forest = f.Handle;
        f.Handle = [];  % a second delete, which Octave makes after an explicit one, finds none
        try
          tarvic('delete', forest);
        catch
          % Gone already: a part whose trees moved into a merged forest.
        end
      end
    end

    function [labels, scores] = predict(f, X, varargin)
      % predict  Labels and class scores of new samples.
      %   [labels, scores] = predict(f, X) gives a label per row of X (in the type of
      %   f.ClassNames: the class of the largest score, the first of equal ones) and the
      %   n x K scores (K classes): for classification, the share of the trees'
      %   votes, averaged over the trees' leaves.
      %   predict(f, X, 'Levels', k) stops every tree after k levels.
      %
      %   Example:
      %     X = rand(200, 3);
      %     f = TarvicForest(X, X(:, 1) > 0.5, 'NumTrees', 20);
      %     [labels, scores] = predict(f, [0.9 0.5 0.5; 0.1 0.5 0.5])
      %     shallow = predict(f, rand(4, 3), 'Levels', 2);
      f.requireForest();
      options = parseOptions(varargin, {'Levels', [], checks('optional', checks('integer', 0, Inf))}, ...
                             'predict');
      samples = f.samplesToPredict(X);
      if isempty(options.Levels)
        scores = double(tarvic('test', f.Handle, samples));
      else
        scores = double(tarvic('test', f.Handle, samples, options.Levels));
      end
      labels = f.labelsOfScores(scores);
    end

    function err = oobError(f, varargin)
      % oobError  Out-of-bag error: how often the trees that did not see a training sample
      %   get it wrong.
      %   err = oobError(f) is the share of training samples, among those that some tree
      %   left out of its sample list, whose prediction by those trees is wrong (for the
      %   cost-sensitive types: whose predicted class has a value below the largest of its
      %   row). NaN with 'Sampling', 'all'.
      %   curve = oobError(f, 'Mode', 'cumulative') is the error of the first k trees, for
      %   k = 1 to f.NumTrees (a column), for a plot against the forest's size.
      %
      %   Example:
      %     X = rand(300, 4);
      %     f = TarvicForest(X, X(:, 1) > X(:, 2), 'NumTrees', 40);
      %     plot(oobError(f, 'Mode', 'cumulative'));
      options = parseOptions(varargin, {'Mode', 'ensemble', checks('word', {'ensemble', 'cumulative'})}, ...
                             'oobError');
      results = f.outOfBag('Error');
      if strcmp(options.Mode, 'ensemble')
        err = results.Error;
      else
        err = results.Curve(:);
      end
    end

    function [labels, scores] = oobPredict(f)
      % oobPredict  Out-of-bag labels and scores of the training samples.
      %   [labels, scores] = oobPredict(f) predicts every training sample (the rows of X
      %   that had a label, in order) by the trees that did not see it. Where every tree
      %   saw a sample, its scores are NaN and its label is missing (NaN, blank, '',
      %   <missing>, <undefined>; 0 or false for integer and logical class names).
      %
      %   Example:
      %     X = rand(300, 4);
      %     f = TarvicForest(X, X(:, 1) > 0.5, 'NumTrees', 30);
      %     [labels, scores] = oobPredict(f);
      results = f.outOfBag('Scores');
      scores = results.Scores;
      labels = f.labelsOfScores(scores);
    end

    function imp = predictorImportance(f)
      % predictorImportance  Mean decrease in impurity per predictor (1 x NumPredictors).
      %   Every split's impurity decrease times its node's samples, summed per predictor
      %   and tree, each tree's sums scaled to add up to 1, averaged over the trees. Fast,
      %   but it favours predictors of many distinct values, which offer more thresholds
      %   to fit noise with: oobPermutedPredictorImportance is the one to trust.
      %
      %   Example:
      %     X = rand(300, 4);
      %     f = TarvicForest(X, X(:, 3) > 0.5, 'NumTrees', 30);
      %     bar(predictorImportance(f));
      f.requireForest();
      imp = tarvic('importance', f.Handle);
    end

    function [imp, stderr] = oobPermutedPredictorImportance(f)
      % oobPermutedPredictorImportance  Drop in out-of-bag accuracy when a predictor's
      %   values are permuted.
      %   [imp, stderr] = oobPermutedPredictorImportance(f): per tree, its accuracy on its
      %   out-of-bag samples less its accuracy with predictor j's values permuted among
      %   them; imp(j) the mean over the trees, stderr(j) its standard error (both
      %   1 x NumPredictors). The same for any threads and however the forest was grown.
      %
      %   Example:
      %     X = rand(400, 4);
      %     f = TarvicForest(X, X(:, 2) > 0.5, 'NumTrees', 30);
      %     [imp, stderr] = oobPermutedPredictorImportance(f)
      results = f.outOfBag('Permuted');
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
      f.requireForest();
      n = checkArgument(n, checks('integer', 1, Inf), 'The number of trees to add');
      samples = f.Samples;
      labels = f.Labels;
      if numel(varargin) >= 2 && ~ischar(varargin{1}) && ~isa(varargin{1}, 'string')
        samples = trainingSamples(varargin{1}, 'X');
        [labels, keep] = f.labelsOfClasses(varargin{2}, size(samples, 1));
        samples = samples(keep, :);
        labels = labels(keep, :);
        varargin = varargin(3:end);
      end
      options = parseOptions(varargin, {'Threads', f.Options.Threads, ...
                                        checks('optional', checks('integer', 0, Inf));
                                        'Verbose', f.Options.Verbose, ...
                                        checks('optional', checks('logical'))}, 'growTrees');
      if isempty(samples)
        error('TarvicForest:noTrainingData', ['growTrees needs the training data: ' ...
              'growTrees(f, n, X, Y), since this forest does not keep them.']);
      end
      if strcmp(f.Options.Sampling, 'balanced') && ~strcmp(f.NodeType, 'classification')
        error('TarvicForest:cannotGrow', ['A cost-sensitive forest of balanced sampling ' ...
              'cannot grow: its trees depend on the number of trees.']);
      end
      total = f.NumTrees + n;
      restore = TarvicForest.useThreads(options.Threads); %#ok<NASGU> restores at return
      progress = f.Options;
      progress.Verbose = options.Verbose;
      [part, ~, nodes] = f.growRange(samples, labels, f.Seed, f.NumTrees, n, total, progress);
      owner = TarvicForest.owning(part);  % freed if the merge is refused
      % The trees move (a refused merge leaves both forests as they were), and in one
      % statement the old handle, now gone, gives way to the new one.
      f.Handle = tarvic('merge', f.Handle, owner.Handle, 'move');
      owner.release();
      f.NumTrees = total;
      f.Options.NumTrees = total;
      f.NumNodes = f.NumNodes + nodes;
      f.OutOfBag = struct();
      f.keepData(samples, labels);
    end

    function save(f, file)
      % save  Writes the forest and the object's own fields to a file.
      %   save(f, file) writes the model format (see the README), with the class names,
      %   predictor names, options and out-of-bag results as its caller bytes, through a
      %   temporary file renamed into place. TarvicForest.load reads it back.
      %
      %   Example:
      %     f = TarvicForest(rand(100, 2), rand(100, 1) > 0.5, 'NumTrees', 10);
      %     file = [tempname() '.tvf'];
      %     save(f, file);
      %     g = TarvicForest.load(file);
      f.requireForest();
      tarvic('save', f.Handle, file, f.fieldBytes());
    end

    function write(f, file)
      % write  Writes the forest's text dump to a file.
      %
      %   Example:
      %     f = TarvicForest(rand(50, 2), rand(50, 1) > 0.5, 'NumTrees', 3);
      %     write(f, [tempname() '.txt']);
      f.requireForest();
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
      fprintf('  TarvicForest: %d trees (%s), %d classes, %d predictors, %d nodes, seed %d\n', ...
              f.NumTrees, f.NodeType, classCount(f.ClassNames), f.NumPredictors, f.NumNodes, f.Seed);
      if isfield(f.OutOfBag, 'Error')
        fprintf('  out-of-bag error %.4g\n', f.OutOfBag.Error);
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
        s.TarvicForestModel = tarvic('serialize', f.Handle, f.fieldBytes());
      end
    end
  end

  methods (Access = private)
    function requireForest(f)
      if isempty(f.Handle)
        error('TarvicForest:noForest', 'This TarvicForest holds no forest.');
      end
    end

    function [samples, labels, options] = prepareTraining(f, X, Y, args, where)
      % The plug-in's samples and labels of X and Y, the options with their defaults, and
      % f's fields that follow from them (node type, predictors, class names).
      options = parseOptions(args, TarvicForest.trainingOptions(), where);
      samples = trainingSamples(X, 'X');
      [labels, names, keep] = TarvicForest.trainingLabels(Y, size(samples, 1), options);
      if ~all(keep)
        warning('TarvicForest:missingLabels', ...
                '%d of %d rows have a missing label and are left out.', sum(~keep), numel(keep));
        samples = samples(keep, :);
        labels = labels(keep, :);
      end
      if isempty(labels)
        error('TarvicForest:invalidLabels', 'No sample has a label.');
      end
      d = size(samples, 2);
      options = TarvicForest.resolveOptions(options, d, labels, names);
      f.NodeType = options.NodeType;
      f.NumPredictors = d;
      f.ClassNames = names;
      f.PredictorNames = TarvicForest.predictorNamesOf(options.PredictorNames, d);
      options = rmfield(options, {'ClassNames', 'PredictorNames'});
      f.Options = options;
    end

    function parameters = parametersOf(f, total)
      % The inputs of the plug-in's "new" for a forest of `total` trees.
      o = f.Options;
      parameters = {classCount(f.ClassNames), total, o.MaxDepth, o.NumPredictorsToSample, ...
                    o.NumThresholds, TarvicForest.samplingModeOf(o.Sampling), o.SamplingRate, ...
                    o.MinLeafSize, f.NodeType};
    end

    function samples = samplesToPredict(f, X)
      samples = trainingSamples(X, 'X');
      if size(samples, 2) ~= f.NumPredictors
        error('TarvicForest:invalidSamples', 'X must have %d columns, as the training data had.', ...
              f.NumPredictors);
      end
    end

    function labels = labelsOfScores(f, scores)
      % The class of the largest score, the first of equal ones; none where all are NaN.
      [largest, index] = max(scores, [], 2);
      index(isnan(largest)) = 0;
      labels = labelsAt(f.ClassNames, index);
    end

    function [labels, keep] = labelsOfClasses(f, Y, n)
      % The label matrix of Y for this forest's classes, and the rows that have a label.
      if ~strcmp(f.NodeType, 'classification')
        labels = trainingSamples(Y, 'Y');
        TarvicForest.checkValueRows(labels, n, classCount(f.ClassNames));
        keep = ~any(isnan(labels), 2);
        return;
      end
      [keys, missing] = labelKeys(Y, 'Y');
      TarvicForest.checkLabelCount(numel(keys), n);
      [known, index] = ismember(keys, nameKeysOf(f.ClassNames));
      unknown = find(~known & ~missing, 1);
      if ~isempty(unknown)
        error('TarvicForest:unknownClass', 'Y(%d) is none of the forest''s ClassNames.', unknown);
      end
      labels = single(index - 1);
      keep = ~missing;
    end

    function keepData(f, samples, labels)
      % The training data, or the out-of-bag results in their place.
      if f.Options.KeepData
        f.Samples = samples;
        f.Labels = labels;
        return;
      end
      f.Samples = [];
      f.Labels = [];
      f.OutOfBag = TarvicForest.outOfBagOf(f.Handle, samples, labels, true);
    end

    function results = outOfBag(f, what)
      % The out-of-bag results, with `what` among them, computed once from the kept data.
      f.requireForest();
      if ~isfield(f.OutOfBag, what)
        if isempty(f.Samples)
          error('TarvicForest:noTrainingData', ['The out-of-bag results need the training ' ...
                'data, which this forest does not keep (a loaded forest, or one trained ' ...
                'with ''KeepData'', false, whose results were not all kept).']);
        end
        known = TarvicForest.outOfBagOf(f.Handle, f.Samples, f.Labels, strcmp(what, 'Permuted'));
        names = fieldnames(known);
        for k = 1:numel(names)
          f.OutOfBag.(names{k}) = known.(names{k});
        end
      end
      results = f.OutOfBag;
    end

    function [forest, seed, nodes] = growRange(f, samples, labels, seed, first, count, total, progress)
      % Trees first to first + count - 1 of the forest of `total` trees that `seed` (or a
      % fresh one, where empty) defines, in batches: the plug-in's handle, the seed and the
      % batches' nodes. Every batch is a forest of its own until they merge, and each is
      % freed if the call stops half-way (an error or Ctrl-C).
      if nargin < 8
        progress = f.Options;
      end
      parameters = f.parametersOf(total);
      threads = tarvic('threads');
      % One call where the training looks short (Ctrl-C then waits for it, a few seconds at
      % most); batches otherwise, the first a tree per thread, to time them.
      batch = count;
      if TarvicForest.expectedSeconds(size(samples, 1), progress, classCount(f.ClassNames), ...
                                      f.NodeType, count, threads) > 2 || isequal(progress.Verbose, true)
        batch = min(count, threads);
      end
      parts = {};
      nodes = 0;
      done = 0;
      reporting = isequal(progress.Verbose, true);
      started = tic();
      while done < count
        part = TarvicForest.owning(tarvic('new', parameters{:}));
        [partNodes, seed] = tarvic('train', part.Handle, samples, labels, seed, first + done, batch);
        parts{end + 1} = part; %#ok<AGROW>
        nodes = nodes + partNodes;
        done = done + batch;
        elapsed = toc(started);
        remaining = elapsed / done * (count - done);
        if isempty(progress.Verbose) && elapsed + remaining > 5
          reporting = true;
        end
        if reporting
          fprintf('TarvicForest: %d of %d trees, %.1f s, about %.1f s to go\n', done, count, ...
                  elapsed, remaining);
          TarvicForest.flushOutput();
        end
        % Batches of about two seconds, whole multiples of the threads.
        perSecond = done / max(elapsed, 1e-3);
        batch = min(count - done, threads * max(1, round(2 * perSecond / threads)));
      end
      if numel(parts) == 1
        forest = parts{1}.release();
      else
        handles = cellfun(@(p) p.Handle, parts, 'UniformOutput', false);
        forest = tarvic('merge', handles{:}, 'move');
        cellfun(@release, parts, 'UniformOutput', false);
      end
    end

    function adoptMerged(f, samples, labels, options)
      % After f.Handle became a forest merged from parts of the training of samples, labels
      % and options: checks that it is that whole forest, and takes its seed and size.
      info = tarvic('info', f.Handle);
      expected = f.parametersOf(options.NumTrees);
      actual = {info.numClasses, info.numTrees, info.maxDepth, info.numFeatureTrials, ...
                info.numThresholdTrials, info.samplingMode, single(info.samplingRate), ...
                info.minLeafSamples, info.nodeType};
      expected{7} = single(expected{7});
      if ~isequal(actual, expected) || info.dimensionality ~= f.NumPredictors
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
      % A training of no trees tells this data's fingerprint.
      probe = TarvicForest.owning(tarvic('new', expected{:}));
      tarvic('train', probe.Handle, samples, labels, info.seed, 0, 0);
      probed = tarvic('info', probe.Handle);
      if ~strcmp(probed.fingerprint, info.fingerprint)
        error('TarvicForest:notThisTraining', 'The parts were trained on other data.');
      end
      f.Seed = info.seed;
      f.Options.Seed = info.seed;
      f.NumTrees = info.numTrees;
      f.NumNodes = info.nodes;
      f.keepData(samples, labels);
    end

    function forest = release(f)
      % The handle, no longer owned by f.
      forest = f.Handle;
      f.Handle = [];
    end

    function bytes = classFields(f)
      % The class names, predictor names and options, encoded.
      bytes = encodeValue(struct('ClassNames', {f.ClassNames}, 'PredictorNames', ...
                                 {f.PredictorNames}, 'Options', f.Options));
    end

    function bytes = fieldBytes(f)
      % The object's own fields, as the model's caller bytes. The out-of-bag results of
      % one "oob" call are computed when the data are kept.
      fields = struct('ClassNames', {f.ClassNames}, 'PredictorNames', {f.PredictorNames}, ...
                      'Options', f.Options, 'NumNodes', f.NumNodes, 'OutOfBag', struct());
      if ~isempty(f.Samples)
        f.outOfBag('Scores');
      end
      fields.OutOfBag = f.OutOfBag;
      bytes = [uint8(TarvicForest.fieldsMagic()), encodeValue(fields)];
    end
  end

  methods (Static, Hidden)
    function slurmTask(folder, step)
      % One step of a training on a cluster, as its job script runs it: 'part' (the array
      % task's part), 'merge' or 'retry'.
      files = slurmFiles(folder);
      switch step
        case 'part'
          training = load(files.training);
          part = str2double(getenv('SLURM_ARRAY_TASK_ID'));
          cpus = str2double(getenv('SLURM_CPUS_PER_TASK'));
          if ~isnan(cpus)
            tarvic('threads', cpus);
          end
          range = training.Ranges(part + 1, :);
          forest = TarvicForest.owning(tarvic('new', training.Parameters{:}));
          tarvic('train', forest.Handle, training.Samples, training.Labels, training.Seed, ...
                 range(1), range(2));
          tarvic('save', forest.Handle, partFile(folder, part));
        case {'merge', 'retry'}
          TarvicForest.superviseSlurm(folder);
        otherwise
          error('TarvicForest:invalidArgument', 'No step ''%s'' of a training on a cluster.', step);
      end
    end
  end

  methods (Static, Access = private)
    function known = trainingOptions()
      integer = @(low) checks('integer', low, Inf);
      known = {'NumTrees', 100, checks('integer', 1, 2^31 - 1);
              'MaxDepth', 62, checks('depth');
              'NumPredictorsToSample', [], checks('optional', integer(1));
              'NumThresholds', 1, integer(1);
              'Sampling', 'bootstrap', checks('word', {'bootstrap', 'subsample', 'all', 'balanced'});
              'SamplingRate', 0.632, checks('number', 0, 1);
              'MinLeafSize', 1, integer(1);
              'NodeType', 'classification', ...
              checks('word', {'classification', 'costsensitive', 'costsensitivenaive'});
              'Seed', [], checks('optional', checks('integer', 0, 2^32 - 1));
              'Threads', [], checks('optional', integer(0));
              'ClassNames', [], checks('any');
              'PredictorNames', [], checks('any');
              'Verbose', [], checks('optional', checks('logical'));
              'KeepData', true, checks('logical')};
    end

    function [labels, names, keep] = trainingLabels(Y, n, options)
      % The label matrix for the plug-in, the class names, and the rows with a label.
      if ~strcmp(options.NodeType, 'classification')
        labels = trainingSamples(Y, 'Y');
        names = options.ClassNames;
        if isempty(names)
          names = (1:size(labels, 2))';
        end
        TarvicForest.checkValueRows(labels, n, classCount(names));
        names = names(:);
        keep = ~any(isnan(labels), 2);
        return;
      end
      [keys, missing] = labelKeys(Y, 'Y');
      TarvicForest.checkLabelCount(numel(keys), n);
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
      % The defaults that depend on the data, and the checks between options.
      if isempty(options.NumPredictorsToSample)
        options.NumPredictorsToSample = max(1, floor(sqrt(d)));
      elseif options.NumPredictorsToSample > d
        error('TarvicForest:invalidOption', ...
              'Option ''NumPredictorsToSample'' must be at most the %d columns of X.', d);
      end
      if strcmp(options.Sampling, 'balanced')
        if strcmp(options.NodeType, 'classification')
          present = unique(labels) + 1;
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
      if ~iscellstr(given) || numel(given) ~= d
        error('TarvicForest:invalidOption', ...
              'Option ''PredictorNames'' must be a cellstr of %d names, one per column of X.', d);
      end
      names = reshape(given, 1, d);
    end

    function seconds = expectedSeconds(rows, options, classes, nodeType, trees, threads)
      % A rough time of a training, from the rows, the split trials and the node type:
      % within a factor of about two on the benchmark's sets, enough to tell a training of
      % seconds from one of milliseconds.
      work = rows * log2(max(rows, 2)) * options.NumPredictorsToSample * options.NumThresholds;
      factor = 1;
      if strcmp(nodeType, 'costsensitive')
        factor = max(3.5, 0.55 * classes);
      elseif strcmp(nodeType, 'costsensitivenaive')
        factor = 2.5;
      end
      seconds = 5e-9 * work * factor * trees / max(threads, 1);
    end

    function mode = samplingModeOf(sampling)
      mode = find(strcmp(sampling, {'bootstrap', 'subsample', 'all', 'balanced'})) - 1;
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

    function f = owning(forest)
      % An object that owns a plug-in forest and frees it when it goes.
      f = TarvicForest();
      f.Handle = forest;
    end

    function results = outOfBagOf(forest, samples, labels, permuted)
      [scores, err, curve] = tarvic('oob', forest, samples, labels);
      results = struct('Scores', double(scores), 'Error', err, 'Curve', curve(:));
      if permuted
        results.Permuted = tarvic('importance', forest, samples, labels);
      end
    end

    function f = fromModel(forest, bytes)
      f = TarvicForest.owning(forest);
      info = tarvic('info', forest);
      f.NumTrees = info.numTrees;
      f.NumPredictors = info.dimensionality;
      f.NodeType = info.nodeType;
      f.Seed = info.seed;
      f.NumNodes = info.nodes;
      magic = TarvicForest.fieldsMagic();
      if numel(bytes) > numel(magic) && isequal(char(bytes(1:numel(magic))), magic)
        fields = decodeValue(bytes, numel(magic) + 1);
        f.ClassNames = fields.ClassNames;
        f.PredictorNames = fields.PredictorNames;
        f.Options = fields.Options;
        f.OutOfBag = fields.OutOfBag;
        return;
      end
      % A model the plug-in saved: its classes by index, its options from its parameters.
      f.ClassNames = (0:info.numClasses - 1)';
      f.PredictorNames = TarvicForest.predictorNamesOf([], info.dimensionality);
      samplings = {'bootstrap', 'subsample', 'all', 'balanced'};
      f.Options = struct('NumTrees', info.numTrees, 'MaxDepth', info.maxDepth, ...
                         'NumPredictorsToSample', info.numFeatureTrials, ...
                         'NumThresholds', info.numThresholdTrials, ...
                         'Sampling', samplings{min(info.samplingMode, 3) + 1}, ...
                         'SamplingRate', info.samplingRate, 'MinLeafSize', info.minLeafSamples, ...
                         'NodeType', info.nodeType, 'Seed', info.seed, 'Threads', [], ...
                         'Verbose', [], 'KeepData', false);
    end

    function [clusterArgs, trainingArgs] = splitSlurmOptions(args)
      % The name-value pairs of the cluster, and those of the training.
      names = TarvicForest.slurmOptions();
      isCluster = false(size(args));
      for k = 1:2:numel(args) - 1
        if (ischar(args{k}) || isa(args{k}, 'string')) && any(strcmpi(char(args{k}), names(:, 1)))
          isCluster(k:k + 1) = true;
        end
      end
      clusterArgs = args(isCluster);
      trainingArgs = args(~isCluster);
    end

    function known = slurmOptions()
      text = @textValue;
      known = {'Tasks', 4, checks('integer', 1, 100000);
              'Retries', 2, checks('integer', 0, 100);
              'CpusPerTask', 1, checks('integer', 1, 4096);
              'Partition', '', text;
              'Time', '', text;
              'Memory', '', text;
              'Account', '', text;
              'SbatchArgs', {}, @(v) cellstrValue(v);
              'Program', '', text};
    end

    function settings = clusterSettings(cluster)
      % How every job runs: the program, the folders on its path, sbatch's arguments.
      settings.CpusPerTask = cluster.CpusPerTask;
      settings.sbatch = {};
      flags = {'Partition', '--partition'; 'Time', '--time'; 'Memory', '--mem'; 'Account', '--account'};
      for k = 1:size(flags, 1)
        if ~isempty(cluster.(flags{k, 1}))
          settings.sbatch = [settings.sbatch, {flags{k, 2}, cluster.(flags{k, 1})}];
        end
      end
      settings.sbatch = [settings.sbatch, cluster.SbatchArgs(:)'];
      settings.program = TarvicForest.programOf(cluster.Program);
      settings.path = unique({fileparts(which('TarvicForest')), fileparts(which('tarvic'))}, 'stable');
    end

    function program = programOf(name)
      octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
      if isempty(name)
        name = 'matlab';
        if octave
          name = 'octave';
        end
      end
      switch lower(name)
        case 'octave'
          program = struct('kind', 'octave', 'file', 'octave-cli');
          if octave
            program.file = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
          end
        case 'matlab'
          program = struct('kind', 'matlab', 'file', 'matlab');
          if ~octave
            program.file = fullfile(matlabroot(), 'bin', 'matlab');
          end
        otherwise  % the path of either
          [~, base] = fileparts(name);
          kind = 'octave';
          if ~isempty(strfind(lower(base), 'matlab'))
            kind = 'matlab';
          end
          program = struct('kind', kind, 'file', name);
      end
    end

    function [seed, fingerprint] = seedAndFingerprint(parameters, samples, labels, seed)
      % The seed (a fresh one where empty) and the data's fingerprint, from a training of no
      % trees.
      probe = TarvicForest.owning(tarvic('new', parameters{:}));
      [~, seed] = tarvic('train', probe.Handle, samples, labels, seed, 0, 0);
      info = tarvic('info', probe.Handle);
      fingerprint = info.fingerprint;
    end

    function [good, problems] = goodParts(folder, training)
      % Which parts have a file of their own trees of this training, and what is wrong
      % with the others' files.
      good = false(1, training.Tasks);
      problems = repmat({'no file'}, 1, training.Tasks);
      for part = 0:training.Tasks - 1
        file = partFile(folder, part);
        if ~exist(file, 'file')
          continue;
        end
        try
          forest = TarvicForest.owning(tarvic('load', file));
          info = tarvic('info', forest.Handle);
          range = training.Ranges(part + 1, :);
          good(part + 1) = info.seed == training.Seed && strcmp(info.fingerprint, training.Fingerprint) ...
                           && isequal(info.trees, range(1):sum(range) - 1);
          problems{part + 1} = 'a file of other trees';
        catch failure
          problems{part + 1} = failure.message;
        end
        if good(part + 1)
          problems{part + 1} = '';
        else
          % Kept aside for a look, never merged.
          movefile(file, sprintf('%s.bad-%s', file, datestr(now, 'yyyymmddTHHMMSS')));
        end
      end
    end

    function superviseSlurm(folder)
      % After a round (its merge job, or its retry job): merges the parts when all are
      % good, and otherwise trains the others again while their retries last, or reports
      % them.
      files = slurmFiles(folder);
      training = load(files.training);
      [good, problems] = TarvicForest.goodParts(folder, training);
      if all(good)
        TarvicForest.mergeSlurmParts(folder, training);
        return;
      end
      attempts = TarvicForest.readAttempts(folder, training.Tasks);
      bad = find(~good) - 1;
      spent = bad(attempts(bad + 1) > training.Retries);
      if ~isempty(spent)
        TarvicForest.reportFailedParts(folder, spent, problems, attempts);
        return;
      end
      TarvicForest.writeAttempts(folder, TarvicForest.addAttempt(attempts, bad));
      submitRound(folder, decodeValue(training.Cluster, 1), bad);
    end

    function mergeSlurmParts(folder, training)
      files = slurmFiles(folder);
      owners = cell(1, training.Tasks);
      for part = 0:training.Tasks - 1
        owners{part + 1} = TarvicForest.owning(tarvic('load', partFile(folder, part)));
      end
      handles = cellfun(@(o) o.Handle, owners, 'UniformOutput', false);
      f = TarvicForest.owning(tarvic('merge', handles{:}, 'move'));
      cellfun(@release, owners, 'UniformOutput', false);
      fields = decodeValue(training.Fields, 1);
      f.ClassNames = fields.ClassNames;
      f.PredictorNames = fields.PredictorNames;
      f.Options = fields.Options;
      f.NodeType = f.Options.NodeType;
      f.NumPredictors = size(training.Samples, 2);
      info = tarvic('info', f.Handle);
      f.Seed = info.seed;
      f.NumTrees = info.numTrees;
      f.NumNodes = info.nodes;
      f.keepData(training.Samples, training.Labels);
      f.Samples = training.Samples;  % for the out-of-bag results that the file keeps
      f.Labels = training.Labels;
      save(f, files.forest);  % complete under its name, or not there
    end

    function reportFailedParts(folder, parts, problems, attempts)
      files = slurmFiles(folder);
      lines = {sprintf(['Parts of the training in %s failed after their retries; the good ' ...
                        'parts stay for a rerun (submitSlurm again, the same way):'], folder)};
      for part = parts
        lines{end + 1} = sprintf('part %d (%d trainings): %s', part, attempts(part + 1), ...
                                 problems{part + 1}); %#ok<AGROW>
        logs = dir(fullfile(files.logs, sprintf('part-%d-r*.out', part)));
        if ~isempty(logs)
          [~, last] = max([logs.datenum]);
          text = strtrim(fileread(fullfile(files.logs, logs(last).name)));
          tail = strsplit(text, newline);
          tail = tail(max(1, end - 4):end);
          lines{end + 1} = sprintf('  %s:', logs(last).name); %#ok<AGROW>
          lines = [lines, strcat({'    '}, tail)]; %#ok<AGROW>
        end
      end
      fid = fopen([files.failed '.part'], 'w');
      fprintf(fid, '%s\n', lines{:});
      fclose(fid);
      movefile([files.failed '.part'], files.failed);
    end

    function attempts = readAttempts(folder, tasks)
      attempts = zeros(1, tasks);
      file = slurmFiles(folder).attempts;
      if exist(file, 'file')
        attempts = sscanf(fileread(file), '%d')';
      end
    end

    function writeAttempts(folder, attempts)
      fid = fopen(slurmFiles(folder).attempts, 'w');
      fprintf(fid, '%d\n', attempts);
      fclose(fid);
    end

    function attempts = addAttempt(attempts, parts)
      attempts(parts + 1) = attempts(parts + 1) + 1;
    end

    function ids = queuedJobs(folder)
      % The jobs of the training's rounds that are queued or running, as "id (state)".
      ids = {};
      rounds = readRounds(folder);
      if isempty(rounds)
        return;
      end
      list = strjoin([{rounds.array}, {rounds.merge}, {rounds.retry}], ',');
      [status, output] = system(['squeue -h -o ''%i %j %T'' -j ' shellQuote(list) ' 2>/dev/null']);
      if status == 0
        lines = strsplit(strtrim(output), newline);
        ids = lines(~cellfun(@isempty, lines));
      end
    end

    function magic = fieldsMagic()
      magic = 'TarvicForest fields 1';
    end

    function flushOutput()
      if exist('OCTAVE_VERSION', 'builtin')
        fflush(stdout);
      else
        drawnow('update');
      end
    end
  end

  methods (Static)
    function f = load(file)
      % TarvicForest.load  Reads a forest that save wrote.
      %   f = TarvicForest.load(file) gives a new object that predicts, reports and saves
      %   as the saved one did. The training data are not in the file: growTrees then needs
      %   them again. A model that tarvic('save', ...) wrote loads too, with class names
      %   0 to K-1.
      %
      %   Example:
      %     f = TarvicForest(rand(100, 2), rand(100, 1) > 0.5, 'NumTrees', 10);
      %     file = [tempname() '.tvf'];
      %     save(f, file);
      %     g = TarvicForest.load(file);
      %     delete(file);
      [forest, bytes] = tarvic('load', file);
      f = TarvicForest.fromModel(forest, bytes);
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
      f = TarvicForest();
      [samples, labels, options] = f.prepareTraining(X, Y, varargin, 'trainPart');
      if isempty(options.Seed)
        error('TarvicForest:noSeed', 'trainPart needs the forest''s ''Seed'', the same for every part.');
      end
      first = checkArgument(firstTree, checks('integer', 0, options.NumTrees - 1), 'firstTree');
      count = checkArgument(treeCount, checks('integer', 1, options.NumTrees - first), ...
                            sprintf('treeCount (with firstTree %d of %d trees)', first, options.NumTrees));
      restore = TarvicForest.useThreads(options.Threads); %#ok<NASGU> restores at return
      parameters = f.parametersOf(options.NumTrees);
      f.Handle = tarvic('new', parameters{:});
      tarvic('train', f.Handle, samples, labels, options.Seed, first, count);
      bytes = tarvic('serialize', f.Handle);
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
      f = TarvicForest();
      [samples, labels, options] = f.prepareTraining(X, Y, varargin, 'fromParts');
      if ~iscell(parts) || isempty(parts)
        error('TarvicForest:invalidArgument', 'parts must be a cell array of the parts'' bytes.');
      end
      owners = cell(size(parts));
      for k = 1:numel(parts)
        owners{k} = TarvicForest.owning(tarvic('deserialize', parts{k}));
      end
      handles = cellfun(@(o) o.Handle, owners, 'UniformOutput', false);
      f.Handle = tarvic('merge', handles{:}, 'move');
      cellfun(@release, owners, 'UniformOutput', false);
      f.adoptMerged(samples, labels, options);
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
      [clusterArgs, trainingArgs] = TarvicForest.splitSlurmOptions(varargin);
      cluster = parseOptions(clusterArgs, TarvicForest.slurmOptions(), 'submitSlurm');
      f = TarvicForest();
      [samples, labels, options] = f.prepareTraining(X, Y, trainingArgs, 'submitSlurm');
      if cluster.Tasks > options.NumTrees
        error('TarvicForest:invalidOption', 'Option ''Tasks'' must be at most NumTrees (%d).', ...
              options.NumTrees);
      end
      folder = absoluteFolder(folder);
      files = slurmFiles(folder);
      parameters = f.parametersOf(options.NumTrees);
      [seed, fingerprint] = TarvicForest.seedAndFingerprint(parameters, samples, labels, options.Seed);
      if exist(files.training, 'file')
        % A rerun: the same training, whose good parts stay.
        before = load(files.training);
        if ~strcmp(before.Fingerprint, fingerprint) || ~isequal(before.Parameters, parameters) ...
            || (~isempty(options.Seed) && before.Seed ~= options.Seed) || before.Tasks ~= cluster.Tasks
          error('TarvicForest:folderInUse', ['%s holds another training (other data, options, ' ...
                'seed or tasks); give a new folder.'], folder);
        end
        seed = before.Seed;
      elseif exist(folder, 'dir') && numel(dir(folder)) > 2
        error('TarvicForest:folderInUse', '%s is not empty; give a new folder.', folder);
      end
      for sub = {folder, files.parts, files.logs}
        if ~exist(sub{1}, 'dir') && ~mkdir(sub{1})
          error('TarvicForest:cannotWrite', 'Cannot make the folder %s.', sub{1});
        end
      end
      f.Options.Seed = seed;
      first = round(linspace(0, options.NumTrees, cluster.Tasks + 1));
      training = struct('Samples', samples, 'Labels', labels, 'Seed', seed, ...
                        'Fingerprint', fingerprint, 'Parameters', {parameters}, ...
                        'Ranges', [first(1:end - 1)', diff(first)'], 'Tasks', cluster.Tasks, ...
                        'Retries', cluster.Retries, 'Fields', f.classFields(), ...
                        'Cluster', encodeValue(TarvicForest.clusterSettings(cluster)));
      % MAT -v6, which MATLAB and Octave both read: -v7 compresses, which took twice the
      % training's time for a few per cent of the size of single-precision samples. Text
      % travels encoded (UTF-8), as -v6 keeps 16-bit characters.
      save(files.training, '-struct', 'training', '-v6');
      settings = decodeValue(training.Cluster, 1);
      writeJobScript(files.script, folder, settings.program, settings.path);
      missing = find(~TarvicForest.goodParts(folder, training)) - 1;
      TarvicForest.writeAttempts(folder, zeros(1, cluster.Tasks));
      if exist(files.failed, 'file')
        delete(files.failed);
      end
      job = struct('Folder', folder, 'Seed', seed, 'Tasks', cluster.Tasks, 'Parts', missing, ...
                   'ArrayJob', '', 'MergeJob', '', 'RetryJob', '');
      if isempty(missing) && exist(files.forest, 'file')
        return;  % done already
      end
      if isempty(missing)
        TarvicForest.slurmTask(folder, 'merge');  % every part is there: merge them here
        return;
      end
      TarvicForest.writeAttempts(folder, TarvicForest.addAttempt(zeros(1, cluster.Tasks), missing));
      round = submitRound(folder, settings, missing);
      job.ArrayJob = round.array;
      job.MergeJob = round.merge;
      job.RetryJob = round.retry;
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
      options = parseOptions(varargin, {'Wait', true, checks('logical');
                                        'Timeout', Inf, checks('number', 0, Inf)}, 'collectSlurm');
      folder = absoluteFolder(folder);
      files = slurmFiles(folder);
      if ~exist(files.training, 'file')
        error('TarvicForest:noTraining', '%s holds no training of submitSlurm.', folder);
      end
      training = load(files.training, 'Tasks', 'Fields');
      started = tic();
      reported = -1;
      idle = 0;
      while true
        if exist(files.forest, 'file')
          f = TarvicForest.load(files.forest);
          if f.Options.KeepData
            data = load(files.training, 'Samples', 'Labels');
            f.Samples = data.Samples;
            f.Labels = data.Labels;
          end
          return;
        end
        if exist(files.failed, 'file')
          error('TarvicForest:slurmFailed', '%s', strtrim(fileread(files.failed)));
        end
        done = numel(dir(fullfile(files.parts, 'part-*.tvf')));
        queued = TarvicForest.queuedJobs(folder);
        if ~options.Wait
          if isempty(queued)
            queued = {'none'};
          end
          fprintf('%s: %d of %d parts done; queued or running: %s\n', folder, done, ...
                  training.Tasks, strjoin(queued, '; '));
          f = [];
          return;
        end
        if done ~= reported
          fprintf('TarvicForest: %d of %d parts done\n', done, training.Tasks);
          TarvicForest.flushOutput();
          reported = done;
        end
        % A few looks at an empty queue, since a finished step submits the next.
        idle = (idle + 1) * isempty(queued);
        if idle >= 5
          error('TarvicForest:slurmStalled', ['No job of the training in %s is queued or ' ...
                'running, and it has no merged forest: submit it again (submitSlurm, the ' ...
                'same way) to train the missing parts.'], folder);
        end
        if toc(started) > options.Timeout
          error('TarvicForest:slurmTimeout', 'The training in %s took longer than %g s.', ...
                folder, options.Timeout);
        end
        pause(0.5);
      end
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
        f = TarvicForest.fromModel(forest, bytes);
      end
    end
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
%!error <Unknown option 'Foo'> TarvicForest(rand(4, 2), [0; 1; 0; 1], 'Foo', 1)
%!error <Y has 3 labels for 4 samples> TarvicForest(rand(4, 2), [0; 1; 0])
