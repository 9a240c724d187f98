function expect_equal(actual, expected, what)
  % Exact equality, NaN equal to NaN, class and size included.
  if ~strcmp(class(actual), class(expected)) || ~isequal(size(actual), size(expected)) ...
     || ~isequaln(actual, expected)
    error('expect_equal:differs', '%s differs', what);
  end
end
