function [value, at] = decodeValue(bytes, at, depth)
  % The value that encodeValue wrote at bytes(at), and the place after it. Bytes that
  % are not such a value are refused (TarvicForest:invalidFile), and a length is checked
  % against the bytes left before anything of it is made: a value of n elements takes at
  % least n bytes, so a file's fields never take much more memory than the file.
  if nargin < 3
    depth = 0;
  end
  if depth > 32  % deeper than any field the class writes; Octave's recursion stops at 256
    fail();
  end
  kind = char(take(bytes, at, 1));
  at = at + 1;
  switch kind
    case 's'
      [n, at] = number(bytes, at);
      value = struct();
      for k = 1:n
        [name, at] = text(bytes, at);
        if ~isvarname(name)
          fail();
        end
        [value.(name), at] = decodeValue(bytes, at, depth + 1);
      end
    case '{'
      [dims, at] = shape(bytes, at);
      value = cell(dims);
      for k = 1:numel(value)
        [value{k}, at] = decodeValue(bytes, at, depth + 1);
      end
    case 'c'
      [dims, at] = shape(bytes, at);
      if prod(dims) == 0
        value = char(zeros(dims));
      else
        rows = cell(dims(1), 1);
        for k = 1:dims(1)
          [rows{k}, at] = text(bytes, at);
        end
        value = char(rows{:});
      end
    case '"'
      [dims, at] = shape(bytes, at);
      n = prod(dims);
      known = logical(take(bytes, at, n));
      at = at + n;
      items = cell(n, 1);
      for k = 1:n
        [items{k}, at] = text(bytes, at);
      end
      value = reshape(string(items), dims);
      value(~known) = missing;
    case 'k'
      [names, at] = decodeValue(bytes, at, depth + 1);
      ordinal = take(bytes, at, 1) == 1;
      at = at + 1;
      [dims, at] = shape(bytes, at);
      n = prod(dims);
      code = double(numbers(take(bytes, at, 4 * n), 'uint32'));
      at = at + 4 * n;
      if ~iscellstr(names) || any(code > numel(names))
        fail();
      end
      items = repmat({''}, n, 1);
      items(code > 0) = names(code(code > 0));
      value = reshape(categorical(items, names, 'Ordinal', ordinal), dims);
    case 'n'
      [type, at] = text(bytes, at);
      [dims, at] = shape(bytes, at);
      n = prod(dims);
      if strcmp(type, 'logical')
        value = reshape(take(bytes, at, n) ~= 0, dims);
        at = at + n;
        return;
      end
      if ~any(strcmp(type, {'double', 'single', 'int8', 'uint8', 'int16', 'uint16', ...
                            'int32', 'uint32', 'int64', 'uint64'}))
        fail();
      end
      width = numel(typecast(zeros(1, 1, type), 'uint8'));
      raw = take(bytes, at, width * n);
      at = at + width * n;
      value = reshape(numbers(raw, type), dims);
    otherwise
      fail();
  end
end

function [n, at] = number(bytes, at)
  n = double(numbers(take(bytes, at, 4), 'uint32'));
  at = at + 4;
end

function [dims, at] = shape(bytes, at)
  count = double(take(bytes, at, 1));
  at = at + 1;
  dims = double(numbers(take(bytes, at, 4 * count), 'uint32'));
  at = at + 4 * count;
  % Every element takes a byte at least (NaN: a product of Inf and 0).
  if count < 2 || ~(prod(dims) <= numel(bytes) - at + 1)
    fail();
  end
end

function [s, at] = text(bytes, at)
  [n, at] = number(bytes, at);
  s = native2unicode(take(bytes, at, n), 'UTF-8');
  s = s(:)';
  at = at + n;
end

function part = take(bytes, at, n)
  if at + n - 1 > numel(bytes)
    fail();
  end
  part = bytes(at:at + n - 1);
end

function values = numbers(raw, type)
  % Little-endian numbers of a type (a row).
  if isempty(raw)
    values = zeros(1, 0, type);
    return;
  end
  values = typecast(raw(:)', type);
  [~, ~, endian] = computer();
  if endian == 'B'
    values = swapbytes(values);
  end
end

function fail()
  error('TarvicForest:invalidFile', 'The forest''s file holds damaged TarvicForest fields.');
end
