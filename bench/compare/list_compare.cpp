// lm_linearize_obs against a general least-squares library's evaluation of
// the same camera model with automatic differentiation, per observation, on
// observation lists; printed as medians and same-run ratios.
//
//   lmp_list_compare [--reps N] [--warmup N] problem.txt[.bz2] ...
//
// Each BAL problem is read as a list (d = 7) and sorted by camera, then
// point, as bundle_adjust hands it over. Compared, every case once per round:
//   compute        list_linearization_pass (the pass the entry runs) in the
//                  forward and the exact mode, on the list grouped and the
//                  nine results made beforehand: what the plug-in computes,
//                  without its checks, its grouping of the list and the
//                  host's creation of the results; and the exact mode
//                  through the file's lens, f, k1 and k2 estimated; both
//                  exact passes also with the results bundle_adjust asks
//                  for (e, U, V, W, eA, eB)
//   whole call     lm_linearize_obs through the embedded host, nine results,
//                  creation and grouping included
//   Problem::Evaluate  cost, residuals and the sparse Jacobian of the whole
//                  problem; its cost functions alone in a loop; and the
//                  model through the library's own rotation routine
// on one thread, and, as a side figure, the compute and Problem::Evaluate
// on every processor this process may use (the library's num_threads, the
// plug-in's threads).
#include "bal_problem.h"
#include "library_problem.h"
#include "list_problem.h"
#include "median_timer.h"
#include "pinhole_residual.h"

#include <embedded_host.h>
#include <linearize/list_pass.h>
#include <observations/parallel.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

using bench::Case;
using bench::ListProblem;
using bench::Timing;
using mexhost::Array;

struct Options {
  std::vector<std::string> problems;
  int reps = 15;
  int warmup = 2;
};

Options parse(int argc, char** argv) {
  Options o;
  if (const char* env = std::getenv("LMP_BENCH_REPS")) o.reps = std::atoi(env);
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--reps") == 0 && a + 1 < argc) {
      o.reps = std::atoi(argv[++a]);
    } else if (std::strcmp(argv[a], "--warmup") == 0 && a + 1 < argc) {
      o.warmup = std::atoi(argv[++a]);
    } else if (argv[a][0] == '-') {
      std::fprintf(stderr, "usage: %s [--reps N] [--warmup N] problem.txt[.bz2] ...\n", argv[0]);
      std::exit(2);
    } else {
      o.problems.push_back(argv[a]);
    }
  }
  if (o.problems.empty()) o.problems.push_back(LMP_DEFAULT_PROBLEM);
  o.reps = std::max(o.reps, 1);
  o.warmup = std::max(o.warmup, 0);
  return o;
}

// lm_linearize_obs's nine results, made once and kept: the timed runs only
// compute into them. e, X, A, B and W are written in full every run; U, V,
// eA and eB are added to, so they are cleared before each run (untimed).
struct ListResults {
  std::vector<double> e, U, V, W, eA, eB, X, A, B;

  // d: the columns of A (the camera parameters, and with a lens the
  // estimated coefficients).
  explicit ListResults(const ListProblem& lp, std::size_t columns = 0) {
    const std::size_t nobs = lp.nobs(), d = columns ? columns : lp.d();
    e.assign(2 * nobs, 0.0);
    U.assign(d * d * lp.p.ncams, 0.0);
    V.assign(9 * lp.p.npts, 0.0);
    W.assign(3 * d * nobs, 0.0);
    eA.assign(d * lp.p.ncams, 0.0);
    eB.assign(3 * lp.p.npts, 0.0);
    X.assign(2 * nobs, 0.0);
    A.assign(2 * d * nobs, 0.0);
    B.assign(6 * nobs, 0.0);
  }
  void clear_sums() {
    for (std::vector<double>* v : {&U, &V, &eA, &eB}) std::fill(v->begin(), v->end(), 0.0);
  }
  linearize::ListOutputs outputs() {
    linearize::ListOutputs o = solver_outputs();
    o.X = X.data();
    o.A = A.data();
    o.B = B.data();
    return o;
  }
  // The results bundle_adjust asks for: e, U, V, W, eA, eB (B then goes to
  // the point pass's scratch()).
  linearize::ListOutputs solver_outputs() {
    linearize::ListOutputs o;
    o.e = e.data();
    o.U = U.data();
    o.V = V.data();
    o.W = W.data();
    o.eA = eA.data();
    o.eB = eB.data();
    return o;
  }
  linearize::PointPassScratch scratch() { return {B.data(), nullptr}; }
};

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// The largest difference between the library's Jacobian (of measured -
// projected: -A and -B) and A, B, relative to the largest entry, for the
// camera and the point blocks.
struct JacobianGap {
  double camera, point;
};

JacobianGap jacobian_gap(const ListProblem& lp, const ListResults& r,
                         const ceres::CRSMatrix& jacobian) {
  const std::size_t d = lp.d(), ncams = lp.p.ncams;
  double dcam = 0.0, dpt = 0.0, top_cam = 0.0, top_pt = 0.0;
  for (std::size_t k = 0; k < lp.nobs(); ++k) {
    for (int row = 0; row < 2; ++row) {
      const int jrow = static_cast<int>(2 * k) + row;
      for (int at = jacobian.rows[jrow]; at < jacobian.rows[jrow + 1]; ++at) {
        const std::size_t col = static_cast<std::size_t>(jacobian.cols[at]);
        const double v = jacobian.values[at];
        if (col < d * ncams) {
          const std::size_t q = col - d * lp.cam[k];
          dcam = std::max(dcam, std::fabs(r.A[row + 2 * q + 2 * d * k] + v));
          top_cam = std::max(top_cam, std::fabs(v));
        } else {
          const std::size_t c = col - d * ncams - 3 * lp.pt[k];
          dpt = std::max(dpt, std::fabs(r.B[row + 2 * c + 6 * k] + v));
          top_pt = std::max(top_pt, std::fabs(v));
        }
      }
    }
  }
  return {dcam / top_cam, dpt / top_pt};
}

void row(const char* what, const Case& c, std::size_t nobs) {
  const Timing t = bench::summarise(c.seconds);
  std::printf("  %-58s %9.2f %9.1f   [%.2f .. %.2f]\n", what, 1e3 * t.median,
              1e9 * t.median / static_cast<double>(nobs), 1e3 * t.low, 1e3 * t.high);
}

// A ratio of medians and the median of the rounds' ratios; with a target,
// whether the ratio of medians meets it.
void ratio(const char* what, const Case& num, const Case& den, double target) {
  const double of_medians =
      bench::summarise(num.seconds).median / bench::summarise(den.seconds).median;
  std::printf("  %-64s %8.3f %8.3f", what, of_medians, bench::median_ratio(num.seconds, den.seconds));
  if (target > 0.0)
    std::printf("   (target <= %.2f: %s)", target, of_medians <= target ? "met" : "NOT met");
  std::printf("\n");
}

int compare(const std::string& path, const Options& opt, const mexhost::Plugin& plugin) {
  const ListProblem lp = bench::list_problem(path);
  const std::size_t nobs = lp.nobs(), d = lp.d();
  if (nobs == 0) {
    std::fprintf(stderr, "%s: no observations\n", path.c_str());
    return 1;
  }
  const int all = observations::available_processors();
  std::printf("== %s\n  %s, d = %zu; medians of %d rounds after %d warm-up rounds\n\n",
              path.c_str(), bench::sizes_text(lp).c_str(), d, opt.reps, opt.warmup);

  // --- The compute: the pass on the grouped list, into results made once.
  const bench::ListOrdering ordering(lp);
  ListResults results(lp);
  const linearize::ListInputs in{d,
                                 lp.p.calib.data(),
                                 lp.p.cameras.data(),
                                 lp.p.points.data(),
                                 lp.obs.data(),
                                 nullptr,
                                 ordering.list,
                                 ordering.groups};
  auto compute = [&](linearize::Derivatives mode, int threads) {
    Case c;
    c.prepare = [&results] { results.clear_sums(); };
    c.work = [&, mode, threads] {
      linearize::list_linearization_pass(in, results.outputs(), {}, mode, threads);
    };
    return c;
  };
  Case forward1 = compute(linearize::Derivatives::kForward, 1);
  Case exact1 = compute(linearize::Derivatives::kExact, 1);

  // --- The same pass through the file's lens (k1, k2), f, k1 and k2
  // estimated: A of d + 2 columns, as bundle_adjust asks for the BAL model.
  ListResults lens_results(lp, d + 2);
  linearize::ListInputs lens_in = in;
  lens_in.lens.m = 2;
  lens_in.lens.coefficients = lp.p.distortion.data();
  lens_in.lens.stride = 2;
  lens_in.lens.estimated = 0x3;
  lens_in.lens.estimated_count = 2;
  Case lens1;
  lens1.prepare = [&lens_results] { lens_results.clear_sums(); };
  lens1.work = [&] {
    linearize::list_linearization_pass(lens_in, lens_results.outputs(), {},
                                       linearize::Derivatives::kExact, 1);
  };
  // Both exact passes again with the results bundle_adjust asks for.
  auto solver = [](const linearize::ListInputs& input, ListResults& r) {
    Case c;
    c.prepare = [&r] { r.clear_sums(); };
    c.work = [&input, &r] {
      linearize::list_linearization_pass(input, r.solver_outputs(), r.scratch(),
                                         linearize::Derivatives::kExact, 1);
    };
    return c;
  };
  Case exact1_solver = solver(in, results), lens1_solver = solver(lens_in, lens_results);
  Case forwardN = compute(linearize::Derivatives::kForward, all);
  Case exactN = compute(linearize::Derivatives::kExact, all);

  // --- The whole call through the embedded host, nine results, one thread.
  const Array calib = Array::doubles({4, lp.p.ncams}, lp.p.calib);
  const Array cameras = Array::doubles({d, lp.p.ncams}, lp.p.cameras);
  const Array points = Array::doubles({3, lp.p.npts}, lp.p.points);
  const Array obs = Array::doubles({2, nobs}, lp.obs);
  const Array cam = Array::doubles({1, nobs}, lp.cam1);
  const Array pt = Array::doubles({1, nobs}, lp.pt1);
  const Array forward_opts = Array::structure(
      {{"threads", Array::scalar(1)}, {"derivatives", Array::string("forward")}});
  const Array exact_opts = Array::structure(
      {{"threads", Array::scalar(1)}, {"derivatives", Array::string("exact")}});
  mexhost::CallResult last;
  std::string failure;
  auto whole_call = [&](const Array* options) {
    Case c;
    // Frees the previous call's results, untimed.
    c.prepare = [&] {
      if (last.failed && failure.empty()) failure = last.error_id + ": " + last.error_text;
      last = mexhost::CallResult();
    };
    c.work = [&, options] {
      last = plugin.call(9, {&calib, &cameras, &points, &obs, &cam, &pt, options});
    };
    return c;
  };
  Case forward_call = whole_call(&forward_opts);
  Case exact_call = whole_call(&exact_opts);

  // --- The library: the same model, automatic differentiation; through the
  // Rodrigues matrix as the plug-in projects, and through the library's own
  // rotation routine. Evaluate on every processor as well.
  bench::LibraryCases<bench::PinholeResidual> lib(lp.p);
  bench::LibraryCases<bench::PinholeResidualLibraryRotation> lib_rot(lp.p);
  ceres::Problem::EvaluateOptions all_threads;
  all_threads.num_threads = all;
  Case evaluateN;
  evaluateN.work = [&] {
    lib.lp.problem.Evaluate(all_threads, &lib.cost, &lib.residuals, nullptr, &lib.jacobian);
  };

  bench::run_rounds({&forward1, &exact1, &lens1, &exact1_solver, &lens1_solver, &forward_call, &exact_call, &lib.evaluate,
                     &lib.cost_only, &lib_rot.evaluate, &forwardN, &exactN, &evaluateN},
                    opt.warmup, opt.reps);
  if (last.failed && failure.empty()) failure = last.error_id + ": " + last.error_text;
  if (!failure.empty()) {
    std::fprintf(stderr, "lm_linearize_obs failed: %s\n", failure.c_str());
    return 1;
  }
  last = mexhost::CallResult();

  // --- The same model? Residuals and Jacobians against the library's, once
  // per mode, after the timed rounds.
  std::printf("same model (the library's Jacobian is of measured - projected: -A, -B):\n");
  for (linearize::Derivatives mode : {linearize::Derivatives::kForward, linearize::Derivatives::kExact}) {
    results.clear_sums();
    linearize::list_linearization_pass(in, results.outputs(), {}, mode, all);
    double de = 0.0, cost = 0.0;
    for (std::size_t k = 0; k < 2 * nobs; ++k) {
      de = std::max(de, std::fabs(results.e[k] - lib.residuals[k]));
      cost += results.e[k] * results.e[k];
    }
    const JacobianGap gap = jacobian_gap(lp, results, lib.jacobian);
    std::printf("  %-8s 1/2 sum e^2 = %.6f (library %.6f); max |e difference| %.2g px (of %.3g); "
                "max |Jacobian difference| / largest entry %.2g (camera), %.2g (point)\n",
                mode == linearize::Derivatives::kExact ? "exact" : "forward", 0.5 * cost, lib.cost,
                de, max_abs(lib.residuals), gap.camera, gap.point);
  }

  char what[128];
  std::printf("\n  %-58s %9s %9s   %s\n", "one thread", "median ms", "ns / obs",
              "[fastest .. slowest ms]");
  row("lm_linearize_obs forward, compute", forward1, nobs);
  row("lm_linearize_obs exact, compute", exact1, nobs);
  row("lm_linearize_obs exact through the lens (f, k1, k2), compute", lens1, nobs);
  row("  exact, compute, the results bundle_adjust asks for", exact1_solver, nobs);
  row("  exact through the lens, the same results", lens1_solver, nobs);
  row("lm_linearize_obs forward, whole call (embedded host, 9 results)", forward_call, nobs);
  row("lm_linearize_obs exact, whole call (embedded host, 9 results)", exact_call, nobs);
  row("Problem::Evaluate (residuals + Jacobian)", lib.evaluate, nobs);
  row("  its cost functions alone", lib.cost_only, nobs);
  row("Problem::Evaluate, library rotation routine", lib_rot.evaluate, nobs);
  std::snprintf(what, sizeof what, "every processor (%d)", all);
  std::printf("  %-58s\n", what);
  row("lm_linearize_obs forward, compute", forwardN, nobs);
  row("lm_linearize_obs exact, compute", exactN, nobs);
  row("Problem::Evaluate", evaluateN, nobs);

  std::printf("\n  ratios per observation (the same observations on both sides) %10s %8s\n",
              "of medians", "per round");
  ratio("forward compute / Problem::Evaluate", forward1, lib.evaluate, 0.30);
  ratio("exact compute / Problem::Evaluate", exact1, lib.evaluate, 0.15);
  ratio("forward compute / Evaluate, library rotation routine", forward1, lib_rot.evaluate, 0.0);
  ratio("exact compute / Evaluate, library rotation routine", exact1, lib_rot.evaluate, 0.0);
  ratio("exact compute / cost functions alone", exact1, lib.cost_only, 0.0);
  ratio("forward whole call / Problem::Evaluate", forward_call, lib.evaluate, 0.0);
  ratio("exact whole call / Problem::Evaluate", exact_call, lib.evaluate, 0.0);
  ratio("exact compute / forward compute", exact1, forward1, 0.0);
  ratio("exact compute through the lens / pinhole exact compute", lens1, exact1, 1.3);
  ratio("  the same, the results bundle_adjust asks for", lens1_solver, exact1_solver, 1.3);
  std::snprintf(what, sizeof what, "forward compute / Problem::Evaluate, both on %d threads", all);
  ratio(what, forwardN, evaluateN, 0.0);
  std::snprintf(what, sizeof what, "exact compute / Problem::Evaluate, both on %d threads", all);
  ratio(what, exactN, evaluateN, 0.0);
  std::snprintf(what, sizeof what, "Problem::Evaluate, 1 / %d threads (its speed-up)", all);
  ratio(what, lib.evaluate, evaluateN, 0.0);
  std::snprintf(what, sizeof what, "exact compute, 1 / %d threads (its speed-up)", all);
  ratio(what, exact1, exactN, 0.0);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  const Options opt = parse(argc, argv);
  const mexhost::Plugin plugin(LM_LINEARIZE_OBS_PLUGIN);
  int status = 0;
  for (const std::string& path : opt.problems) status |= compare(path, opt, plugin);
  return status;
} catch (const std::exception& ex) {
  std::fprintf(stderr, "lmp_list_compare: %s\n", ex.what());
  return 1;
}
