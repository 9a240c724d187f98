function flushOutput()
  % Shows what was printed so far, also when the output goes to a file.
  if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
  else
    drawnow('update');
  end
end
