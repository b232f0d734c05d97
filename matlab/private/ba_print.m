function ba_print(h)
%BA_PRINT  The progress line of one entry H of the history; the header
%   before the start's.
if h.iteration == 0
  fprintf('%5s %15s %12s %10s %9s %9s\n', 'iter', 'cost', 'rms (px)', 'damping', 'step', 'time (s)');
  fprintf('%5d %15.6e %12.6f %10s %9s %9.2f\n', h.iteration, h.cost, h.rms, '', '', h.seconds);
else
  verdict = 'rejected';
  if h.accepted
    verdict = 'accepted';
  end
  fprintf('%5d %15.6e %12.6f %10.2e %9s %9.2f\n', h.iteration, h.cost, h.rms, h.damping, verdict, ...
          h.seconds);
end
% Octave buffers its output when it goes to a pipe; show progress as it comes.
if exist('OCTAVE_VERSION', 'builtin')
  fflush(stdout);
end
end
