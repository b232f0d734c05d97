// The least-squares library's side of the comparisons: one residual block
// per observation of the same camera model (pinhole_residual.h), automatic
// differentiation, and the two timed cases made of it. Shared by
// lmp_ceres_compare (the dense grid's problem) and lmp_list_compare (the
// observation list), so both time the library the same way.
//
// P is any problem with ncams, npts, d, calib (4 x ncams), cameras, points
// and observations (bal_problem.h): BalProblem or BalList.
#ifndef LMP_BENCH_COMPARE_LIBRARY_PROBLEM_H
#define LMP_BENCH_COMPARE_LIBRARY_PROBLEM_H

#include "bal_problem.h"
#include "median_timer.h"
#include "pinhole_residual.h"

#include <ceres/ceres.h>

#include <cstddef>
#include <vector>

namespace bench {

// One residual block per observation, in the problem's observation order,
// over the problem's own copies of the parameters.
template <typename Functor>
struct LibraryProblem {
  std::vector<double> cameras;
  std::vector<double> points;
  ceres::Problem problem;
  std::vector<const ceres::CostFunction*> costs;

  template <typename P>
  explicit LibraryProblem(const P& p) : cameras(p.cameras), points(p.points) {
    const std::size_t d = p.d;
    for (std::size_t i = 0; i < p.ncams; ++i)
      problem.AddParameterBlock(&cameras[d * i], PinholeResidual::kCameraSize);
    for (std::size_t j = 0; j < p.npts; ++j)
      problem.AddParameterBlock(&points[3 * j], PinholeResidual::kPointSize);
    for (const Observation& o : p.observations) {
      auto* cost = new ceres::AutoDiffCostFunction<Functor, 2, PinholeResidual::kCameraSize,
                                                   PinholeResidual::kPointSize>(
          new Functor{o.u, o.v, p.calib[4 * o.camera + 2], p.calib[4 * o.camera + 3]});
      costs.push_back(cost);
      problem.AddResidualBlock(cost, nullptr, &cameras[d * o.camera], &points[3 * o.point]);
    }
  }
};

// The library's two timed cases on one problem: the whole Problem::Evaluate
// (cost, residuals, sparse Jacobian; on `threads` threads) and the cost
// functions alone, called in a loop into buffers made beforehand.
template <typename Functor>
struct LibraryCases {
  LibraryProblem<Functor> lp;
  ceres::Problem::EvaluateOptions eval_opt;
  double cost = 0.0;
  std::vector<double> residuals;
  ceres::CRSMatrix jacobian;
  std::vector<double> r_buf, jc_buf, jp_buf;
  Case evaluate, cost_only;

  template <typename P>
  explicit LibraryCases(const P& p, int threads = 1) : lp(p) {
    eval_opt.num_threads = threads;
    const std::size_t nobs = p.observations.size();
    const std::size_t d = p.d;
    r_buf.resize(2 * nobs);
    jc_buf.resize(2 * d * nobs);
    jp_buf.resize(6 * nobs);
    evaluate.work = [this] {
      lp.problem.Evaluate(eval_opt, &cost, &residuals, nullptr, &jacobian);
    };
    cost_only.work = [this, &p, nobs, d] {
      for (std::size_t o = 0; o < nobs; ++o) {
        const Observation& ob = p.observations[o];
        const double* params[2] = {&lp.cameras[d * ob.camera], &lp.points[3 * ob.point]};
        double* jac[2] = {&jc_buf[2 * d * o], &jp_buf[6 * o]};
        lp.costs[o]->Evaluate(params, &r_buf[2 * o], jac);
      }
    };
  }
};

}  // namespace bench

#endif
