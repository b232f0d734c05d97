function solve_bench(problem, varargin)
%SOLVE_BENCH  One whole solve of a BAL problem by bundle_adjust on its observation list.
%   SOLVE_BENCH(PROBLEM, NAME, VALUE, ...) reads the BAL file PROBLEM with
%   READ_BAL(PROBLEM, D, 'list'), solves it with the observation-list form
%   of BUNDLE_ADJUST, passing NAME, VALUE, ... on as its options, and prints
%   one line of key=value pairs. Three options are its own and choose the
%   model (without them the pinhole, d = 7, and nothing more is passed on):
%     'CameraParams'  D, 7 (one focal length per camera, estimated) or 6
%                     (the file's focal length held)
%     'Lens'          'none' (default), 'bal' (the file's k1, k2, as
%                     'Distortion') or the name of a side file of the lens
%                     (bench/synth: per camera its group and coefficients)
%     'Groups'        'each' (default), 'one' (IntrinsicsGroups all 1) or
%                     'file' (the side file's groups)
%   'EstimateDistortion' and every other option pass on unchanged. The line:
%     cameras, points, observations   the problem's sizes
%     initial_cost, final_cost        1/2 sum of the (loss of the) squared errors
%     iterations, seconds             from INFO; wall_seconds around the call
%     successful, stop                the accepted steps (INFO.accepted after
%                                     the start) and INFO.stop_reason, its
%                                     spaces as underscores
%     linearize_seconds ... update_seconds   INFO.phase_seconds
%     eliminated                      INFO.eliminate
%     read_seconds, read_rss_kb       reading the file, and the peak resident
%                                     size of the process until then
%     peak_rss_kb                     the peak resident size during the solve
%                                     (the kernel's high-water mark is reset
%                                     after the read when it allows it:
%                                     rss_reset=1)
%     camera_params, lens, lens_coefficients, groups   the model
%     group1_intrinsics               camera 1's final focal length (d = 7)
%                                     and coefficients (INFO.distortion),
%                                     comma-separated
%   A field that INFO lacks prints as NaN. On an error it prints one line
%   "solve_bench error=ID message=TEXT" and exits with status 1. Run by
%   bench/compare/run-solve-bench, one Octave process per solve.
%
%   See also: BUNDLE_ADJUST, READ_BAL.

try
  [model, options] = model_options(varargin);
  tic_read = tic;
  % Only a lens asks read_bal for the file's k1, k2.
  k = [];
  if strcmp(model.lens, 'bal')
    [calib, cameras, points, obs, cam, pt, k] = read_bal(problem, model.d, 'list');
  else
    [calib, cameras, points, obs, cam, pt] = read_bal(problem, model.d, 'list');
  end
  read_seconds = toc(tic_read);
  ncams = size(cameras, 2);
  file_groups = [];
  if ~any(strcmp(model.lens, {'none', 'bal'}))
    [k, file_groups] = read_lens(model.lens, ncams);
  end
  switch model.groups
    case 'one'
      options = [options, {'IntrinsicsGroups', ones(1, ncams)}];
    case 'file'
      options = [options, {'IntrinsicsGroups', file_groups}];
  end
  if ~isempty(k)
    options = [options, {'Distortion', k}];
  end
  read_rss = vm_hwm_kb();
  rss_reset = reset_hwm();

  tic_solve = tic;
  [cameras, points, info] = bundle_adjust(calib, cameras, points, obs, cam, pt, options{:});
  wall = toc(tic_solve);
  peak_rss = vm_hwm_kb();
catch err
  id = err.identifier;
  if isempty(id)
    id = 'none';
  end
  printf('solve_bench error=%s message=%s\n', id, strrep(err.message, sprintf('\n'), ' '));
  exit(1);
end

phase = struct();
if isfield(info, 'phase_seconds')
  phase = info.phase_seconds;
end
eliminated = 'unknown';
if isfield(info, 'eliminate')
  eliminated = info.eliminate;
end
% Camera 1's final intrinsics: its focal length, then its coefficients.
group1 = [];
if model.d == 7
  group1 = cameras(7, 1);
end
if isfield(info, 'distortion') && ~isempty(info.distortion)
  group1 = [group1; info.distortion(:, 1)];
end
successful = NaN;
if isfield(info, 'accepted')
  successful = sum(info.accepted(2:end));
end
stop = 'unknown';
if isfield(info, 'stop_reason')
  stop = strrep(info.stop_reason, ' ', '_');
end
group1 = strjoin(arrayfun(@(x) sprintf('%.17g', x), group1(:)', 'UniformOutput', false), ',');
if isempty(group1)
  group1 = 'none';
end
printf(['solve_bench problem=%s cameras=%d points=%d observations=%d eliminated=%s ' ...
        'initial_cost=%.17g final_cost=%.17g iterations=%d successful=%d stop=%s ' ...
        'seconds=%.6f wall_seconds=%.6f ' ...
        'linearize_seconds=%.6f reduce_seconds=%.6f solve_seconds=%.6f update_seconds=%.6f ' ...
        'read_seconds=%.6f read_rss_kb=%d peak_rss_kb=%d rss_reset=%d ' ...
        'camera_params=%d lens=%s lens_coefficients=%d groups=%s group1_intrinsics=%s\n'], ...
       problem, size(cameras, 2), size(points, 2), size(obs, 2), eliminated, ...
       field(info, 'initial_cost'), field(info, 'final_cost'), field(info, 'iterations'), ...
       successful, stop, field(info, 'seconds'), wall, field(phase, 'linearize'), field(phase, 'reduce'), ...
       field(phase, 'solve'), field(phase, 'update'), read_seconds, read_rss, peak_rss, rss_reset, ...
       model.d, model.lens, size(k, 1), model.groups, group1);
end

% The model options (CameraParams, Lens, Groups) taken out of ARGS; the rest
% is bundle_adjust's.
function [model, rest] = model_options(args)
model = struct('d', 7, 'lens', 'none', 'groups', 'each');
rest = {};
for a = 1:2:numel(args)
  name = args{a};
  if a == numel(args)
    rest = [rest, args(a)];  % bundle_adjust names what is left without a value
    break;
  end
  value = args{a + 1};
  switch name
    case 'CameraParams'
      if ~(isequal(value, 6) || isequal(value, 7))
        error('solve_bench:badOption', 'solve_bench: CameraParams must be 6 or 7');
      end
      model.d = value;
    case 'Lens'
      if ~ischar(value) || isempty(value)
        error('solve_bench:badOption', 'solve_bench: Lens must be ''none'', ''bal'' or a file name');
      end
      model.lens = value;
    case 'Groups'
      if ~any(strcmp(value, {'each', 'one', 'file'}))
        error('solve_bench:badOption', 'solve_bench: Groups must be ''each'', ''one'' or ''file''');
      end
      model.groups = value;
    otherwise
      rest = [rest, {name, value}];
  end
end
if strcmp(model.groups, 'file') && any(strcmp(model.lens, {'none', 'bal'}))
  error('solve_bench:badOption', 'solve_bench: Groups ''file'' needs a side file as Lens');
end
end

% The side file of a lens: '#' comments, the camera count and m, then per
% camera its group and m coefficients. K is m x NCAMS, GROUPS 1 x NCAMS.
function [k, groups] = read_lens(file, ncams)
text = regexprep(fileread(file), '#[^\n]*', '');
[x, count, msg] = sscanf(text, '%f');
if ~isempty(msg) || count < 2 || x(1) ~= ncams || ~any(x(2) == [1 2 4 5]) || ...
   count ~= 2 + ncams * (x(2) + 1)
  error('solve_bench:badLens', 'solve_bench: %s is not a lens side file of %d cameras', file, ncams);
end
table = reshape(x(3:end), x(2) + 1, ncams);
groups = table(1, :);
k = table(2:end, :);
end

function x = field(s, name)
x = NaN;
if isstruct(s) && isfield(s, name) && isnumeric(s.(name)) && ~isempty(s.(name))
  x = double(s.(name)(end));
end
end

% The kernel's high-water mark of this process's resident size, in kB.
function kb = vm_hwm_kb()
kb = NaN;
text = fileread('/proc/self/status');
tok = regexp(text, 'VmHWM:\s*(\d+)', 'tokens', 'once');
if ~isempty(tok)
  kb = str2double(tok{1});
end
end

% Resets the high-water mark to the present resident size (Linux 4.0 on).
function ok = reset_hwm()
ok = false;
fid = fopen('/proc/self/clear_refs', 'w');
if fid >= 0
  ok = fprintf(fid, '5') == 1;
  ok = fclose(fid) == 0 && ok;
end
end
