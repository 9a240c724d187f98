function value = cellstrValue(value)
  % A list option's value: a cellstr or a string array, as a cellstr row.
  if isa(value, 'string')
    value = cellstr(value);
  end
  if ~iscellstr(value)
    error('checks:invalid', 'a cellstr');
  end
  value = value(:)';
end
