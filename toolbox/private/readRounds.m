function rounds = readRounds(folder)
  % The rounds that submitRound recorded, oldest first.
  rounds = struct('array', {}, 'merge', {}, 'retry', {}, 'parts', {});
  file = slurmFiles(folder).rounds;
  if ~exist(file, 'file')
    return;
  end
  lines = strsplit(strtrim(fileread(file)), newline);
  for k = 1:numel(lines)
    words = strsplit(strtrim(lines{k}), ' ');
    if numel(words) == 4
      rounds(end + 1) = struct('array', words{1}, 'merge', words{2}, 'retry', words{3}, ...
                               'parts', str2double(strsplit(words{4}, ','))); %#ok<AGROW>
    end
  end
end
