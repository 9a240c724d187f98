% Run with an address-space limit (see CMakeLists.txt): a training that runs out of
% memory inside its tree loop is refused with tarvic:outOfMemory, the host survives, and
% the forest keeps its old trees.
classes = 20000000;  % 80 MB of shares per node
X = single(rand(200, 3));
h = tarvic('new', classes, 4, 20, 2, 3, 0, 1, 1, 'classification');
assert(tarvic('train', h, X, zeros(200, 1, 'single'), 1) == 4);  % pure roots only
before = tarvic('test', h, X(1, :));
expect_error(@() tarvic('train', h, X, single(X(:, 1) > 0.5), 2), 'tarvic:outOfMemory');
expect_equal(tarvic('test', h, X(1, :)), before, 'prediction after running out of memory');
assert(tarvic('train', h, X, zeros(200, 1, 'single'), 3) == 4);
tarvic('delete', h);
