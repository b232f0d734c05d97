%LM_REDUCE  One bundle adjustment step's reduced system, straight from the model.
%   [S, G, VINV, OK, COST, PLAIN, DU, DV, EA, EB, WORKERS] =
%       LM_REDUCE(CALIB, CAMERAS, POINTS, OBS, CAM, PT, LAMBDA)
%   [...] = LM_REDUCE(..., LAMBDA, 'points')
%   [S, G, UINV, OK, ...] = LM_REDUCE(..., LAMBDA, 'cameras')
%   [...] = LM_REDUCE(..., OPTIONS)            (after the side, if any)
%
%   In one call: linearises the observation list at CAMERAS, POINTS (as
%   LM_LINEARIZE_OBS), weights every observation by the robust loss at its
%   residual, takes the held unknowns out, damps the blocks by LAMBDA and
%   eliminates the points ('points', the default) or the cameras
%   ('cameras') as LM_SCHUR does. It takes every option the three list
%   plug-ins take: through a lens with estimated coefficients each camera
%   block has P = D + (the estimated coefficients) rows, and with
%   intrinsics shared by groups S has LM_SCHUR's grouped layout (the 6 pose
%   rows of every camera and one block of P - 6 rows per group) on either
%   side. Nothing it returns grows with the observations: the
%   per-observation blocks stay inside the call. S, G and the inverses are,
%   to the last bit, LM_SCHUR's (with the same options) on the blocks of
%   LM_LINEARIZE_OBS treated as follows (BUNDLE_ADJUST's arithmetic):
%
%     weights   s_k = e_k(1)*e_k(1) + e_k(2)*e_k(2) (the host's r .^ 2 of
%               an array), a2 = a^2 (the power operator on a scalar, the
%               library's pow); the observation weights are
%               huber: 1 for s_k <= a2, else a / sqrt(s_k); cauchy:
%               1 ./ (1 + s_k / a2); soft_l1: 1 ./ sqrt(1 + s_k / a2);
%               times OPTIONS.weights when given
%     holds     a held row of a camera block: its row and column of the
%               camera's U zero but a unit pivot, its row of EA and of the
%               W of the camera's observations zero. Held rows: 7..P of
%               every camera with fixed_intrinsics (the intrinsic rows and
%               the estimated coefficients: a held lens); every row of a
%               held camera, but with shared groups a held camera whose
%               group has a camera that moves holds its pose rows 1..6
%               alone (the group's rows move with the others; a group all
%               of whose cameras are held is held whole). A held point:
%               V = eye(3), EB = 0, the W of its observations zero
%     damping   DU = min(max(diag(U), 1e-6), 1e32) per camera (a NaN
%               diagonal gives 1e-6), diag(U) += LAMBDA * DU; DV and V alike
%
%   Arguments (real double arrays): CALIB, CAMERAS, POINTS, OBS, CAM, PT as
%   for LM_LINEARIZE_OBS (D = rows of CAMERAS, 6 to 10), and
%     LAMBDA   scalar >= 0, finite: the damping
%     OPTIONS  struct, each field optional: the list plug-ins' threads,
%              derivatives ('forward', the default, or 'exact'), weights,
%              distortion, estimate_distortion and groups (the lens and the
%              intrinsics groups, as LM_LINEARIZE_OBS and LM_SCHUR take
%              them), and
%                loss              'none' (default), 'huber', 'cauchy',
%                                  'soft_l1': minimise 1/2 sum rho(s_k)
%                loss_scale        a in pixels, 1e-150 to 1e150 (default 1)
%                fixed_cameras     indices or a logical mask of NCAMS
%                fixed_points      indices or a logical mask of NPTS
%                fixed_intrinsics  true: rows 7..P of every camera held
%
%   Results:
%     S, G, VINV (or UINV), OK   as LM_SCHUR returns them (OK false, S 0 x 0,
%              when a damped block is not positive definite)
%     COST     the robust cost at CAMERAS, POINTS: 1/2 sum of w_k rho(s_k)
%              (w_k = OPTIONS.weights, or 1), in list order; Inf when some
%              s_k / a2 overflows. Without a loss and weights, COST = PLAIN
%     PLAIN    1/2 sum of the squared errors: the 2*NOBS squares summed in
%              list order without a loss or weights, else sum(s_k) / 2
%     DU, DV   P x NCAMS, 3 x NPTS: the damping's diagonal terms, for the
%              predicted decrease
%              (da(:)'*EA(:) + db(:)'*EB(:) + LAMBDA*(sum(DU(:).*da(:).^2) +
%              sum(DV(:).*db(:).^2))) / 2, da every camera's P increments
%              (with groups its pose's and its group's)
%     EA, EB   P x NCAMS, 3 x NPTS: the right-hand sides, weighted and held
%     WORKERS  the most threads any pass of the call ran: a pass runs one
%              per two blocks of its work, at most OPTIONS.threads
%   Fewer results may be requested: they are the leading ones, the same bits.
%   Every result is the same, to the last bit, for any thread count.
%
%   A malformed call raises an error with the identifier lm_reduce:<what>:
%   nrhs (not 7 to 9 arguments), nlhs (more than 11 results),
%   notRealDouble, badRows, tooFewColumns, lengthMismatch, badIndex (as
%   LM_LINEARIZE_OBS), badDamping (LAMBDA not a finite scalar >= 0),
%   badSide, badOptions, unknownOption, badOption (also a held index out of
%   range or a mask of the wrong length), sizeOverflow, outOfMemory,
%   internal.
%
%   Example: one step from the reduced system, finished by LM_STEP.
%     calib = repmat([500; 500; 320; 240], 1, 2);
%     cameras = [0.1 -0.1; 0.2 0; 0 0.1; 0 0.5; 0 0; 5 5];
%     points = [0 0.5 -0.5 0; 0 0 0.5 -0.5; 0 0.5 0.5 1];
%     cam = [1 1 1 1 2 2 2 2]; pt = [1 2 3 4 1 2 3 4];
%     obs = [320 372 275 318 330 380 290 325; 240 248 292 190 235 245 290 188];
%     opts = struct('derivatives', 'exact', 'fixed_cameras', 1, 'loss', 'huber');
%     [S, g, Vinv, ok, cost, plain, dU, dV, eA, eB] = ...
%         lm_reduce(calib, cameras, points, obs, cam, pt, 1e-3, opts);
%     da = reshape(S \ g, 6, 2);          % camera 1 held: da(:, 1) == 0
%     [db, cameras2, points2, cost2] = lm_step(calib, cameras, points, obs, cam, pt, ...
%                                              da, eB, Vinv, opts);
%
%   See also: LM_STEP, LM_LINEARIZE_OBS, LM_SCHUR, BUNDLE_ADJUST.
