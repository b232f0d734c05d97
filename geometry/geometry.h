// Camera geometry shared by the bundle plug-ins: rotation vector <-> matrix,
// the pinhole camera model, projection and its forward-difference derivatives.
//
// Everything here is a plain function over plain arrays of doubles. The
// functions check nothing, report nothing, allocate nothing and keep no state;
// NaN and infinities propagate through the IEEE arithmetic. Every result is
// fixed to the last bit by the order of operations, so the bodies keep each
// formula in its written grouping and the build forbids contraction (FMA) and
// fast-math.
//
// Storage conventions
//   3x3 matrices are nine doubles, column-major: entry (row, col) sits at
//   m3(row, col) = row + 3*col. A derivative of one array by another is
//   stored column-major with one column per differentiated variable.
//
// The named shapes below are views over plain doubles, not types:
//   RotationMatrix  9 doubles, column-major; a camera maps a world point X to
//                   the camera-frame point R*X + t.
//   Calibration     9 doubles, column-major 3x3 camera matrix K. Every entry
//                   is honoured (skew, general third row).
//   CameraParams    6 + k doubles: rotation vector (0..2, world to camera),
//                   translation t (3..5), then k intrinsic values (6..5+k).

#ifndef LMP_GEOMETRY_GEOMETRY_H
#define LMP_GEOMETRY_GEOMETRY_H

// Absolute step of every forward difference. Absolute, not relative: a
// coordinate of magnitude 2^20 or more does not move at all when it is added.
constexpr double DIFF_STEP = 1e-10;

// Longest CameraParams column: six pose entries and at most four intrinsics.
constexpr int MAX_CAMERA_PARAMS = 10;

// k = number of CameraParams entries beyond the first six (the plug-ins pass
// the row count of the camera matrix minus 6), 0 <= k <= 4. Only 1 and 4 take
// intrinsics from the parameters:
//   k = 1        fx = fy = p[6]; cx, cy from the record
//   k = 4        fx = p[6], fy = p[7], cx = p[8], cy = p[9]
//   otherwise    fx, fy, cx, cy from the record (entries 6.. are never read)
// Skew and the third row always come from the record.
using IntrinsicMode = int;

// The visibility rule of both bundle plug-ins: a point-camera pair is
// unobserved exactly when its visibility entry compares equal to zero (+0.0
// or -0.0); every other value, NaN included, means observed.
inline bool pair_observed(double visible) { return !(visible == 0.0); }

// Storage index of entry (row, col) of a column-major 3x3 matrix.
constexpr int m3(int row, int col) { return row + 3 * col; }

// rotation_from_vector: R (out, 9) <- Rodrigues' formula of the rotation
// vector w (in, 3; direction = axis, length = angle in radians; R*x turns x by
// +|w| about the axis, right-hand rule).
// D (out, 27, or null): D[9*j + i] = dR[i]/dw[j], i.e. a 9x3 column-major
// matrix whose column j is the derivative of R, in R's own storage order. When
// D is null nothing is computed or written for it; R is always fully written.
// Regimes: |w| < 1e-6 gives exactly the identity (the rotation is dropped, not
// approximated) and, for D, the exact derivative at w = 0 (column j is the
// cross-product matrix of the unit vector e_j). |w| = 1e-6 and above use the
// general formulas; a NaN or infinite component makes every output NaN.
void rotation_from_vector(double R[9], double* D, const double w[3]);

// vector_from_rotation: w (out, 3) <- rotation vector of R (in, 9, expected to
// be a rotation; not checked), with angle |w| in [0, pi].
// D (out, 27, or null): D[3*j + i] = dw[i]/dR[j], a 3x9 column-major matrix,
// the nine entries of R treated as independent variables. Null: not computed
// or written.
// Regimes, by s = sin(theta), c = cos(theta) of the angle theta from the trace:
//   general (|s| >= 1e-6): w = theta/(2s) times the antisymmetric differences;
//   near zero (|s| < 1e-6, c >= 0): w = half the antisymmetric differences,
//     D their derivative;
//   near half turn (|s| < 1e-6, c < 0): the axis is read from the symmetric
//     part; its largest component is positive (ties go to the lower index), so
//     w may come back negated. D is not produced: all 27 entries are set to the
//     quiet NaN with bit pattern 0x7FF8000000000000.
// The trace is clamped to [-1, 3] (NaN becomes -1), so a matrix a hair above
// the identity gives a vector near zero and a trace below -1 a half turn.
void vector_from_rotation(double w[3], double* D, const double R[9]);

// calibration_from_intrinsics: K (out, 9) <- rows (fx, 0, cx), (0, fy, cy),
// (0, 0, 1) from q (in, 4) = (fx, fy, cx, cy). With this third row the
// projection's denominator is exactly the camera-frame depth.
void calibration_from_intrinsics(double K[9], const double q[4]);

// project_point: out (out, 2) <- image point (u, v) of the world point X
// (in, 3) seen by the camera with record K (in, Calibration, only read) and
// parameters p (in, CameraParams of 6 + k doubles) in intrinsic mode k.
// u = h0/h2, v = h1/h2 with h = K' * (R(p[0..2]) * X + p[3..5]), K' being K
// with the mode's overrides applied to a private copy. h2 is the third row of
// K' applied to the camera-frame point and is not tested: h2 = 0 (a point on
// the principal plane) gives infinite or NaN coordinates, h2 < 0 (behind the
// camera) projects like any other point.
void project_point(const double K[9], const double* p, const double X[3],
                   IntrinsicMode k, double out[2]);

// project_with_rotation: project_point with the rotation matrix already
// formed: R (in, 9) must be rotation_from_vector of p[0..2]; K, p, X, k and
// out as for project_point, whose arithmetic this is, operation for
// operation (project_point calls it). A caller that projects many points, or
// many perturbed copies of one camera, forms each distinct rotation once.
void project_with_rotation(const double K[9], const double R[9], const double* p,
                           const double X[3], IntrinsicMode k, double out[2]);

// camera_param_derivative: out (out, 2) <- forward-difference derivative of
// the projection along dir (in, 6 + k) in parameter space, at p (in, 6 + k),
// with K, X and k as for project_point. base (in, 2) must be project_point of
// the same K, p, X, k; it is not recomputed, so one base serves many
// derivatives. With dir the unit vector e_j the result is column j of the
// 2 x (6 + k) Jacobian. Requires 0 <= k <= 4 (the perturbed copy is a fixed
// buffer of MAX_CAMERA_PARAMS doubles).
void camera_param_derivative(const double* p, const double* dir,
                             const double base[2], const double K[9],
                             const double X[3], IntrinsicMode k, double out[2]);

// point_derivative: out (out, 2) <- forward-difference derivative of the
// projection along dir (in, 3) in point space, at X (in, 3), the parameters p
// held fixed; base as for camera_param_derivative. With dir = e_c the result
// is column c of the 2 x 3 Jacobian.
void point_derivative(const double X[3], const double dir[3],
                      const double base[2], const double K[9], const double* p,
                      IntrinsicMode k, double out[2]);

#endif  // LMP_GEOMETRY_GEOMETRY_H
