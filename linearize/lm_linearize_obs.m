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
%       distortion   the lens: M x NCAMS coefficients, or M x 1 for every
%                    camera, M = 1, 2, 4 or 5, in the order k1, k2, p1, p2,
%                    k3 (the missing ones 0: M = 2 is the BAL and Bundler
%                    model, 1 COLMAP's SIMPLE_RADIAL, 4 its OPENCV). Needs
%                    derivatives 'exact'. Absent or empty: the pinhole below,
%                    every bit as without.
%       estimate_distortion  which coefficients get columns in A: a logical
%                    or 0/1 vector of M elements, or one scalar for all;
%                    default false. ME = the number estimated; the camera
%                    blocks then have P = D + ME rows (below).
%       groups       NCAMS whole numbers 1 .. G, every one used: the
%                    intrinsics group of each camera (LM_SCHUR and
%                    LM_UPDATE_OBS share the intrinsic rows and estimated
%                    coefficients within a group). Checked here; the
%                    linearisation is per camera and does not change.
%
%   The camera maps a point to Xc = R*X + t and to the image point
%   u = (fx*Xc(1) + cx*Xc(3))/Xc(3), v = (fy*Xc(2) + cy*Xc(3))/Xc(3).
%   Through a lens: x = Xc(1)/Xc(3), y = Xc(2)/Xc(3), r2 = x^2 + y^2,
%   rho = 1 + k1 r2 + k2 r2^2 + k3 r2^3,
%   xd = x rho + 2 p1 x y + p2 (r2 + 2 x^2), yd = y rho + p1 (r2 + 2 y^2) + 2 p2 x y,
%   u = fx xd + cx, v = fy yd + cy (geometry/lens.h has every sum's order). Below a
%   rotation angle of 1e-6 R is exactly the identity. There the forward
%   differences (whose step stays below that angle) give exactly zero
%   rotation columns in A, as LM_LINEARIZE does; the exact derivatives are
%   those of the smooth rotation at the identity, so a camera at or near the
%   identity can still turn.
%
%   Results, for observation K = (point j, camera i), w_K its weight (1
%   without weights), P = D (with a lens, D + ME):
%     E    2 x NOBS         residuals OBS(:,K) - X(:,K)
%     U    P x P x NCAMS    U(:,:,i) = sum over camera i's observations of
%                           w_K * A(:,:,K)' * A(:,:,K)
%     V    3 x 3 x NPTS     V(:,:,j) = sum over point j's observations of
%                           w_K * B(:,:,K)' * B(:,:,K)
%     W    P x 3 x NOBS     w_K * A(:,:,K)' * B(:,:,K) (P x 3, not its transpose)
%     EA   P x NCAMS        sum over camera i's observations of w_K * A(:,:,K)' * E(:,K)
%     EB   3 x NPTS         sum over point j's observations of w_K * B(:,:,K)' * E(:,K)
%     X    2 x NOBS         projections
%     A    2 x P x NOBS     dX/d(camera parameters): the D rows of CAMERAS,
%                           then the estimated coefficients in the order
%                           k1, k2, p1, p2, k3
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
%   field with a bad value: among others a distortion of 3 rows, of other
%   than 1 or NCAMS columns or not finite, an estimate_distortion of other
%   than 1 or M elements or not 0/1, groups not NCAMS whole numbers from 1
%   with every group used, a distortion with 'forward' derivatives),
%   sizeOverflow, outOfMemory.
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
%     % Through a lens with k1 = -0.1 and k2 = 0 estimated: A is 2 x 8 x 2.
%     lens = struct('derivatives', 'exact', 'distortion', [-0.1; 0], 'estimate_distortion', true);
%     [e, U, V, W, eA, eB, X, A] = lm_linearize_obs(calib, camera, points, obs, [1 1], [2 1], lens);
%     %  X(:,2) = [369.9375; 215.03125]   (r2 = 0.0125, rho = 0.99875)
%     %  A(:,7:8,2) = [0.625 0.0078125; -0.3125 -0.00390625]   (d/dk1, d/dk2)
%
%   See also: LM_LINEARIZE, LM_SCHUR, LM_UPDATE_OBS, BUNDLE_ADJUST.
