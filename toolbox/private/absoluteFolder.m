function folder = absoluteFolder(folder)
  % The folder as an absolute path, without a trailing separator.
  folder = char(folder);
  if ~(strncmp(folder, filesep, 1) || ~isempty(regexp(folder, '^[A-Za-z]:[\\/]', 'once')))
    folder = fullfile(pwd, folder);
  end
  while numel(folder) > 1 && any(folder(end) == '/\')
    folder = folder(1:end - 1);
  end
end
