function options = file_options(who, args, known)
%FILE_OPTIONS  The NAME, VALUE options of a file script, as a struct.
%   OPTIONS = FILE_OPTIONS(WHO, ARGS, KNOWN) reads the cell ARGS as NAME,
%   VALUE pairs whose names (any case) are among the cell KNOWN, and returns
%   a struct with one field per option given, named as in KNOWN (a later
%   pair overrides an earlier one). The values are the caller's to check.
%   Errors: WHO:badOptions (a name that is not text, or a name left without
%   a value, each named), WHO:unknownOption (listing KNOWN).

options = struct();
for k = 1:2:numel(args)
  name = args{k};
  if ~(ischar(name) && size(name, 1) == 1)
    error([who ':badOptions'], '%s: option %d is not a name, got %s', who, (k + 1) / 2, ...
          file_describe(name));
  end
  if k == numel(args)
    error([who ':badOptions'], '%s: option %s has no value (options come as NAME, VALUE pairs)', ...
          who, name);
  end
  match = find(strcmpi(name, known), 1);
  if isempty(match)
    error([who ':unknownOption'], '%s: unknown option %s (the options are %s)', who, name, ...
          strjoin(known, ', '));
  end
  options.(known{match}) = args{k + 1};
end
end
