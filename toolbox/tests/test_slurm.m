% Training on a real Slurm cluster (SLURM_CONF set, folder given in `work`): 4 parts, one
% cancelled while it runs and trained again, give the bytes of one machine's forest; a
% damaged part is trained again on a rerun; a part out of retries is reported with its log,
% and a rerun trains it alone.
rand('seed', 1);
X = rand(100000, 10);
Y = X(:, 1) + X(:, 2) > 1 + 0.2 * (rand(100000, 1) - 0.5);
options = {'NumTrees', 160, 'Seed', 5, 'NumPredictorsToSample', 10, 'NumThresholds', 10};
bytes = @(f) tarvic('serialize', f.Handle);
one_machine = TarvicForest(X, Y, options{:});

% Waits for an array task to run, then cancels it.
function cancel_when_running(task)
  for k = 1:600
    [~, state] = system(['squeue -h -o %T -j ' task ' 2>/dev/null']);
    if strcmp(strtrim(state), 'RUNNING')
      assert(system(['scancel ' task]) == 0);
      return;
    end
    pause(0.1);
  end
  error('task %s never ran', task);
end

folder = fullfile(work, 'four-parts');
job = TarvicForest.submitSlurm(X, Y, folder, 'Tasks', 4, options{:});
assert(isequal(job.Parts, 0:3) && ~isempty(job.ArrayJob));
cancel_when_running([job.ArrayJob '_2']);
f = TarvicForest.collectSlurm(folder);
expect_equal(bytes(f), bytes(one_machine), 'forest of four parts, one cancelled');
assert(oobError(f) == oobError(one_machine));
expect_equal(oobPermutedPredictorImportance(f), oobPermutedPredictorImportance(one_machine), ...
             'permutation importance of the parts');
expect_equal(sscanf(fileread(fullfile(folder, 'attempts.txt')), '%d')', [1 1 2 1], 'trainings per part');
clear f;

% A damaged part file: the rerun finds it, sets it aside and trains that part alone.
part = fullfile(folder, 'parts', 'part-0001.tvf');
fid = fopen(part, 'r+');
fseek(fid, 200, 'bof');
fwrite(fid, 255, 'uint8');
fclose(fid);
delete(fullfile(folder, 'forest.tvf'));
job = TarvicForest.submitSlurm(X, Y, folder, 'Tasks', 4, options{:});
assert(isequal(job.Parts, 1));
expect_equal(bytes(TarvicForest.collectSlurm(folder)), bytes(one_machine), 'forest after the rerun');
assert(numel(dir(fullfile(folder, 'parts', 'part-0001.tvf.bad-*'))) == 1);

% Out of retries: the report names the part and its log; a rerun trains it alone.
small = {'NumTrees', 80, 'Seed', 5, 'NumPredictorsToSample', 10, 'NumThresholds', 10};
folder = fullfile(work, 'no-retries');
job = TarvicForest.submitSlurm(X, Y, folder, 'Tasks', 2, 'Retries', 0, small{:});
cancel_when_running([job.ArrayJob '_1']);
try
  TarvicForest.collectSlurm(folder);
  error('collectSlurm did not report the failed part');
catch failure
  assert(strcmp(failure.identifier, 'TarvicForest:slurmFailed'), failure.message);
  assert(~isempty(strfind(failure.message, 'part 1 (1 trainings): no file')), failure.message);
  assert(~isempty(strfind(failure.message, 'part-1-r1.out')), failure.message);
end
assert(exist(fullfile(folder, 'parts', 'part-0000.tvf'), 'file') == 2);
job = TarvicForest.submitSlurm(X, Y, folder, 'Tasks', 2, 'Retries', 0, small{:});
assert(isequal(job.Parts, 1));
expect_equal(bytes(TarvicForest.collectSlurm(folder)), bytes(TarvicForest(X, Y, small{:})), ...
             'forest of a rerun');

% A folder of another training is refused.
expect_error(@() TarvicForest.submitSlurm(X, ~Y, folder, 'Tasks', 2, small{:}), 'TarvicForest:folderInUse');

% A regression forest in parts: the one machine's forest, with its quantiles.
response = X(:, 1) + sin(3 * X(:, 2)) + 0.3 * X(:, 3) .* randn(100000, 1);
regression = {'Method', 'regression', 'NumTrees', 40, 'Seed', 6};
folder = fullfile(work, 'regression');
TarvicForest.submitSlurm(X, response, folder, 'Tasks', 3, regression{:});
f = TarvicForest.collectSlurm(folder);
g = TarvicForest(X, response, regression{:});
expect_equal(bytes(f), bytes(g), 'regression forest of three parts');
assert(strcmp(f.Method, 'regression') && oobError(f) == oobError(g));
expect_equal(quantilePredict(f, X(1:100, :), 'Quantile', [0.1 0.9]), ...
             quantilePredict(g, X(1:100, :), 'Quantile', [0.1 0.9]), 'quantiles of the parts');
clear f g;

% Nothing is left waiting: Slurm cancelled every merge or retry job that could not run.
for k = 1:300
  [~, queued] = system('squeue -h -o "%i %j %T %r" -n tarvic-part,tarvic-merge,tarvic-retry -u "$(id -un)"');
  if isempty(strtrim(queued))
    break;
  end
  pause(0.1);
end
assert(isempty(strtrim(queued)), ['jobs left in the queue: ' queued]);
