function [X, Y, names] = readCsvFile(file, label, delimiter)
  % The table of a CSV file with a header row (TarvicForest.readCsv): X the columns but the
  % label's as double, Y the label column (numbers where every label is one, else a
  % cellstr), names the header of X's columns. Fields may be quoted ("a ""b"", c"); NA,
  % NaN and empty cells are missing (NaN, or '' for text labels). label is a column's
  % name or number, or [] for none.
  if numel(delimiter) ~= 1 || any(delimiter == sprintf('\n\r" '))
    error('TarvicForest:invalidOption', ['Option ''Delimiter'' must be one character, no ' ...
          'quote, space or line end.']);
  end
  text = readText(file);
  % A delimiter or line end outside quotes ends a field (an odd count of quotes before it:
  % inside). All by whole-text operations: a loop or a regexp per field would take seconds.
  quote = text == '"';
  if mod(sum(quote), 2) == 1
    csvFail(file, 'a quote does not close');
  end
  ends = (text == delimiter | text == newline()) & mod(cumsum(quote), 2) == 0;
  fieldOf = cumsum([1, ends(1:end - 1)]);
  stops = find(ends);
  lineEnd = text(stops) == newline();
  row = cumsum([1, lineEnd(1:end - 1)])';
  spaced = text;
  spaced(ends) = ' ';
  fields = mat2cell(spaced, 1, diff([0, stops]))';
  filled = accumarray(fieldOf(text ~= ' ' & ~ends)', 1, [numel(stops), 1]) > 0;
  % Quoted fields, few in most files, lose their quotes; a quote elsewhere is refused.
  quoted = accumarray(fieldOf(quote)', 1, [numel(stops), 1]) > 0;
  for k = find(quoted)'
    token = regexp(fields{k}, '^ *"((?:[^"]|"")*)" *$', 'tokens', 'once');
    if isempty(token)
      csvFail(file, 'field %d of line %d has a quote within it', ...
              k - find(row == row(k), 1) + 1, row(k));
    end
    fields{k} = strrep(token{1}, '""', '"');
  end
  width = accumarray(row, 1);
  blank = width == 1 & ~accumarray(row, filled | quoted);
  keep = ~blank(row);
  fields = fields(keep);
  quoted = quoted(keep);
  [~, ~, row] = unique(row(keep));
  width = width(~blank);
  if isempty(width)
    csvFail(file, 'no header row');
  end
  columns = width(1);
  ragged = find(width ~= columns, 1);
  if ~isempty(ragged)
    csvFail(file, 'row %d has %d fields, the header %d', ragged - 1, width(ragged), columns);
  end
  header = strtrim(fields(1:columns))';
  cells = reshape(fields(columns + 1:end), columns, [])';
  quoted = reshape(quoted(columns + 1:end), columns, [])';
  filled = reshape(filled(keep), [], 1);
  filled = reshape(filled(columns + 1:end), columns, [])' | quoted;
  labelColumn = labelIndex(label, header, file);
  values = str2double(cells);
  missing = ~filled;
  odd = find(isnan(values) & filled);
  missing(odd) = ismember(lower(strtrim(cells(odd))), {'na', 'nan', ''});
  values(missing) = NaN;
  numeric = ~isnan(values) | missing;
  others = setdiff(1:columns, labelColumn);
  [badRow, badColumn] = find(~numeric(:, others), 1);
  if ~isempty(badRow)
    csvFail(file, 'row %d, column %d (%s) holds ''%s'', which is no number', badRow, ...
            others(badColumn), header{others(badColumn)}, cells{badRow, others(badColumn)});
  end
  X = values(:, others);
  names = header(others);
  Y = [];
  if ~isempty(labelColumn)
    if all(numeric(:, labelColumn))
      Y = values(:, labelColumn);
    else
      Y = strtrim(cells(:, labelColumn));
      Y(missing(:, labelColumn)) = {''};
    end
  end
end

function text = readText(file)
  fid = -1;
  if ischar(file) && size(file, 1) == 1
    fid = fopen(file, 'r');
  end
  if fid < 0
    error('TarvicForest:cannotRead', 'Cannot open the file ''%s''.', char(file));
  end
  text = fread(fid, Inf, 'char=>char')';
  fclose(fid);
  if any(text == 0)
    csvFail(file, 'it holds a NUL byte: no text');
  end
  % Line ends of any system, and one after the last line.
  text = strrep(strrep(text, sprintf('\r\n'), sprintf('\n')), sprintf('\r'), sprintf('\n'));
  if isempty(text) || text(end) ~= sprintf('\n')
    text(end + 1) = sprintf('\n');
  end
end

function column = labelIndex(label, header, file)
  column = [];
  if isempty(label)
    return;
  end
  if isa(label, 'string') && isscalar(label)
    label = char(label);
  end
  if ischar(label)
    column = find(strcmp(header, label), 1);
    if isempty(column)
      csvFail(file, 'no column is named ''%s''', label);
    end
  elseif isnumeric(label) && isscalar(label) && label == round(label) && label >= 1 ...
      && label <= numel(header)
    column = double(label);
  else
    error('TarvicForest:invalidOption', ['Option ''Label'' must be a column''s name or ' ...
          'its number, 1 to %d.'], numel(header));
  end
end

function csvFail(file, varargin)
  error('TarvicForest:invalidCsv', 'The CSV file ''%s'' cannot be read: %s.', file, ...
        sprintf(varargin{:}));
end
