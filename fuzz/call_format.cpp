/*
 * Turns a string of fuzzer bytes into the description of one plug-in call, and writes such strings
 * from explicit values. decode reads through a Reader: first the call header, then a set of
 * counts, then the arguments, whose dimensions and indices refer back to those counts. Writer
 * appends bytes in that same order, so its methods must be called in the order decode reads and
 * must match the read functions byte for byte. Array contents are not stored: element computes the
 * value at a position from the recipe's palette, ramp or index codes.
 */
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

// The byte that stands for 0.0, with steps of a quarter around it: as a ramp, 140 gives 1.0 and
// 132 gives -1.0.
constexpr int kOrdinaryZero = 136;

// Texts a side or an option may be given: the accepted ones, their near
// misses (case, a letter more or less, a space), the other options' words,
// and one too long for any buffer a plug-in reads a word into.
const char* const kTexts[] = {
    "points", "cameras",  "forward", "exact",   "",        "Points",      "CAMERAS", "point",
    "camera", "points ",  " cameras", "exactly", "forwards", "threads", "weights",
    "camerascamerascameras",
};
// The count is part of the byte format: a code below it picks a text, and a higher one gives a
// length. Adding an entry shifts those lengths and changes what stored inputs mean.
constexpr int kTextCount = sizeof kTexts / sizeof kTexts[0];

// Field names: the options' own, their near misses, an empty one.
const char* const kNames[] = {
    "threads", "derivatives", "weights", "Threads", "thread",  "weight",
    "derivative", "",         "threads_", "THREADS", "side",   "Weights",
};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];
constexpr int kMaxDepth = 2;  // a struct this deep in has no fields

// Borrows the input without copying it, so the bytes must outlive the reader.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Past the end every read gives 0. Input of any length therefore decodes, and the loops still
  // end because their lengths come from single bytes.
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  // Raw characters: a length from `code`, then one byte each.
  std::string chars(std::size_t n) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) s.push_back(static_cast<char>(byte()));
    return s;
  }

  // A value takes one byte, or nine when the first is kRawValue and a full double follows. The
  // special and raw codes are taken out first; the rest are quarter steps.
  double value() {
    const int code = byte();
    if (code < kSpecialValues) return special_value(code);
    if (code == kRawValue) {
      std::uint8_t b[8];
      for (auto& x : b) x = byte();
      std::uint64_t bits = 0;
      // The lowest byte comes first, as Writer::raw writes it, whatever the machine's own order:
      // six zero bytes, then 0xf0 and 0x3f, make 1.0.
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

// The code must lie from 0 to kSpecialValues - 1, which Reader::value checks before it calls. A
// value's place in the table is its code, so reordering changes what stored inputs mean.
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

// Codes below kSpecialIndex give valid indices counted from 1, which move on by stride with each
// element. With count 5, stride 2 and code 3, elements 0, 1 and 2 get 4, 1 and 3.
double index_value(int code, std::size_t count, std::size_t k, std::size_t stride) {
  const double n = static_cast<double>(count);
  if (code < kSpecialIndex) {
    if (count == 0) return 1.0;  // no valid index: the first one past the end
    // Reducing stride and k before they are multiplied keeps the product below count squared. A
    // stride that is a multiple of count repeats a single index.
    const std::size_t s = stride % count;
    return static_cast<double>(1 + (static_cast<std::size_t>(code) % count + (k % count) * s) % count);
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // The remainder gives every higher code a meaning, so no byte is rejected.
  switch ((code - kSpecialIndex) % kSpecialIndexCount) {
    case kIndexZero: return 0.0;
    case kIndexNegZero: return -0.0;
    case kIndexPastEnd: return n + 1.0;
    case kIndexLast: return n;
    // Conversion to an integer would cut this to n, a valid index when count is at least 1, so a
    // range check made after the conversion misses it.
    case kIndexPastEndHalf: return n + 0.5;
    case kIndexOneHalf: return 1.5;
    case kIndexHalf: return 0.5;
    case kIndexNaN: return nan;
    case kIndexNegNaN: return -nan;
    case kIndexInf: return inf;
    case kIndexNegInf: return -inf;
    case kIndexMinusOne: return -1.0;
    // This is 2^32 + 1, which becomes 1 when cut to 32 bits.
    case kIndexWrapsToOne: return 4294967297.0;
    case kIndexTwo32: return 4294967296.0;
    case kIndexMax32: return 4294967295.0;
    case kIndexTwo31: return 2147483648.0;
    case kIndexTwo53: return 9007199254740992.0;
    // The next double after 2^53, since doubles are 2 apart from there on.
    case kIndexTwo53Plus2: return 9007199254740994.0;
    case kIndexHuge: return 1e300;
    case kIndexDblMax: return DBL_MAX;
    case kIndexDenormal: return std::numeric_limits<double>::denorm_min();
    // The nearest double below 1; the next case is the nearest one above it.
    case kIndexBelowOne: return 1.0 - 0x1p-53;
    case kIndexAboveOne: return 1.0 + 0x1p-52;
    case kIndexLastHalf: return n - 0.5;
    // One more than the largest signed 64-bit integer, so it does not fit that type.
    case kIndexTwo63: return 9223372036854775808.0;
    case kIndexTwo64: return 18446744073709551616.0;
    case kIndexMinusTwo63: return -9223372036854775808.0;
    case kIndexFirst: return 1.0;
    case kIndexSecond: return 2.0;
    case kIndexBeforeLast: return n - 1.0;
    case kIndexNegTiny: return -1e-300;
    default: return 1e-300;
  }
}

// k counts elements from 0, with the first dimension running fastest. It must lie inside the
// array: a block recipe divides by its first two dimensions, and those are non-zero whenever there
// is an element to ask for.
double element(const ArgRecipe& a, std::size_t k) {
  if (a.kind == Kind::kBlocks) {
    const std::size_t m = a.dims[0], n = a.dims.size() > 1 ? a.dims[1] : 1;
    // Splits k into row, column and block. With dimensions 3 x 3 x 2, k = 13 is row 1, column 1 of
    // block 1, a diagonal element worth palette[0] plus one ramp.
    const std::size_t r = k % m, c = (k / m) % n, b = k / (m * n);
    if (r != c) return a.palette[1];
    return b == 0 || a.ramp == 0.0 ? a.palette[0] : a.palette[0] + static_cast<double>(b) * a.ramp;
  }
  if (a.kind == Kind::kIndices) {
    // The codes repeat along the array. Without any, code 0 is used, so a stride of 1 counts 1, 2,
    // 3 up to index_count and starts over.
    const int code = a.index_codes.empty() ? 0 : a.index_codes[k % a.index_codes.size()];
    return index_value(code, a.index_count, k, a.stride);
  }
  if (a.palette.empty()) return 0.0;
  const double p = a.palette[k % a.palette.size()];
  // Without a ramp the palette values pass unchanged: adding a zero would
  // turn -0.0 into +0.0.
  if (a.ramp == 0.0 || k == 0) return p;
  // The ramp grows with the position in the array, not with the round through the palette: values
  // 1 and 2 with ramp 0.5 give 2 + 1.5 = 3.5 at k = 3.
  return p + static_cast<double>(k) * a.ramp;
}

namespace {

// Offsets of a dimension that names a count: mostly the count itself, then
// one or two either side, the values that break "at least" and "exactly".
constexpr int kOffsets[8] = {0, 0, 0, 0, 1, -1, 2, -2};

// High bytes pick one of eight large counts, and the others are reduced to 0 to kMaxDim.
// Writer::counts relies on a small count being its own byte.
std::size_t count_value(int byte) {
  if (byte >= kLargeCountCode) return kLargeCounts[(byte - kLargeCountCode) % 8];
  return static_cast<std::size_t>(byte % static_cast<int>(kMaxDim + 1));
}

// A byte with its high bit set names a count in bits 0 to 2 and an offset in bits 3 to 5: 0xa0 is
// count 0 with offset code 4, so one more than that count.
std::vector<std::size_t> read_dims(Reader& in, int ndims, const std::size_t* counts) {
  std::vector<std::size_t> dims;
  for (int d = 0; d < ndims; ++d) {
    const int code = in.byte();
    long n;
    long top = static_cast<long>(kMaxDim);
    if (code & 0x80) {
      const std::size_t c = counts[(code & 7) % kCounts];
      n = static_cast<long>(c) + kOffsets[(code >> 3) & 7];
      // A large count raises the limit, so that it and its offsets of up to 2 are not cut back to
      // kMaxDim.
      if (c > kMaxDim) top = static_cast<long>(c) + 2;
    } else {
      n = code % static_cast<int>(kMaxDim + 1);
    }
    // n is signed so that a count of 0 with a negative offset can be clamped to 0 rather than wrap
    // around.
    dims.push_back(static_cast<std::size_t>(std::clamp<long>(n, 0, top)));
  }
  return dims;
}

std::string read_word(Reader& in, int code, const char* const* table, int entries,
                      std::size_t longest) {
  if (code < entries) return table[code];
  // Codes past the table stand for lengths: with 16 texts, code 19 means that three characters
  // follow.
  return in.chars(static_cast<std::size_t>(code - entries) % (longest + 1));
}

// The top two bits of the header choose the kind: 0 numeric, 1 text or blocks, 2 struct, 3
// indices. Bits 4 and 5 hold the number of dimensions less one, or the shape of a struct. The
// order of reads is the format that Writer follows.
ArgRecipe read_arg(Reader& in, const std::size_t* counts, int depth) {
  ArgRecipe arg;
  const int h = in.byte();
  switch (h >> 6) {
    case 1:
      if (h & 8) {
        arg.kind = Kind::kBlocks;
        arg.dims = read_dims(in, ((h >> 4) & 3) + 1, counts);
        // Both values are read unconditionally, because element uses palette[0] on the diagonal
        // and palette[1] off it.
        arg.palette.push_back(in.value());
        arg.palette.push_back(in.value());
        arg.ramp = (in.byte() - kOrdinaryZero) / 4.0;
        return arg;
      }
      arg.kind = Kind::kText;
      arg.cls = mxCHAR_CLASS;
      arg.text = read_word(in, in.byte(), kTexts, kTextCount, 23);
      arg.dims = arg.text.empty() ? std::vector<std::size_t>{0, 0}
                                  : std::vector<std::size_t>{1, arg.text.size()};
      return arg;
    case 2: {
      arg.kind = Kind::kStruct;
      arg.cls = mxSTRUCT_CLASS;
      // Shape 1 is 1 x 2 and shape 2 is 0 x 0, both without fields; 0 and 3 give a single struct.
      const int shape = (h >> 4) & 3;
      if (shape == 1 || shape == 2) {
        arg.dims = shape == 1 ? std::vector<std::size_t>{1, 2} : std::vector<std::size_t>{0, 0};
        return arg;
      }
      arg.dims = {1, 1};
      // This limits the recursion. It returns before a field count is read, so a struct at this
      // depth takes just its header byte.
      if (depth >= kMaxDepth) return arg;
      const int nfields = in.byte() % 6;
      for (int f = 0; f < nfields; ++f) {
        const int b = in.byte();
        FieldRecipe field;
        field.name = read_word(in, b & 0x7f, kNames, kNameCount, 11);
        // A host's field names are C strings.
        field.name = field.name.substr(0, field.name.find('\0'));
        // The value is read before the name is checked for repeats, so a dropped field still uses
        // up its bytes and the next one starts in the right place. The high bit marks a field
        // without a value.
        if (!(b & 0x80)) field.value.push_back(read_arg(in, counts, depth + 1));
        bool repeated = false;
        for (const FieldRecipe& g : arg.fields) repeated = repeated || g.name == field.name;
        // A host keeps one field per name.
        if (!repeated) arg.fields.push_back(std::move(field));
      }
      return arg;
    }
    case 3: {
      arg.kind = Kind::kIndices;
      arg.dims = read_dims(in, ((h >> 4) & 3) + 1, counts);
      arg.index_count = counts[in.byte() % kCounts];
      const int ncodes = in.byte() % 33;
      arg.stride = in.byte();
      for (int c = 0; c < ncodes; ++c) arg.index_codes.push_back(in.byte());
      return arg;
    }
    default:
      break;
  }
  if ((h & 3) == 3)
    arg.cls = kOtherClasses[in.byte() % (sizeof kOtherClasses / sizeof kOtherClasses[0])];
  arg.complex = (h & 4) != 0;
  arg.sparse = (h & 8) != 0;
  // A sparse array gets two dimensions whatever bits 4 and 5 say.
  arg.dims = read_dims(in, arg.sparse ? 2 : ((h >> 4) & 3) + 1, counts);
  const int nvalues = in.byte() % 9;
  for (int v = 0; v < nvalues; ++v) arg.palette.push_back(in.value());
  // The ramp byte is there only when the palette has values; an empty palette makes every element
  // 0.
  if (nvalues > 0) arg.ramp = (in.byte() - kOrdinaryZero) / 4.0;
  return arg;
}

}  // namespace

// arguments and results are the plug-in's usual numbers. Both call counts can go up to three
// beyond them, so calls with too many are produced as well.
CallRecipe decode(const std::uint8_t* data, std::size_t size, int arguments, int results) {
  Reader in(data, size);
  CallRecipe call;
  call.nlhs = in.byte() % (results + 4);
  const int b = in.byte();
  // With the high bit clear the call gets the usual number. For five arguments, 0x87 gives 7 % 9 =
  // 7 instead.
  call.nrhs = (b & 0x80) ? (b & 0x7f) % (arguments + 4) : arguments;
  const int f = in.byte();
  // Bytes 0xf0 to 0xff give 0 to 15; any lower byte gives -1.
  call.fail_calloc = f >= 0xf0 ? f - 0xf0 : -1;

  std::size_t counts[kCounts];
  // The counts come before the arguments, because read_dims and the index recipes look them up.
  for (std::size_t& c : counts) c = count_value(in.byte());
  for (int a = 0; a < call.nrhs; ++a) call.args.push_back(read_arg(in, counts, 0));
  return call;
}

// Writes the three header bytes decode expects. A negative nrhs asks for the usual number of
// arguments and a negative fail_calloc for -1. A fail_calloc above 15 does not fit its byte, and
// counts of arguments + 4 or results + 4 and up come back reduced.
Writer::Writer(int nlhs, int nrhs, long fail_calloc) {
  bytes_.push_back(static_cast<std::uint8_t>(nlhs));
  bytes_.push_back(nrhs < 0 ? 0 : static_cast<std::uint8_t>(0x80 | nrhs));
  bytes_.push_back(fail_calloc < 0 ? 0 : static_cast<std::uint8_t>(0xf0 + fail_calloc));
}

// Must come straight after the constructor and before any argument, since decode reads the counts
// there.
void Writer::counts(std::initializer_list<int> values) {
  if (values.size() != kCounts) throw std::invalid_argument("Writer::counts: need kCounts values");
  for (int v : values) {
    if (v >= 0 && v <= static_cast<int>(kMaxDim)) {
      bytes_.push_back(static_cast<std::uint8_t>(v));
      continue;
    }
    int code = -1;
    for (int c = 0; c < 8; ++c)
      if (static_cast<int>(kLargeCounts[c]) == v) code = kLargeCountCode + c;
    if (code < 0) throw std::invalid_argument("Writer::counts: 0 to 64 or a large count");
    bytes_.push_back(static_cast<std::uint8_t>(code));
  }
}

// The limit keeps the high bit clear, so read_dims takes the byte as the dimension itself.
std::uint8_t Writer::literal(std::size_t n) {
  if (n > kMaxDim) throw std::invalid_argument("Writer::literal: dimension too large");
  return static_cast<std::uint8_t>(n);
}

std::uint8_t Writer::count(int index, int offset) {
  // The inverse of kOffsets, so the two must change together: count(1, -1) uses code 5 and gives
  // 0xa9.
  static constexpr int kOffsetCode[5] = {7, 5, 0, 4, 6};  // offsets -2 ... 2
  if (index < 0 || index >= kCounts || offset < -2 || offset > 2)
    throw std::invalid_argument("Writer::count: no such count or offset");
  return static_cast<std::uint8_t>(0x80 | (kOffsetCode[offset + 2] << 3) | index);
}

// Takes multiples of a quarter within the code range, such as 1.5 as 142. NaN fails the first
// comparison because it differs from itself. -0.0 would come back as 0.0, so it needs its special
// code.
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

// palette holds encoded bytes from ordinary or raw, or special codes, not plain numbers.
void Writer::real(std::initializer_list<std::uint8_t> dims, std::vector<std::uint8_t> palette,
                  std::uint8_t ramp) {
  if (dims.size() < 1 || dims.size() > 4)
    throw std::invalid_argument("Writer::real: one to four dimensions");
  bytes_.push_back(static_cast<std::uint8_t>((dims.size() - 1) << 4));
  bytes_.insert(bytes_.end(), dims.begin(), dims.end());
  int nvalues = 0;
  // Counts values rather than bytes by stepping over the eight that follow a raw marker: one raw
  // and one ordinary value are ten bytes but count as two.
  for (std::size_t i = 0; i < palette.size(); ++i, ++nvalues)
    if (palette[i] == kRawValue) i += 8;
  if (nvalues > 8) throw std::invalid_argument("Writer::real: at most eight palette values");
  bytes_.push_back(static_cast<std::uint8_t>(nvalues));
  bytes_.insert(bytes_.end(), palette.begin(), palette.end());
  if (nvalues > 0) bytes_.push_back(ramp);
}

void Writer::blocks(std::initializer_list<std::uint8_t> dims, std::uint8_t diagonal,
                    std::uint8_t off, std::uint8_t step) {
  if (dims.size() < 1 || dims.size() > 4 || diagonal == kRawValue || off == kRawValue)
    throw std::invalid_argument("Writer::blocks: 1 to 4 dimensions, no raw values");
  // 0x48 is the text kind with bit 3 set, which read_arg takes as blocks.
  bytes_.push_back(static_cast<std::uint8_t>(0x48 | ((dims.size() - 1) << 4)));
  bytes_.insert(bytes_.end(), dims.begin(), dims.end());
  bytes_.push_back(diagonal);
  bytes_.push_back(off);
  bytes_.push_back(step);
}

void Writer::text(const std::string& s) {
  bytes_.push_back(0x40);
  // A text in the table is written as its code alone; others need their length and characters.
  for (int t = 0; t < kTextCount; ++t) {
    if (s == kTexts[t]) {
      bytes_.push_back(static_cast<std::uint8_t>(t));
      return;
    }
  }
  if (s.size() > 23) throw std::invalid_argument("Writer::text: at most 23 characters");
  bytes_.push_back(static_cast<std::uint8_t>(kTextCount + s.size()));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
}

// Must be followed by nfields fields, each made with field and then one argument, or with
// empty_field alone. It suits structs above kMaxDepth, where a field count is read.
void Writer::structure(int nfields) {
  if (nfields < 0 || nfields > 5) throw std::invalid_argument("Writer::structure: 0 to 5 fields");
  bytes_.push_back(0x80);
  bytes_.push_back(static_cast<std::uint8_t>(nfields));
}

void Writer::field_less_structure(int rows) {
  // 0xa0 carries shape 2, the 0 x 0 struct; 0x90 carries shape 1, the 1 x 2 one, and stands for
  // any other rows.
  bytes_.push_back(rows == 0 ? 0xa0 : 0x90);
}

void Writer::name(const std::string& s, bool empty) {
  const std::uint8_t null_bit = empty ? 0x80 : 0;
  for (int t = 0; t < kNameCount; ++t) {
    if (s == kNames[t]) {
      bytes_.push_back(static_cast<std::uint8_t>(t | null_bit));
      return;
    }
  }
  if (s.size() > 11) throw std::invalid_argument("Writer::field: at most 11 characters");
  // With 12 names and at most 11 characters the code stays below 128, which leaves the high bit
  // free to mark a missing value.
  bytes_.push_back(static_cast<std::uint8_t>((kNameCount + s.size()) | null_bit));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
}

// The next call must write the field's value, which read_arg expects right after the name.
void Writer::field(const std::string& s) { name(s, false); }
void Writer::empty_field(const std::string& s) { name(s, true); }

void Writer::indices(std::initializer_list<std::uint8_t> dims, int of,
                     std::vector<std::uint8_t> codes, std::uint8_t stride) {
  if (dims.size() < 1 || dims.size() > 4 || of < 0 || of >= kCounts || codes.size() > 32)
    throw std::invalid_argument("Writer::indices: 1 to 4 dimensions, a count, 32 codes");
  bytes_.push_back(static_cast<std::uint8_t>(0xc0 | ((dims.size() - 1) << 4)));
  bytes_.insert(bytes_.end(), dims.begin(), dims.end());
  bytes_.push_back(static_cast<std::uint8_t>(of));
  bytes_.push_back(static_cast<std::uint8_t>(codes.size()));
  // The stride goes before the codes, since read_arg reads it between their number and the codes
  // themselves.
  bytes_.push_back(stride);
  bytes_.insert(bytes_.end(), codes.begin(), codes.end());
}

}  // namespace fuzzcall
