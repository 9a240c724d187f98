% The handle: both errors, one identifier, exact messages, no crash on made-up or stale
% numbers.
scalar = 'tarvic: Input must be a real uint64 scalar.';
invalid = 'tarvic: Handle not valid.';
[X, labels] = test_data(50, 3, 2);

h = new_forest(2, 3);
a = new_forest(2, 3);
assert(h ~= a);

bad = {double(h), [h h], zeros(1, 0, 'uint64'), complex(h, uint64(0)), int64(h), 'text', {h}};
for k = 1:numel(bad)
  expect_error(@() tarvic('train', bad{k}, X, labels), 'tarvic:invalidHandle', scalar);
end
for value = {uint64(0), uint64(12345678), h + 8, intmax('uint64')}
  expect_error(@() tarvic('test', value{1}, X), 'tarvic:invalidHandle', invalid);
end

% After "delete" the number is stale for every command that takes a handle.
tarvic('train', h, X, labels, 1);
tarvic('delete', h);
expect_error(@() tarvic('delete', h), 'tarvic:invalidHandle', invalid);
expect_error(@() tarvic('train', h, X, labels), 'tarvic:invalidHandle', invalid);
expect_error(@() tarvic('test', h, X), 'tarvic:invalidHandle', invalid);
expect_error(@() tarvic('test', h, X, 2), 'tarvic:invalidHandle', invalid);
expect_error(@() tarvic('write', h, tempname()), 'tarvic:invalidHandle', invalid);
expect_error(@() tarvic('nothing', h), 'tarvic:invalidHandle', invalid);

% The other forest is untouched and usable.
tarvic('train', a, X, labels, 1);
assert(isequal(size(tarvic('test', a, X)), [50 2]));
tarvic('delete', a);

% Many forests: each handle names its own.
hs = arrayfun(@(k) new_forest(2, k), 1:20);
assert(numel(unique(hs)) == 20);
for k = 1:20
  assert(tarvic('train', hs(k), X, labels, 3) >= k);
end
arrayfun(@(x) tarvic('delete', x), hs);

% A deleted forest's handle never names a forest made after it, wherever that one lies.
stale = new_forest(2, 3);
tarvic('delete', stale);
later = arrayfun(@(k) new_forest(2, 3), 1:5);
assert(~any(later == stale));
expect_error(@() tarvic('delete', stale), 'tarvic:invalidHandle', invalid);
tarvic('train', later(1), X, labels, 1);
assert(isequal(size(tarvic('test', later(1), X)), [50 2]));
arrayfun(@(x) tarvic('delete', x), later);
