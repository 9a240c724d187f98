% Out-of-bag results and importances, growTrees, and files: each gives what the plug-in
% gives, and a forest that grows, reloads or kept no data reports the same bits.
[X, index] = test_data(500, 5, 3);
names = {'low'; 'mid'; 'high'};
Y = names(double(index) + 1);
order = {'ClassNames', names};  % the plug-in's class indices are then index
bytes = @(f) tarvic('serialize', f.Handle);

f = TarvicForest(X, Y, 'NumTrees', 30, 'Seed', 11, order{:}, 'PredictorNames', {'a', 'b', 'c', 'd', 'e'});
[shares, err, curve] = tarvic('oob', f.Handle, X, index);
assert(oobError(f) == err && oobError(f) > 0 && oobError(f) < 0.3);
expect_equal(oobError(f, 'Mode', 'cumulative'), curve(:), 'cumulative out-of-bag error');
[labels, scores] = oobPredict(f);
expect_equal(scores, double(shares), 'out-of-bag scores');
[~, best] = max(scores, [], 2);
expect_equal(labels, names(best), 'out-of-bag labels');
expect_equal(predictorImportance(f), tarvic('importance', f.Handle), 'impurity importance');
[imp, stderr] = oobPermutedPredictorImportance(f);
permuted = tarvic('importance', f.Handle, X, index);
expect_equal([imp; stderr], permuted, 'permutation importance');
assert(min(imp(1:2)) > max(imp(3:5)));

% Without the data kept, the results are computed at training, the same.
lean = TarvicForest(X, Y, 'NumTrees', 30, 'Seed', 11, order{:}, 'KeepData', false);
expect_equal(bytes(lean), bytes(f), 'forest without kept data');
assert(oobError(lean) == err);
expect_equal(nthargout(2, @oobPredict, lean), scores, 'kept out-of-bag scores');
expect_equal(oobPermutedPredictorImportance(lean), imp, 'kept permutation importance');

% growTrees: the forest of the larger size, from the kept data or the data given again.
larger = TarvicForest(X, Y, 'NumTrees', 45, 'Seed', 11, order{:});
g = TarvicForest(X, Y, 'NumTrees', 30, 'Seed', 11, order{:});
grown = growTrees(g, 15);
assert(g.NumTrees == 45 && grown.NumTrees == 45 && g.NumNodes == larger.NumNodes);
expect_equal(bytes(g), bytes(larger), 'grown forest');
expect_equal(oobError(g, 'Mode', 'cumulative'), oobError(larger, 'Mode', 'cumulative'), 'grown curve');
growTrees(lean, 15, X, Y);
expect_equal(bytes(lean), bytes(larger), 'grown forest of data given again');
assert(oobError(lean) == oobError(larger));
expect_error(@() growTrees(TarvicForest(X, Y, 'NumTrees', 3, 'KeepData', false), 2), ...
             'TarvicForest:dataNotKept');
expect_error(@() growTrees(g, 0), 'TarvicForest:invalidArgument', ...
             'The number of trees to add must be an integer of at least 1.');
[~, ~, values] = test_data(500, 5, 3);
expect_error(@() growTrees(TarvicForest(X, values, 'NodeType', 'costsensitive', 'NumTrees', 2, ...
                                        'Sampling', 'balanced'), 2), 'TarvicForest:cannotGrow');
% Other data are refused, named, and the forest and the threads stay as they were.
before = tarvic('threads');
other = Y;
other(1) = names(mod(double(index(1)) + 1, 3) + 1);
expect_error(@() growTrees(g, 5, X, other, 'Threads', 2), 'TarvicForest:notTrainingData', ...
             'X and Y are not the data that this forest was trained on (their fingerprint differs).');
expect_error(@() growTrees(g, 5, X(2:end, :), Y(2:end)), 'TarvicForest:notTrainingData');
assert(tarvic('threads') == before && g.NumTrees == 45);
expect_equal(bytes(g), bytes(larger), 'forest after a refused growth');

% A file holds the forest and the object's fields; the reloaded object reports the same,
% the scores per row from the training data given again.
file = [tempname() '.tvf'];
save(f, file);
loaded = TarvicForest.load(file);
expect_equal(bytes(loaded), bytes(f), 'reloaded forest');
expect_equal(loaded.ClassNames, f.ClassNames, 'reloaded class names');
expect_equal(loaded.PredictorNames, f.PredictorNames, 'reloaded predictor names');
assert(isequaln(loaded.Options, f.Options) && loaded.Seed == 11 && loaded.NumNodes == f.NumNodes);
assert(oobError(loaded) == err);
expect_equal(oobError(loaded, 'Mode', 'cumulative'), curve(:), 'reloaded curve');
expect_equal(oobPermutedPredictorImportance(loaded), imp, 'reloaded permutation importance');
expect_error(@() oobPredict(loaded), 'TarvicForest:dataNotKept', ['oobPredict needs the ' ...
             'training data, which this forest does not keep (a loaded forest, or one ' ...
             'trained with ''KeepData'', false): oobPredict(f, X, Y).']);
expect_error(@() oobPredict(loaded, X, other), 'TarvicForest:notTrainingData');
expect_error(@() oobPredict(loaded, X), 'TarvicForest:invalidArgument');
[again, again_scores] = oobPredict(loaded, X, Y);
expect_equal(again_scores, scores, 'out-of-bag scores of the data given again');
expect_equal(again, labels, 'out-of-bag labels of the data given again');
expect_equal(predict(loaded, X), predict(f, X), 'reloaded prediction');
% A forest that kept no data keeps in its file what it computed at training, but the
% scores; those too are the training data's.
lean_file = [tempname() '.tvf'];
save(lean, lean_file);
lean_loaded = TarvicForest.load(lean_file);
delete(lean_file);
assert(oobError(lean_loaded) == oobError(lean));
expect_equal(oobPermutedPredictorImportance(lean_loaded), oobPermutedPredictorImportance(lean), ...
             'permutation importance of a reloaded lean forest');
expect_error(@() oobPredict(lean_loaded), 'TarvicForest:dataNotKept');
expect_equal(nthargout(2, @oobPredict, lean_loaded, X, Y), nthargout(2, @oobPredict, lean), ...
             'out-of-bag scores of a reloaded lean forest');
% ... also in a new process.
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
script = sprintf(['addpath(''%s''); g = TarvicForest.load(''%s''); ' ...
                  'printf(''%%s %%.17g\\n'', g.ClassNames{3}, oobError(g));'], ...
                 fileparts(which('TarvicForest')), file);
[status, output] = system(sprintf('"%s" --no-gui --norc --no-history --eval "%s"', octave, script));
assert(status == 0 && strcmp(strtrim(output), sprintf('high %.17g', err)), output);
delete(file);

% A model that the plug-in saved loads with its classes by index.
tarvic('save', f.Handle, file);
plain = TarvicForest.load(file);
delete(file);
expect_equal(plain.ClassNames, [0; 1; 2], 'class names of a plain model');
assert(plain.NumTrees == 30 && plain.Seed == 11 && strcmp(plain.Options.Sampling, 'bootstrap'));
expect_equal(nthargout(2, @predict, plain, X), nthargout(2, @predict, f, X), 'plain model scores');
expect_error(@() oobError(plain), 'TarvicForest:dataNotKept');
expect_error(@() oobPermutedPredictorImportance(plain), 'TarvicForest:dataNotKept');
% ... and takes its training data (labels as its class names, 0 to K-1) for the rest.
assert(oobError(plain, X, index) == err);
expect_equal(oobError(plain, X, index, 'Mode', 'cumulative'), curve(:), 'curve of data given again');
expect_equal(nthargout(1:2, @oobPermutedPredictorImportance, plain, X, index), {imp, stderr}, ...
             'permutation importance of data given again');
expect_error(@() oobError(plain, X, index + 1), 'TarvicForest:unknownClass');

% MATLAB's save and load go through saveobj and loadobj: the same bytes.
s = saveobj(f);
copy = TarvicForest.loadobj(s);
expect_equal(bytes(copy), bytes(f), 'forest through saveobj');
expect_equal(copy.ClassNames, f.ClassNames, 'class names through saveobj');
assert(oobError(copy) == err);
