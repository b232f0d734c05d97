// What the contracts of contracts.cpp and list_contracts.cpp share: reading
// arguments as the plug-ins do, comparing bits, and collecting the faults of
// a call.
#ifndef LMP_FUZZ_CONTRACT_SUPPORT_H
#define LMP_FUZZ_CONTRACT_SUPPORT_H

#include "contracts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzcall {

bool real_double(const mxArray* a);
inline std::size_t rows(const mxArray* a) { return mxGetM(a); }
inline std::size_t cols(const mxArray* a) { return mxGetN(a); }
inline std::size_t numel(const mxArray* a) { return mxGetNumberOfElements(a); }
inline std::size_t ndims(const mxArray* a) { return mxGetNumberOfDimensions(a); }
// Two dimensions, one of them at most 1.
bool is_vector(const mxArray* a);

// An argument read in the element order of the layout `dims` that holds
// more than the layout's elements in neither a vector nor an array whose
// dimensions before its last are the layout's: the plug-ins refuse it as
// misread (a 4-row points array read at stride 3). Returns the mnemonic
// (badRows where the rows differ, else badShape), or null when the array
// reads correctly.
const char* misread(const mxArray* a, const std::vector<std::size_t>& dims);

std::uint64_t bits(double v);
// Equal bit for bit, or both NaN: a NaN's payload is whatever the hardware
// propagates and is no part of any result.
bool same(double a, double b);

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));

Expectation refuse(std::string why, std::string id = "", std::string text = "");

// Result slot k of a call, or null when the call did not fill it.
const double* result(const std::vector<mexhost::Array>& out, std::size_t k);

// A char argument as a plug-in reads a word from it into a buffer of 16.
struct Word {
  bool is_char = false;
  bool fits = false;       // at most 15 characters
  bool inner_nul = false;  // a NUL before the end: a reader sees a prefix
  std::string text;        // up to the first NUL
  bool is(const char* w) const { return is_char && fits && text == w; }
};
Word word(const mxArray* a);

// The faults of a malformed call, each with the identifier the plug-in
// documents for it. The plug-in may find them in any order, so a refusal
// must carry one of their identifiers.
class Faults {
 public:
  explicit Faults(std::string plugin) : plugin_(std::move(plugin)) {}
  void add(const char* mnemonic, const std::string& why);
  // An identifier a refusal for the other faults may carry too, where the
  // call holds something that may or may not be a fault of its own.
  void allow(const char* mnemonic) { allowed_.push_back(plugin_ + ":" + mnemonic); }
  bool any() const { return !ids_.empty(); }
  Expectation refusal() const;

 private:
  std::string plugin_;
  std::vector<std::string> ids_;
  std::vector<std::string> allowed_;
  std::string why_;
};

// The contracts of the observation-list plug-ins (list_contracts.cpp).
extern const Contract kLinearizeObs;
extern const Contract kSchur;
extern const Contract kUpdateObs;
extern const Contract kReduce;
extern const Contract kStep;

}  // namespace fuzzcall

#endif
