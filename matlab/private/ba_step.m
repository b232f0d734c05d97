function [trial, phase] = ba_step(problem, sys, lambda, cameras, points, phase)
%BA_STEP  One trial step at damping LAMBDA: the joint adjustment by the
%   fused calls from CAMERAS, POINTS themselves (BA_STEP_FUSED), motion or
%   structure only from the linearisation SYS, each camera's or point's
%   system alone (BA_STEP_BLOCKS); the trial estimate and its costs, the
%   decrease the damped model predicts and the step's length. TRIAL.ok is
%   false when a block or the system was not positive definite. PHASE
%   gathers the seconds of each phase.
if strcmp(problem.mode, 'joint')
  [trial, phase] = ba_step_fused(problem, lambda, cameras, points, phase);
else
  clock = tic;
  [Ustar, Vstar, dU, dV] = ba_damp(sys, lambda);
  phase.reduce = phase.reduce + toc(clock);
  [trial, phase] = ba_step_blocks(problem, sys, Ustar, Vstar, cameras, points, phase);
  clear Ustar Vstar;
  if trial.ok
    clock = tic;
    [trial.cost, trial.plain, trial.s] = ba_cost(trial.r, problem.loss, problem.loss_scale);
    trial.r = [];
    phase.update = phase.update + toc(clock);
  end
  [trial.dU, trial.dV, trial.eA, trial.eB] = deal(dU, dV, sys.eA, sys.eB);
end
trial.step = Inf;
if ~trial.ok
  return;
end
clock = tic;
da = trial.da;
db = trial.db;
% Decrease the damped linear model predicts: (delta'*g + lambda*delta'*D*delta) / 2.
trial.predicted = (da(:)' * trial.eA(:) + db(:)' * trial.eB(:) + ...
                   lambda * (sum(trial.dU(:) .* da(:) .^ 2) + sum(trial.dV(:) .* db(:) .^ 2))) / 2;
trial.step = ba_norm(da, db);
phase.update = phase.update + toc(clock);
end
