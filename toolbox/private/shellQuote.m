function quoted = shellQuote(text)
  % The text as one word of a POSIX shell, whatever characters it holds.
  quoted = ['''' strrep(char(text), '''', '''\''''') ''''];
end
