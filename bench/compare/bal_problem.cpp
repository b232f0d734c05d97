/*
 * Turns a BAL text file, plain or bzip2-packed, into camera, point and observation arrays for the
 * pinhole model, and reads lens coefficients from a side file. Both text formats are pulled number
 * by number, in strict file order, through one buffered tokenizer that throws with the path at the
 * first bad or missing value. The list reader converts the cameras only after the whole file has
 * been read and checked for repeated pairs. The dense reader takes over that list's arrays and
 * spreads its observations over a points-by-cameras grid.
 */
#include "bal_problem.h"

#include <geometry/geometry.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace bench {
namespace {

// A stream from popen must be closed with pclose, which also waits for the child, so the handle
// remembers how it was opened.
struct FileCloser {
  bool piped;
  void operator()(std::FILE* f) const {
    if (piped)
      pclose(f);
    else
      std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The result is null when opening fails, so callers test it. A missing .bz2 file usually shows up
// later, as a missing first number, because popen itself succeeds once the shell starts.
File open_text(const std::string& path) {
  if (ends_with(path, ".bz2")) {
    // The path goes to the shell between single quotes, and a quote inside it would end that
    // quoting early.
    if (path.find('\'') != std::string::npos)
      throw std::runtime_error("read_bal: a quote in the file name: " + path);
    const std::string cmd = "bzip2 -dc '" + path + "'";
    return File(popen(cmd.c_str(), "r"), FileCloser{true});
  }
  return File(std::fopen(path.c_str(), "r"), FileCloser{false});
}

// Rodrigues at any non-zero angle: the BAL rotation is converted whatever
// its size (rotation_from_vector would round a tiny one to the identity).
void rotation_any_angle(double R[9], const double w[3]) {
  const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  for (int i = 0; i < 9; ++i) R[i] = 0.0;
  R[m3(0, 0)] = R[m3(1, 1)] = R[m3(2, 2)] = 1.0;
  // With no angle there is no axis to divide out; R is already the identity.
  if (theta == 0.0) return;
  const double a[3] = {w[0] / theta, w[1] / theta, w[2] / theta};
  const double s = std::sin(theta);
  // For w = (0, 0, pi/2), s = v = 1: R(0,0) = 1 + (0 - 1) = 0, R(1,0) = 1 and R(0,1) = -1, a
  // quarter turn about z.
  const double v = 1.0 - std::cos(theta);
  // R = I + s [a]x + v ([a][a]' - I)
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[m3(r, c)] += v * (a[r] * a[c] - (r == c ? 1.0 : 0.0));
  R[m3(2, 1)] += s * a[0];
  R[m3(1, 2)] -= s * a[0];
  R[m3(0, 2)] += s * a[1];
  R[m3(2, 0)] -= s * a[1];
  R[m3(1, 0)] += s * a[2];
  R[m3(0, 1)] -= s * a[2];
}

// Whitespace-separated numbers from a stream, read a block at a time and
// converted with from_chars (correctly rounded, as strtod): tens of millions
// of numbers in seconds rather than the minutes of a scanf per number.
// With comments, '#' starts a comment that runs to the end of its line.
class Numbers {
 public:
  Numbers(std::FILE* f, const std::string& path, const char* reader = "read_bal",
          bool comments = false)
      : f_(f), where_(std::string(reader) + ": " + path), comments_(comments), buf_(1 << 20) {}

  double next(const char* what) {
    double x;
    if (!token()) fail(std::string("missing ") + what);
    const char* first = tok_;
    if (*first == '+') ++first;  // from_chars takes no sign of its own but '-'
    const auto r = std::from_chars(first, tok_end_, x);
    // The end pointer must reach the token's end, otherwise "1.5x" would pass as 1.5.
    if (r.ec != std::errc() || r.ptr != tok_end_)
      fail(std::string("bad ") + what + " '" + std::string(tok_, tok_end_) + "'");
    return x;
  }

  // A whole number in [least, limit).
  std::size_t count(const char* what, double least, std::size_t limit) {
    const double x = next(what);
    // Written as a negated conjunction so that NaN, which fails every comparison, is rejected too.
    // Going through double means "1e3" is accepted as 1000.
    if (!(x >= least && x == std::floor(x) && x < static_cast<double>(limit))) {
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", x);
      fail(std::string("bad ") + what + " " + text + " (a whole number from " +
           std::to_string(static_cast<std::size_t>(least)) + " below " + std::to_string(limit) + ")");
    }
    return static_cast<std::size_t>(x);
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error(where_ + ": " + why);
  }
  // Consumes a token when there is one, so call it only after the last expected number.
  bool at_end() { return !token(); }

 private:
  static bool space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

  // Points tok_ .. tok_end_ at the next token, refilling the block (a token
  // cut by the block's end is moved to its start first).
  bool token() {
    for (;;) {
      // The comment state is a member because a comment may run past the end of the block. A '#'
      // counts only where a token could start; inside a token it is an ordinary character and
      // makes the number bad.
      while (at_ < used_ && (space(buf_[at_]) || in_comment_ || (comments_ && buf_[at_] == '#'))) {
        in_comment_ = buf_[at_] == '\n' ? false : in_comment_ || buf_[at_] == '#';
        ++at_;
      }
      std::size_t end = at_;
      while (end < used_ && !space(buf_[end])) ++end;
      // A token that touches the end of the block is complete only at end of file; otherwise its
      // remaining characters may still be unread. With "12" at the end and "34 " to come, the
      // refill yields 1234.
      if (end < used_ || (end > at_ && eof_)) {
        tok_ = buf_.data() + at_;
        tok_end_ = buf_.data() + end;
        at_ = end;
        return true;
      }
      if (eof_) return false;
      std::memmove(buf_.data(), buf_.data() + at_, used_ - at_);
      used_ -= at_;
      at_ = 0;
      // The unread part now starts at 0, so a full buffer means one token fills it all and no room
      // is left to read.
      if (used_ == buf_.size()) fail("a token too long");
      const std::size_t n = std::fread(buf_.data() + used_, 1, buf_.size() - used_, f_);
      used_ += n;
      // The loop runs once more after this, so a last number without a trailing newline is still
      // returned.
      if (n == 0) eof_ = true;
    }
  }

  std::FILE* f_;
  std::string where_;
  bool comments_;
  bool in_comment_ = false;
  std::vector<char> buf_;
  std::size_t at_ = 0, used_ = 0;
  bool eof_ = false;
  // Both pointers refer into buf_ and hold only until the next token() call, which may move the
  // data.
  const char* tok_ = nullptr;
  const char* tok_end_ = nullptr;
};

}  // namespace

BalList read_bal_list(const std::string& path) {
  File f = open_text(path);
  if (!f) throw std::runtime_error("read_bal: cannot open " + path);
  Numbers in(f.get(), path);
  auto count = [&in](const char* what, std::size_t limit) { return in.count(what, 0.0, limit); };

  BalList p;
  // Keeps npts * ncams below 1e18, so pair indices fit in 64 bits.
  constexpr std::size_t kMaxCount = 1000000000;
  p.ncams = count("camera count", kMaxCount);
  p.npts = count("point count", kMaxCount);
  const std::size_t nobs = count("observation count", kMaxCount);

  p.observations.resize(nobs);
  for (Observation& o : p.observations) {
    o.camera = count("camera index", p.ncams);
    o.point = count("point index", p.npts);
    o.u = in.next("image x");
    o.v = -in.next("image y");
  }
  std::vector<double> bal(9 * p.ncams);
  for (double& x : bal) x = in.next("camera value");
  p.points.resize(3 * p.npts);
  for (double& x : p.points) x = in.next("point coordinate");
  if (!in.at_end()) throw std::runtime_error("read_bal: " + path + ": numbers after the points");
  // The tokenizer still holds the raw stream pointer, so it must not be used from here on.
  f.reset();

  {
    // Each pair becomes one key, unique because point < npts: with npts = 100, point 7 of camera 3
    // gives 307. Sorting the keys brings duplicates together while the observations keep the
    // file's order.
    std::vector<std::uint64_t> pairs(nobs);
    for (std::size_t k = 0; k < nobs; ++k)
      pairs[k] = p.observations[k].point + static_cast<std::uint64_t>(p.npts) * p.observations[k].camera;
    std::sort(pairs.begin(), pairs.end());
    if (std::adjacent_find(pairs.begin(), pairs.end()) != pairs.end())
      throw std::runtime_error("read_bal: " + path + ": a pair is observed twice");
  }

  const std::size_t d = p.d;
  p.calib.assign(4 * p.ncams, 0.0);
  p.cameras.assign(d * p.ncams, 0.0);
  p.distortion.resize(2 * p.ncams);
  for (std::size_t i = 0; i < p.ncams; ++i) {
    const double* b = &bal[9 * i];
    double R[9];
    rotation_any_angle(R, b);
    // diag(1, -1, -1) * R: rows 1 and 2 change sign.
    for (int c = 0; c < 3; ++c) {
      R[m3(1, c)] = -R[m3(1, c)];
      R[m3(2, c)] = -R[m3(2, c)];
    }
    double* cam = &p.cameras[d * i];
    vector_from_rotation(cam, nullptr, R);
    cam[3] = b[3];
    cam[4] = -b[4];
    cam[5] = -b[5];
    // The focal length is stored twice, as a camera parameter here and in calib below; keep the
    // two equal.
    cam[6] = b[6];
    p.calib[4 * i + 0] = b[6];
    p.calib[4 * i + 1] = b[6];
    p.distortion[2 * i] = b[7];
    p.distortion[2 * i + 1] = b[8];
  }
  return p;
}

LensFile read_lens(const std::string& path, std::size_t ncams) {
  File f(std::fopen(path.c_str(), "r"), FileCloser{false});
  if (!f) throw std::runtime_error("read_lens: cannot open " + path);
  Numbers in(f.get(), path, "read_lens", true);
  if (in.count("camera count", 0.0, std::size_t{1} << 40) != ncams)
    in.fail("the camera count is not the problem's " + std::to_string(ncams));
  LensFile lens;
  // The limit is exclusive, so m runs from 1 to 5.
  lens.m = static_cast<int>(in.count("coefficient count", 1.0, 6));
  if (lens.m == 3) in.fail("3 coefficients: k1, k2, p1 without p2 (m must be 1, 2, 4 or 5)");
  lens.coefficients.resize(static_cast<std::size_t>(lens.m) * ncams);
  lens.group.resize(ncams);
  std::vector<std::pair<std::size_t, std::size_t>> ids;  // (id in the file, group), sorted
  for (std::size_t i = 0; i < ncams; ++i) {
    const std::size_t id = in.count("group", 1.0, std::size_t{1} << 52);
    // Group 0 is the smallest possible second member, so this finds the entry for id if there is
    // one. File groups 7, 3, 7 become 0, 1, 0, while ids stays sorted as (3, 1), (7, 0).
    auto at = std::lower_bound(ids.begin(), ids.end(), std::make_pair(id, std::size_t{0}));
    if (at == ids.end() || at->first != id) at = ids.insert(at, {id, lens.ngroups++});
    lens.group[i] = at->second;
    for (int c = 0; c < lens.m; ++c) {
      const double x = in.next("coefficient");
      // from_chars accepts "inf" and "nan" as numbers, so they have to be refused here.
      if (!std::isfinite(x)) in.fail("a coefficient of camera " + std::to_string(i) + " is not finite");
      lens.coefficients[static_cast<std::size_t>(lens.m) * i + c] = x;
    }
  }
  if (!in.at_end()) in.fail("numbers after the last camera");
  return lens;
}

// The distortion is not carried over; callers that need it use the list.
BalProblem read_bal(const std::string& path) {
  BalList list = read_bal_list(path);
  BalProblem p;
  p.ncams = list.ncams;
  p.npts = list.npts;
  p.d = list.d;
  p.calib = std::move(list.calib);
  p.cameras = std::move(list.cameras);
  p.points = std::move(list.points);

  const std::size_t grid = p.npts * p.ncams;
  p.measured.assign(2 * grid, 0.0);
  p.visible.assign(grid, 0.0);
  for (const Observation& o : list.observations) {
    // Points vary fastest, the same index as the duplicate check's key, so no two observations
    // write to one cell.
    const std::size_t pair = o.point + p.npts * o.camera;
    p.visible[pair] = 1.0;
    p.measured[2 * pair] = o.u;
    p.measured[2 * pair + 1] = o.v;
  }
  // The grid fill does not depend on order, so sorting can follow it. Pairs are unique, which
  // makes the resulting order fully determined.
  std::sort(list.observations.begin(), list.observations.end(),
            [](const Observation& a, const Observation& b) {
              return a.camera != b.camera ? a.camera < b.camera : a.point < b.point;
            });
  p.observations = std::move(list.observations);
  return p;
}

}  // namespace bench
