% "clear functions" unloads the plug-in once no forest holds it, as often as it is asked,
% and keeps it while a forest lives; every reload trains (on a team of its own size) and
% predicts the same forest.
[X, labels] = test_data(300, 4, 3);
plugin = canonicalize_file_name(which('tarvic'));
mapped = @() ~isempty(strfind(fileread('/proc/self/maps'), plugin));

% A refused second output loses no forest: the plug-in still unloads.
try
  [a, b] = tarvic('new', 3, 8, 10, 2, 3, 0, 0.7, 1, 'classification');
  error('clear_functions:output', 'two outputs of "new" were given');
catch err
  assert(strcmp(err.identifier, 'tarvic:tooManyOutputs'), err.message);
end
clear functions;
assert(~mapped(), 'no forest of a refused "new" holds the plug-in');

h = new_forest(3, 60);  % enough trees for teams of threads
tarvic('train', h, X, labels, 21);
first = tarvic('test', h, X);
clear functions;
assert(mislocked('tarvic') && mapped(), 'a live forest keeps the plug-in loaded');
expect_equal(tarvic('test', h, X), first, 'prediction after clear functions');
tarvic('delete', h);
clear functions;
assert(~mapped(), 'the plug-in is unloaded once no forest lives');

for cycle = 1:30
  h = new_forest(3, 60);
  tarvic('threads', 2 + mod(cycle, 3));
  tarvic('train', h, X, labels, 21);
  tarvic('threads', 0);
  expect_equal(tarvic('test', h, X), first, sprintf('prediction of cycle %d', cycle));
  tarvic('delete', h);
  clear functions;
  assert(~mapped(), sprintf('unloaded in cycle %d', cycle));
end
