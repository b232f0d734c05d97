%LM_LINEARIZE_OBS  Linearise a bundle adjustment given as an observation list.
%   [E, U, V, W, EA, EB, X, A, B] = LM_LINEARIZE_OBS(CALIB, CAMERAS, POINTS, OBS, CAM, PT)
%   [...] = LM_LINEARIZE_OBS(CALIB, CAMERAS, POINTS, OBS, CAM, PT, OPTIONS)
%
%   Observation K is point PT(K) seen by camera CAM(K), measured at OBS(:,K).
%   For every observation the plug-in projects the point, takes the
%   Jacobians of the projection with respect to the camera's parameters and
%   to the point, forms the residual and the block W; for every camera and
%   every point it sums the blocks of the Gauss-Newton normal equations (no
%   damping). Time and memory grow with the number of observations, not
%   with NCAMS x NPTS.
%
%   Only the requested results are created, and nothing is computed that no
%   requested result needs (E alone: projections only, no derivatives), which
%   is why X, A and B come last.
%
%   Arguments (real double arrays; NCAMS = columns of CAMERAS, NPTS = columns
%   of POINTS, D = rows of CAMERAS, NOBS = columns of OBS):
%     CALIB     4 x NCAMS   fx, fy, cx, cy of each camera
%     CAMERAS   D x NCAMS   rotation vector (3, world to camera), translation
%                           (3), then D - 6 intrinsics, 6 <= D <= 10:
%                           D = 6  all intrinsics from CALIB
%                           D = 7  row 7 is fx = fy; cx, cy from CALIB
%                           D = 10 rows 7..10 are fx, fy, cx, cy
%                           D = 8, 9  rows 7..D are not used (zero Jacobian)
%     POINTS    3 x NPTS    world points
%     OBS       2 x NOBS    measured image points, in any order
%     CAM, PT   NOBS-element vectors (row or column) of whole numbers, the
%                           1-based camera and point of each observation. A
%                           pair listed twice is two observations. NOBS = 0
%                           is a valid call.
%     OPTIONS   (optional) a struct; every field may be left out:
%       threads      whole number 1 .. 256; default: every processor this
%                    process may run on. The results are the same, to the
%                    last bit, for any number of threads.
%       derivatives  'forward' (default) or 'exact':
%                    'forward'  forward differences with the absolute step
%                               1e-10, bit for bit LM_LINEARIZE's;
%                    'exact'    the analytic derivatives of the same
%                               projection, from one projection per
%                               observation (X and E are the same bits in
%                               both modes).
%       weights      NOBS finite weights >= 0, one per observation (a
%                    robust loss's weights, for example). Every contribution
%                    of observation K to U, V, W, EA and EB is multiplied by
%                    WEIGHTS(K); X, A, B and E are not weighted. Absent, or
%                    all exactly 1: no weighting, every bit as without.
%
%   The camera maps a point to Xc = R*X + t and to the image point
%   u = (fx*Xc(1) + cx*Xc(3))/Xc(3), v = (fy*Xc(2) + cy*Xc(3))/Xc(3). Below a
%   rotation angle of 1e-6 R is exactly the identity. There the forward
%   differences (whose step stays below that angle) give exactly zero
%   rotation columns in A, as LM_LINEARIZE does; the exact derivatives are
%   those of the smooth rotation at the identity, so a camera at or near the
%   identity can still turn.
%
%   Results, for observation K = (point j, camera i), w_K its weight (1
%   without weights):
%     E    2 x NOBS         residuals OBS(:,K) - X(:,K)
%     U    D x D x NCAMS    U(:,:,i) = sum over camera i's observations of
%                           w_K * A(:,:,K)' * A(:,:,K)
%     V    3 x 3 x NPTS     V(:,:,j) = sum over point j's observations of
%                           w_K * B(:,:,K)' * B(:,:,K)
%     W    D x 3 x NOBS     w_K * A(:,:,K)' * B(:,:,K) (D x 3, not its transpose)
%     EA   D x NCAMS        sum over camera i's observations of w_K * A(:,:,K)' * E(:,K)
%     EB   3 x NPTS         sum over point j's observations of w_K * B(:,:,K)' * E(:,K)
%     X    2 x NOBS         projections
%     A    2 x D x NOBS     dX/d(camera parameters)
%     B    2 x 3 x NOBS     dX/d(point)
%   A camera or point that no observation names gets zero blocks. Trailing
%   singleton dimensions are dropped, as for any array (one observation: W
%   is D x 3).
%
%   Orders of the sums, fixed so that the bits are too: every entry of a
%   block adds, to a running value that starts at 0, one term per
%   observation, w_K * (row 1 product + row 2 product) (the two products
%   summed first; W is 0 + its one term). U and EA take a camera's
%   observations by increasing point index, V and EB a point's by
%   increasing camera index, a repeated pair's copies in list order. That
%   is the order of LM_LINEARIZE's visit of its grid: with 'forward'
%   derivatives and each pair listed once, in any order, every result is
%   bit for bit what LM_LINEARIZE returns for the pair (X, A, B, E, W) or in
%   total (U, V, EA, EB) when VISIBLE marks exactly the listed pairs.
%
%   A malformed call raises an error with the identifier lm_linearize_obs:<what>:
%   nrhs (not 6 or 7 arguments), nlhs (more than 9 results), notRealDouble
%   (an argument that is not a real full double array), badRows (CALIB not
%   4, CAMERAS not 6 to 10, POINTS not 3, OBS not 2 rows, or OBS not a
%   matrix), tooFewColumns (CALIB with fewer columns than CAMERAS),
%   lengthMismatch (CAM or PT not NOBS elements, or not a vector), badIndex
%   (an index that is not a whole number from 1 to NCAMS or NPTS),
%   badOptions (OPTIONS not a 1 x 1 struct), unknownOption, badOption (a
%   field with a bad value), sizeOverflow, outOfMemory.
%
%   Example: one camera 4 units in front of two points, the second point
%   listed first.
%     calib = [500; 500; 320; 240];
%     camera = [0; 0; 0; 0; 0; 4];
%     points = [0.4 0; -0.2 0.8; 0 4];
%     obs = [330 372; 300 214];
%     [e, U, V, W, eA, eB] = lm_linearize_obs(calib, camera, points, obs, [1 1], [2 1]);
%     %  e = [10 2; 10 -1]
%     % Forward differences: the rotation columns are exactly zero here
%     % (the camera's rotation is below the identity threshold).
%     opts = struct('derivatives', 'exact', 'weights', [1 0.5]);
%     [e, U, V, W, eA, eB, X, A, B] = lm_linearize_obs(calib, camera, points, obs, [1 1], [2 1], opts);
%     %  A(:,:,2) = [ 2.5   5   25  125    0  -12.5
%     %              -1.25 -2.5 50    0  125    6.25]   (to rounding)
%     %  B(:,:,2) = [125 0 -12.5; 0 125 6.25]
%     %  V(:,:,1) = 0.5 * B(:,:,2)' * B(:,:,2)
%
%   See also: LM_LINEARIZE, LM_SCHUR, LM_UPDATE_OBS, BUNDLE_ADJUST.
