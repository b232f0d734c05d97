%LM_UPDATE  Finish a bundle adjustment step: point increments, update, re-projection.
%   [DB, CAMERAS_NEW, POINTS_NEW, X_NEW] = LM_UPDATE(W, DA, EB, VINV, CALIB, CAMERAS, POINTS, MEASURED, VISIBLE)
%
%   From the camera increments DA that the caller solved from the reduced
%   camera system, back-substitutes the point increments
%     DB(:, j) = VINV(:, :, j) * (EB(:, j) - sum over cameras i of W_ij' * DA(:, i))
%   (all D rows of each W block), adds DA to the cameras and DB to the points,
%   and re-projects every observed pair at the new estimate. Any number of
%   leading results may be requested; all are computed.
%
%   Arguments (real double arrays; NCAMS = columns of CAMERAS, NPTS = columns
%   of POINTS, D = rows of W, 6 <= D <= 10):
%     W         D x 3 x NPTS x NCAMS  the W of LM_LINEARIZE
%     DA        D x NCAMS             camera increments
%     EB        3 x NPTS              the EB of LM_LINEARIZE
%     VINV      3 x 3 x NPTS          inverse of each damped point block V_j,
%                                     applied as stored (row m of block j
%                                     gives DB(m, j))
%     CALIB, CAMERAS (D x NCAMS), POINTS, MEASURED, VISIBLE
%                                     as for LM_LINEARIZE
%   Apart from the rows of W, DA and CAMERAS and the columns of CAMERAS and
%   POINTS, only the element counts matter.
%
%   Results:
%     DB           3 x NPTS           point increments
%     CAMERAS_NEW  D x NCAMS          CAMERAS + DA (every row, intrinsics too)
%     POINTS_NEW   3 x NPTS           POINTS + DB
%     X_NEW        2 x NPTS x NCAMS   projections at the new estimate, MEASURED
%                                     copied for unobserved pairs: the X that
%                                     LM_LINEARIZE returns for CAMERAS_NEW and
%                                     POINTS_NEW, to the last bit
%
%   A malformed call raises an error with the identifier lm_update:<what>:
%   nrhs (not 9 arguments), nlhs (more than 4 results), notRealDouble,
%   badRows (W not 6 to 10 rows; DA or CAMERAS not the rows of W; CALIB not
%   4), tooFewColumns (CALIB with fewer columns than CAMERAS), tooFewElements
%   (an argument shorter than the counts need), badRows or badShape also for
%   an argument holding more elements than its layout under other rows or
%   blocks (POINTS of 4 rows, EB of 4 rows, VINV of 4 x 3 blocks: they would
%   be read at the wrong stride; a reshape of the layout's own count, a
%   longer vector, or the layout with elements to spare in its last
%   dimension is read by element order), sizeOverflow, outOfMemory.
%
%   Example: move one camera back by 1 and its point by the reduced residual.
%     calib = [500; 500; 320; 240];
%     camera = [0; 0; 0; 0; 0; 4];
%     [db, cameras_new, points_new, X_new] = lm_update(zeros(6, 3), ...
%         [0; 0; 0; 0; 0; 1], [0.01; 0; 0], eye(3), calib, camera, ...
%         [0.4; -0.2; 0], [0; 0], 1)
%     %  db = [0.01; 0; 0]
%     %  cameras_new = [0; 0; 0; 0; 0; 5]
%     %  points_new = [0.41; -0.2; 0]
%     %  X_new = [361; 220]
%
%   See also: LM_LINEARIZE, BUNDLE_ADJUST.
