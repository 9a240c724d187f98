function expect_error(f, identifier, message)
  % Runs f, which must fail with the given identifier (and message, when given).
  try
    f();
  catch err
    if ~strcmp(err.identifier, identifier)
      error('expect_error:identifier', 'expected identifier "%s", got "%s" (%s)', ...
            identifier, err.identifier, err.message);
    end
    if nargin > 2 && ~strcmp(err.message, message)
      error('expect_error:message', 'expected message "%s", got "%s"', message, err.message);
    end
    return;
  end
  error('expect_error:none', 'expected an error "%s" and got none', identifier);
end
