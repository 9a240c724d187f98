function value = textValue(value)
  % A text option's value: a char row or a string scalar, as char.
  if isa(value, 'string') && isscalar(value)
    value = char(value);
  end
  if ~(ischar(value) && (isempty(value) || size(value, 1) == 1))
    error('checks:invalid', 'text');
  end
end
