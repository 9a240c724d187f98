function [X, Y, predictors] = read_labelled_csv(file, label_column)
  % The numbers and the labels of a CSV file with a header row: X the numeric columns,
  % Y the column named label_column as text (a cellstr), predictors the numeric columns'
  % names. (In MATLAB, readtable does this too.)
  fid = fopen(file, 'r');
  if fid < 0
    error('read_labelled_csv:cannotOpen', 'Cannot open %s.', file);
  end
  header = strsplit(fgetl(fid), ',');
  label = find(strcmp(header, label_column));
  format = repmat({'%f'}, 1, numel(header));
  format{label} = '%s';
  fields = textscan(fid, strjoin(format, ''), 'Delimiter', ',');
  fclose(fid);
  numeric = setdiff(1:numel(header), label);
  X = [fields{numeric}];
  Y = fields{label};
  predictors = header(numeric);
end
