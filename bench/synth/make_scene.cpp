// lmp_make_scene: writes a seeded synthetic bundle adjustment scene as a BAL
// text file.
//
//   lmp_make_scene video [--obs N] [options] [-o FILE]
//   lmp_make_scene film [--cams C] [--pts P] [options] [-o FILE]
//   options: --seed S (1)  --outliers F (0)  --noise PX (0.7)
//            --perturb PX (12)  --focal PX (a zoom 500 .. 1500)
//   lens:    --k1 K --k2 K --p1 P --p2 P --k3 K (0: a pinhole)
//            --lens-spread F (0.1)  --lens-perturb F (0.2)
//            --groups each|one (each)  --lens-out FILE
//
// N may be written 1e6. The file goes to standard output without -o; the
// lens's side file (groups and all five coefficients, see scene.h) to
// --lens-out's FILE when given. A summary (sizes, the error at the truth and
// at the start) goes to standard error.
#include "scene.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "lmp_make_scene: %s\n"
               "usage: lmp_make_scene video [--obs N] | film [--cams C] [--pts P]\n"
               "         [--seed S] [--outliers F] [--noise PX] [--perturb PX] [--focal PX]\n"
               "         [--k1 K] [--k2 K] [--p1 P] [--p2 P] [--k3 K] [--lens-spread F]\n"
               "         [--lens-perturb F] [--groups each|one] [--lens-out FILE] [-o FILE]\n",
               why);
  std::exit(2);
}

double real_value(const char* flag, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double x = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(x))
    usage((std::string(flag) + " needs a number, got '" + text + "'").c_str());
  return x;
}

// A count, also in the form 1e6; below 2^53 so that the double is exact.
std::size_t count_value(const char* flag, const char* text) {
  const double x = real_value(flag, text);
  if (!(x >= 0.0 && x == std::floor(x) && x < 9007199254740992.0))
    usage((std::string(flag) + " needs a whole number >= 0, got '" + text + "'").c_str());
  return static_cast<std::size_t>(x);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 2) usage("no scene kind");
  synth::SceneOptions o;
  o.kind = argv[1];
  if (o.kind != "video" && o.kind != "film") usage(("unknown scene kind '" + o.kind + "'").c_str());
  const char* output = nullptr;
  const char* lens_output = nullptr;
  static const char* const kCoefficients[5] = {"--k1", "--k2", "--p1", "--p2", "--k3"};
  for (int a = 2; a < argc; ++a) {
    const char* flag = argv[a];
    if (a + 1 >= argc) usage((std::string(flag) + " needs a value").c_str());
    const char* value = argv[++a];
    if (!std::strcmp(flag, "--obs") && o.kind == "video")
      o.observations = count_value(flag, value);
    else if (!std::strcmp(flag, "--cams") && o.kind == "film")
      o.cameras = count_value(flag, value);
    else if (!std::strcmp(flag, "--pts") && o.kind == "film")
      o.points = count_value(flag, value);
    else if (!std::strcmp(flag, "--seed"))
      o.seed = count_value(flag, value);
    else if (!std::strcmp(flag, "--outliers"))
      o.outliers = real_value(flag, value);
    else if (!std::strcmp(flag, "--noise"))
      o.noise = real_value(flag, value);
    else if (!std::strcmp(flag, "--perturb"))
      o.perturb = real_value(flag, value);
    else if (!std::strcmp(flag, "--focal"))
      o.focal = real_value(flag, value);
    else if (!std::strcmp(flag, "--lens-spread"))
      o.lens_spread = real_value(flag, value);
    else if (!std::strcmp(flag, "--lens-perturb"))
      o.lens_perturb = real_value(flag, value);
    else if (!std::strcmp(flag, "--groups") && (!std::strcmp(value, "each") || !std::strcmp(value, "one")))
      o.shared = !std::strcmp(value, "one");
    else if (!std::strcmp(flag, "--groups"))
      usage(("--groups must be each or one, got '" + std::string(value) + "'").c_str());
    else if (!std::strcmp(flag, "--lens-out"))
      lens_output = value;
    else if (!std::strcmp(flag, "-o"))
      output = value;
    else if (const auto* c = std::find_if(std::begin(kCoefficients), std::end(kCoefficients),
                                          [flag](const char* k) { return !std::strcmp(flag, k); });
             c != std::end(kCoefficients))
      o.lens[c - kCoefficients] = real_value(flag, value);
    else
      usage(("unknown option '" + std::string(flag) + "' for " + o.kind).c_str());
  }

  const synth::Scene s = synth::make_scene(o);
  std::FILE* out = output ? std::fopen(output, "wb") : stdout;
  if (!out) {
    std::fprintf(stderr, "lmp_make_scene: cannot open %s: %s\n", output, std::strerror(errno));
    return 1;
  }
  const bool written = synth::write_bal(s, out);
  const bool closed = output ? std::fclose(out) == 0 : std::fflush(out) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "lmp_make_scene: writing %s failed\n", output ? output : "standard output");
    return 1;
  }
  if (lens_output) {
    std::FILE* side = std::fopen(lens_output, "wb");
    if (!side || !synth::write_lens(s, side) || std::fclose(side) != 0) {
      std::fprintf(stderr, "lmp_make_scene: writing %s failed\n", lens_output);
      return 1;
    }
  }
  std::size_t outliers = 0;
  for (std::uint8_t x : s.outlier) outliers += x;
  // The lens as camera 1 has it, true and written.
  std::string lens = "no lens";
  if (std::any_of(std::begin(o.lens), std::end(o.lens), [](double k) { return k != 0.0; })) {
    char text[256];
    const double* extra = s.extra_lens.empty() ? nullptr : s.extra_lens.data();
    const double* true_extra = s.true_extra_lens.empty() ? nullptr : s.true_extra_lens.data();
    std::snprintf(text, sizeof text, "camera 1's lens k1 k2 p1 p2 k3 %.4g %.4g %.4g %.4g %.4g true, "
                  "%.4g %.4g %.4g %.4g %.4g written",
                  s.true_cameras[7], s.true_cameras[8], true_extra ? true_extra[0] : 0.0,
                  true_extra ? true_extra[1] : 0.0, true_extra ? true_extra[2] : 0.0, s.cameras[7],
                  s.cameras[8], extra ? extra[0] : 0.0, extra ? extra[1] : 0.0, extra ? extra[2] : 0.0);
    lens = text;
  }
  std::fprintf(stderr,
               "lmp_make_scene %s seed %llu: %zu cameras, %zu points, %zu observations "
               "(%zu outliers); %s; %s; "
               "rms error %.3g px at the truth, %.3g px at the start\n",
               o.kind.c_str(), static_cast<unsigned long long>(o.seed), s.ncams, s.npts, s.nobs(),
               outliers, o.shared ? "one intrinsics group" : "each camera its own intrinsics",
               lens.c_str(), synth::rms_error(s, synth::Values::truth),
               synth::rms_error(s, synth::Values::start));
  return 0;
} catch (const std::invalid_argument& ex) {
  usage(ex.what());
} catch (const std::exception& ex) {
  std::fprintf(stderr, "lmp_make_scene: %s\n", ex.what());
  return 1;
}
