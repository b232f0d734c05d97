%LM_UPDATE_OBS  Finish a bundle adjustment step on an observation list.
%   [DB, CAMERAS_NEW, POINTS_NEW, X_NEW] = LM_UPDATE_OBS(W, DA, EB, VINV, CALIB, CAMERAS, POINTS, OBS, CAM, PT)
%   [DB, CAMERAS_NEW, POINTS_NEW, X_NEW] = LM_UPDATE_OBS(..., PT, 'points', OPTIONS)
%   [DA, CAMERAS_NEW, POINTS_NEW, X_NEW] = LM_UPDATE_OBS(W, DB, EA, UINV, CALIB, CAMERAS, POINTS, OBS, CAM, PT, 'cameras')
%   [DA, CAMERAS_NEW, POINTS_NEW, X_NEW] = LM_UPDATE_OBS(..., PT, 'cameras', OPTIONS)
%   [..., X_NEW, DISTORTION_NEW] = LM_UPDATE_OBS(..., OPTIONS)   (with a lens)
%
%   The last step of an iteration on the list of LM_LINEARIZE_OBS: from the
%   increments the caller solved from the reduced system of LM_SCHUR, it
%   back-substitutes the increments of the side that was eliminated, adds
%   both to the cameras and points, and re-projects every observation at the
%   new estimate.
%
%   Points eliminated ('points', the default): given the camera increments DA,
%     DB(:, j) = VINV(:, :, j) * (EB(:, j) - sum over observations k of point j of W(:, :, k)' * DA(:, CAM(k)))
%   Cameras eliminated ('cameras'): given the point increments DB,
%     DA(:, i) = UINV(:, :, i) * (EA(:, i) - sum over observations k of camera i of W(:, :, k) * DB(:, PT(k)))
%   A point (camera) without observations gets VINV * EB (UINV * EA).
%
%   With a lens (OPTIONS.distortion, ME of its coefficients estimated) the
%   camera blocks have P = D + ME rows, the D of CAMERAS and then the
%   estimated coefficients; everything above holds with P for D. With
%   cameras that share intrinsics (OPTIONS.groups, two cameras in one group,
%   P > 6) the increment and the inverses are in LM_SCHUR's grouped layout,
%   Q = P - 6 rows per group, G groups:
%     points side   DA has 6*NCAMS + Q*G elements: each camera's pose, then
%                   each group's rows; camera i's P increments are its pose
%                   and its group's rows, and DB is formed from those.
%     cameras side  DB has 3*NPTS + Q*G elements: the points, then the
%                   groups (what LM_SCHUR's grouped S solves for); UINV is
%                   6 x P x NCAMS, [inv(U_pp,i), M_i]; the pose increments are
%                   DA(1:6, i) = UINV_pp,i * r_i - M_i * dg, r_i the residual
%                   above on the pose rows, dg the group's increments, and
%                   DA(7:P, i) = dg.
%   Each camera's rows 7..D and estimated coefficients are stepped by its
%   group's increment (each from its own value: a host gives the cameras of
%   a group equal values, and they stay equal).
%
%   Observation k is the pair (point PT(k), camera CAM(k)) measured at
%   OBS(:, k). The list may come in any order; a pair listed twice is two
%   observations, each with its own term.
%
%   Arguments (real double arrays; NOBS = columns of OBS, NCAMS = columns of
%   CAMERAS, NPTS = columns of POINTS, D = rows of W, 6 <= D <= 10; with a
%   lens the rows of W are P and CAMERAS has D = P - ME):
%     W        D x 3 x NOBS     the W of LM_LINEARIZE_OBS: W(:, :, k) = A_k' * B_k
%                               (D x 3 when NOBS is 1)
%     DA       D*NCAMS elements camera increments (points side), any shape:
%                               the column a solver returns will do
%     DB       3*NPTS elements  point increments (cameras side), any shape
%     EB       3 x NPTS         the EB of LM_LINEARIZE_OBS (points side)
%     EA       D x NCAMS        the EA of LM_LINEARIZE_OBS (cameras side)
%     VINV     3 x 3 x NPTS     inverse of each damped point block (the third
%                               result of LM_SCHUR on the points side)
%     UINV     D x D x NCAMS    inverse of each damped camera block (the third
%                               result of LM_SCHUR on the cameras side)
%     CALIB    4 x NCAMS        [fx; fy; cx; cy] of each camera
%     CAMERAS  D x NCAMS        [rotation vector; translation; intrinsics]
%     POINTS   3 x NPTS         world points
%     OBS      2 x NOBS         measured image points (read for their count)
%     CAM, PT  NOBS elements    1-based camera and point index of each
%                               observation, row or column
%     OPTIONS  struct, optional, the options of the list plug-ins; here:
%                threads  number of worker threads, 1 to 256 (default: every
%                         processor this process may run on). Every result
%                         is the same, to the last bit, for any count.
%                distortion, estimate_distortion  the lens, as for
%                         LM_LINEARIZE_OBS: X_NEW is projected through it,
%                         with the new coefficients
%                groups   NCAMS whole numbers 1 .. G, every one used: the
%                         grouped layout above
%              The fields derivatives and weights are checked but change
%              nothing here: the blocks given are already weighted.
%   Of EB, EA, VINV, UINV and POINTS only the element counts matter.
%
%   Results (only those requested are created and computed):
%     DB or DA     3 x NPTS or D x NCAMS  the back-substituted increments
%     CAMERAS_NEW  D x NCAMS   CAMERAS + DA (every row, intrinsics too)
%     POINTS_NEW   3 x NPTS    POINTS + DB
%     X_NEW        2 x NOBS    the projection of each observation at the new
%                              estimate: the X that LM_LINEARIZE_OBS returns
%                              for CAMERAS_NEW and POINTS_NEW (and
%                              DISTORTION_NEW), to the last bit
%     DISTORTION_NEW  M x NCAMS  (with a lens only) the coefficients, the
%                              estimated ones plus their increments, the
%                              others as given (an M x 1 distortion is
%                              returned for every camera)
%
%   Order of the sums, fixed so that every run gives the same bits:
%     points side: point j's terms in increasing camera index (repeated
%       pairs in list order); each term W(:, :, k)' * DA(:, i) as LM_UPDATE
%       takes it, all D rows: the six pose rows
%       (((((W1 a1 + W2 a2) + W3 a3) + W4 a4) + W5 a5) + W6 a6), then the
%       intrinsic rows one at a time; then
%       DB(m, j) = (VINV(m,1,j) r1 + VINV(m,2,j) r2) + VINV(m,3,j) r3,
%       VINV applied as stored (row m gives DB(m, j)), not transposed.
%       On a list whose pairs are listed once this is LM_UPDATE's DB to the
%       last bit, with one difference: LM_UPDATE also adds the zero W blocks
%       of the cameras that do not observe a point, so there an infinite or
%       NaN increment of such a camera makes the point's DB NaN (0 * Inf),
%       and a zero block can turn a -0 into +0. Here those terms are absent:
%       a non-finite DA of camera i reaches only the points camera i observes.
%     cameras side: camera i's terms in increasing point index (repeated
%       pairs in list order); row a of each term is
%       (W(a,1,k) b1 + W(a,2,k) b2) + W(a,3,k) b3, taken from the residual on
%       its own; then DA(m, i) = ((UINV(m,1,i) r1 + UINV(m,2,i) r2) + ...) +
%       UINV(m,D,i) rD, UINV applied as stored.
%   The work is shared among the threads by whole points or cameras, in
%   blocks chosen from the list alone, so no sum depends on the thread count.
%
%   A malformed call raises an error with the identifier lm_update_obs:<what>:
%   nrhs (not 10 to 12 arguments), nlhs (more than 4 results, 5 with a
%   lens), badSide (the side not 'points' or 'cameras'), notRealDouble,
%   badRows (W not 6 to 10 rows, 6 + ME to 10 + ME with a lens; CAMERAS not
%   the rows of W less ME; CALIB not 4; OBS not 2), tooFewColumns
%   (CALIB with fewer columns than CAMERAS), badShape (W not D x 3 x NOBS),
%   lengthMismatch (W, CAM or PT not one per observation; CAM or PT not a
%   vector; the increment not D*NCAMS or 3*NPTS elements, or the grouped
%   counts), badIndex (an
%   index not a whole number from 1 to NCAMS or NPTS), tooFewElements (EB,
%   EA, VINV, UINV or POINTS shorter than the counts need), badRows or
%   badShape also for EB, EA, VINV, UINV or POINTS holding more elements
%   than their layout under other rows or blocks (a 4 x NPTS POINTS would be
%   read at stride 3; a reshape of the layout's own count, a longer vector,
%   or the layout with elements to spare in its last dimension is read by
%   element order), badOptions, unknownOption, badOption
%   (OPTIONS), sizeOverflow, outOfMemory.
%
%   Example: one camera at depth 4 moved back by 1, its point moved by the
%   reduced residual; both sides give the same step here.
%     calib = [500; 500; 320; 240];
%     camera = [0; 0; 0; 0; 0; 4];
%     point = [0.4; -0.2; 0];
%     [db, cameras_new, points_new, X_new] = lm_update_obs(zeros(6, 3), ...
%         [0; 0; 0; 0; 0; 1], [0.01; 0; 0], eye(3), calib, camera, point, ...
%         [0; 0], 1, 1)
%     %  db = [0.01; 0; 0]
%     %  cameras_new = [0; 0; 0; 0; 0; 5]
%     %  points_new = [0.41; -0.2; 0]
%     %  X_new = [361; 220]
%     [da, cameras_new] = lm_update_obs(zeros(6, 3), [0.01; 0; 0], ...
%         [0; 0; 0; 0; 0; 1], eye(6), calib, camera, point, [0; 0], 1, 1, ...
%         'cameras', struct ('threads', 1))
%     %  da = [0; 0; 0; 0; 0; 1]
%     %  cameras_new = [0; 0; 0; 0; 0; 5]
%     % Through a lens, k1 = -0.1 estimated: W has 7 rows, the step one more.
%     opts = struct('derivatives', 'exact', 'distortion', -0.1, 'estimate_distortion', true);
%     [db, cameras_new, points_new, X_new, k_new] = lm_update_obs(zeros(7, 3), ...
%         [0; 0; 0; 0; 0; 1; 0.01], [0.01; 0; 0], eye(3), calib, camera, point, ...
%         [0; 0], 1, 1, opts)
%     %  k_new = -0.09, X_new = [360.96928444; 220.0149832]
%
%   See also: LM_LINEARIZE_OBS, LM_SCHUR, LM_UPDATE, BUNDLE_ADJUST.
