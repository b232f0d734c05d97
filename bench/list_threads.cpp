// Thread scaling of the three observation-list plug-ins and of the two calls
// that take one step in their place (lm_reduce, lm_step), and where their
// serial time goes.
//
//   bench_list_threads [--reps N] [--warmup N] [--threads "1 2 4 8 all"] problem ...
//
// Each BAL problem is read as a list (d = 7) and sorted by camera, then
// point, as bundle_adjust hands it over, and one step of bundle_adjust is
// set up on it: a linearisation (exact), Marquardt's damping of U and V at
// bundle_adjust's initial damping, the side its 'auto' rule eliminates, and
// a Jacobi step x = g ./ diag(S) of the reduced system as the solved
// increment. Then, at each thread count, every round:
//   kernels     the passes the entry runs, on the list grouped and every
//               result and piece of scratch made beforehand: what the plug-in
//               computes at that thread count
//   whole call  the plug-in through the embedded host with the results
//               bundle_adjust asks for (lm_linearize_obs 6, the others 4),
//               checks, creation, grouping and scratch included; and the
//               same step as lm_reduce (10 results) and lm_step (5)
// with parallel efficiency T1 / (N TN) from the same row's one-thread
// median. The serial parts of a call (the same work for every thread count)
// are timed on their own: the checks of the list, its zero-based indices and
// both orders (host/entry/observation_list.h), and the host's creation of
// the results.
#include <embedded_host.h>
#include <entry/bundle.h>
#include <entry/entry.h>
#include <entry/observation_list.h>
#include <geometry/geometry.h>
#include <linearize/list_pass.h>
#include <observations/parallel.h>
#include <schur/schur_kernels.h>
#include <update/list_kernels.h>
#include <update/update_kernels.h>

#include "compare/list_problem.h"
#include "compare/median_timer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::Case;
using bench::ListProblem;
using mexhost::Array;
using observations::Index;

// bundle_adjust's 'InitialDamping'.
constexpr double kDamping = 1e-4;

struct Options {
  std::vector<std::string> problems;
  std::vector<int> threads;
  int reps = 5;
  int warmup = 1;
};

std::vector<int> thread_counts(const std::string& text) {
  const int all = observations::available_processors();
  std::vector<int> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    const int t = word == "all" ? all : std::atoi(word.c_str());
    if (t < 1) throw std::runtime_error("thread counts must be >= 1 or 'all', got '" + word + "'");
    out.push_back(std::min(t, observations::kMaxThreads));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // One thread is the base of every efficiency.
  if (out.empty() || out.front() != 1) out.insert(out.begin(), 1);
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  std::string threads = "1 2 4 8 all";
  if (const char* env = std::getenv("LMP_BENCH_REPS")) o.reps = std::atoi(env);
  for (int a = 1; a < argc; ++a) {
    auto value = [&]() -> const char* {
      if (a + 1 >= argc) throw std::runtime_error(std::string(argv[a]) + " needs a value");
      return argv[++a];
    };
    if (std::strcmp(argv[a], "--reps") == 0) {
      o.reps = std::atoi(value());
    } else if (std::strcmp(argv[a], "--warmup") == 0) {
      o.warmup = std::atoi(value());
    } else if (std::strcmp(argv[a], "--threads") == 0) {
      threads = value();
    } else if (argv[a][0] == '-') {
      std::fprintf(stderr,
                   "usage: %s [--reps N] [--warmup N] [--threads \"1 2 4 8 all\"] problem ...\n",
                   argv[0]);
      std::exit(2);
    } else {
      o.problems.push_back(argv[a]);
    }
  }
  if (o.problems.empty()) o.problems.push_back(LMP_DEFAULT_PROBLEM);
  o.reps = std::max(o.reps, 1);
  o.warmup = std::max(o.warmup, 0);
  o.threads = thread_counts(threads);
  return o;
}

// bundle_adjust's 'auto' choice of the side to eliminate (cheaper_side and
// side_cost in matlab/bundle_adjust.m): the predicted work of forming and
// factorising each side's reduced system.
double side_cost(double pairs, double n, double kept, double gone) {
  const double entries = std::min(n * n, kept * kept * pairs);
  return (5.0 / 3.0) * pairs * kept * gone * kept + 500.0 * entries +
         std::min(n * n * n / 3.0, entries * entries / n);
}

observations::Side auto_side(const bench::ListOrdering& o, std::size_t d) {
  double point_pairs = 0.0, camera_pairs = 0.0;
  for (std::size_t j = 0; j < o.list.npts; ++j) {
    const double n = static_cast<double>(o.groups.by_point.size(j));
    point_pairs += n * n;
  }
  for (std::size_t i = 0; i < o.list.ncams; ++i) {
    const double n = static_cast<double>(o.groups.by_camera.size(i));
    camera_pairs += n * n;
  }
  const double dd = static_cast<double>(d);
  return side_cost(point_pairs, dd * static_cast<double>(o.list.ncams), dd, 3.0) <=
                 side_cost(camera_pairs, 3.0 * static_cast<double>(o.list.npts), 3.0, dd)
             ? observations::Side::kPoints
             : observations::Side::kCameras;
}

double since(std::chrono::steady_clock::time_point t) { return bench::seconds_since(t); }

// Lap times of the stages of one case, every run (warm-up runs included:
// they are dropped when summarised).
struct Stages {
  std::vector<std::string> names;
  std::vector<std::vector<double>> seconds;

  explicit Stages(std::vector<std::string> n) : names(std::move(n)), seconds(names.size()) {}
  double median(std::size_t s, int warmup) const {
    const std::vector<double>& v = seconds[s];
    const std::size_t skip = std::min<std::size_t>(static_cast<std::size_t>(warmup), v.size());
    return bench::summarise(std::vector<double>(v.begin() + static_cast<long>(skip), v.end())).median;
  }
};

// One plug-in's cases at every thread count, and their stages.
struct Row {
  std::string name;
  std::string call;  // the call whose kernels or whole call this is, or "" (a part of one)
  bool whole = false;
  std::vector<Case> cases;                      // one per thread count
  std::vector<std::unique_ptr<Stages>> stages;  // one per thread count, or none
  bool fused = false;  // a call of the step by lm_reduce and lm_step
};

// The damped blocks as bundle_adjust forms them: each diagonal entry grows
// by the damping times itself, kept within [1e-6, 1e32].
std::vector<double> damped(const std::vector<double>& blocks, std::size_t n, std::size_t count) {
  std::vector<double> out(blocks);
  for (std::size_t b = 0; b < count; ++b)
    for (std::size_t q = 0; q < n; ++q) {
      double& x = out[q + n * q + n * n * b];
      x = x + kDamping * std::min(std::max(x, 1e-6), 1e32);
    }
  return out;
}

// The scratch and results of lm_schur's passes, made once for the largest
// thread count (the column plan's marker arrays grow with the count).
struct SchurBuffers {
  std::vector<double> inverse, Y, pr, g;
  std::vector<std::size_t> offsets;
  std::vector<Index> markers, neighbours, heads;
  std::vector<std::uint64_t> jc, ir;
  // The coupling blocks where the assembly reads them stored, else null.
  const double* Y_or_null() const { return Y.empty() ? nullptr : Y.data(); }
};

class Bench {
 public:
  Bench(const std::string& path, const Options& opt) : opt_(opt), lp_(bench::list_problem(path)) {}
  int run();

 private:
  void prepare_step();
  void add_linearize_rows();
  void add_schur_rows();
  void add_update_rows();
  void add_step_rows();
  void time_serial_parts();
  void print() const;

  Case whole_call(const mexhost::Plugin& plugin, int nlhs, std::vector<const mxArray*> args,
                  std::string* failure);

  const Options& opt_;
  const ListProblem lp_;
  std::unique_ptr<bench::ListOrdering> ordering_;
  observations::Side side_ = observations::Side::kPoints;
  std::size_t d_ = 7, nobs_ = 0, ncams_ = 0, npts_ = 0;

  // The host's arrays of the step.
  Array calib_, cameras_, points_, obs_, cam_, pt_;
  Array Ustar_, Vstar_, W_, eA_, eB_, side_text_, step_, inverse_;
  std::vector<Array> exact_opts_, forward_opts_, thread_opts_;  // per thread count
  Array lambda_;

  // The kernels' own results and scratch, made once.
  std::vector<double> e_, U_, V_, Wk_, eAk_, eBk_, Bk_;
  SchurBuffers sb_;
  std::vector<double> solved_, cameras_new_, points_new_, X_new_;
  std::vector<Index> index_scratch_;  // the list's orders' storage, for their parts alone

  std::vector<Row> rows_;
  std::vector<std::pair<std::string, Case>> serial_;
  std::string failure_;
  mexhost::CallResult last_;
  std::size_t S_order_ = 0, S_nnz_ = 0;
};

Case Bench::whole_call(const mexhost::Plugin& plugin, int nlhs, std::vector<const mxArray*> args,
                       std::string* failure) {
  Case c;
  // Frees the previous call's results, untimed, and keeps its error.
  c.prepare = [this, failure] {
    if (last_.failed && failure->empty()) *failure = last_.error_id + ": " + last_.error_text;
    last_ = mexhost::CallResult();
  };
  // What the plug-in leaves uninitialised stays so, as in a real host.
  mexhost::CallOptions unmarked;
  unmarked.mark_unwritten = false;
  c.work = [this, &plugin, nlhs, args, unmarked] { last_ = plugin.call(nlhs, args, unmarked); };
  return c;
}

// One linearisation, the damped blocks, the reduced system and its Jacobi
// step, as the arguments of the timed calls.
void Bench::prepare_step() {
  const ListProblem& lp = lp_;
  d_ = lp.d();
  nobs_ = lp.nobs();
  ncams_ = lp.p.ncams;
  npts_ = lp.p.npts;
  ordering_ = std::make_unique<bench::ListOrdering>(lp);
  side_ = auto_side(*ordering_, d_);
  const int all = opt_.threads.back();

  calib_ = Array::doubles({4, ncams_}, lp.p.calib);
  cameras_ = Array::doubles({d_, ncams_}, lp.p.cameras);
  points_ = Array::doubles({3, npts_}, lp.p.points);
  obs_ = Array::doubles({2, nobs_}, lp.obs);
  cam_ = Array::doubles({1, nobs_}, lp.cam1);
  pt_ = Array::doubles({1, nobs_}, lp.pt1);
  for (int t : opt_.threads) {
    exact_opts_.push_back(Array::structure(
        {{"threads", Array::scalar(t)}, {"derivatives", Array::string("exact")}}));
    forward_opts_.push_back(Array::structure(
        {{"threads", Array::scalar(t)}, {"derivatives", Array::string("forward")}}));
    thread_opts_.push_back(Array::structure({{"threads", Array::scalar(t)}}));
  }

  // The results bundle_adjust asks lm_linearize_obs for, and B as the point
  // pass's scratch, as the entry takes it.
  e_.assign(2 * nobs_, 0.0);
  U_.assign(d_ * d_ * ncams_, 0.0);
  V_.assign(9 * npts_, 0.0);
  Wk_.assign(3 * d_ * nobs_, 0.0);
  eAk_.assign(d_ * ncams_, 0.0);
  eBk_.assign(3 * npts_, 0.0);
  Bk_.assign(6 * nobs_, 0.0);
  const linearize::ListInputs in{d_,      lp.p.calib.data(), lp.p.cameras.data(), lp.p.points.data(),
                                 lp.obs.data(), nullptr,     ordering_->list,     ordering_->groups};
  linearize::ListOutputs out;
  out.e = e_.data();
  out.U = U_.data();
  out.V = V_.data();
  out.W = Wk_.data();
  out.eA = eAk_.data();
  out.eB = eBk_.data();
  out.B = Bk_.data();
  linearize::list_linearization_pass(in, out, {}, linearize::Derivatives::kExact, all);

  Ustar_ = Array::doubles({d_, d_, ncams_}, damped(U_, d_, ncams_));
  Vstar_ = Array::doubles({3, 3, npts_}, damped(V_, 3, npts_));
  W_ = Array::doubles({d_, 3, nobs_}, Wk_);
  eA_ = Array::doubles({d_, ncams_}, eAk_);
  eB_ = Array::doubles({3, npts_}, eBk_);
  side_text_ = Array::string(side_ == observations::Side::kPoints ? "points" : "cameras");
  lambda_ = Array::scalar(kDamping);

  // The reduced system by the kernels, into buffers sized for the largest
  // thread count; then the step.
  const schur::Blocks blocks{d_, Ustar_.data(), Vstar_.data(), W_.data(), eA_.data(), eB_.data()};
  const schur::Reduction r = schur::reduction(blocks, ordering_->list, ordering_->groups, side_);
  sb_.inverse.assign(r.q * r.q * r.nelim, 0.0);
  if (!schur::invert_blocks(r, sb_.inverse.data(), all))
    throw std::runtime_error("a damped block is not positive definite");
  if (!schur::column_plan(r, all).in_place) {
    sb_.Y.assign(r.p * r.q * r.nobs, 0.0);
    schur::couple(r, sb_.inverse.data(), sb_.Y.data(), all);
  }
  std::size_t slots = 1;
  for (int t : opt_.threads) slots = std::max(slots, schur::column_plan(r, t).slots);
  const schur::ColumnPlan plan = schur::column_plan(r, all);
  sb_.offsets.assign(r.nkept + 1, 0);
  sb_.markers.assign(slots * r.nkept, 0);
  std::size_t heads = 1;
  for (int t : opt_.threads) {
    const schur::ColumnPlan pt = schur::column_plan(r, t);
    heads = std::max(heads, pt.slots * pt.heads);
  }
  sb_.heads.assign(heads, 0);
  const std::size_t total = schur::count_neighbours(r, plan, sb_.markers.data(), sb_.offsets.data());
  sb_.neighbours.assign(total, 0);
  schur::list_neighbours(r, plan, sb_.offsets.data(), sb_.markers.data(), sb_.neighbours.data());
  S_order_ = r.p * r.nkept;
  S_nnz_ = r.p * r.p * total;
  sb_.jc.assign(S_order_ + 1, 0);
  sb_.ir.assign(S_nnz_, 0);
  sb_.pr.assign(S_nnz_, 0.0);
  sb_.g.assign(S_order_, 0.0);
  schur::assemble(r, plan, sb_.inverse.data(), sb_.Y_or_null(), sb_.offsets.data(),
                  sb_.neighbours.data(), sb_.markers.data(), sb_.heads.data(), sb_.jc.data(), sb_.ir.data(), sb_.pr.data(), sb_.g.data());

  // x = g ./ diag(S): a step of the right size and sign for the update.
  std::vector<double> x(S_order_, 0.0);
  for (std::size_t c = 0; c < S_order_; ++c)
    for (std::uint64_t at = sb_.jc[c]; at < sb_.jc[c + 1]; ++at)
      if (sb_.ir[at] == c) x[c] = sb_.g[c] / sb_.pr[at];
  if (side_ == observations::Side::kPoints)
    step_ = Array::doubles({d_, ncams_}, x);
  else
    step_ = Array::doubles({3, npts_}, x);
  inverse_ = side_ == observations::Side::kPoints ? Array::doubles({3, 3, npts_}, sb_.inverse)
                                                : Array::doubles({d_, d_, ncams_}, sb_.inverse);

  solved_.assign(side_ == observations::Side::kPoints ? 3 * npts_ : d_ * ncams_, 0.0);
  cameras_new_.assign(d_ * ncams_, 0.0);
  points_new_.assign(3 * npts_, 0.0);
  X_new_.assign(2 * nobs_, 0.0);
  index_scratch_.assign(4 * nobs_ + ncams_ + npts_ + 2, 0);
}

const mexhost::Plugin& plugin_of(const char* path) {
  static std::map<std::string, std::unique_ptr<mexhost::Plugin>> loaded;
  std::unique_ptr<mexhost::Plugin>& p = loaded[path];
  if (!p) p = std::make_unique<mexhost::Plugin>(path);
  return *p;
}

void Bench::add_linearize_rows() {
  const mexhost::Plugin& plugin = plugin_of(LM_LINEARIZE_OBS_PLUGIN);
  const linearize::ListInputs in{d_,      lp_.p.calib.data(), lp_.p.cameras.data(), lp_.p.points.data(),
                                 lp_.obs.data(), nullptr,      ordering_->list,      ordering_->groups};
  auto kernels = [this, in](linearize::Derivatives mode, int threads, bool point_pass) {
    Case c;
    c.prepare = [this] {
      for (std::vector<double>* v : {&U_, &V_, &eAk_, &eBk_}) std::fill(v->begin(), v->end(), 0.0);
    };
    c.work = [this, in, mode, threads, point_pass] {
      linearize::ListOutputs out;
      out.e = e_.data();
      out.U = U_.data();
      out.W = Wk_.data();
      out.eA = eAk_.data();
      out.B = Bk_.data();
      if (point_pass) {
        out.V = V_.data();
        out.eB = eBk_.data();
      }
      linearize::list_linearization_pass(in, out, {}, mode, threads);
    };
    return c;
  };
  struct Mode {
    const char* name;
    linearize::Derivatives mode;
    std::vector<Array>* opts;
  };
  for (const Mode& m : {Mode{"exact", linearize::Derivatives::kExact, &exact_opts_},
                        Mode{"forward", linearize::Derivatives::kForward, &forward_opts_}}) {
    const std::string call = std::string("lm_linearize_obs ") + m.name;
    Row k{call + ", kernels", call, false, {}, {}};
    Row w{call + ", whole call", call, true, {}, {}};
    for (std::size_t t = 0; t < opt_.threads.size(); ++t) {
      k.cases.push_back(kernels(m.mode, opt_.threads[t], true));
      w.cases.push_back(whole_call(plugin, 6,
                                   {calib_.get(), cameras_.get(), points_.get(), obs_.get(),
                                    cam_.get(), pt_.get(), (*m.opts)[t].get()},
                                   &failure_));
    }
    rows_.push_back(std::move(k));
    if (m.mode == linearize::Derivatives::kExact) {
      // The camera pass alone (no V, eB): the rest of the kernels' time is
      // the point pass.
      Row c{"  its camera pass alone (no V, eB)", "", false, {}, {}};
      for (int t : opt_.threads) c.cases.push_back(kernels(m.mode, t, false));
      rows_.push_back(std::move(c));
      // The machine's floor for that pass: the same stores of W, e and B,
      // in the same blocks, without the arithmetic.
      Row f{"  its stores alone (W, e, B; no arithmetic)", "", false, {}, {}};
      for (int t : opt_.threads) {
        Case s;
        s.work = [this, t] {
          observations::run_blocks(observations::block_count(nobs_), t, [&](std::size_t b, std::size_t) {
            const std::size_t lo = b * observations::kBlockObservations;
            const std::size_t hi = std::min(nobs_, lo + observations::kBlockObservations);
            std::fill(Wk_.begin() + 3 * d_ * lo, Wk_.begin() + 3 * d_ * hi, 1.0);
            std::fill(e_.begin() + 2 * lo, e_.begin() + 2 * hi, 1.0);
            std::fill(Bk_.begin() + 6 * lo, Bk_.begin() + 6 * hi, 1.0);
          });
        };
        f.cases.push_back(std::move(s));
      }
      rows_.push_back(std::move(f));
    }
    rows_.push_back(std::move(w));
  }
}

void Bench::add_schur_rows() {
  const mexhost::Plugin& plugin = plugin_of(LM_SCHUR_PLUGIN);
  const char* side = side_ == observations::Side::kPoints ? "points" : "cameras";
  const std::string call = std::string("lm_schur '") + side + "'";
  Row k{call + ", kernels", call, false, {}, {}};
  Row w{call + ", whole call", call, true, {}, {}};
  for (std::size_t t = 0; t < opt_.threads.size(); ++t) {
    const int threads = opt_.threads[t];
    auto stages = std::make_unique<Stages>(
        std::vector<std::string>{"invert", "couple", "structure", "assemble"});
    Stages* st = stages.get();
    Case c;
    c.work = [this, threads, st] {
      const schur::Blocks blocks{d_, Ustar_.data(), Vstar_.data(), W_.data(), eA_.data(),
                                 eB_.data()};
      auto lap = std::chrono::steady_clock::now();
      auto next = [&](std::size_t s) {
        st->seconds[s].push_back(since(lap));
        lap = std::chrono::steady_clock::now();
      };
      const schur::Reduction r =
          schur::reduction(blocks, ordering_->list, ordering_->groups, side_);
      if (!schur::invert_blocks(r, sb_.inverse.data(), threads))
        throw std::runtime_error("lm_schur kernels: a block is not positive definite");
      next(0);
      if (!schur::column_plan(r, threads).in_place) schur::couple(r, sb_.inverse.data(), sb_.Y.data(), threads);
      next(1);
      const schur::ColumnPlan plan = schur::column_plan(r, threads);
      const std::size_t total =
          schur::count_neighbours(r, plan, sb_.markers.data(), sb_.offsets.data());
      if (total != sb_.neighbours.size()) throw std::runtime_error("lm_schur kernels: structure");
      schur::list_neighbours(r, plan, sb_.offsets.data(), sb_.markers.data(),
                             sb_.neighbours.data());
      next(2);
      schur::assemble(r, plan, sb_.inverse.data(), sb_.Y_or_null(), sb_.offsets.data(),
                      sb_.neighbours.data(), sb_.markers.data(), sb_.heads.data(), sb_.jc.data(), sb_.ir.data(), sb_.pr.data(),
                      sb_.g.data());
      next(3);
    };
    k.cases.push_back(std::move(c));
    k.stages.push_back(std::move(stages));
    w.cases.push_back(whole_call(plugin, 4,
                                 {Ustar_.get(), Vstar_.get(), W_.get(), eA_.get(), eB_.get(),
                                  cam_.get(), pt_.get(), side_text_.get(),
                                  thread_opts_[t].get()},
                                 &failure_));
  }
  rows_.push_back(std::move(k));
  rows_.push_back(std::move(w));
}

void Bench::add_update_rows() {
  const mexhost::Plugin& plugin = plugin_of(LM_UPDATE_OBS_PLUGIN);
  const bool points_side = side_ == observations::Side::kPoints;
  const char* side = points_side ? "points" : "cameras";
  const std::string call = std::string("lm_update_obs '") + side + "'";
  Row k{call + ", kernels", call, false, {}, {}};
  Row w{call + ", whole call", call, true, {}, {}};
  for (std::size_t t = 0; t < opt_.threads.size(); ++t) {
    const int threads = opt_.threads[t];
    auto stages = std::make_unique<Stages>(
        std::vector<std::string>{"back-substitution", "increments", "re-projection"});
    Stages* st = stages.get();
    Case c;
    c.work = [this, threads, st, points_side] {
      auto lap = std::chrono::steady_clock::now();
      auto next = [&](std::size_t s) {
        st->seconds[s].push_back(since(lap));
        lap = std::chrono::steady_clock::now();
      };
      const observations::List& list = ordering_->list;
      const observations::Groupings& groups = ordering_->groups;
      if (points_side)
        update::back_substitute_points(W_.data(), step_.data(), eB_.data(), inverse_.data(), d_,
                                       list, groups.by_point, threads, solved_.data());
      else
        update::back_substitute_cameras(W_.data(), step_.data(), eA_.data(), inverse_.data(), d_,
                                        list, groups.by_camera, threads, solved_.data());
      next(0);
      const double* da = points_side ? step_.data() : solved_.data();
      const double* db = points_side ? solved_.data() : step_.data();
      update::add_increments(cameras_.data(), da, d_ * ncams_, cameras_new_.data());
      update::add_increments(points_.data(), db, 3 * npts_, points_new_.data());
      next(1);
      const observations::Estimate at{d_, lp_.p.calib.data(), cameras_new_.data(),
                                      points_new_.data()};
      update::reproject_list(at, list, groups.by_camera, threads, X_new_.data());
      next(2);
    };
    k.cases.push_back(std::move(c));
    k.stages.push_back(std::move(stages));
    w.cases.push_back(whole_call(plugin, 4,
                                 {W_.get(), step_.get(), points_side ? eB_.get() : eA_.get(),
                                  inverse_.get(), calib_.get(), cameras_.get(), points_.get(),
                                  obs_.get(), cam_.get(), pt_.get(), side_text_.get(),
                                  thread_opts_[t].get()},
                                 &failure_));
  }
  rows_.push_back(std::move(k));
  rows_.push_back(std::move(w));
}

// The two calls of one step in the fused form, with the results
// bundle_adjust would ask for: lm_reduce's ten (the same system as the
// three calls above: exact derivatives, bundle_adjust's initial damping),
// lm_step's first five (no per-observation errors).
void Bench::add_step_rows() {
  const mexhost::Plugin& reduce = plugin_of(LM_REDUCE_PLUGIN);
  const mexhost::Plugin& step = plugin_of(LM_STEP_PLUGIN);
  const char* side = side_ == observations::Side::kPoints ? "points" : "cameras";
  Row r{std::string("lm_reduce '") + side + "', whole call", "", true, {}, {}};
  Row u{std::string("lm_step '") + side + "', whole call", "", true, {}, {}};
  for (std::size_t t = 0; t < opt_.threads.size(); ++t) {
    r.cases.push_back(whole_call(reduce, 10,
                                 {calib_.get(), cameras_.get(), points_.get(), obs_.get(),
                                  cam_.get(), pt_.get(), lambda_.get(), side_text_.get(),
                                  exact_opts_[t].get()},
                                 &failure_));
    u.cases.push_back(whole_call(step, 5,
                                 {calib_.get(), cameras_.get(), points_.get(), obs_.get(),
                                  cam_.get(), pt_.get(), step_.get(),
                                  side_ == observations::Side::kPoints ? eB_.get() : eA_.get(),
                                  inverse_.get(), side_text_.get(), exact_opts_[t].get()},
                                 &failure_));
  }
  r.fused = u.fused = true;
  rows_.push_back(std::move(r));
  rows_.push_back(std::move(u));
}

// The parts of a call that run on the calling thread alone, through the
// entries' own code (observation_list.h, bundle.h) on the embedded host.
void Bench::time_serial_parts() {
  auto add = [this](const char* what, std::function<void()> work) {
    Case c;
    c.work = std::move(work);
    serial_.emplace_back(what, std::move(c));
  };
  add("checks of the list: obs, cam, pt (checked_obs, checked_indices)", [this] {
    const entry::Checker check("bench");
    const std::size_t nobs = entry::checked_obs(check, obs_.get());
    const char* per = "one per column of obs";
    entry::checked_indices(check, cam_.get(), "cam", nobs, per, ncams_, "cameras", 1);
    entry::checked_indices(check, pt_.get(), "pt", nobs, per, npts_, "points", 1);
  });
  add("the list's orders: zero-based indices, both groupings (ListOrders)", [this] {
    const entry::Checker check("bench");
    entry::ListOrders orders(check, cam_.get(), pt_.get(), nobs_, ncams_, npts_, 1);
    orders.release();
  });
  add("  of which zero-based indices alone (to_indices, cam and pt)", [this] {
    entry::to_indices(cam_.get(), nobs_, index_scratch_.data(), 1);
    entry::to_indices(pt_.get(), nobs_, index_scratch_.data() + nobs_, 1);
  });
  add("  of which both groupings alone (group_observations)", [this] {
    const observations::List& l = ordering_->list;
    Index* s = index_scratch_.data() + 2 * nobs_;
    observations::group_observations(
        l, {s, s + ncams_ + 1, s + ncams_ + 1 + nobs_, s + ncams_ + npts_ + 2 + nobs_});
  });
  // The host's creation of results (zero-filled, as a host gives them) and
  // scratch, the first write of each of their pages (which the passes pay
  // for when the storage comes fresh from the system), and their release.
  struct Made {
    std::vector<mxArray*> arrays;
    std::vector<void*> scratch;
    void touch(double* p, std::size_t n) {
      for (std::size_t i = 0; i < n; i += 512) p[i] = 1.0;
    }
    void array(std::vector<std::size_t> s) {
      std::vector<mwSize> dims(s.begin(), s.end());
      mxArray* a = mxCreateNumericArray(static_cast<mwSize>(dims.size()), dims.data(),
                                        mxDOUBLE_CLASS, mxREAL);
      touch(mxGetPr(a), mxGetNumberOfElements(a));
      arrays.push_back(a);
    }
    void sparse(std::size_t order, std::size_t nnz) {
      mxArray* a = mxCreateSparse(order, order, nnz, mxREAL);
      touch(mxGetPr(a), nnz);
      touch(reinterpret_cast<double*>(mxGetIr(a)), nnz * sizeof(mwIndex) / sizeof(double));
      arrays.push_back(a);
    }
    void doubles(std::size_t n) {
      void* p = mxCalloc(n, sizeof(double));
      touch(static_cast<double*>(p), n);
      scratch.push_back(p);
    }
    ~Made() {
      for (mxArray* a : arrays) mxDestroyArray(a);
      for (void* p : scratch) mxFree(p);
    }
  };
  const bool points_side = side_ == observations::Side::kPoints;
  const std::size_t q = points_side ? 3 : d_, nelim = points_side ? npts_ : ncams_;
  add("lm_linearize_obs: its 6 results and the scratch B", [this] {
    Made m;
    for (auto s : std::vector<std::vector<std::size_t>>{
             {2, nobs_}, {d_, d_, ncams_}, {3, 3, npts_}, {d_, 3, nobs_}, {d_, ncams_}, {3, npts_}})
      m.array(s);
    m.doubles(6 * nobs_);
  });
  add("lm_schur: S, g, the inverses, ok and the scratch Y", [this, q, nelim] {
    Made m;
    m.sparse(S_order_, S_nnz_);
    m.array({S_order_, 1});
    m.array({q, q, nelim});
    m.array({1, 1});
    m.doubles(3 * d_ * nobs_);
  });
  add("lm_update_obs: its 4 results", [this, points_side] {
    Made m;
    m.array({points_side ? 3 : d_, points_side ? npts_ : ncams_});
    m.array({d_, ncams_});
    m.array({3, npts_});
    m.array({2, nobs_});
  });
}

double median_of(const Case& c) { return bench::summarise(c.seconds).median; }

void Bench::print() const {
  const std::vector<int>& th = opt_.threads;
  std::printf("  %-46s", "threads:");
  for (int t : th) std::printf(" %13d", t);
  std::printf("\n  %-46s", "");
  for (std::size_t t = 0; t < th.size(); ++t) std::printf(" %13s", "ms   eff");
  std::printf("\n");
  for (const Row& r : rows_) {
    std::printf("  %-46s", r.name.c_str());
    const double t1 = median_of(r.cases[0]);
    for (std::size_t t = 0; t < th.size(); ++t) {
      const double tn = median_of(r.cases[t]);
      std::printf(" %8.2f %4.0f%%", 1e3 * tn, 100.0 * t1 / (th[t] * tn));
    }
    std::printf("\n");
    if (r.stages.empty()) continue;
    const Stages& s0 = *r.stages[0];
    for (std::size_t s = 0; s < s0.names.size(); ++s) {
      std::printf("    %-44s", s0.names[s].c_str());
      const double t1s = s0.median(s, opt_.warmup);
      for (std::size_t t = 0; t < th.size(); ++t) {
        const double tn = r.stages[t]->median(s, opt_.warmup);
        std::printf(" %8.2f %4.0f%%", 1e3 * tn, tn > 0.0 ? 100.0 * t1s / (th[t] * tn) : 0.0);
      }
      std::printf("\n");
    }
  }

  // What the whole call adds to its kernels, at each thread count, and the
  // share of the one-thread call it is: with kernels that scaled perfectly,
  // Amdahl's bound on the call's efficiency at 8 threads.
  std::printf("\n  whole call - kernels (work of the call outside its passes), ms:\n");
  for (const Row& k : rows_) {
    if (k.call.empty() || k.whole) continue;
    const Row* w = nullptr;
    for (const Row& r : rows_)
      if (r.whole && r.call == k.call) w = &r;
    if (!w) continue;
    std::printf("    %-44s", k.call.c_str());
    for (std::size_t t = 0; t < th.size(); ++t)
      std::printf(" %8.2f %5s", 1e3 * (median_of(w->cases[t]) - median_of(k.cases[t])), "");
    const double whole1 = median_of(w->cases[0]);
    const double serial = whole1 - median_of(k.cases[0]);
    if (serial > 0.0)
      std::printf("   %.0f%% of 1 thread: 8-thread bound %.0f%%\n", 100.0 * serial / whole1,
                  100.0 * whole1 / (8.0 * (serial + (whole1 - serial) / 8.0)));
    else
      std::printf("   (within the noise)\n");
  }

  std::printf("\n  serial parts of a call, timed alone (one thread whatever the count):\n");
  for (const auto& [what, c] : serial_) {
    const double m = median_of(c);
    std::printf("    %-64s %8.2f ms %7.1f ns / obs\n", what.c_str(), 1e3 * m,
                1e9 * m / static_cast<double>(nobs_));
  }
}

int Bench::run() {
  prepare_step();
  std::printf("== %s\n  %s, d = %zu; '%s' eliminated (bundle_adjust's 'auto'); S %s x %s, %s "
              "stored; medians of %d rounds after %d warm-up rounds\n\n",
              lp_.path.c_str(), bench::sizes_text(lp_).c_str(), d_,
              side_ == observations::Side::kPoints ? "points" : "cameras",
              bench::grouped(S_order_).c_str(), bench::grouped(S_order_).c_str(),
              bench::grouped(S_nnz_).c_str(), opt_.reps, opt_.warmup);
  if (const char* tunables = std::getenv("GLIBC_TUNABLES"))
    std::printf("  GLIBC_TUNABLES %s\n\n", tunables);
  std::fflush(stdout);
  add_linearize_rows();
  add_schur_rows();
  add_update_rows();
  add_step_rows();
  time_serial_parts();

  // Every case of every thread count once per round, thread count by thread
  // count: each case follows cases of its own thread count, so that what the
  // previous case left in the caches is alike for all. The three-call step
  // and the fused one in rounds of their own, as a solve runs one or the
  // other: a call that follows the other way's calls meets the memory they
  // freed (here one fused call at one thread took 0.3 to 0.8 s after
  // lm_linearize_obs had freed its results, 0.3 s after itself).
  for (bool fused : {false, true}) {
    std::vector<Case*> all;
    for (std::size_t t = 0; t < opt_.threads.size(); ++t)
      for (Row& r : rows_)
        if (r.fused == fused) all.push_back(&r.cases[t]);
    if (!fused)
      for (auto& s : serial_) all.push_back(&s.second);
    bench::run_rounds(all, opt_.warmup, opt_.reps);
  }
  if (last_.failed && failure_.empty()) failure_ = last_.error_id + ": " + last_.error_text;
  last_ = mexhost::CallResult();
  if (!failure_.empty()) {
    std::fprintf(stderr, "a plug-in call failed: %s\n", failure_.c_str());
    return 1;
  }
  print();
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  const Options opt = parse(argc, argv);
  int status = 0;
  for (const std::string& path : opt.problems) {
    Bench b(path, opt);
    status |= b.run();
    std::fflush(stdout);
  }
  return status;
} catch (const std::exception& ex) {
  std::fprintf(stderr, "bench_list_threads: %s\n", ex.what());
  return 1;
}
