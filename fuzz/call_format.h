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
//   counts     kCounts bytes: below 0xf8, value % 65; from 0xf8 on, one of
//              the kLargeCounts (an observation list of several blocks). The
//              dimensions may name them, so that one argument's size can
//              follow another's and a mutation of one byte keeps a call
//              consistent or breaks it by one
//   then per argument:
//     header   bits 6-7: the kind of argument
//       0 numeric  bits 0-1 == 3: another class, picked by the next byte;
//                  bit 2 complex; bit 3 sparse (a matrix); bits 4-5: dims - 1
//         dims     per dimension: high bit clear: value % 65; set: count
//                  (value & 7) % kCounts plus a small offset (bits 3-5),
//                  clamped to 0 ... kMaxDim (a large count: unclamped)
//         palette  value % 9 values, each a value code (below); elements
//                  take them in turn, element k plus k * ramp
//         ramp     one ordinary value code, present when the palette is not
//                  empty
//       1 text     bit 3 clear: a 1 x n char array: a code byte below kTexts
//                  picks a text of the table (call_format.cpp); above,
//                  (code - kTexts) % 24 characters follow, one byte each
//         blocks   bit 3 set: a real double array of square blocks, such as
//                  the damped blocks of the normal equations: bits 4-5 dims
//                  - 1 and the dims as for a numeric argument, then three
//                  value codes: the diagonal, the off-diagonal value and a
//                  step; element (r, c, b) (b the index of the block, r, c
//                  within it) is the off-diagonal value, or on the diagonal
//                  the diagonal plus b * step
//       2 struct   bits 4-5: 1 a 1 x 2 and 2 a 0 x 0 struct array without
//                  fields (nothing follows); otherwise a 1 x 1 struct:
//                  a byte, % 6 its field count, then per field a name byte
//                  (bit 7 set: the field holds no value; bits 0-6 below
//                  kNames pick a name of the table, above, (bits - kNames) %
//                  12 name characters follow) and, unless empty, the field's
//                  value as one more argument (a struct two levels down has
//                  no fields). A repeated name drops the later field.
//       3 indices  a real double array of whole-number-like values that
//                  index a count: bits 4-5 dims - 1 and the dims as for a
//                  numeric argument; then the count indexed (byte & 7) %
//                  kCounts, a code count (byte % 33), a stride byte and the
//                  codes. Element k takes code k % codes (0 without codes):
//                  below kSpecialIndex the valid index 1 + (code + k *
//                  stride) % count, else a special index (index_value).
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
#include <string>
#include <vector>

namespace fuzzcall {

constexpr std::size_t kMaxDim = 64;  // largest extent of one literal dimension
constexpr int kCounts = 6;           // counts a dimension may refer to
constexpr int kSpecialValues = 24;   // value codes 0 ... 23
constexpr std::uint8_t kRawValue = 0xff;
// Counts beyond kMaxDim: lists longer than one block of observations
// (observations/parallel.h), so that the blocks and the threads are fuzzed
// too, with and without a remainder.
constexpr std::uint8_t kLargeCountCode = 0xf8;  // rare: such calls are slow
constexpr std::size_t kLargeCounts[8] = {2049, 2050, 2100, 2300, 2600, 3000, 4097, 4100};
// Index codes from here on are special indices.
constexpr int kSpecialIndex = 0xe0;

enum class Kind { kNumeric, kText, kStruct, kIndices, kBlocks };

struct ArgRecipe;

struct FieldRecipe {
  std::string name;
  std::vector<ArgRecipe> value;  // empty: a field without a value
};

// One argument: what the host is asked to create, and how to fill it.
struct ArgRecipe {
  Kind kind = Kind::kNumeric;
  mxClassID cls = mxDOUBLE_CLASS;
  bool complex = false;
  bool sparse = false;
  std::vector<std::size_t> dims;  // as asked; the host drops trailing singletons
  std::vector<double> palette;    // empty: every element stays 0; kBlocks: diagonal, off
  double ramp = 0.0;              // kBlocks: the step of the diagonal
  std::string text;                 // kText
  std::vector<FieldRecipe> fields;  // kStruct of dims 1 x 1
  std::size_t index_count = 0;      // kIndices: the count indexed
  std::vector<std::uint8_t> index_codes;
  std::size_t stride = 0;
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

// Element k of a numeric, index or blocks argument.
double element(const ArgRecipe& a, std::size_t k);

// The special value of a code below kSpecialValues.
double special_value(int code);

// Element k of an index argument over `count` for an index code.
double index_value(int code, std::size_t count, std::size_t k, std::size_t stride);

// The special indices, by their code minus kSpecialIndex.
enum SpecialIndex {
  kIndexZero, kIndexNegZero, kIndexPastEnd, kIndexLast, kIndexPastEndHalf, kIndexOneHalf,
  kIndexHalf, kIndexNaN, kIndexNegNaN, kIndexInf, kIndexNegInf, kIndexMinusOne,
  kIndexWrapsToOne,  // 2^32 + 1: 1 again in 32 unsigned bits
  kIndexTwo32, kIndexMax32, kIndexTwo31, kIndexTwo53, kIndexTwo53Plus2, kIndexHuge,
  kIndexDblMax, kIndexDenormal, kIndexBelowOne, kIndexAboveOne, kIndexLastHalf,
  kIndexTwo63, kIndexTwo64, kIndexMinusTwo63, kIndexFirst, kIndexSecond, kIndexBeforeLast,
  kIndexNegTiny, kIndexTiny, kSpecialIndexCount
};

// Writes inputs in the format above; the seed corpus is made with it.
class Writer {
 public:
  // The header: nlhs and nrhs as asked (nrhs < 0: the plug-in's own count),
  // no failing scratch request unless fail_calloc >= 0.
  Writer(int nlhs, int nrhs = -1, long fail_calloc = -1);

  // Exactly kCounts values, each 0 ... 64 or one of kLargeCounts.
  void counts(std::initializer_list<int> values);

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

  // Square blocks (dims: m x m x blocks), value codes for the diagonal, the
  // off-diagonal entries and the diagonal's step from block to block.
  void blocks(std::initializer_list<std::uint8_t> dims, std::uint8_t diagonal, std::uint8_t off,
              std::uint8_t step = 136);

  // A 1 x n char array (0 x 0 when empty).
  void text(const std::string& s);

  // A 1 x 1 struct of `nfields` fields; each field follows as field() and
  // then its value (real, text, indices or structure), or as empty_field().
  void structure(int nfields);
  void field(const std::string& name);
  void empty_field(const std::string& name);
  // A struct array without fields: 1 x 2 (rows = 1) or 0 x 0 (rows = 0).
  void field_less_structure(int rows);

  // An index argument over count `of` (a count index); codes below
  // kSpecialIndex are valid indices, index_code() gives the special ones.
  void indices(std::initializer_list<std::uint8_t> dims, int of,
               std::vector<std::uint8_t> codes = {}, std::uint8_t stride = 1);
  static std::uint8_t index_code(SpecialIndex s) {
    return static_cast<std::uint8_t>(kSpecialIndex + s);
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void name(const std::string& s, bool empty);
  std::vector<std::uint8_t> bytes_;
};

}  // namespace fuzzcall

#endif
