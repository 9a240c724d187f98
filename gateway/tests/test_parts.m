% A forest grown in parts: ranges of trees merged in any order are the forest of one call;
% its out-of-bag error and importances come with it, also through a saved file.
[X, labels] = test_data(500, 5, 3);
whole = new_forest(3, 12);
[~, seed] = tarvic('train', whole, X, labels);
a = new_forest(3, 12);
b = new_forest(3, 12);
c = new_forest(3, 12);
tarvic('train', a, X, labels, seed, 0, 5);
tarvic('train', b, X, labels, seed, 5, 1);
tarvic('train', c, X, labels, seed, 6, 6);
merged = tarvic('merge', c, a, b);
% 'move': the same forest without a copy; the parts are then gone. A refused move leaves
% them as they were.
a2 = new_forest(3, 12);
b2 = new_forest(3, 12);
tarvic('train', a2, X, labels, seed, 0, 7);
tarvic('train', b2, X, labels, seed, 7, 5);
expect_error(@() tarvic('merge', a2, a2, 'move'), 'tarvic:cannotMerge');
expect_error(@() tarvic('merge', a2, a, 'move'), 'tarvic:cannotMerge');
expect_error(@() tarvic('merge', a2, b2, 'copy'), 'tarvic:invalidParameter');
assert(isequal(tarvic('info', a2).trees, 0:6));
moved = tarvic('merge', b2, a2, 'move');
expect_equal(tarvic('serialize', moved), tarvic('serialize', whole), 'bytes of the moved forest');
expect_error(@() tarvic('info', a2), 'tarvic:invalidHandle');
expect_error(@() tarvic('info', b2), 'tarvic:invalidHandle');
tarvic('delete', moved);
% [] for the seed of a range: a fresh one, returned, that grows the same trees again.
fresh = new_forest(3, 12);
[~, freshSeed] = tarvic('train', fresh, X, labels, [], 2, 3);
again = new_forest(3, 12);
tarvic('train', again, X, labels, freshSeed, 2, 3);
expect_equal(tarvic('serialize', fresh), tarvic('serialize', again), 'a range from a fresh seed');
% A forest grows by a part of a larger one.
small = new_forest(3, 7);
tarvic('train', small, X, labels, seed);
rest = new_forest(3, 12);
tarvic('train', rest, X, labels, seed, 7, 5);
expect_equal(tarvic('serialize', tarvic('merge', rest, small)), tarvic('serialize', whole), ...
             'a forest grown by a part of a larger one');
expect_equal(tarvic('serialize', merged), tarvic('serialize', whole), 'bytes of the merged forest');
expect_equal(tarvic('test', merged, X), tarvic('test', whole, X), 'prediction of the merged forest');

% Out of bag: shares, error and its curve over the trees.
[shares, err, curve] = tarvic('oob', whole, X, labels);
assert(isa(shares, 'single') && isequal(size(shares), [500 3]));
assert(isscalar(err) && err > 0 && err < 0.3 && isequal(size(curve), [1 12]) && curve(end) == err);
% A forest with a gap predicts with the trees it has, and merging the gap in completes it.
gappy = tarvic('merge', a, c);
info = tarvic('info', gappy);
assert(info.numTrees == 12 && isequal(info.trees, [0:4 6:11]) && info.seed == seed);
assert(strcmp(info.fingerprint, tarvic('info', whole).fingerprint));
assert(all(isfinite(tarvic('test', gappy, X)(:))));
expect_equal(tarvic('serialize', tarvic('merge', gappy, b)), tarvic('serialize', whole), 'gap filled');

% Importances: the class follows the first two features.
imp = tarvic('importance', whole);
assert(isequal(size(imp), [1 5]) && abs(sum(imp) - 1) < 1e-12 && min(imp(1:2)) > max(imp(3:5)));
perm = tarvic('importance', whole, X, labels);
assert(isequal(size(perm), [2 5]) && min(perm(1, 1:2)) > max(perm(1, 3:5)));

% Through a file: the same reports.
f = [tempname() '.tvf'];
tarvic('save', whole, f);
loaded = tarvic('load', f);
delete(f);
[shares2, err2] = tarvic('oob', loaded, X, labels);
expect_equal(shares2, shares, 'out-of-bag shares of the loaded forest');
assert(err2 == err);
expect_equal(tarvic('importance', loaded, X, labels), perm, 'permutation importance of the loaded forest');

% Refusals.
expect_error(@() tarvic('merge', a, a), 'tarvic:cannotMerge');
expect_error(@() tarvic('oob', whole, X(:, [2 1 3 4 5]), labels), 'tarvic:notTrainingData');
expect_error(@() tarvic('train', a, X, labels, seed, 10, 3), 'tarvic:invalidTreeRange');
cellfun(@(x) tarvic('delete', x), {whole, a, b, c, merged, gappy, loaded});
