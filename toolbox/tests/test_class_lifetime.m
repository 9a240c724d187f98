% A forest goes with its object: when the last reference is cleared, on clear all, and
% after 30 create-and-clear cycles the memory is where it started.
[X, y] = test_data(3000, 8, 2);

% The last reference frees the forest (its handle is then unknown to the plug-in).
f = TarvicForest(X, y, 'NumTrees', 5);
g = f;
handle = f.Handle;
clear f;
assert(tarvic('info', handle).numTrees == 5);
clear g;
expect_error(@() tarvic('info', handle), 'tarvic:invalidHandle');

% 30 cycles of forests of several megabytes each.
rss = @() sscanf(regexp(fileread('/proc/self/status'), 'VmRSS:\s*(\d+)', 'tokens', 'once'){1}, '%d');
f = TarvicForest(X, y, 'NumTrees', 60);  % a first cycle, to warm the allocator
forest_kb = tarvic('info', f.Handle).nodes * 40 / 1024;
clear f;
start_kb = rss();
for cycle = 1:30
  f = TarvicForest(X, y, 'NumTrees', 60);
  handle = f.Handle;
  clear f;
  expect_error(@() tarvic('info', handle), 'tarvic:invalidHandle');
end
grown_kb = rss() - start_kb;
assert(forest_kb > 2000, 'the forests are too small to tell');
% (AddressSanitizer holds freed memory back for a while.)
if isempty(strfind(getenv('LD_PRELOAD'), 'asan'))
  assert(grown_kb < 3 * forest_kb, sprintf('memory grew by %d kB over 30 cycles of %d kB forests', ...
                                           grown_kb, round(forest_kb)));
end

% clear all frees every forest (and the test's own variables: the handle waits outside).
f = TarvicForest(X, y, 'NumTrees', 3);
setenv('TARVIC_TEST_HANDLE', sprintf('%02x', typecast(f.Handle, 'uint8')));
clear all;
handle = typecast(uint8(hex2dec(reshape(getenv('TARVIC_TEST_HANDLE'), 2, [])')), 'uint64');
expect_error(@() tarvic('info', handle), 'tarvic:invalidHandle');

% A class reload (clear functions, clear -f) leaves an object's methods behind, but not its
% forest: the handle still serves tarvic's commands, and clearing the object frees the
% forest and the plug-in's lock.
plugin = canonicalize_file_name(which('tarvic'));
mapped = @() ~isempty(strfind(fileread('/proc/self/maps'), plugin));
[X, y] = test_data(300, 4, 2);
for reload = {'clear functions', 'clear -f'}
  f = TarvicForest(X, y, 'NumTrees', 3, 'Seed', 4);
  handle = f.Handle;
  [~, scores] = predict(f, X(1:10, :));
  eval(reload{1});
  assert(mislocked('tarvic'), 'a live forest keeps the plug-in locked');
  expect_equal(double(tarvic('test', handle, X(1:10, :))), scores, 'prediction after a reload');
  clear f;
  expect_error(@() tarvic('info', handle), 'tarvic:invalidHandle');
  assert(~mislocked('tarvic'), sprintf('the plug-in stays locked after %s', reload{1}));
  clear functions;
  assert(~mapped(), sprintf('the plug-in stays loaded after %s', reload{1}));
end
