function id = runSbatch(args)
  % Submits a job with sbatch and the given arguments (each one word, quoted here); the
  % job's id as text.
  words = cellfun(@shellQuote, args, 'UniformOutput', false);
  [status, output] = system(['sbatch --parsable ' strjoin(words, ' ') ' 2>&1']);
  id = regexp(strtrim(output), '^(\d+)(;\S*)?$', 'tokens', 'once');
  if status ~= 0 || isempty(id)
    error('TarvicForest:sbatchFailed', 'sbatch failed: %s', strtrim(output));
  end
  id = id{1};
end
