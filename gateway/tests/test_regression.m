% Regression from the host: means close to a smooth response, spreads, quantiles that cover
% held-out rows, out-of-bag results, bit-for-bit models, and the refusals of bad responses.
rand('seed', 3);
n = 600;
X = single(rand(n, 3) * 10);
noise = single(rand(n, 1) - 0.5);
y = X(:, 1) .* 2 - X(:, 2) + noise .* (1 + X(:, 3));
h = tarvic('new', 1, 40, 30, 2, 1, 0, 0.7, 5, 'regression');
tarvic('train', h, X(1:400, :), y(1:400), 7);
[means, spread] = tarvic('test', h, X(401:end, :));
assert(isa(means, 'single') && isequal(size(means), [200 1]) && isequal(size(spread), [200 1]));
assert(all(spread >= 0) && any(spread > 0));
r2 = 1 - sum((means - y(401:end)) .^ 2) / sum((y(401:end) - mean(y(401:end))) .^ 2);
assert(r2 > 0.8, sprintf('held-out R^2 %g', r2));
expect_equal(tarvic('test', h, X(401:end, :)), means, 'the spread changes no mean');
% Stopped at the root, every row has the same mean.
assert(numel(unique(tarvic('test', h, X(401:end, :), 0))) == 1);

Q = tarvic('quantiles', h, X(401:end, :), [0.1 0.5 0.9], X(1:400, :), y(1:400));
assert(isa(Q, 'single') && isequal(size(Q), [200 3]));
assert(all(Q(:, 1) <= Q(:, 2) & Q(:, 2) <= Q(:, 3)));
% Leaves of 400 rows span some of the trend too, so the band is wider than the noise's.
inside = mean(y(401:end) >= Q(:, 1) & y(401:end) <= Q(:, 3));
assert(inside > 0.6 && inside < 0.99, sprintf('10-90 %% coverage %g', inside));
expect_error(@() tarvic('quantiles', h, X, 0.5, X, y), 'tarvic:notTrainingData');
expect_error(@() tarvic('quantiles', h, X, -0.1, X(1:400, :), y(1:400)), 'tarvic:invalidParameter');

[oobMeans, err, curve] = tarvic('oob', h, X(1:400, :), y(1:400));
seen = ~isnan(oobMeans);
assert(abs(err - mean((double(oobMeans(seen)) - double(y(seen))) .^ 2)) < 1e-9 * err);
assert(numel(curve) == 40 && curve(end) == err);
imp = tarvic('importance', h);
assert(imp(1) > imp(3) && abs(sum(imp) - 1) < 1e-12);
perm = tarvic('importance', h, X(1:400, :), y(1:400));
assert(perm(1, 1) > perm(1, 3) && perm(1, 1) > 0);

% Save, load and merge: the same bits.
file = [tempname() '.tvf'];
tarvic('save', h, file);
g = tarvic('load', file);
delete(file);
expect_equal(tarvic('test', g, X), tarvic('test', h, X), 'loaded');
a = tarvic('new', 1, 40, 30, 2, 1, 0, 0.7, 5, 'regression');
b = tarvic('new', 1, 40, 30, 2, 1, 0, 0.7, 5, 'regression');
tarvic('train', a, X(1:400, :), y(1:400), 7, 0, 15);
tarvic('train', b, X(1:400, :), y(1:400), 7, 15, 25);
m = tarvic('merge', b, a);
expect_equal(tarvic('serialize', m), tarvic('serialize', h), 'merged parts');
cellfun(@(f) tarvic('delete', f), {g, a, b, m});

% Several outputs, and responses that are not finite.
two = tarvic('new', 2, 5, 10, 2, 1, 2, 1, 1, 'regression');
tarvic('train', two, X, [y, -y], 1);
assert(isequal(size(tarvic('test', two, X)), [n 2]));
bad = y;
bad(17) = Inf;
expect_error(@() tarvic('train', two, X, [y, bad], 1), 'tarvic:invalidLabels', ...
             'tarvic: The response in row 17, column 2 (Inf) is not finite.');
expect_error(@() tarvic('train', two, X, y, 1), 'tarvic:invalidLabels');
expect_error(@() tarvic('quantiles', two, X, 0.5, X, [y, -y]), 'tarvic:invalidParameter');
expect_error(@() tarvic('new', 1, 5, 10, 2, 1, 3, 1, 1, 'regression'), 'tarvic:invalidParameter');
tarvic('delete', two);
tarvic('delete', h);
