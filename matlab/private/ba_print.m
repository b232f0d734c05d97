function ba_print(problem, history, run)
%BA_PRINT  The progress line of the newest entry of the HISTORY (the header
%   before the start's): besides the cost, RMS error, damping and verdict,
%   the relative decrease of the last step taken and, with a loss, the
%   percentage of the observations in its tail (beyond its scale), which
%   together tell a slow tail from a stall.
h = history(end);
robust = ~strcmp(problem.loss, 'none');
if h.iteration == 0
  fprintf('%5s %15s %12s %10s %9s %9s %9s', 'iter', 'cost', 'rms (px)', 'damping', 'step', ...
          'decrease', 'time (s)');
  if robust
    fprintf(' %8s', 'tail (%)');
  end
  fprintf('\n%5d %15.6e %12.6f %10s %9s %9s %9.2f', h.iteration, h.cost, h.rms, '', '', '', ...
          h.seconds);
else
  verdict = 'rejected';
  if h.accepted
    verdict = 'accepted';
  end
  taken = run.decrease(run.decrease > 0);
  last = '';
  if ~isempty(taken)
    last = sprintf('%9.2e', taken(end));
  end
  fprintf('%5d %15.6e %12.6f %10.2e %9s %9s %9.2f', h.iteration, h.cost, h.rms, h.damping, ...
          verdict, last, h.seconds);
end
if robust
  fprintf(' %8.3f', 100 * run.tail(end));
end
fprintf('\n');
% Octave buffers its output when it goes to a pipe; show progress as it comes.
if exist('OCTAVE_VERSION', 'builtin')
  fflush(stdout);
end
end
