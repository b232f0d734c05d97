function [data, opts] = ba_options(args)
%BA_OPTIONS  All the arguments of bundle_adjust, split into the problem's
%   data after POINTS (every argument up to the first text) and the options,
%   checked, with the defaults filled in. Errors name the argument by its
%   place in the call.

[data, args, before] = split_arguments(args);
opts = parse_options(args, before);
end

function [data, options, n] = split_arguments(args)
n = numel(args);
for k = 1:numel(args)
  if ischar(args{k})
    n = k - 1;
    break;
  end
end
if n < 3
  error('bundle_adjust:badOptions', ['bundle_adjust: argument %d is the text ''%s'' where %s ' ...
                                     'was expected: options come last, after the five (grid) or ' ...
                                     'six (list) arguments of the problem'], ...
        n + 1, args{n + 1}, argument_name(n + 1));
end
if n < 5
  error('bundle_adjust:nrhs', ['bundle_adjust: expected CALIB, CAMERAS, POINTS and either ' ...
                               'MEASURED, VISIBLE or OBS, CAM, PT, got %d arguments before the options'], n);
end
if n > 6
  error('bundle_adjust:badOptions', ['bundle_adjust: argument 7 is %s where an option name was ' ...
                                     'expected: the problem takes five (grid) or six (list) ' ...
                                     'arguments, then options come as NAME, VALUE pairs'], ...
        file_describe(args{7}));
end
data = args(4:n);
options = args(n + 1:end);
end

function name = argument_name(k)
names = {'CALIB', 'CAMERAS', 'POINTS'};
name = names{k};
end

function opts = parse_options(args, before)
% BEFORE: the arguments before the options, so that a message can give an
% argument's place in the call.
table = options_table();
names = table(:, 1);
opts = cell2struct(table(:, 2), names, 1);
given = {};
for k = 1:2:numel(args)
  name = args{k};
  if ~ischar(name)
    error('bundle_adjust:badOptions', ['bundle_adjust: argument %d is %s where an option name ' ...
                                       'was expected (options come as NAME, VALUE pairs)'], ...
          before + k, file_describe(name));
  end
  if k == numel(args)
    error('bundle_adjust:badOptions', ['bundle_adjust: option ''%s'' (argument %d) has no value ' ...
                                       '(options come as NAME, VALUE pairs)'], name, before + k);
  end
  hit = find(strcmpi(name, names));
  if isempty(hit)
    error('bundle_adjust:unknownOption', ...
          'bundle_adjust: unknown option ''%s''; the options are %s', name, ...
          strjoin(names', ', '));
  end
  check = table{hit, 3};
  [good, value] = check(args{k + 1});
  if ~good
    error('bundle_adjust:badOption', 'bundle_adjust: option %s must be %s, got %s', ...
          names{hit}, table{hit, 4}, file_describe(args{k + 1}));
  end
  opts.(names{hit}) = value;
  given{end + 1} = names{hit}; %#ok<AGROW>
end
% Which options the caller gave: a default is not always a choice.
opts.given = given;
end

function table = options_table()
% One row per option: its name, its default, its check (the value given ->
% whether it is good, and the value as kept) and what the check asks for.
% LossScale's square must be a normal number, so that the loss's
% arithmetic neither overflows nor loses its digits; the ranges of
% FixedCameras and FixedPoints, and the counts of Distortion and
% IntrinsicsGroups, are checked with the problem.
table = {
  'MaxIterations', 50, @(v) number(v, 0, Inf, true), 'a whole number, at least 0'
  'FunctionTolerance', 1e-6, @(v) number(v, 0, realmax, false), 'a finite number, at least 0'
  'StepTolerance', 1e-8, @(v) number(v, 0, realmax, false), 'a finite number, at least 0'
  'InitialDamping', 1e-4, @(v) number(v, realmin, realmax, false), 'a finite number above 0'
  'Verbose', false, @flag, 'true or false'
  'Derivatives', 'exact', @(v) choice(v, {'exact', 'forward'}), '''exact'' or ''forward'''
  'Eliminate', 'auto', @(v) choice(v, {'auto', 'points', 'cameras'}), ...
      '''auto'', ''points'' or ''cameras'''
  'Threads', [], @threads, 'a whole number from 1 to 256, or [] for every processor'
  'Loss', 'none', @(v) choice(v, {'none', 'huber', 'cauchy', 'soft_l1'}), ...
      '''none'', ''huber'', ''cauchy'' or ''soft_l1'''
  'LossScale', 1, @(v) number(v, 1e-150, 1e150, false), ...
      'a finite number above 0, from 1e-150 to 1e150 (pixels)'
  'FixedCameras', [], @indices, 'a vector of indices or a logical mask'
  'FixedPoints', [], @indices, 'a vector of indices or a logical mask'
  'FixedIntrinsics', false, @flag, 'true or false'
  'Distortion', [], @coefficients, 'a real finite double matrix of 1, 2, 4 or 5 rows (k1, k2, p1, p2, k3), or []'
  'EstimateDistortion', false, @flag, 'true or false'
  'IntrinsicsGroups', [], @groups, 'a vector of whole numbers from 1 (one per camera), or []'
  'OutputFcn', [], @output_function, 'a function handle that returns true or false'
};
end

% ---------------------------------------------------------------------------
% The checks: each takes the value given and returns whether it is good and
% the value as the options keep it.

function [good, value] = number(value, low, high, whole)
good = isnumeric(value) && isscalar(value) && isreal(value) && value >= low && value <= high && ...
       (~whole || value == round(value));
if good
  value = double(value);
end
end

function [good, value] = flag(value)
good = (islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) && ~isnan(value);
value = good && logical(value);
end

function [good, value] = choice(value, choices)
good = ischar(value) && any(strcmpi(value, choices));
if good
  value = lower(value);
end
end

function [good, value] = threads(value)
good = isempty(value) || number(value, 1, 256, true);
if good && isempty(value)
  value = [];
elseif good
  value = double(value);
end
end

function [good, value] = indices(value)
good = (islogical(value) || (isnumeric(value) && isreal(value))) && ...
       (isempty(value) || isvector(value));
if good && ~islogical(value)
  value = double(value);
end
end

function [good, value] = coefficients(value)
good = isa(value, 'double') && isreal(value) && ~issparse(value) && ndims(value) == 2 && ...
       all(isfinite(value(:))) && (isempty(value) || any(size(value, 1) == [1 2 4 5]));
end

function [good, value] = groups(value)
good = (isnumeric(value) && isreal(value) && ~issparse(value)) && ...
       (isempty(value) || isvector(value)) && all(value(:) >= 1 & value(:) < Inf & value(:) == round(value(:)));
if good
  value = reshape(double(value), 1, []);
end
end

function [good, value] = output_function(value)
% A named function declared without outputs cannot answer.
good = isempty(value) || isa(value, 'function_handle');
if good && ~isempty(value)
  try
    good = nargout(value) ~= 0;
  catch
  end
end
end
