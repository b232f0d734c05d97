// The whole bundle adjustment of a BAL problem by the general least-squares
// library, as the reference for bundle_adjust's solve: the same camera model
// (d = 7, one focal length per camera, by default), the same conversion of
// the file as read_bal, one residual block per observation.
//
//   lmp_ceres_solve [--forward] [--dense-schur] [--threads N]
//                   [--loss none|huber|cauchy|soft_l1] [--loss-scale A]
//                   [--max-iterations N] [--function-tolerance T] [--verbose]
//                   [--camera-params 6|7] [--lens none|bal|FILE] [--estimate-lens]
//                   [--groups each|one|file] problem.txt[.bz2]
//
//   model          --camera-params 7 (default): the pose and one focal length
//                  estimated per camera (or per group); 6: the focal length
//                  held at the file's. --lens: none (default, a pinhole; the
//                  file's k1, k2 are ignored), bal (the file's own k1, k2),
//                  or FILE (a side file of bench/synth: m coefficients per
//                  camera and its intrinsics group; bal_problem.h), the
//                  toolbox's lens model (lens_residual.h) held, or with
//                  --estimate-lens estimated. --groups: each camera its own
//                  intrinsics (default), one block shared by all cameras, or
//                  the groups of the lens FILE; a group's cameras share one
//                  parameter block of the focal length and the estimated
//                  coefficients, which starts from its first camera's values.
//                  The pinhole with each camera its own focal length keeps
//                  one block of 7 per camera; every other model has a block
//                  of the pose and its intrinsics per camera when each camera
//                  is its own group, else a pose block per camera and an
//                  intrinsics block per group.
//
//   derivatives    automatic differentiation of the model through the
//                  Rodrigues matrix (pinhole_residual.h); --forward (pinhole
//                  only): forward differences with the absolute step of the
//                  plug-ins (geometry's projection, step DIFF_STEP on every
//                  parameter)
//   linear solver  SPARSE_SCHUR (--dense-schur: DENSE_SCHUR), the library's
//                  own choice of the blocks it eliminates
//   stopping       function tolerance 1e-6, at most 100 iterations
//   loss           the library's loss functions at scale A (1): rho(s) of
//                  the squared length s of each observation's 2-vector
//
// Prints one line of key=value pairs: the problem's sizes, initial and final
// cost (1/2 sum rho, the library's convention), iterations (accepted and
// rejected steps), the library's total time and its linear-solver and
// evaluation times (s), which blocks it eliminated, and the peak resident
// size: read_rss_kb while the file was read, peak_rss_kb from building the
// problem through the solve (the high-water mark is reset between the two
// when the kernel allows it: rss_reset=1); then the model: camera_params,
// lens, lens_coefficients (m), lens_estimated, groups, intrinsic_blocks (the
// estimated intrinsic blocks), group1_intrinsics (the final intrinsic
// values of camera 0's group, comma-separated, "none" without any) and
// model_difference_px: the largest difference between the library's
// residuals at the start and those of geometry's projection of the same
// values (the plug-ins' model); above 1e-6 px the solve is refused.
//
// The sparse Cholesky factorisation calls BLAS: run with
// OPENBLAS_NUM_THREADS=1 for a solve on one thread (the BLAS reads it when
// it is loaded, before main).
#include "bal_problem.h"
#include "lens_residual.h"
#include "pinhole_residual.h"

#include <ceres/ceres.h>
#include <geometry/geometry.h>
#include <geometry/lens.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
  std::string problem;
  bool forward = false;
  bool dense_schur = false;
  int threads = 1;
  std::string loss = "none";
  double loss_scale = 1.0;
  int max_iterations = 100;
  double function_tolerance = 1e-6;
  bool verbose = false;
  int camera_params = 7;
  std::string lens = "none";  // none, bal or a side file
  bool estimate_lens = false;
  std::string groups = "each";
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "lmp_ceres_solve: %s\n"
               "usage: lmp_ceres_solve [--forward] [--dense-schur] [--threads N]\n"
               "         [--loss none|huber|cauchy|soft_l1] [--loss-scale A]\n"
               "         [--max-iterations N] [--function-tolerance T] [--verbose]\n"
               "         [--camera-params 6|7] [--lens none|bal|FILE] [--estimate-lens]\n"
               "         [--groups each|one|file] problem\n",
               why.c_str());
  std::exit(2);
}

double number(const char* flag, const char* text) {
  char* end = nullptr;
  const double x = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(x))
    usage(std::string(flag) + " needs a number, got '" + text + "'");
  return x;
}

int whole(const char* flag, const char* text, int least) {
  const double x = number(flag, text);
  if (!(x == std::floor(x) && x >= least && x <= 1e6))
    usage(std::string(flag) + " needs a whole number >= " + std::to_string(least) + ", got '" +
          text + "'");
  return static_cast<int>(x);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int a = 1; a < argc; ++a) {
    const char* flag = argv[a];
    auto value = [&]() -> const char* {
      if (a + 1 >= argc) usage(std::string(flag) + " needs a value");
      return argv[++a];
    };
    if (!std::strcmp(flag, "--forward")) {
      o.forward = true;
    } else if (!std::strcmp(flag, "--dense-schur")) {
      o.dense_schur = true;
    } else if (!std::strcmp(flag, "--verbose")) {
      o.verbose = true;
    } else if (!std::strcmp(flag, "--threads")) {
      o.threads = whole(flag, value(), 1);
    } else if (!std::strcmp(flag, "--loss")) {
      o.loss = value();
      if (o.loss != "none" && o.loss != "huber" && o.loss != "cauchy" && o.loss != "soft_l1")
        usage("--loss must be none, huber, cauchy or soft_l1, got '" + o.loss + "'");
    } else if (!std::strcmp(flag, "--loss-scale")) {
      o.loss_scale = number(flag, value());
      if (!(o.loss_scale > 0.0)) usage("--loss-scale must be positive");
    } else if (!std::strcmp(flag, "--max-iterations")) {
      o.max_iterations = whole(flag, value(), 0);
    } else if (!std::strcmp(flag, "--function-tolerance")) {
      o.function_tolerance = number(flag, value());
    } else if (!std::strcmp(flag, "--camera-params")) {
      o.camera_params = whole(flag, value(), 6);
      if (o.camera_params > 7) usage("--camera-params must be 6 or 7");
    } else if (!std::strcmp(flag, "--lens")) {
      o.lens = value();
      if (o.lens.empty()) usage("--lens needs none, bal or a file");
    } else if (!std::strcmp(flag, "--estimate-lens")) {
      o.estimate_lens = true;
    } else if (!std::strcmp(flag, "--groups")) {
      o.groups = value();
      if (o.groups != "each" && o.groups != "one" && o.groups != "file")
        usage("--groups must be each, one or file, got '" + o.groups + "'");
    } else if (flag[0] == '-' && flag[1] != '\0') {
      usage(std::string("unknown option '") + flag + "'");
    } else if (o.problem.empty()) {
      o.problem = flag;
    } else {
      usage("more than one problem given");
    }
  }
  if (o.problem.empty()) usage("no problem given");
  const bool side_file = o.lens != "none" && o.lens != "bal";
  if (o.groups == "file" && !side_file) usage("--groups file needs --lens FILE");
  if (o.estimate_lens && o.lens == "none") usage("--estimate-lens needs --lens bal or FILE");
  if (o.forward && (o.lens != "none" || o.groups != "each" || o.camera_params != 7))
    usage("--forward takes the pinhole with each camera its own focal length only");
  return o;
}

// The intrinsics of the solve: the lens given per camera and the groups.
struct Intrinsics {
  int m = 0;                         // coefficients per camera
  std::vector<double> coefficients;  // m x ncams, the starting values
  std::vector<std::size_t> group;    // per camera, from 0
  std::size_t ngroups = 0;
  int size = 0;                      // estimated values per group
};

Intrinsics intrinsics_of(const Options& o, const bench::BalList& p) {
  Intrinsics in;
  std::vector<std::size_t> file_group;
  if (o.lens == "bal") {
    in.m = 2;
    in.coefficients = p.distortion;
  } else if (o.lens != "none") {
    bench::LensFile f = bench::read_lens(o.lens, p.ncams);
    in.m = f.m;
    in.coefficients = std::move(f.coefficients);
    file_group = std::move(f.group);
    in.ngroups = f.ngroups;
  }
  if (o.groups == "file") {
    in.group = std::move(file_group);
  } else {
    in.group.resize(p.ncams);
    for (std::size_t i = 0; i < p.ncams; ++i) in.group[i] = o.groups == "one" ? 0 : i;
    in.ngroups = o.groups == "one" ? 1 : p.ncams;
  }
  in.size = (o.camera_params == 7 ? 1 : 0) + (o.estimate_lens ? in.m : 0);
  return in;
}

// The cost function of one observation: the pose and intrinsics in one
// block of 6 + Q (own) or a pose block and the group's block of Q (shared).
template <int Q>
ceres::CostFunction* lens_cost(const bench::LensTerms& L, bool shared) {
  if constexpr (Q > 0) {
    if (shared)
      return new ceres::AutoDiffCostFunction<bench::SharedLensResidual, 2, 6, Q, 3>(
          new bench::SharedLensResidual{L});
  }
  return new ceres::AutoDiffCostFunction<bench::OwnLensResidual, 2, 6 + Q, 3>(
      new bench::OwnLensResidual{L});
}

template <int... Q>
ceres::CostFunction* lens_cost(int q, const bench::LensTerms& L, bool shared,
                               std::integer_sequence<int, Q...>) {
  ceres::CostFunction* cost = nullptr;
  ((cost = q == Q ? lens_cost<Q>(L, shared) : cost), ...);
  return cost;
}

// The difference, in px, between the library's residual of observation ob
// at the start (cost evaluated at blocks) and measured minus geometry's
// projection (project_lens_point, the plug-ins' model) of the same values:
// the camera's pose and held values, and the estimated ones of its group's
// first camera (first: per group; empty when each camera is its own). Both
// sides solve one model only when this is rounding.
double model_difference(const ceres::CostFunction& cost, double const* const* blocks,
                        const Options& o, const bench::BalList& p, const Intrinsics& in,
                        const std::vector<std::size_t>& first, const bench::Observation& ob) {
  double r[2];
  if (!cost.Evaluate(blocks, r, nullptr)) return HUGE_VAL;
  const std::size_t i = ob.camera;
  const std::size_t g = first.empty() ? i : first[in.group[i]];
  double cam[7];
  std::copy(&p.cameras[p.d * i], &p.cameras[p.d * i] + 6, cam);
  cam[6] = p.cameras[p.d * g + 6];
  const double* lens = in.m ? &in.coefficients[in.m * (o.estimate_lens ? g : i)] : nullptr;
  double K[9], R[9], x[2];
  calibration_from_intrinsics(K, &p.calib[4 * i]);
  rotation_from_vector(R, nullptr, cam);
  project_lens_point(K, R, cam, &p.points[3 * ob.point], o.camera_params == 7 ? 1 : 0, lens,
                     in.m, x);
  return std::max(std::fabs(r[0] - (ob.u - x[0])), std::fabs(r[1] - (ob.v - x[1])));
}

// The parameter blocks of the model and one residual block per observation.
// Blocks: per camera, the pose and (own) its intrinsics, 6 + Q values; or
// (shared) the pose, 6, and per group its intrinsics, Q, from the group's
// first camera.
struct LensProblem {
  bool shared = false;
  double difference = 0.0;         // the largest model_difference
  std::vector<double> cameras;     // (6 or 6 + Q) x ncams
  std::vector<double> intrinsics;  // Q x ngroups (shared)
  std::vector<std::size_t> first;  // per group, its first camera

  // The intrinsics block of camera i.
  double* block(const Intrinsics& in, std::size_t i) {
    return shared ? &intrinsics[in.size * in.group[i]] : &cameras[(6 + in.size) * i + 6];
  }
};

void add_lens_model(const Options& o, bench::BalList& p, const Intrinsics& in,
                    ceres::LossFunction* loss, LensProblem& lp, ceres::Problem& problem) {
  const std::size_t Q = in.size;
  const unsigned estimated = o.estimate_lens ? (1u << in.m) - 1u : 0u;
  const bool focal = o.camera_params == 7;
  lp.shared = Q > 0 && in.ngroups < p.ncams;
  const std::size_t stride = lp.shared ? 6 : 6 + Q;
  lp.cameras.assign(stride * p.ncams, 0.0);
  lp.intrinsics.assign(lp.shared ? Q * in.ngroups : 0, 0.0);
  lp.first.assign(in.ngroups, p.ncams);
  std::size_t differing = 0;  // cameras whose start is not their group's
  for (std::size_t i = 0; i < p.ncams; ++i) {
    for (int r = 0; r < 6; ++r) lp.cameras[stride * i + r] = p.cameras[p.d * i + r];
    // The camera's own starting intrinsics, and its group's.
    std::vector<double> start;
    if (focal) start.push_back(p.cameras[p.d * i + 6]);
    if (estimated)
      for (int c = 0; c < in.m; ++c) start.push_back(in.coefficients[in.m * i + c]);
    const std::size_t g = in.group[i];
    if (lp.first[g] == p.ncams) {
      lp.first[g] = i;
      std::copy(start.begin(), start.end(), lp.block(in, i));
    } else if (!std::equal(start.begin(), start.end(), lp.block(in, i))) {
      ++differing;
    }
  }
  if (differing)
    std::fprintf(stderr,
                 "lmp_ceres_solve: %zu cameras start from other intrinsics than the first camera "
                 "of their group; each group starts from its first camera's\n",
                 differing);
  for (std::size_t i = 0; i < p.ncams; ++i) problem.AddParameterBlock(&lp.cameras[stride * i], stride);
  for (std::size_t g = 0; lp.shared && g < in.ngroups; ++g)
    problem.AddParameterBlock(&lp.intrinsics[Q * g], Q);
  for (std::size_t j = 0; j < p.npts; ++j) problem.AddParameterBlock(&p.points[3 * j], 3);
  for (const bench::Observation& ob : p.observations) {
    const std::size_t i = ob.camera;
    const double* q = &p.calib[4 * i];
    bench::LensTerms L{ob.u, ob.v, q[0], q[1], q[2], q[3], {}, focal, estimated, in.m};
    for (int c = 0; c < in.m; ++c) L.held[c] = in.coefficients[in.m * i + c];
    ceres::CostFunction* cost =
        lens_cost(static_cast<int>(Q), L, lp.shared, std::make_integer_sequence<int, 7>{});
    double* X = &p.points[3 * ob.point];
    double* blocks[3] = {&lp.cameras[stride * i], lp.shared ? lp.block(in, i) : X, X};
    lp.difference = std::max(lp.difference, model_difference(*cost, blocks, o, p, in, lp.first, ob));
    if (lp.shared)
      problem.AddResidualBlock(cost, loss, blocks[0], blocks[1], X);
    else
      problem.AddResidualBlock(cost, loss, blocks[0], X);
  }
}

// The plug-ins' derivatives: forward differences of geometry's projection
// with the absolute step DIFF_STEP on each of the ten parameters, the
// quotient formed as geometry's forward_quotient forms it. The rotation is
// formed once for the base and the point and translation steps (their
// rotation vector is the base's, bit for bit) and once per rotation step.
// The residual is measured minus projected, so its Jacobian is minus the
// projection's.
class ForwardDifferenceResidual : public ceres::SizedCostFunction<2, 7, 3> {
 public:
  ForwardDifferenceResidual(const double* K, double u, double v) : K_(K), u_(u), v_(v) {}

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    constexpr IntrinsicMode kMode = 1;
    const double* p = parameters[0];
    const double* X = parameters[1];
    double R[9];
    rotation_from_vector(R, nullptr, p);
    double base[2];
    project_with_rotation(K_, R, p, X, kMode, base);
    residuals[0] = u_ - base[0];
    residuals[1] = v_ - base[1];
    if (!jacobians) return true;
    auto column = [&](const double P[2], double* J, int stride, int c) {
      J[c] = -((P[0] - base[0]) / DIFF_STEP);
      J[stride + c] = -((P[1] - base[1]) / DIFF_STEP);
    };
    if (jacobians[0]) {
      for (int j = 0; j < 7; ++j) {
        double q[7];
        for (int i = 0; i < 7; ++i) q[i] = (i == j ? 1.0 : 0.0) * DIFF_STEP + p[i];
        double Rq[9];
        if (j < 3) rotation_from_vector(Rq, nullptr, q);
        double P[2];
        project_with_rotation(K_, j < 3 ? Rq : R, q, X, kMode, P);
        column(P, jacobians[0], 7, j);
      }
    }
    if (jacobians[1]) {
      for (int c = 0; c < 3; ++c) {
        double Y[3];
        for (int i = 0; i < 3; ++i) Y[i] = (i == c ? 1.0 : 0.0) * DIFF_STEP + X[i];
        double P[2];
        project_with_rotation(K_, R, p, Y, kMode, P);
        column(P, jacobians[1], 3, c);
      }
    }
    return true;
  }

 private:
  const double* K_;  // the camera's calibration record
  double u_, v_;
};

std::unique_ptr<ceres::LossFunction> make_loss(const Options& o) {
  if (o.loss == "huber") return std::make_unique<ceres::HuberLoss>(o.loss_scale);
  if (o.loss == "cauchy") return std::make_unique<ceres::CauchyLoss>(o.loss_scale);
  if (o.loss == "soft_l1") return std::make_unique<ceres::SoftLOneLoss>(o.loss_scale);
  return nullptr;
}

// The kernel's high-water mark of the resident size, in kB (0 if unknown).
long vm_hwm_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Resets the high-water mark to the present resident size (Linux 4.0 on).
bool reset_hwm() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return static_cast<bool>(refs);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) try {
  const Options opt = parse(argc, argv);

  const auto read_start = std::chrono::steady_clock::now();
  bench::BalList p = bench::read_bal_list(opt.problem);
  const double read_seconds = seconds_since(read_start);
  const std::size_t d = p.d;
  const long read_rss = vm_hwm_kb();
  const bool rss_reset = reset_hwm();

  const auto setup_start = std::chrono::steady_clock::now();
  std::vector<double> records(9 * p.ncams);
  for (std::size_t i = 0; i < p.ncams; ++i)
    calibration_from_intrinsics(&records[9 * i], &p.calib[4 * i]);

  const std::unique_ptr<ceres::LossFunction> loss = make_loss(opt);
  ceres::Problem::Options problem_options;
  problem_options.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;  // one, shared
  ceres::Problem problem(problem_options);
  const Intrinsics in = intrinsics_of(opt, p);
  const bool pinhole = in.m == 0 && opt.groups == "each" && opt.camera_params == 7;
  LensProblem lp;
  if (!pinhole) add_lens_model(opt, p, in, loss.get(), lp, problem);
  for (std::size_t i = 0; pinhole && i < p.ncams; ++i) problem.AddParameterBlock(&p.cameras[d * i], 7);
  for (std::size_t j = 0; pinhole && j < p.npts; ++j) problem.AddParameterBlock(&p.points[3 * j], 3);
  for (std::size_t k = 0; pinhole && k < p.observations.size(); ++k) {
    const bench::Observation& o = p.observations[k];
    ceres::CostFunction* cost;
    if (opt.forward) {
      cost = new ForwardDifferenceResidual(&records[9 * o.camera], o.u, o.v);
    } else {
      cost = new ceres::AutoDiffCostFunction<bench::PinholeResidual, 2, 7, 3>(
          new bench::PinholeResidual{o.u, o.v, p.calib[4 * o.camera + 2], p.calib[4 * o.camera + 3]});
    }
    double* blocks[2] = {&p.cameras[d * o.camera], &p.points[3 * o.point]};
    lp.difference = std::max(lp.difference, model_difference(*cost, blocks, opt, p, in, {}, o));
    problem.AddResidualBlock(cost, loss.get(), blocks[0], blocks[1]);
  }
  const double setup_seconds = seconds_since(setup_start);
  const double difference = lp.difference;
  if (!(difference <= 1e-6))
    throw std::runtime_error("the library's residuals differ from the plug-ins' model by " +
                             std::to_string(difference) + " px at the start");

  ceres::Solver::Options so;
  so.linear_solver_type = opt.dense_schur ? ceres::DENSE_SCHUR : ceres::SPARSE_SCHUR;
  so.function_tolerance = opt.function_tolerance;
  so.max_num_iterations = opt.max_iterations;
  so.num_threads = opt.threads;
  so.minimizer_progress_to_stdout = opt.verbose;
  std::string why;
  if (!so.IsValid(&why)) throw std::runtime_error("solver options: " + why);

  ceres::Solver::Summary summary;
  const auto solve_start = std::chrono::steady_clock::now();
  ceres::Solve(so, &problem, &summary);
  const double wall = seconds_since(solve_start);
  if (opt.verbose) std::printf("%s\n", summary.FullReport().c_str());

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  // The first group of the ordering used is the one eliminated.
  std::string eliminated = "none";
  if (!summary.linear_solver_ordering_used.empty()) {
    const int e = summary.linear_solver_ordering_used.front();
    eliminated = static_cast<std::size_t>(e) == p.npts ? "points"
                 : static_cast<std::size_t>(e) == p.ncams ? "cameras"
                                                          : std::to_string(e) + "_blocks";
  }
  // The final intrinsics of camera 0's group.
  std::string group1 = "none";
  if (p.ncams > 0 && (pinhole || in.size > 0)) {
    const double* v = pinhole ? &p.cameras[6] : lp.block(in, 0);
    const int n = pinhole ? 1 : in.size;
    group1.clear();
    char buf[32];
    for (int c = 0; c < n; ++c) {
      std::snprintf(buf, sizeof buf, "%s%.17g", c ? "," : "", v[c]);
      group1 += buf;
    }
  }
  const std::size_t intrinsic_blocks = pinhole ? p.ncams : in.size > 0 ? in.ngroups : 0;
  std::printf(
      "lmp_ceres_solve problem=%s cameras=%zu points=%zu observations=%zu derivatives=%s "
      "linear_solver=%s threads=%d loss=%s loss_scale=%.17g eliminated=%s "
      "initial_cost=%.17g final_cost=%.17g iterations=%d successful=%d termination=%s "
      "seconds=%.6f wall_seconds=%.6f linear_solver_seconds=%.6f evaluation_seconds=%.6f "
      "residual_seconds=%.6f jacobian_seconds=%.6f preprocessor_seconds=%.6f "
      "read_seconds=%.6f setup_seconds=%.6f read_rss_kb=%ld peak_rss_kb=%ld rss_reset=%d "
      "camera_params=%d lens=%s lens_coefficients=%d lens_estimated=%d groups=%s "
      "intrinsic_blocks=%zu group1_intrinsics=%s model_difference_px=%.3g\n",
      opt.problem.c_str(), p.ncams, p.npts, p.observations.size(),
      opt.forward ? "forward" : "exact",
      ceres::LinearSolverTypeToString(summary.linear_solver_type_used), summary.num_threads_used,
      opt.loss.c_str(), opt.loss_scale, eliminated.c_str(), summary.initial_cost,
      summary.final_cost, summary.num_successful_steps + summary.num_unsuccessful_steps,
      summary.num_successful_steps, ceres::TerminationTypeToString(summary.termination_type),
      summary.total_time_in_seconds, wall, summary.linear_solver_time_in_seconds,
      summary.residual_evaluation_time_in_seconds + summary.jacobian_evaluation_time_in_seconds,
      summary.residual_evaluation_time_in_seconds, summary.jacobian_evaluation_time_in_seconds,
      summary.preprocessor_time_in_seconds, read_seconds, setup_seconds, read_rss,
      static_cast<long>(usage.ru_maxrss), rss_reset ? 1 : 0, opt.camera_params, opt.lens.c_str(),
      in.m, opt.estimate_lens ? 1 : 0, opt.groups.c_str(), intrinsic_blocks, group1.c_str(),
      difference);
  return summary.IsSolutionUsable() ? 0 : 1;
} catch (const std::exception& ex) {
  std::fprintf(stderr, "lmp_ceres_solve: %s\n", ex.what());
  return 1;
}
