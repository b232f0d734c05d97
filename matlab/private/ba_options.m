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
        n + 1, args{n + 1}, upper(argument_name(n + 1)));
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
names = {'calib', 'cameras', 'points'};
name = names{k};
end

function opts = parse_options(args, before)
% BEFORE: the arguments before the options, so that a message can give an
% argument's place in the call.
opts = struct('MaxIterations', 50, 'FunctionTolerance', 1e-6, 'StepTolerance', 1e-8, ...
              'InitialDamping', 1e-4, 'Verbose', false, 'Derivatives', 'exact', ...
              'Eliminate', 'auto', 'Threads', [], 'Loss', 'none', 'LossScale', 1, ...
              'FixedCameras', [], 'FixedPoints', [], 'FixedIntrinsics', false, 'OutputFcn', []);
names = fieldnames(opts);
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
  value = args{k + 1};
  hit = find(strcmpi(name, names));
  if isempty(hit)
    error('bundle_adjust:unknownOption', ...
          'bundle_adjust: unknown option ''%s''; the options are %s', name, ...
          strjoin(names', ', '));
  end
  name = names{hit};
  switch name
    case 'MaxIterations'
      good = is_real_scalar(value) && value >= 0 && value == round(value);
      what = 'a whole number, at least 0';
    case {'Verbose', 'FixedIntrinsics'}
      good = (islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) && ...
             ~isnan(value);
      what = 'true or false';
      value = good && logical(value);
    case 'Derivatives'
      [good, value] = is_choice(value, {'exact', 'forward'});
      what = '''exact'' or ''forward''';
    case 'Eliminate'
      [good, value] = is_choice(value, {'auto', 'points', 'cameras'});
      what = '''auto'', ''points'' or ''cameras''';
    case 'Threads'
      good = isempty(value) || ...
             (is_real_scalar(value) && value >= 1 && value <= 256 && value == round(value));
      what = 'a whole number from 1 to 256, or [] for every processor';
      if good && isempty(value)
        value = [];
      end
    case 'Loss'
      [good, value] = is_choice(value, {'none', 'huber', 'cauchy', 'soft_l1'});
      what = '''none'', ''huber'', ''cauchy'' or ''soft_l1''';
    case 'LossScale'
      % Its square must be a normal number, so that the loss's arithmetic
      % neither overflows nor loses its digits.
      good = is_real_scalar(value) && value >= 1e-150 && value <= 1e150;
      what = 'a finite number above 0, from 1e-150 to 1e150 (pixels)';
    case {'FixedCameras', 'FixedPoints'}
      % Indices or a logical mask; their range is checked with the problem.
      good = (islogical(value) || (isnumeric(value) && isreal(value))) && ...
             (isempty(value) || isvector(value));
      what = 'a vector of indices or a logical mask';
      if good && ~islogical(value)
        value = double(value);
      end
    case 'OutputFcn'
      good = isempty(value) || (isa(value, 'function_handle') && returns_value(value));
      what = 'a function handle that returns true or false';
    otherwise
      good = is_real_scalar(value) && value >= 0 && isfinite(value);
      what = 'a finite number, at least 0';
  end
  if ~good
    error('bundle_adjust:badOption', 'bundle_adjust: option %s must be %s, got %s', name, what, ...
          file_describe(args{k + 1}));
  end
  if is_real_scalar(value)
    value = double(value);
  end
  opts.(name) = value;
  given{end + 1} = name; %#ok<AGROW>
end
% Which options the caller gave: a default is not always a choice.
opts.given = given;
opts.Verbose = logical(opts.Verbose);
if opts.InitialDamping <= 0
  error('bundle_adjust:badOption', 'bundle_adjust: option InitialDamping must be above 0');
end
end

function yes = returns_value(fcn)
% A named function declared without outputs cannot answer.
yes = true;
try
  yes = nargout(fcn) ~= 0;
catch
end
end

function good = is_real_scalar(value)
good = isnumeric(value) && isscalar(value) && isreal(value);
end

function [good, value] = is_choice(value, choices)
good = ischar(value) && any(strcmpi(value, choices));
if good
  value = lower(value);
end
end
