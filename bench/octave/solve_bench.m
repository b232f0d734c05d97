function solve_bench(problem, varargin)
%SOLVE_BENCH  One whole solve of a BAL problem by bundle_adjust on its observation list.
%   SOLVE_BENCH(PROBLEM, NAME, VALUE, ...) reads the BAL file PROBLEM with
%   READ_BAL(PROBLEM, 7, 'list'), solves it with the observation-list form
%   of BUNDLE_ADJUST, passing NAME, VALUE, ... on as its options, and prints
%   one line of key=value pairs:
%     cameras, points, observations   the problem's sizes
%     initial_cost, final_cost        1/2 sum of the (loss of the) squared errors
%     iterations, seconds             from INFO; wall_seconds around the call
%     linearize_seconds ... update_seconds   INFO.phase_seconds
%     eliminated                      INFO.eliminate
%     read_seconds, read_rss_kb       reading the file, and the peak resident
%                                     size of the process until then
%     peak_rss_kb                     the peak resident size during the solve
%                                     (the kernel's high-water mark is reset
%                                     after the read when it allows it:
%                                     rss_reset=1)
%   A field that INFO lacks prints as NaN. On an error it prints one line
%   "solve_bench error=ID message=TEXT" and exits with status 1. Run by
%   bench/compare/run-solve-bench, one Octave process per solve.
%
%   See also: BUNDLE_ADJUST, READ_BAL.

try
  tic_read = tic;
  [calib, cameras, points, obs, cam, pt] = read_bal(problem, 7, 'list');
  read_seconds = toc(tic_read);
  read_rss = vm_hwm_kb();
  rss_reset = reset_hwm();

  tic_solve = tic;
  [cameras, points, info] = bundle_adjust(calib, cameras, points, obs, cam, pt, varargin{:});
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
printf(['solve_bench problem=%s cameras=%d points=%d observations=%d eliminated=%s ' ...
        'initial_cost=%.17g final_cost=%.17g iterations=%d seconds=%.6f wall_seconds=%.6f ' ...
        'linearize_seconds=%.6f reduce_seconds=%.6f solve_seconds=%.6f update_seconds=%.6f ' ...
        'read_seconds=%.6f read_rss_kb=%d peak_rss_kb=%d rss_reset=%d\n'], ...
       problem, size(cameras, 2), size(points, 2), size(obs, 2), eliminated, ...
       field(info, 'initial_cost'), field(info, 'final_cost'), field(info, 'iterations'), ...
       field(info, 'seconds'), wall, field(phase, 'linearize'), field(phase, 'reduce'), ...
       field(phase, 'solve'), field(phase, 'update'), read_seconds, read_rss, peak_rss, rss_reset);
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
