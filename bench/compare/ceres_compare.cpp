// lm_linearize's compute against a general least-squares library's
// evaluation of the same camera model with automatic differentiation, on one
// thread, on a real problem; printed as medians and ratios.
//
//   lmp_ceres_compare [--reps N] [problem.txt[.bz2]]
//
// Compared per observed pair:
//   lm_linearize compute   linearization_pass (the fused pass the entry
//                          runs) on results created beforehand (what the plug-in computes,
//                          without the host's creation of its nine results)
//   whole call             the plug-in through the embedded host, creation
//                          included (when the plug-in was built alongside)
//   Problem::Evaluate      residuals and the sparse Jacobian of the whole
//                          problem, one thread
//   cost functions         the automatic-differentiation residual blocks
//                          alone, called in a loop
// lm_linearize returns the whole dense npts x ncams grid, observed or not,
// so its time is also given per grid pair.
#include "bal_problem.h"
#include "library_problem.h"
#include "median_timer.h"
#include "pinhole_residual.h"

#include <ceres/ceres.h>
#include <geometry/geometry.h>
#include <linearize/normal_equations.h>
#include <linearize/observation.h>

#ifdef LM_LINEARIZE_PLUGIN
#include <embedded_host.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace {

using bench::BalProblem;
using bench::Timing;

struct Options {
  std::string problem = LMP_DEFAULT_PROBLEM;
  int reps = 15;
  int warmup = 2;
};

Options parse(int argc, char** argv) {
  Options o;
  if (const char* env = std::getenv("LMP_BENCH_REPS")) o.reps = std::atoi(env);
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--reps") == 0 && a + 1 < argc) {
      o.reps = std::atoi(argv[++a]);
    } else if (argv[a][0] == '-') {
      std::fprintf(stderr, "usage: %s [--reps N] [problem.txt[.bz2]]\n", argv[0]);
      std::exit(2);
    } else {
      o.problem = argv[a];
    }
  }
  if (o.reps < 1) o.reps = 1;
  return o;
}

// lm_linearize's nine results, created once and kept: the timed runs only
// compute into them. linearize() makes the kernel call the entry makes
// (linearize/lm_linearize.cpp; keep them in step): it writes X in full and
// A, B, e and W for the observed pairs, which hold the same values every run,
// and adds to U, V, eA and eB, which are cleared before each run.
struct Linearisation {
  linearize::ProblemSize n;
  std::vector<double> records;  // 9 per camera
  std::vector<const double*> table;
  std::vector<double> X, A, B, e, U, V, W, eA, eB;

  explicit Linearisation(const BalProblem& p) : n{p.ncams, p.npts, p.d} {
    records.resize(9 * n.ncams);
    for (std::size_t i = 0; i < n.ncams; ++i) {
      calibration_from_intrinsics(&records[9 * i], &p.calib[4 * i]);
      table.push_back(&records[9 * i]);
    }
    const std::size_t grid = n.npts * n.ncams;
    X.assign(2 * grid, 0.0);
    A.assign(2 * n.d * grid, 0.0);
    B.assign(6 * grid, 0.0);
    e.assign(2 * grid, 0.0);
    U.assign(n.d * n.d * n.ncams, 0.0);
    V.assign(9 * n.npts, 0.0);
    W.assign(3 * n.d * grid, 0.0);
    eA.assign(n.d * n.ncams, 0.0);
    eB.assign(3 * n.npts, 0.0);
  }
  void clear_blocks() {
    for (std::vector<double>* v : {&U, &V, &eA, &eB}) std::fill(v->begin(), v->end(), 0.0);
  }
  void linearize(const BalProblem& p) {
    linearize::linearization_pass(
        n, {table.data(), p.cameras.data(), p.points.data(), p.measured.data(), p.visible.data()},
        {X.data(), A.data(), B.data(), e.data()},
        {U.data(), V.data(), W.data(), eA.data(), eB.data()});
  }
};

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

void row(const char* what, const std::vector<double>& seconds, std::size_t nobs,
         std::size_t grid) {
  const Timing t = bench::summarise(seconds);
  std::printf("  %-44s %9.2f  %9.3f  %9.1f   [%.2f .. %.2f]\n", what, 1e3 * t.median,
              1e6 * t.median / static_cast<double>(nobs),
              1e9 * t.median / static_cast<double>(grid), 1e3 * t.low, 1e3 * t.high);
}

}  // namespace

int main(int argc, char** argv) try {
  const Options opt = parse(argc, argv);
  const BalProblem p = bench::read_bal(opt.problem);
  const std::size_t nobs = p.observations.size();
  const std::size_t grid = p.npts * p.ncams;
  if (nobs == 0) {
    std::fprintf(stderr, "%s: no observations\n", opt.problem.c_str());
    return 1;
  }
  std::printf("problem %s\n  %zu cameras, %zu points, %zu observations (%zu grid pairs, %.1f%% "
              "observed), d = %zu\n",
              opt.problem.c_str(), p.ncams, p.npts, nobs, grid,
              100.0 * static_cast<double>(nobs) / static_cast<double>(grid), p.d);
  std::printf("  medians of %d rounds after %d warm-up rounds, one thread; each round runs "
              "every case once\n\n",
              opt.reps, opt.warmup);

  // --- lm_linearize's kernel on results created beforehand.
  Linearisation lin(p);
  bench::Case compute;
  compute.prepare = [&] { lin.clear_blocks(); };
  compute.work = [&] { lin.linearize(p); };

  // --- The library side: the same model, automatic differentiation; once
  // through the rotation matrix as lm_linearize projects, once through the
  // library's own rotation routine.
  bench::LibraryCases<bench::PinholeResidual> lib(p);
  bench::LibraryCases<bench::PinholeResidualLibraryRotation> lib_rot(p);
  std::vector<bench::Case*> cases = {&compute, &lib.evaluate, &lib.cost_only,
                                     &lib_rot.evaluate, &lib_rot.cost_only};

#ifdef LM_LINEARIZE_PLUGIN
  // --- The whole call through the embedded host: checks, creation of the
  // nine zero-filled results, scratch, the fused pass.
  const mexhost::Plugin plugin(LM_LINEARIZE_PLUGIN);
  const auto calib = mexhost::Array::doubles({4, p.ncams}, p.calib);
  const auto cameras = mexhost::Array::doubles({p.d, p.ncams}, p.cameras);
  const auto points = mexhost::Array::doubles({3, p.npts}, p.points);
  const auto measured = mexhost::Array::doubles({2, p.npts, p.ncams}, p.measured);
  const auto visible = mexhost::Array::doubles({p.npts, p.ncams}, p.visible);
  mexhost::CallResult last;
  bench::Case whole_call;
  whole_call.prepare = [&] { last = mexhost::CallResult(); };  // frees the previous results
  whole_call.work = [&] {
    last = plugin.call(9, {&calib, &cameras, &points, &measured, &visible});
  };
  cases.push_back(&whole_call);
#endif

  bench::run_rounds(cases, opt.warmup, opt.reps);
#ifdef LM_LINEARIZE_PLUGIN
  if (last.failed) {
    std::fprintf(stderr, "lm_linearize failed: %s: %s\n", last.error_id.c_str(),
                 last.error_text.c_str());
    return 1;
  }
#endif

  double cost_lin = 0.0;
  for (double r : lin.e) cost_lin += r * r;
  cost_lin *= 0.5;
  const std::vector<double>& residuals = lib.residuals;
  const ceres::CRSMatrix& jacobian = lib.jacobian;

  // --- Same model? Residuals, cost and Jacobians side by side. The
  // library's Jacobian is of measured - projected, so it is -A and -B.
  const std::size_t d = p.d;
  double de = 0.0, dcam = 0.0, dpt = 0.0;
  std::vector<double> jcam, jpt;
  for (std::size_t o = 0; o < nobs; ++o) {
    const bench::Observation& ob = p.observations[o];
    const std::size_t pair = ob.point + p.npts * ob.camera;
    for (int r = 0; r < 2; ++r) {
      de = std::max(de, std::fabs(lin.e[2 * pair + r] - residuals[2 * o + r]));
      const int jrow = static_cast<int>(2 * o) + r;
      for (int at = jacobian.rows[jrow]; at < jacobian.rows[jrow + 1]; ++at) {
        const std::size_t col = static_cast<std::size_t>(jacobian.cols[at]);
        const double v = jacobian.values[at];
        if (col < d * p.ncams) {
          const std::size_t k = col - d * ob.camera;
          dcam = std::max(dcam, std::fabs(lin.A[2 * d * pair + r + 2 * k] + v));
          jcam.push_back(v);
        } else {
          const std::size_t c = col - d * p.ncams - 3 * ob.point;
          dpt = std::max(dpt, std::fabs(lin.B[6 * pair + r + 2 * c] + v));
          jpt.push_back(v);
        }
      }
    }
  }
  std::printf("same model: 1/2 sum e^2 = %.6f (lm_linearize), %.6f and %.6f (library)\n",
              cost_lin, lib.cost, lib_rot.cost);
  std::printf("  max |residual difference| %.3g px; max |Jacobian difference| / largest "
              "entry: %.2g (camera), %.2g (point)\n",
              de, dcam / max_abs(jcam), dpt / max_abs(jpt));
  std::printf("  (forward differences of step 1e-10 against exact derivatives: rounding "
              "limits the agreement)\n\n");

  std::printf("  %-44s %9s  %9s  %9s   %s\n", "", "median ms", "us / obs", "ns / pair",
              "[fastest .. slowest ms]");
  row("lm_linearize compute (fused pass)", compute.seconds, nobs, grid);
#ifdef LM_LINEARIZE_PLUGIN
  row("lm_linearize whole call (embedded host)", whole_call.seconds, nobs, grid);
#endif
  row("Problem::Evaluate (residuals + Jacobian)", lib.evaluate.seconds, nobs, grid);
  row("  its cost functions alone", lib.cost_only.seconds, nobs, grid);
  row("Problem::Evaluate, library rotation routine", lib_rot.evaluate.seconds, nobs, grid);
  row("  its cost functions alone", lib_rot.cost_only.seconds, nobs, grid);

  auto ratio = [](const char* what, const bench::Case& num, const bench::Case& den, bool target) {
    const double of_medians =
        bench::summarise(num.seconds).median / bench::summarise(den.seconds).median;
    std::printf("  %-60s %10.2f %10.2f", what, of_medians, bench::median_ratio(num.seconds, den.seconds));
    if (target) std::printf("   (target <= 0.50: %s)", of_medians <= 0.5 ? "met" : "NOT met");
    std::printf("\n");
  };
  std::printf("\nratios, per observation (the same observations on both sides)\n");
  std::printf("  %-60s %10s %10s\n", "", "of medians", "per round");
  ratio("lm_linearize compute / Problem::Evaluate", compute, lib.evaluate, true);
  ratio("lm_linearize compute / Evaluate, library rotation routine", compute, lib_rot.evaluate,
        true);
  ratio("lm_linearize compute / cost functions alone", compute, lib.cost_only, false);
#ifdef LM_LINEARIZE_PLUGIN
  ratio("lm_linearize whole call (embedded host) / Problem::Evaluate", whole_call, lib.evaluate,
        false);
#endif
  return 0;
} catch (const std::exception& ex) {
  std::fprintf(stderr, "lmp_ceres_compare: %s\n", ex.what());
  return 1;
}
