function sys = ba_linearize(problem, cameras, points, s)
%BA_LINEARIZE  The normal equations' blocks at the present estimate (U, V,
%   W, eA, eB of LM_LINEARIZE_OBS), reweighted by the loss at the present
%   squared errors S, with the held unknowns taken out.
lopts = problem.popts;
if ~strcmp(problem.loss, 'none')
  % Iteratively reweighted: at the present errors, the gradient of the
  % robust cost is the weighted one and the weighted Gauss-Newton blocks
  % its model's curvature.
  lopts.weights = ba_weights(s, problem.loss, problem.loss_scale);
end
[~, U, V, W, eA, eB] = lm_linearize_obs(problem.calib, cameras, points, problem.obs, ...
                                        problem.cam, problem.pt, lopts);
joint = strcmp(problem.mode, 'joint');
if ~joint
  W = [];
end
% The held unknowns leave the system exactly: their rows and columns are
% zero but for a unit pivot, their right-hand sides zero, so their
% increments are exactly 0 and the free unknowns solve the system without
% them. W is changed in place here, where it was made, so that it is never
% copied.
held = problem.held;
d = problem.d;
if any(held.rows)
  U(held.rows, :, :) = 0;
  U(:, held.rows, :) = 0;
  U = reshape(U, d * d, problem.ncams);
  diagonal = 1:(d + 1):(d * d);
  U(diagonal(held.rows), :) = 1;
  U = reshape(U, d, d, problem.ncams);
  eA(held.rows, :) = 0;
  if joint
    W(held.rows, :, :) = 0;
  end
end
if any(held.cameras)
  U(:, :, held.cameras) = repmat(eye(d), [1 1 nnz(held.cameras)]);
  eA(:, held.cameras) = 0;
end
if any(held.points)
  V(:, :, held.points) = repmat(eye(3), [1 1 nnz(held.points)]);
  eB(:, held.points) = 0;
end
if ~isempty(problem.held_obs)
  W(:, :, problem.held_obs) = 0;
end
sys = struct('U', U, 'V', V, 'W', W, 'eA', eA, 'eB', eB);
end
