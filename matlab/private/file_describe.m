function what = file_describe(value)
%FILE_DESCRIBE  A few words saying what an argument was, for error messages.
%   WHAT = FILE_DESCRIBE(VALUE) is, for example, "the text 'list'", "the
%   double 7", "an empty double", "a 3 x 2 int32" or "a 2 x 9 complex
%   double".

if ischar(value) && size(value, 1) == 1
  if numel(value) > 60
    value = [value(1:57) '...'];
  end
  what = sprintf('the text ''%s''', value);
elseif isempty(value)
  what = sprintf('an empty %s', class(value));
elseif (isnumeric(value) || islogical(value)) && isscalar(value) && isreal(value)
  what = sprintf('the %s %.17g', class(value), double(value));
else
  dims = sprintf(' x %d', size(value));
  kind = class(value);
  if isnumeric(value) && ~isreal(value)
    kind = ['complex ' kind];
  end
  if issparse(value)
    kind = ['sparse ' kind];
  end
  what = sprintf('a %s %s', dims(4:end), kind);
end
end
