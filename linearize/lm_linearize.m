%LM_LINEARIZE  Linearise a bundle adjustment: projections, Jacobians, residuals, normal blocks.
%   [X, A, B, E, U, V, W, EA, EB] = LM_LINEARIZE(CALIB, CAMERAS, POINTS, MEASURED, VISIBLE)
%
%   Projects every point into every camera, takes forward-difference
%   Jacobians (step 1e-10) of each observed projection with respect to the
%   camera's parameters and to the point, forms the residuals, and sums the
%   blocks of the Gauss-Newton normal equations (unit weights, no damping).
%   Any number of leading results may be requested; all are computed.
%
%   Arguments (real double arrays; NCAMS = columns of CAMERAS, NPTS = columns
%   of POINTS, D = rows of CAMERAS):
%     CALIB     4 x NCAMS        fx, fy, cx, cy of each camera
%     CAMERAS   D x NCAMS        rotation vector (3, world to camera), translation
%                                (3), then D - 6 intrinsics, 6 <= D <= 10:
%                                D = 6  all intrinsics from CALIB
%                                D = 7  row 7 is fx = fy; cx, cy from CALIB
%                                D = 10 rows 7..10 are fx, fy, cx, cy
%                                D = 8, 9  rows 7..D are not used (zero Jacobian)
%     POINTS    3 x NPTS         world points
%     MEASURED  2 x NPTS x NCAMS measured image points (only the element order
%                                matters: 2 x (NPTS*NCAMS) is read the same)
%     VISIBLE   NPTS x NCAMS     0 (or -0) = point not observed by the camera,
%                                any other value, NaN included = observed
%
%   The camera maps a point to Xc = R*X + t and to the image point
%   u = (fx*Xc(1) + cx*Xc(3))/Xc(3), v = (fy*Xc(2) + cy*Xc(3))/Xc(3). Below a
%   rotation angle of 1e-6 R is exactly the identity, so such a camera gets
%   exactly zero rotation columns in A.
%
%   Results, for the pair (j, i) = point j seen by camera i:
%     X   2 x NPTS x NCAMS       projections; MEASURED copied for unobserved pairs
%     A   2 x D x NPTS x NCAMS   dX/d(camera parameters); zero when unobserved
%     B   2 x 3 x NPTS x NCAMS   dX/d(point); zero when unobserved
%     E   2 x NPTS x NCAMS       residuals MEASURED - X; zero when unobserved
%     U   D x D x NCAMS          sum over points of A_ij'*A_ij
%     V   3 x 3 x NPTS           sum over cameras of B_ij'*B_ij
%     W   D x 3 x NPTS x NCAMS   A_ij'*B_ij (D x 3, not its transpose)
%     EA  D x NCAMS              sum over points of A_ij'*E_ij
%     EB  3 x NPTS               sum over cameras of B_ij'*E_ij
%   Trailing singleton dimensions are dropped, as for any array (one camera:
%   X is 2 x NPTS).
%
%   A malformed call raises an error with the identifier lm_linearize:<what>:
%   nrhs (not 5 arguments), nlhs (more than 9 results), notRealDouble (an
%   argument that is not a real full double array), badRows (CALIB not 4,
%   CAMERAS not 6 to 10, POINTS not 3 rows), tooFewColumns (CALIB with fewer
%   columns than CAMERAS), tooFewElements (MEASURED or VISIBLE too short),
%   badRows or badShape also for MEASURED or VISIBLE holding more elements
%   than 2 x NPTS x NCAMS or NPTS x NCAMS under other leading dimensions
%   (they are read by element order: any reshape of their own count, a
%   longer vector, or the layout with elements to spare in its last
%   dimension is read the same), sizeOverflow, outOfMemory.
%
%   Example: one camera 4 units in front of one point.
%     calib = [500; 500; 320; 240];
%     camera = [0; 0; 0; 0; 0; 4];
%     [X, A, B, e] = lm_linearize(calib, camera, [0.4; -0.2; 0], [372; 214], 1)
%     %  X = [370; 215]
%     %  e = [2; -1]
%     %  A = [0 0 0 125    0 -12.5
%     %       0 0 0   0  125  6.25]   (to about 1e-3: forward differences;
%     %                                 zero rotation columns: see above)
%     %  B = [125 0 -12.5; 0 125 6.25]   (likewise)
%
%   See also: LM_UPDATE, BUNDLE_ADJUST, READ_BAL.
