function format = colmap_format(who, args, default)
%COLMAP_FORMAT  The 'Format' option of READ_COLMAP and WRITE_COLMAP.
%   FORMAT = COLMAP_FORMAT(WHO, ARGS, DEFAULT) reads the NAME, VALUE pairs
%   of ARGS (FILE_OPTIONS' errors) and returns 'text' or 'binary' (any case
%   given), or DEFAULT when the option is absent; any other value is the
%   error WHO:badOption.

options = file_options(who, args, {'Format'});
format = default;
if isfield(options, 'Format')
  value = options.Format;
  if isa(value, 'string') && isscalar(value)
    value = char(value);
  end
  if ~(ischar(value) && any(strcmpi(value, {'text', 'binary'})))
    error([who ':badOption'], '%s: option Format must be ''text'' or ''binary'', got %s', who, ...
          file_describe(value));
  end
  format = lower(value);
end
end
