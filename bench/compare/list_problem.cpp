/*
 * Turns a problem file into a camera-then-point sorted observation list, held both zero-based and
 * as one-based doubles, and builds groupings over it. A ListOrdering takes pointers into the
 * ListProblem's cam and pt, so that problem must outlive it unchanged.
 */
#include "list_problem.h"

#include <algorithm>
#include <stdexcept>

namespace bench {

ListProblem list_problem(const std::string& path) {
  ListProblem lp;
  lp.path = path;
  lp.p = read_bal_list(path);
  std::vector<Observation>& o = lp.p.observations;
  // read_bal_list refuses a pair listed twice, so the order is total.
  std::sort(o.begin(), o.end(), [](const Observation& a, const Observation& b) {
    return a.camera != b.camera ? a.camera < b.camera : a.point < b.point;
  });
  const std::size_t nobs = o.size();
  // Checked before the casts to Index below, which could otherwise lose high bits of a camera or
  // point number.
  if (nobs > observations::kMaxIndex || lp.p.ncams > observations::kMaxIndex ||
      lp.p.npts > observations::kMaxIndex)
    throw std::runtime_error(path + ": more than the list plug-ins take");
  lp.obs.resize(2 * nobs);
  lp.cam1.resize(nobs);
  lp.pt1.resize(nobs);
  lp.cam.resize(nobs);
  lp.pt.resize(nobs);
  for (std::size_t k = 0; k < nobs; ++k) {
    lp.obs[2 * k] = o[k].u;
    lp.obs[2 * k + 1] = o[k].v;
    lp.cam[k] = static_cast<observations::Index>(o[k].camera);
    lp.pt[k] = static_cast<observations::Index>(o[k].point);
    lp.cam1[k] = static_cast<double>(o[k].camera + 1);
    lp.pt1[k] = static_cast<double>(o[k].point + 1);
  }
  return lp;
}

ListOrdering::ListOrdering(const ListProblem& lp) {
  const std::size_t nobs = lp.nobs(), ncams = lp.p.ncams, npts = lp.p.npts;
  storage.resize(2 * nobs + ncams + npts + 2);
  observations::Index* s = storage.data();
  list = {nobs, ncams, npts, lp.cam.data(), lp.pt.data()};
  // Four adjoining pieces of ncams + 1, nobs, npts + 1 and nobs entries: with 2 cameras, 3 points
  // and 5 observations they start at 0, 3, 8 and 12 and fill all 17.
  groups = observations::group_observations(
      list, {s, s + ncams + 1, s + ncams + 1 + nobs, s + ncams + npts + 2 + nobs});
}

std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: 1234567 gets them at i = 1 and 4,
    // giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string sizes_text(const ListProblem& lp) {
  return grouped(lp.p.ncams) + " cameras x " + grouped(lp.p.npts) + " points, " +
         grouped(lp.nobs()) + " observations";
}

}  // namespace bench
