% The object's fields in a model's caller bytes are refused when they are damaged, and a
% length in them is checked against the bytes before anything of that length is made: a
% field of 160 bytes that declares billions of elements is an invalid file, not an
% allocation of gigabytes (or Octave's own out-of-memory or recursion error).
[X, index] = test_data(60, 3, 2);
f = TarvicForest(X, index, 'NumTrees', 2, 'Seed', 3);
file = [tempname() '.tvf'];
magic = uint8('TarvicForest fields 1');
u32 = @(v) typecast(uint32(v), 'uint8');
nested = repmat(uint8(['{' 2 u32(1) u32(1)]), 1, 300);
fields = {
  'a cell of 20000 x 20000',    [uint8('{') 2 u32(20000) u32(20000)]
  'a cell of (2^32-1)^2',       [uint8('{') 2 u32(2^32 - 1) u32(2^32 - 1)]
  'an Inf times 0 cell',        [uint8('{') 40 repmat(u32(2^32 - 1), 1, 39) u32(0)]
  'a char of 1 x 4e9',          [uint8('c') 2 u32(1) u32(4e9) u32(0)]
  'numbers of 1e5 x 1e5',       [uint8('n') u32(6) uint8('double') 2 u32(1e5) u32(1e5)]
  'a struct of a bad name',     [uint8('s') u32(1) u32(3) uint8('1ab') uint8('n') u32(7) ...
                                 uint8('logical') 2 u32(1) u32(1) 1]
  'cells nested 300 deep',      nested
};
for k = 1:rows(fields)
  bytes = fields{k, 2};
  bytes = [bytes, zeros(1, max(0, 160 - numel(magic) - numel(bytes)), 'uint8')];
  tarvic('save', f.Handle, file, [magic, bytes]);
  expect_error(@() TarvicForest.load(file), 'TarvicForest:invalidFile');
end
delete(file);

% The fields the class writes still load.
f.save(file);
g = TarvicForest.load(file);
delete(file);
expect_equal(g.ClassNames, f.ClassNames, 'class names after a reload');
expect_equal(g.Options, f.Options, 'options after a reload');
