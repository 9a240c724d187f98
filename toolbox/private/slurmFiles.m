function files = slurmFiles(folder)
  % The files of a training's folder on a cluster.
  files = struct( ...
    'training', fullfile(folder, 'training.mat'), ...   % data, options, cluster settings
    'script', fullfile(folder, 'tarvic-job.sh'), ...     % every step's job script
    'rounds', fullfile(folder, 'rounds.txt'), ...        % per round: its jobs and parts
    'attempts', fullfile(folder, 'attempts.txt'), ...    % per part: trainings submitted
    'forest', fullfile(folder, 'forest.tvf'), ...        % the merged forest, when done
    'failed', fullfile(folder, 'failed.txt'), ...        % why parts failed, when out of retries
    'parts', fullfile(folder, 'parts'), ...
    'logs', fullfile(folder, 'logs'));
end
