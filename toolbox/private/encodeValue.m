function bytes = encodeValue(value)
  % The bytes of a value, for decodeValue: numeric, logical and char arrays, cells and
  % scalar structs of them, strings and categoricals. Numbers are little-endian and text
  % is UTF-8, so that a file moves between MATLAB and Octave and between machines.
  if isstruct(value) && isscalar(value)
    names = fieldnames(value);
    parts = cell(1, numel(names));
    for k = 1:numel(names)
      parts{k} = [text(names{k}), encodeValue(value.(names{k}))];
    end
    bytes = [uint8('s'), count(numel(names)), parts{:}];
  elseif iscell(value)
    parts = cellfun(@encodeValue, value(:)', 'UniformOutput', false);
    bytes = [uint8('{'), shape(value), parts{:}];
  elseif ischar(value) && ndims(value) == 2
    rows = num2cell(value, 2);  % trailing blanks kept
    if isempty(value)
      rows = {};
    end
    parts = cellfun(@text, rows(:)', 'UniformOutput', false);
    bytes = [uint8('c'), shape(value), parts{:}];
  elseif isa(value, 'string')
    known = ~ismissing(value(:))';
    parts = cellfun(@text, cellstr(value(:))', 'UniformOutput', false);
    bytes = [uint8('"'), shape(value), uint8(known), parts{:}];
  elseif isa(value, 'categorical')
    [~, code] = ismember(cellstr(value(:)), categories(value));
    bytes = [uint8('k'), encodeValue(categories(value)), uint8(isordinal(value)), ...
             shape(value), little(uint32(code(:)'))];
  elseif (isnumeric(value) || islogical(value)) && isreal(value) && ~issparse(value)
    bytes = [uint8('n'), text(class(value)), shape(value), little(value(:)')];
  else
    error('TarvicForest:cannotSave', 'A value of class %s cannot be saved.', class(value));
  end
end

function bytes = count(n)
  bytes = little(uint32(n));
end

function bytes = shape(value)
  dims = size(value);
  bytes = [uint8(numel(dims)), little(uint32(dims))];
end

function bytes = text(s)
  utf8 = unicode2native(s, 'UTF-8');
  bytes = [count(numel(utf8)), utf8(:)'];
end

function bytes = little(values)
  if islogical(values)
    values = uint8(values);
  end
  [~, ~, endian] = computer();
  if endian == 'B'
    values = swapbytes(values);
  end
  bytes = typecast(values(:)', 'uint8');
  bytes = bytes(:)';
end
