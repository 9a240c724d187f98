function value = checkArgument(value, check, what)
  % A positional argument through an option check, refused with TarvicForest:invalidArgument.
  try
    value = check(value);
  catch failure
    error('TarvicForest:invalidArgument', '%s must be %s.', what, failure.message);
  end
end
