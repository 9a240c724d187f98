% TarvicForest.readCsv: a CSV file as a user has it, to X, Y and the predictor names.
1;  % a script; Octave needs its helpers before their use

function expect_refusal(f, identifier, pattern)
  % f fails with the identifier and a message that matches pattern.
  try
    f();
  catch failure
    expect_equal(failure.identifier, identifier, failure.message);
    assert(~isempty(regexp(failure.message, pattern, 'once')), failure.message);
    return;
  end
  error('expected %s, and there was no error', identifier);
end

function file = write_text(file, text)
  fid = fopen(file, 'w');
  fwrite(fid, text);
  fclose(fid);
end

folder = tempname();
mkdir(folder);
write = @(name, text) write_text(fullfile(folder, name), text);

% Quoted header and numbers, NA and empty cells, text labels with quotes and delimiters,
% spaces around fields, CRLF line ends, a blank line, no line end after the last row.
file = write('mixed.csv', sprintf(['"first x",x2,"x ""3""",class\r\n' ...
                                   ' 1.5 ,"2",NA,"a, b"\r\n' ...
                                   '\r\n' ...
                                   '3,,-4e2,c\r\n' ...
                                   '"5",NaN,6,""\r\n' ...
                                   '7,8,"",NA']));
[X, Y, names] = TarvicForest.readCsv(file, 'Label', 'class');
expect_equal(X, [1.5 2 NaN; 3 NaN -400; 5 NaN 6; 7 8 NaN], 'samples of a mixed file');
expect_equal(Y, {'a, b'; 'c'; ''; ''}, 'text labels, missing ones empty');
expect_equal(names, {'first x', 'x2', 'x "3"'}, 'quoted names');
file = write('numbers.csv', sprintf('a;y;"c"\n1;"1";2\n3;NA;4\n5;2;6\n'));
[X, Y, names] = TarvicForest.readCsv(file, 'Label', 2, 'Delimiter', ';');
expect_equal({X, Y, names}, {[1 2; 3 4; 5 6], [1; NaN; 2], {'a', 'c'}}, ...
             'numeric labels by the column''s number, another delimiter');
[X, Y] = TarvicForest.readCsv(file, 'Delimiter', ';');
expect_equal({X, Y}, {[1 1 2; 3 NaN 4; 5 2 6], []}, 'no label column');

% The data files of the examples: the letter set whole, with its text labels.
data = fullfile(fileparts(mfilename('fullpath')), '..', '..', 'data');
[X, Y, names] = TarvicForest.readCsv(fullfile(data, 'letter.csv'), 'Label', 'lettr');
expect_equal([size(X), numel(Y), numel(names)], [20000 16 20000 16], 'letter''s size');
expect_equal({Y{1}, names{1}, X(1, 1:3)}, {'T', 'x-box', [2 8 3]}, 'letter''s first row');

% Refusals: each names what is wrong, and where.
cases = {
  'a,b\n1,"2\n',     {},                      'TarvicForest:invalidCsv',   'does not close'
  'a,b\n1,x"y"\n',   {},                      'TarvicForest:invalidCsv',   'field 2 of line 2'
  'a,b\n1,2\n3\n',   {},                      'TarvicForest:invalidCsv',   'row 2 has 1 fields'
  'a,b\n1,two\n',    {'Label', 'a'},          'TarvicForest:invalidCsv',   'row 1, column 2 \(b\)'
  'a,b\n1,2\n',      {'Label', 'c'},          'TarvicForest:invalidCsv',   'no column is named ''c'''
  'a,b\n1,2\n',      {'Label', 3},            'TarvicForest:invalidOption', 'Label'
  'a,b\n1,2\n',      {'Delimiter', ',,'},     'TarvicForest:invalidOption', 'Delimiter'
  '',                {},                      'TarvicForest:invalidCsv',   'no header row'
};
for k = 1:size(cases, 1)
  file = write(sprintf('bad%d.csv', k), sprintf(cases{k, 1}));
  expect_refusal(@() TarvicForest.readCsv(file, cases{k, 2}{:}), cases{k, 3}, cases{k, 4});
end
expect_refusal(@() TarvicForest.readCsv(fullfile(folder, 'none.csv')), 'TarvicForest:cannotRead', ...
               'none\.csv');
confirm_recursive_rmdir(false, 'local');
rmdir(folder, 's');

