%LM_STEP  Finishes a bundle adjustment step from the estimate it was linearised at.
%   [DB, CAMERAS_NEW, POINTS_NEW, COST, PLAIN, E_NEW] =
%       LM_STEP(CALIB, CAMERAS, POINTS, OBS, CAM, PT, DA, EB, VINV)
%   [...] = LM_STEP(..., VINV, 'points')
%   [DA, CAMERAS_NEW, POINTS_NEW, COST, PLAIN, E_NEW] =
%       LM_STEP(CALIB, CAMERAS, POINTS, OBS, CAM, PT, DB, EA, UINV, 'cameras')
%   [...] = LM_STEP(..., OPTIONS)            (after the side, if any)
%
%   The second half of the step LM_REDUCE began, with nothing per
%   observation from the host: from CAMERAS, POINTS (the estimate the step
%   was linearised at), the increments solved from LM_REDUCE's system (DA,
%   or DB with 'cameras') and its EB and VINV (EA and UINV), it recomputes
%   each observation's W block there, weighted and held as LM_REDUCE formed
%   it, back-substitutes the other side's increments, steps and re-projects.
%   DB (DA), CAMERAS_NEW and POINTS_NEW are LM_UPDATE_OBS's on that W to
%   the last bit, and E_NEW is OBS - X_NEW.
%
%   Arguments (real double arrays): CALIB, CAMERAS, POINTS, OBS, CAM, PT as
%   for LM_REDUCE; DA D*NCAMS elements (DB 3*NPTS), in any shape; EB 3 x NPTS
%   (EA D x NCAMS); VINV 3 x 3 x NPTS (UINV D x D x NCAMS); OPTIONS the same
%   struct LM_REDUCE took (its loss, holds, derivatives, weights and lens
%   decide the W blocks and the costs).
%
%   Results:
%     DB     3 x NPTS (DA D x NCAMS): the back-substituted increments
%     CAMERAS_NEW, POINTS_NEW   CAMERAS + DA, POINTS + DB
%     COST, PLAIN   the costs at the new estimate, as LM_REDUCE forms them
%     E_NEW  2 x NOBS: the residuals there, created only when requested
%   Only what the requested results need is computed.
%
%   A malformed call raises an error with the identifier lm_step:<what>:
%   nrhs (not 9 to 11 arguments), nlhs (more than 6 results),
%   notRealDouble, badRows, badShape, tooFewColumns, tooFewElements,
%   lengthMismatch (DA or DB not their element count; CAM, PT), badIndex,
%   badSide, badOptions, unknownOption, badOption, sizeOverflow,
%   outOfMemory, internal.
%
%   Example: see LM_REDUCE.
%
%   See also: LM_REDUCE, LM_UPDATE_OBS, BUNDLE_ADJUST.
