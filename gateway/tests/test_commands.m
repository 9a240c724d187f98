% Every command of the plug-in on its main path.
[X, labels] = test_data(300, 4, 3);

h = new_forest(3, 5);
assert(isa(h, 'uint64') && isscalar(h) && isreal(h));

% An untrained forest predicts NaN, in single, rows x classes; no rows, no values.
out = tarvic('test', h, X(1:4, :));
expect_equal(out, NaN(4, 3, 'single'), 'untrained prediction');
expect_equal(tarvic('test', h, zeros(0, 4, 'single')), zeros(0, 3, 'single'), 'empty prediction');

% Training returns the node count as a double; the same seed gives the same forest.
n = tarvic('train', h, X, labels, 11);
assert(isa(n, 'double') && isscalar(n) && n > 5 && mod(n, 2) == 1);
out = tarvic('test', h, X);
assert(isa(out, 'single') && isequal(size(out), [300 3]));
assert(max(abs(sum(out, 2) - 1)) < 1e-5);
[~, predicted] = max(out, [], 2);
assert(mean(predicted - 1 == labels) > 0.8);
n2 = tarvic('train', h, X, labels, 11);
assert(n2 == n);
% Its third output: the threads it ran on and those it would have (a small training: 1).
[~, ~, threads] = tarvic('train', h, X, labels, 11);
assert(isequal(threads, [1 1]));

% The error on data: the share of rows whose first largest share is not their class, the
% curve's last entry; of the first tree, that of the first tree alone.
[err, curve] = tarvic('error', h, X, labels);
expect_equal(err, mean(predicted - 1 ~= labels), 'error');
assert(isequal(size(curve), [1 5]) && curve(end) == err);
[~, first] = max(tarvic('test', h, X, [], 0), [], 2);
expect_equal(curve(1), mean(first - 1 ~= labels), 'error of the first tree');
expect_equal(tarvic('test', h, X), out, 'retrained prediction');

% Training again returns the count of the new trees only.
n3 = tarvic('train', h, X(1:30, :), labels(1:30), 12);
assert(n3 < n);
tarvic('train', h, X, labels, 11);

% The level limit: 0 levels give the roots' shares, [] and Inf none; the fifth input lists
% the trees ([]: all), and inputs after it are ignored.
root = tarvic('test', h, X, 0);
assert(max(max(abs(root - repmat(root(1, :), 300, 1)))) == 0);
expect_equal(tarvic('test', h, X, 100), out, 'deep level limit');
expect_equal(tarvic('test', h, X, [], []), out, 'no limit, all trees');
expect_equal(tarvic('test', h, X, Inf, [], 'extra'), out, 'six inputs');
one = tarvic('test', h, X, 1);
assert(~isequal(one, out) && ~isequal(one, root));
expect_equal(tarvic('test', h, X, 1, []), one, 'a level limit of all trees');
expect_equal(tarvic('test', h, X, 1.9), one, 'level limit truncated');

% Extra columns at prediction are fine; the trees read the trained features.
expect_equal(tarvic('test', h, [X, X]), out, 'extra columns');

% "write": header, one section per tree, node lines.
path = [tempname() '.txt'];
tarvic('write', h, path);
text = fileread(path);
lines = strsplit(text, "\n");
assert(strcmp(lines{1}, '3 NumClasses') && strcmp(lines{2}, '5 NumTrees'));
assert(strcmp(lines{3}, '4 Dimensionality') && strcmp(lines{4}, 'classification NodeType'));
assert(strcmp(lines{5}, 'Tree 0'));
counts = regexp(text, '(\d+) Nodes', 'tokens');
assert(numel(counts) == 5 && sum(cellfun(@(c) str2double(c{1}), counts)) == n);
delete(path);

% "new" truncates its numbers: 2.9 trees are 2.
h2 = tarvic('new', 3, 2.9, 5, 2, 1, 2, 1, 1, 'classification');
tarvic('write', h2, path);
lines = strsplit(fileread(path), "\n");
assert(strcmp(lines{2}, '2 NumTrees'));
delete(path);

% Without a seed every training draws a fresh one and returns it second; given back, it
% grows the same forest again.
[~, s1] = tarvic('train', h, X, labels);
p1 = tarvic('test', h, X);
[~, s2] = tarvic('train', h, X, labels);
assert(isa(s1, 'double') && isscalar(s1) && s1 ~= s2);
assert(~isequal(tarvic('test', h, X), p1));
[~, s3] = tarvic('train', h, X, labels, s1);
assert(s3 == s1);
expect_equal(tarvic('test', h, X), p1, 'prediction of a returned seed');

% "threads" reads and sets the number of threads of later commands; results stay.
n = tarvic('threads');
assert(isa(n, 'double') && n >= 1);
assert(tarvic('threads', 2) == n && tarvic('threads') == 2);
tarvic('train', h, X, labels, s1);
expect_equal(tarvic('test', h, X), p1, 'prediction on two threads');
assert(tarvic('threads', 0) == 2 && tarvic('threads') == n);
% A team whose stacks the machine cannot make is refused, not left to end the host.
expect_error(@() tarvic('threads', 4096), 'tarvic:invalidParameter');
assert(tarvic('threads') == n);

% "delete" returns nothing.
tarvic('delete', h2);
tarvic('delete', h);
