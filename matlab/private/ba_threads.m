function n = ba_threads(asked)
%BA_THREADS  The worker threads the list plug-ins may run: the count asked
%   for, or, by default, what they take themselves: the processors this
%   process may run on (its affinity mask), bounded by a processor quota of
%   its control group, at most 256. A pass with fewer blocks of work than
%   that starts fewer (LM_REDUCE reports how many); INFO.threads is this
%   bound only where no LM_REDUCE ran.
if ~isempty(asked)
  n = asked;
  return;
end
n = processors();
quota = cgroup_quota();
if quota > 0 && quota < n
  n = quota;
end
n = min(n, 256);
end

function n = processors()
% Octave's nproc counts the affinity mask; MATLAB has no nproc, and Java's
% count follows the affinity mask there.
n = 0;
if exist('nproc', 'builtin') || exist('nproc', 'file')
  n = nproc();
else
  try
    n = double(java.lang.Runtime.getRuntime().availableProcessors());
  catch
    n = feature('numcores');
  end
end
n = max(1, n);
end

function q = cgroup_quota()
% "max 100000" (no quota) or "200000 100000" (two processors) in version 2
% of the control groups, rounded up to whole processors; 0 when there is
% none or it cannot be read.
q = 0;
f = fopen('/sys/fs/cgroup/cpu.max', 'r');
if f < 0
  return;
end
text = fgetl(f);
fclose(f);
if ~ischar(text)
  return;
end
v = sscanf(text, '%f %f');
if numel(v) == 2 && v(1) > 0 && v(2) > 0
  q = ceil(v(1) / v(2));
end
end
