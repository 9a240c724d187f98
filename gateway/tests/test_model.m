% Forests that outlive their process: "save", "load", "serialize" and "deserialize" give
% the same forest back, bit for bit, here and in a new Octave process; damaged or missing
% files are refused.
[X, labels, values] = test_data(400, 5, 3);
dir = tempname();
mkdir(dir);

h = new_forest(3, 12);
tarvic('train', h, X, labels, 31);
p = tarvic('test', h, X);
p2 = tarvic('test', h, X, 2);
tarvic('write', h, fullfile(dir, 'dump.txt'));

% Bytes in memory, with the caller's bytes.
b = tarvic('serialize', h, uint8('class names'));
assert(isa(b, 'uint8') && rows(b) == 1);
[g, user] = tarvic('deserialize', b);
assert(g ~= h);
expect_equal(user, uint8('class names'), 'caller''s bytes');
expect_equal(tarvic('test', g, X), p, 'prediction of deserialized forest');
expect_equal(tarvic('test', g, X, 2), p2, 'level-limited prediction of deserialized forest');
expect_equal(tarvic('serialize', g, uint8('class names')), b, 'bytes of deserialized forest');
tarvic('write', g, fullfile(dir, 'dump2.txt'));
assert(strcmp(fileread(fullfile(dir, 'dump.txt')), fileread(fullfile(dir, 'dump2.txt'))));

% A file holds exactly the bytes.
f = fullfile(dir, 'forest.tvf');
tarvic('save', h, f);
fid = fopen(f, 'r');
expect_equal(fread(fid, Inf, 'uint8=>uint8')', tarvic('serialize', h), 'file bytes');
fclose(fid);
[l, user] = tarvic('load', f);
assert(isempty(user) && isa(user, 'uint8'));
expect_equal(tarvic('test', l, X), p, 'prediction of loaded forest');

% Every node type.
for type = {'costsensitive', 'costsensitivenaive'}
  c = new_forest(3, 4, type{1}, 1);
  tarvic('train', c, X, values, 5);
  d = tarvic('deserialize', tarvic('serialize', c));
  expect_equal(tarvic('test', d, X), tarvic('test', c, X), type{1});
  cellfun(@(x) tarvic('delete', x), {c, d});
end

% A new process loads the file and predicts the same bits.
out = fullfile(dir, 'prediction.bin');
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
code = sprintf(['addpath(''%s''); load(''%s''); h = tarvic(''load'', ''%s''); ' ...
                'fid = fopen(''%s'', ''w''); fwrite(fid, tarvic(''test'', h, X), ''single''); fclose(fid);'], ...
               fileparts(which('tarvic')), fullfile(dir, 'X.mat'), f, out);
save('-binary', fullfile(dir, 'X.mat'), 'X');
[status, text] = system(sprintf('"%s" --no-gui --norc --no-history --eval "%s"', octave, code));
assert(status == 0, text);
fid = fopen(out, 'r');
other = fread(fid, [400 3], 'single=>single');
fclose(fid);
expect_equal(other, p, 'prediction of the forest loaded by another process');

% Damaged, missing and unwritable.
bad = b;
bad(end - 20) = bitxor(bad(end - 20), uint8(1));
expect_error(@() tarvic('deserialize', bad), 'tarvic:invalidModel');
expect_error(@() tarvic('deserialize', double(b)), 'tarvic:invalidBytes');
fid = fopen(f, 'w');
fwrite(fid, b(1:100));
fclose(fid);
expect_error(@() tarvic('load', f), 'tarvic:invalidModel');
expect_error(@() tarvic('load', fullfile(dir, 'missing.tvf')), 'tarvic:readFailed');
expect_error(@() tarvic('save', h, '/dev/full'), 'tarvic:writeFailed');
expect_error(@() tarvic('save', h, dir), 'tarvic:writeFailed');
[~, kind] = system('stat -c %F /dev/full');
assert(~isempty(strfind(kind, 'character')), 'the device is still a device');

% A FIFO is refused before it is opened (an open would wait for a reader), by "save" and by
% "write"; so are a read-only file and a symbolic link, which stay as they were.
fifo = fullfile(dir, 'fifo');
assert(mkfifo(fifo, 666) == 0);
expect_error(@() tarvic('save', h, fifo), 'tarvic:writeFailed');
expect_error(@() tarvic('write', h, fifo), 'tarvic:writeFailed');
readonly = fullfile(dir, 'readonly.tvf');
tarvic('save', h, readonly);
system(['chmod 0444 ' readonly]);
for command = {'save', 'write'}
  expect_error(@() tarvic(command{1}, h, readonly), 'tarvic:writeFailed');
end
loaded = tarvic('load', readonly);
assert(isequal(tarvic('serialize', loaded), tarvic('serialize', h)));
tarvic('delete', loaded);
link = fullfile(dir, 'link.tvf');
assert(symlink(readonly, link) == 0);
expect_error(@() tarvic('save', h, link), 'tarvic:writeFailed');

% A private model stays private; a name of 255 characters saves.
private = fullfile(dir, 'private.tvf');
tarvic('save', h, private);
system(['chmod 0600 ' private]);
tarvic('save', h, private);
[~, mode] = system(['stat -c %a ' private]);
assert(strcmp(strtrim(mode), '600'), 'the mode of the file replaced');
long = fullfile(dir, [repmat('n', 1, 251) '.tvf']);
tarvic('save', h, long);
tarvic('write', h, long);
tarvic('save', h, long);
loaded = tarvic('load', long);
assert(isequal(tarvic('serialize', loaded), tarvic('serialize', h)));
tarvic('delete', loaded);

cellfun(@(x) tarvic('delete', x), {h, g, l});
confirm_recursive_rmdir(false);
rmdir(dir, 's');
