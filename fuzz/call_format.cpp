#include "call_format.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace fuzzcall {
namespace {

// Classes a plug-in must refuse, for a header whose class bits say "other".
constexpr mxClassID kOtherClasses[] = {
    mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,   mxINT16_CLASS, mxUINT16_CLASS,
    mxINT32_CLASS,  mxUINT32_CLASS, mxINT64_CLASS,  mxUINT64_CLASS, mxLOGICAL_CLASS,
    mxCHAR_CLASS,   mxCELL_CLASS,   mxSTRUCT_CLASS, mxDOUBLE_CLASS,
};

// Offsets of a dimension that names a count: mostly the count itself, then
// one or two either side, the values that break "at least" and "exactly".
constexpr int kOffsets[8] = {0, 0, 0, 0, 1, -1, 2, -2};

constexpr int kOrdinaryZero = 136;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  double value() {
    const int code = byte();
    if (code < kSpecialValues) return special_value(code);
    if (code == kRawValue) {
      std::uint8_t b[8];
      for (auto& x : b) x = byte();
      std::uint64_t bits = 0;
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
    return (code - kOrdinaryZero) / 4.0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

double special_value(int code) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double table[kSpecialValues] = {
      0.0,
      -0.0,
      std::numeric_limits<double>::quiet_NaN(),
      inf,
      -inf,
      1e308,
      -1e308,
      DBL_MAX,
      DBL_MIN,
      std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(),
      1e-300,
      1e20,    // a coordinate that a forward step of 1e-10 cannot move
      -1e20,
      2147483648.0,        // one past the largest int
      9007199254740992.0,  // 2^53
      1e-7,                // a rotation angle in the small-angle regime
      1e-6,                // the edge of that regime
      3.141592653589793,   // a half turn
      -1.0,
      0.5,
      2.9,  // a step count that truncates
      1e6,
      -std::numeric_limits<double>::quiet_NaN(),
  };
  return table[code];
}

double element(const ArgRecipe& a, std::size_t k) {
  if (a.palette.empty()) return 0.0;
  const double p = a.palette[k % a.palette.size()];
  // Without a ramp the palette values pass unchanged: adding a zero would
  // turn -0.0 into +0.0.
  if (a.ramp == 0.0 || k == 0) return p;
  return p + static_cast<double>(k) * a.ramp;
}

CallRecipe decode(const std::uint8_t* data, std::size_t size, int arguments, int results) {
  Reader in(data, size);
  CallRecipe call;
  call.nlhs = in.byte() % (results + 4);
  const int b = in.byte();
  call.nrhs = (b & 0x80) ? (b & 0x7f) % (arguments + 4) : arguments;
  const int f = in.byte();
  call.fail_calloc = f >= 0xf0 ? f - 0xf0 : -1;

  int counts[kCounts];
  for (int& c : counts) c = in.byte() % static_cast<int>(kMaxDim + 1);

  for (int a = 0; a < call.nrhs; ++a) {
    ArgRecipe arg;
    const int h = in.byte();
    if ((h & 3) == 3)
      arg.cls = kOtherClasses[in.byte() % (sizeof kOtherClasses / sizeof kOtherClasses[0])];
    arg.complex = (h & 4) != 0;
    arg.sparse = (h & 8) != 0;
    const int ndims = arg.sparse ? 2 : ((h >> 4) & 3) + 1;
    for (int d = 0; d < ndims; ++d) {
      const int code = in.byte();
      long n;
      if (code & 0x80)
        n = counts[(code & 7) % kCounts] + kOffsets[(code >> 3) & 7];
      else
        n = code % static_cast<int>(kMaxDim + 1);
      arg.dims.push_back(static_cast<std::size_t>(std::clamp<long>(n, 0, kMaxDim)));
    }
    const int nvalues = in.byte() % 9;
    for (int v = 0; v < nvalues; ++v) arg.palette.push_back(in.value());
    if (nvalues > 0) arg.ramp = (in.byte() - kOrdinaryZero) / 4.0;
    call.args.push_back(std::move(arg));
  }
  return call;
}

Writer::Writer(int nlhs, int nrhs, long fail_calloc) {
  bytes_.push_back(static_cast<std::uint8_t>(nlhs));
  bytes_.push_back(nrhs < 0 ? 0 : static_cast<std::uint8_t>(0x80 | nrhs));
  bytes_.push_back(fail_calloc < 0 ? 0 : static_cast<std::uint8_t>(0xf0 + fail_calloc));
}

void Writer::counts(std::initializer_list<int> values) {
  if (values.size() != kCounts) throw std::invalid_argument("Writer::counts: need kCounts values");
  for (int v : values) {
    if (v < 0 || v > static_cast<int>(kMaxDim)) throw std::invalid_argument("Writer::counts: 0 to 64");
    bytes_.push_back(static_cast<std::uint8_t>(v));
  }
}

std::uint8_t Writer::literal(std::size_t n) {
  if (n > kMaxDim) throw std::invalid_argument("Writer::literal: dimension too large");
  return static_cast<std::uint8_t>(n);
}

std::uint8_t Writer::count(int index, int offset) {
  static constexpr int kOffsetCode[5] = {7, 5, 0, 4, 6};  // offsets -2 ... 2
  if (index < 0 || index >= kCounts || offset < -2 || offset > 2)
    throw std::invalid_argument("Writer::count: no such count or offset");
  return static_cast<std::uint8_t>(0x80 | (kOffsetCode[offset + 2] << 3) | index);
}

std::uint8_t Writer::ordinary(double v) {
  const double code = v * 4.0 + kOrdinaryZero;
  if (code != std::floor(code) || code < kSpecialValues || code >= kRawValue)
    throw std::invalid_argument("Writer::ordinary: not an ordinary value");
  return static_cast<std::uint8_t>(code);
}

std::vector<std::uint8_t> Writer::raw(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  std::vector<std::uint8_t> out{kRawValue};
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return out;
}

void Writer::real(std::initializer_list<std::uint8_t> dims, std::vector<std::uint8_t> palette,
                  std::uint8_t ramp) {
  if (dims.size() < 1 || dims.size() > 4)
    throw std::invalid_argument("Writer::real: one to four dimensions");
  bytes_.push_back(static_cast<std::uint8_t>((dims.size() - 1) << 4));
  bytes_.insert(bytes_.end(), dims.begin(), dims.end());
  int nvalues = 0;
  for (std::size_t i = 0; i < palette.size(); ++i, ++nvalues)
    if (palette[i] == kRawValue) i += 8;
  if (nvalues > 8) throw std::invalid_argument("Writer::real: at most eight palette values");
  bytes_.push_back(static_cast<std::uint8_t>(nvalues));
  bytes_.insert(bytes_.end(), palette.begin(), palette.end());
  if (nvalues > 0) bytes_.push_back(ramp);
}

}  // namespace fuzzcall
