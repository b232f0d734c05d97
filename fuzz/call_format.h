// The byte format of one fuzzed plug-in call, and a writer for it.
//
// A fuzz input is read front to back; past its end every byte reads as 0, so
// every input decodes to some call. Layout (one byte each unless noted):
//
//   nlhs       value % (results + 4): every count up to three beyond the most
//              the plug-in returns
//   nrhs       high bit clear: the plug-in's own argument count; high bit
//              set: (value & 0x7f) % (arguments + 4)
//   calloc     >= 0xf0: the (value - 0xf0)-th mxCalloc of the call fails
//   counts     kCounts bytes, each % 65: the counts the dimensions may name,
//              so that one argument's size can follow another's and a
//              mutation of one byte keeps a call consistent or breaks it by one
//   then per argument:
//     header   bits 0-1 == 3: another class, picked by the next byte;
//              bit 2 complex; bit 3 sparse (a matrix); bits 4-5: dims - 1
//     dims     per dimension: high bit clear: value % 65; set: count
//              (value & 7) % kCounts plus a small offset (bits 3-5), clamped
//              to 0 ... kMaxDim
//     palette  value % 9 values, each a value code (below); elements take
//              them in turn, element k plus k * ramp
//     ramp     one ordinary value code, present when the palette is not empty
//
// Value codes: below kSpecialValues one of the special values (signed zeros,
// NaN, infinities, huge and tiny magnitudes, integer limits, the small-angle
// and half-turn regimes); 0xff: the next eight bytes as a raw double (little
// endian); otherwise the ordinary value (code - 136) / 4.
#ifndef LMP_FUZZ_CALL_FORMAT_H
#define LMP_FUZZ_CALL_FORMAT_H

#include <mex.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fuzzcall {

constexpr std::size_t kMaxDim = 64;  // largest extent of one dimension
constexpr int kCounts = 6;           // counts a dimension may refer to
constexpr int kSpecialValues = 24;   // value codes 0 ... 23
constexpr std::uint8_t kRawValue = 0xff;

// One argument: what the host is asked to create, and how to fill it.
struct ArgRecipe {
  mxClassID cls = mxDOUBLE_CLASS;
  bool complex = false;
  bool sparse = false;
  std::vector<std::size_t> dims;  // as asked; the host drops trailing singletons
  std::vector<double> palette;    // empty: every element stays 0
  double ramp = 0.0;
};

struct CallRecipe {
  int nlhs = 0;
  int nrhs = 0;
  long fail_calloc = -1;  // -1: no scratch request fails
  std::vector<ArgRecipe> args;
};

// The call a fuzz input stands for, for a plug-in of `arguments` arguments
// and `results` results.
CallRecipe decode(const std::uint8_t* data, std::size_t size, int arguments, int results);

// Element k of a double argument.
double element(const ArgRecipe& a, std::size_t k);

// The special value of a code below kSpecialValues.
double special_value(int code);

// Writes inputs in the format above; the seed corpus is made with it.
class Writer {
 public:
  // The header: nlhs and nrhs as asked (nrhs < 0: the plug-in's own count),
  // no failing scratch request unless fail_calloc >= 0.
  Writer(int nlhs, int nrhs = -1, long fail_calloc = -1);

  void counts(std::initializer_list<int> values);  // exactly kCounts values

  // Dimension codes.
  static std::uint8_t literal(std::size_t n);           // n <= 64
  static std::uint8_t count(int index, int offset = 0);  // offset -2 ... 2

  // Value codes.
  static std::uint8_t ordinary(double v);  // v a multiple of 1/4 in -28 ... 29.5
  static std::uint8_t special(int code) { return static_cast<std::uint8_t>(code); }

  // One real double argument. `palette` holds value codes; kRawValue must be
  // followed by its eight bytes, see raw().
  void real(std::initializer_list<std::uint8_t> dims, std::vector<std::uint8_t> palette = {},
            std::uint8_t ramp = 136);
  static std::vector<std::uint8_t> raw(double v);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace fuzzcall

#endif
