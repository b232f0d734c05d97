%LM_STEP  Finishes a bundle adjustment step from the estimate it was linearised at.
%   [DB, CAMERAS_NEW, POINTS_NEW, COST, PLAIN, E_NEW, LENS_NEW] =
%       LM_STEP(CALIB, CAMERAS, POINTS, OBS, CAM, PT, DA, EB, VINV)
%   [...] = LM_STEP(..., VINV, 'points')
%   [DA, CAMERAS_NEW, POINTS_NEW, COST, PLAIN, E_NEW, LENS_NEW] =
%       LM_STEP(CALIB, CAMERAS, POINTS, OBS, CAM, PT, DB, EA, UINV, 'cameras')
%   [...] = LM_STEP(..., OPTIONS)            (after the side, if any)
%
%   The second half of the step LM_REDUCE began, with nothing per
%   observation from the host: from CAMERAS, POINTS (the estimate the step
%   was linearised at), the increments solved from LM_REDUCE's system (DA,
%   or DB with 'cameras') and its EB and VINV (EA and UINV), it recomputes
%   each observation's W block there, weighted and held as LM_REDUCE formed
%   it, back-substitutes the other side's increments, steps and re-projects.
%   DB (DA), CAMERAS_NEW, POINTS_NEW and LENS_NEW are LM_UPDATE_OBS's on
%   that W to the last bit, and E_NEW is OBS - X_NEW. It takes every
%   option LM_REDUCE takes, the lens and the intrinsics groups among them.
%
%   Arguments (real double arrays): CALIB, CAMERAS, POINTS, OBS, CAM, PT as
%   for LM_REDUCE; DA P*NCAMS elements (DB 3*NPTS), in any shape; EB 3 x NPTS
%   (EA P x NCAMS); VINV 3 x 3 x NPTS (UINV P x P x NCAMS); OPTIONS the same
%   struct LM_REDUCE took (its loss, holds, derivatives, weights, lens and
%   groups decide the W blocks and the costs). P = D + the estimated lens
%   coefficients. With intrinsics shared by groups (some group of two
%   cameras, P > 6) the step has LM_REDUCE's grouped layout: DA 6*NCAMS +
%   (P - 6)*NGROUPS elements (the poses' increments, then the groups'), or
%   DB 3*NPTS + (P - 6)*NGROUPS (the points', then the groups') with UINV
%   6 x P x NCAMS.
%
%   Results:
%     DB     3 x NPTS (DA P x NCAMS: each camera's pose and its group's
%            rows): the back-substituted increments
%     CAMERAS_NEW, POINTS_NEW   CAMERAS + DA (its first D rows), POINTS + DB;
%            with groups each camera's rows 7..D stepped from its own
%            values by its group's increment
%     COST, PLAIN   the costs at the new estimate, as LM_REDUCE forms them
%     E_NEW  2 x NOBS: the residuals there, created only when requested
%     LENS_NEW  M x NCAMS: the lens coefficients at the new estimate, the
%            estimated ones stepped (by their group's increments), the
%            others as given; only with OPTIONS.distortion (a seventh
%            result without it is an nlhs error)
%   Only what the requested results need is computed.
%
%   A malformed call raises an error with the identifier lm_step:<what>:
%   nrhs (not 9 to 11 arguments), nlhs (more than 7 results, or 7 without
%   a lens),
%   notRealDouble, badRows, badShape, tooFewColumns, tooFewElements,
%   lengthMismatch (DA or DB not their element count; CAM, PT), badIndex,
%   badSide, badOptions, unknownOption, badOption, sizeOverflow,
%   outOfMemory, internal.
%
%   Example: see LM_REDUCE.
%
%   See also: LM_REDUCE, LM_UPDATE_OBS, BUNDLE_ADJUST.
