function [keys, missing] = labelKeys(Y, what)
  % Labels as keys that compare across types: a numeric or logical column, or a cellstr
  % column; and which of them are missing (NaN, '', <missing>, <undefined>). A char
  % matrix holds one label per row.
  if isa(Y, 'categorical')
    missing = isundefined(Y(:));
    keys = cellstr(Y(:));
  elseif isa(Y, 'string')
    missing = ismissing(Y(:));
    keys = cellstr(Y(:));
  elseif ischar(Y)
    if ndims(Y) ~= 2
      error('TarvicForest:invalidLabels', '%s of char must be a matrix of one row per label.', what);
    end
    keys = cellstr(Y);  % without trailing blanks
    missing = cellfun(@isempty, keys);
  elseif iscell(Y)
    if ~iscellstr(Y)
      error('TarvicForest:invalidLabels', '%s of cells must hold text only (a cellstr).', what);
    end
    bad = notTextRow(Y);
    if ~isempty(bad)
      error('TarvicForest:invalidLabels', ['%s{%d} holds a %s char array: a label in a ' ...
            'cell is a single row of text.'], what, bad, mat2str(size(Y{bad})));
    end
    keys = Y(:);
    missing = cellfun(@isempty, keys);
  elseif (isnumeric(Y) || islogical(Y)) && isreal(Y)
    if ~isvector(Y) && ~isempty(Y)
      error('TarvicForest:invalidLabels', '%s must be a vector of one label per sample.', what);
    end
    keys = full(Y(:));
    if isfloat(keys)
      missing = isnan(keys);
    else
      missing = false(size(keys));
    end
  else
    error('TarvicForest:invalidLabels', ['%s must be numeric, logical, char, a cellstr, ' ...
          'a string or a categorical array.'], what);
  end
end
