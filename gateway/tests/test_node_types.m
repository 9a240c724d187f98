% All three node types and all four sampling modes train and predict from the host; a
% training seed makes a forest reproducible, and different seeds give different forests.
[X, labels, values] = test_data(400, 5, 3);
types = {'classification', 'costsensitive', 'costsensitivenaive'};
for t = 1:numel(types)
  y = labels;
  if t > 1, y = values; end
  for mode = 0:3
    h = new_forest(3, 6, types{t}, mode);
    n = tarvic('train', h, X, y, 99);
    out = tarvic('test', h, X);
    assert(all(isfinite(out(:))) && max(abs(sum(out, 2) - 1)) < 1e-5, ...
           sprintf('%s mode %d: shares', types{t}, mode));
    [~, predicted] = max(out, [], 2);
    assert(mean(predicted - 1 == labels) > 0.75, sprintf('%s mode %d: accuracy', types{t}, mode));
    g = new_forest(3, 6, types{t}, mode);
    assert(tarvic('train', g, X, y, 99) == n);
    expect_equal(tarvic('test', g, X), out, sprintf('%s mode %d: same seed', types{t}, mode));
    tarvic('train', g, X, y, 100);
    assert(~isequal(tarvic('test', g, X), out), sprintf('%s mode %d: other seed', types{t}, mode));
    tarvic('delete', g);
    tarvic('delete', h);
  end
end

% Without a seed the clock seeds the training: it still trains.
h = new_forest(3, 4);
assert(tarvic('train', h, X, labels) > 4);
tarvic('delete', h);
