function names = classNamesOf(Y, keys, missing, given)
  % The class names of labels Y (keys and missing from labelKeys): their distinct values,
  % sorted, or the given names in their order; a column, in Y's type.
  if isempty(given)
    if ischar(Y)
      names = char(unique(keys(~missing)));
    elseif isa(Y, 'categorical') || isa(Y, 'string') || isnumeric(Y) || islogical(Y)
      names = unique(Y(~missing));
      names = names(:);
    else
      names = unique(keys(~missing));
      names = names(:);
    end
    return;
  end
  givenKeys = checkClassNames(given, 'TarvicForest:invalidOption', 'Option ''ClassNames''');
  if iscellstr(givenKeys) ~= iscellstr(keys)
    error('TarvicForest:invalidOption', ...
          'Option ''ClassNames'' must be text where the labels are, and numbers where they are.');
  end
  % In Y's type.
  if ischar(Y)
    names = char(givenKeys);
  elseif iscell(Y)
    names = givenKeys;
  elseif isa(Y, 'string')
    names = string(givenKeys);
  elseif isa(Y, 'categorical')
    names = categorical(givenKeys, unique([categories(Y); givenKeys], 'stable'), ...
                        'Ordinal', isordinal(Y));
  else
    names = cast(givenKeys, class(Y));
    if ~isequal(double(names), double(givenKeys))
      error('TarvicForest:invalidOption', ...
            'Option ''ClassNames'' holds a value that the labels'' type (%s) cannot.', class(Y));
    end
  end
end
