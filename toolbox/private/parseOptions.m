function options = parseOptions(args, known, where)
  % Name-value pairs against a table of known options, an n x 3 cell: each option's
  % name, its default, and a function that returns the value checked and converted, or
  % errors with the text of what the option must be. Names are case-insensitive and
  % match whole (no abbreviations); options not given keep their defaults.
  options = struct();
  for k = 1:size(known, 1)
    options.(known{k, 1}) = known{k, 2};
  end
  if mod(numel(args), 2) ~= 0 && ~isempty(args) && isOptionName(args{end})
    error('TarvicForest:missingValue', 'Option ''%s'' of %s has no value.', args{end}, where);
  end
  for k = 1:2:numel(args)
    name = args{k};
    if ~isOptionName(name)
      error('TarvicForest:invalidOption', ...
            'Expected an option name of %s where a %s was given.', where, class(name));
    end
    if k == numel(args)
      error('TarvicForest:missingValue', 'Option ''%s'' of %s has no value.', name, where);
    end
    row = find(strcmpi(char(name), known(:, 1)), 1);
    if isempty(row)
      names = strjoin(known(:, 1)', ', ');
      if isempty(known)
        names = 'none';
      end
      error('TarvicForest:unknownOption', 'Unknown option ''%s'' of %s (its options: %s).', ...
            char(name), where, names);
    end
    try
      options.(known{row, 1}) = known{row, 3}(args{k + 1});
    catch failure
      if strcmp(failure.identifier, 'TarvicForest:invalidOption')
        rethrow(failure);
      end
      error('TarvicForest:invalidOption', 'Option ''%s'' must be %s.', known{row, 1}, failure.message);
    end
  end
end

function yes = isOptionName(value)
  yes = (ischar(value) && size(value, 1) == 1) || (isa(value, 'string') && isscalar(value));
end
