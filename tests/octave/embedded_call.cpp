// Runs one plug-in call in the embedded host, so that an Octave test can hand
// the same arguments to the Octave build and to the embedded build and compare
// the results bit for bit.
//
//   embedded_call <call file> <result file>
//
// Both files are in native byte order, written and read by embedded_call.m:
//   call    u32 name length, name bytes, i32 nlhs, u32 nrhs, then nrhs arrays
//   result  u32 failed; if failed: u32 length + identifier, u32 length + text;
//           otherwise u32 slot count, then one array per slot
//   array   u32 ndims (0 for a slot the plug-in left empty), u64 dims[ndims],
//           f64 values[prod(dims)], column-major
#include <embedded_host.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Known {
  const char* name;
  const char* path;
};

const Known kPlugins[] = {
    {"lm_linearize", LM_LINEARIZE_PLUGIN},
    {"lm_update", LM_UPDATE_PLUGIN},
    {"stepfit", STEPFIT_PLUGIN},
};

template <typename T>
T read_value(std::istream& in) {
  T v{};
  in.read(reinterpret_cast<char*>(&v), sizeof v);
  if (!in) throw std::runtime_error("call file ends early");
  return v;
}

std::string read_text(std::istream& in) {
  const auto n = read_value<std::uint32_t>(in);
  std::string s(n, '\0');
  in.read(s.data(), n);
  if (!in) throw std::runtime_error("call file ends early");
  return s;
}

mexhost::Array read_array(std::istream& in) {
  const auto nd = read_value<std::uint32_t>(in);
  std::vector<std::size_t> dims(nd);
  std::size_t count = 1;
  for (auto& d : dims) {
    d = static_cast<std::size_t>(read_value<std::uint64_t>(in));
    count *= d;
  }
  std::vector<double> values(count);
  in.read(reinterpret_cast<char*>(values.data()),
          static_cast<std::streamsize>(count * sizeof(double)));
  if (!in) throw std::runtime_error("call file ends early");
  return mexhost::Array::doubles(dims, values);
}

template <typename T>
void write_value(std::ostream& out, T v) {
  out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

void write_text(std::ostream& out, const std::string& s) {
  write_value(out, static_cast<std::uint32_t>(s.size()));
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

void write_array(std::ostream& out, const mexhost::Array& a) {
  if (!a) {
    write_value(out, std::uint32_t{0});
    return;
  }
  const std::vector<std::size_t> dims = a.dims();
  write_value(out, static_cast<std::uint32_t>(dims.size()));
  for (std::size_t d : dims) write_value(out, static_cast<std::uint64_t>(d));
  const std::vector<double> values = a.values();
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embedded_call <call file> <result file>\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    const std::string name = read_text(in);
    const auto nlhs = read_value<std::int32_t>(in);
    const auto nrhs = read_value<std::uint32_t>(in);
    std::vector<mexhost::Array> args;
    for (std::uint32_t k = 0; k < nrhs; ++k) args.push_back(read_array(in));

    const char* path = nullptr;
    for (const Known& p : kPlugins)
      if (name == p.name) path = p.path;
    if (path == nullptr) throw std::runtime_error("no plug-in named " + name);

    std::vector<const mxArray*> raw;
    for (const auto& a : args) raw.push_back(a.get());
    mexhost::Plugin plugin(path);
    const mexhost::CallResult result = plugin.call(nlhs, raw);

    std::ofstream out(argv[2], std::ios::binary);
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    write_value(out, static_cast<std::uint32_t>(result.failed ? 1 : 0));
    if (result.failed) {
      write_text(out, result.error_id);
      write_text(out, result.error_text);
    } else {
      write_value(out, static_cast<std::uint32_t>(result.outputs.size()));
      for (const auto& a : result.outputs) write_array(out, a);
    }
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    // A call that stored past its slots or left memory behind is a fault of
    // its own, whatever its values.
    if (result.wrote_past_slots || result.scratch_left != 0 || result.arrays_left != 0 ||
        result.bad_releases != 0) {
      std::cerr << "embedded_call: " << name << " broke the host's rules (slots, scratch, arrays)\n";
      return 3;
    }
  } catch (const std::exception& e) {
    std::cerr << "embedded_call: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
