% Parts of a forest grown anywhere (here by parcellfun's processes) join into the forest of
% one training; parts of another training, or too few, are refused.
[X, index] = test_data(600, 5, 3);
options = {'NumTrees', 24, 'Seed', 8};
whole = TarvicForest(X, index, options{:});
firsts = {0, 6, 12, 18};
part = @(first) TarvicForest.trainPart(X, index, first, 6, options{:});
if isempty(strfind(getenv('LD_PRELOAD'), 'asan'))
  pkg load parallel
  parts = parcellfun(2, part, firsts, 'UniformOutput', false, 'VerboseLevel', 0);
else
  % (The parallel package reads freed memory at exit, which AddressSanitizer stops.)
  parts = cellfun(part, firsts, 'UniformOutput', false);
end
f = TarvicForest.fromParts(parts([3 1 4 2]), X, index, options{:});
expect_equal(tarvic('serialize', f.Handle), tarvic('serialize', whole.Handle), 'forest of parts');
assert(oobError(f) == oobError(whole) && f.Seed == 8 && f.NumTrees == 24);
expect_error(@() TarvicForest.fromParts(parts(1:3), X, index, options{:}), 'TarvicForest:missingTrees', ...
             'The parts lack 6 of the forest''s 24 trees, tree 18 first.');
other = index;
other(1) = mod(other(1) + 1, 3);
expect_error(@() TarvicForest.fromParts(parts, X, other, options{:}), 'TarvicForest:notThisTraining');
expect_error(@() TarvicForest.fromParts(parts, X, index, 'NumTrees', 24, 'Seed', 9), ...
             'TarvicForest:notThisTraining');
expect_error(@() TarvicForest.fromParts(parts, X, index, 'NumTrees', 24, 'Seed', 8, 'MaxDepth', 5), ...
             'TarvicForest:notThisTraining');
expect_error(@() TarvicForest.fromParts([parts, parts(1)], X, index, options{:}), 'tarvic:cannotMerge');
expect_error(@() TarvicForest.trainPart(X, index, 0, 6, 'NumTrees', 24), 'TarvicForest:noSeed');
expect_error(@() TarvicForest.trainPart(X, index, 20, 6, options{:}), 'TarvicForest:invalidArgument');
