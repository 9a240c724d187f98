function round = submitRound(folder, cluster, parts)
  % Submits a round of a training on a cluster: an array of the parts (from 0), a merge
  % job once they all succeed, and a retry job if any fails. Appends the round to the
  % folder's list.
  files = slurmFiles(folder);
  number = 1;
  if exist(files.rounds, 'file')
    number = numel(readRounds(folder)) + 1;
  end
  common = [{'--chdir', folder, '--cpus-per-task', sprintf('%d', cluster.CpusPerTask)}, ...
            cluster.sbatch];
  logFile = @(name) fullfile(files.logs, sprintf('%s-r%d.out', name, number));
  list = strjoin(arrayfun(@(p) sprintf('%d', p), parts, 'UniformOutput', false), ',');
  array = runSbatch([common, {'--job-name', 'tarvic-part', '--array', list, ...
                     '--output', logFile('part-%a'), files.script, 'part'}]);
  try
    % Slurm cancels the one of these two whose condition can no longer hold.
    merge = runSbatch([common, {'--job-name', 'tarvic-merge', '--dependency', ['afterok:' array], ...
                       '--kill-on-invalid-dep', 'yes', '--output', logFile('merge'), files.script, 'merge'}]);
    retry = runSbatch([common, {'--job-name', 'tarvic-retry', '--dependency', ['afternotok:' array], ...
                       '--kill-on-invalid-dep', 'yes', '--output', logFile('retry'), files.script, 'retry'}]);
  catch failure
    system(['scancel ' shellQuote(array)]);
    rethrow(failure);
  end
  round = struct('array', array, 'merge', merge, 'retry', retry, 'parts', parts);
  fid = fopen(files.rounds, 'a');
  fprintf(fid, '%s %s %s %s\n', array, merge, retry, list);
  fclose(fid);
end
