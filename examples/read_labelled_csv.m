function [X, Y, predictors] = read_labelled_csv(file, label_column, label_format)
  % The numbers and the labels of a CSV file with a header row: X the numeric columns,
  % Y the column named label_column as text (a cellstr; with label_format '%f', as
  % numbers), predictors the numeric columns' names. (In MATLAB, readtable does this too.)
  if nargin < 3
    label_format = '%s';
  end
  fid = fopen(file, 'r');
  if fid < 0
    error('read_labelled_csv:cannotOpen', 'Cannot open %s.', file);
  end
  header = strsplit(fgetl(fid), ',');
  label = find(strcmp(header, label_column));
  format = repmat({'%f'}, 1, numel(header));
  format{label} = label_format;
  fields = textscan(fid, strjoin(format, ''), 'Delimiter', ',');
  fclose(fid);
  numeric = setdiff(1:numel(header), label);
  X = [fields{numeric}];
  Y = fields{label};
  predictors = header(numeric);
end
