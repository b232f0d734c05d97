// Runs fuzz inputs through the same checks as the fuzzer, without libFuzzer:
//
//   fuzz_replay [--accepted] <plugin name> <plugin path> <file or folder>...
//
// Prints one line per input; exits 1 when any input breaks a promise. With
// --accepted every input must also be a well-formed call that the plug-in
// accepts (the seed corpus is checked this way).
#include "contracts.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  int first = 1;
  bool need_accepted = false;
  if (argc > 1 && std::string(argv[1]) == "--accepted") {
    need_accepted = true;
    ++first;
  }
  if (argc - first < 3) {
    std::fprintf(stderr, "usage: %s [--accepted] <plugin name> <plugin path> <input>...\n", argv[0]);
    return 2;
  }
  const fuzzcall::Contract* contract = fuzzcall::find_contract(argv[first]);
  if (!contract) {
    std::fprintf(stderr, "no contract for %s\n", argv[first]);
    return 2;
  }
  const mexhost::Plugin plugin(argv[first + 1]);

  std::vector<fs::path> inputs;
  for (int i = first + 2; i < argc; ++i) {
    if (fs::is_directory(argv[i])) {
      for (const auto& e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 1;
  }

  int bad = 0;
  for (const fs::path& p : inputs) {
    std::ifstream f(p, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)),
                                           std::istreambuf_iterator<char>());
    const fuzzcall::CallRecipe call =
        fuzzcall::decode(bytes.data(), bytes.size(), contract->arguments, contract->results);
    const fuzzcall::Outcome o = fuzzcall::check_call(*contract, plugin, call);
    std::string problem = o.violation;
    if (problem.empty() && need_accepted) {
      if (o.skipped)
        problem = "outside the size bounds";
      else if (o.verdict != fuzzcall::Verdict::kAccept)
        problem = "not a well-formed call (" + o.rule + ")";
      else if (!o.accepted)
        problem = "refused";
      if (!problem.empty()) problem += "\n  call: " + fuzzcall::describe(call);
    }
    const char* status = !problem.empty() ? "FAIL" : o.skipped ? "skip" : o.accepted ? "ok" : "refused";
    std::printf("%-7s %s\n", status, p.filename().c_str());
    if (!problem.empty()) {
      std::printf("  %s\n", problem.c_str());
      ++bad;
    }
  }
  std::printf("%zu inputs, %d failing\n", inputs.size(), bad);
  return bad ? 1 : 0;
}
