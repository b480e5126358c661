// kavrel-preset: checks and formats controller preset files for preset authors.
//
//   kavrel-preset check FILE   prints "OK", or the first error (with its key path) and exits 1
//   kavrel-preset fmt FILE     prints the preset in its canonical layout, or the error and exits 1

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "schema/preset.h"

namespace {

int usage() {
  std::cerr << "usage: kavrel-preset check FILE\n"
               "       kavrel-preset fmt FILE\n";
  return 2;
}

bool read_file(const char* path, std::string& out) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc != 3) return usage();
    const std::string command = argv[1];
    if (command != "check" && command != "fmt") return usage();
    std::string text;
    if (!read_file(argv[2], text)) {
      std::cerr << "kavrel-preset: cannot read " << argv[2] << "\n";
      return 2;
    }
    auto preset = kavrel::hw::ControllerPreset::from_toml_str(text);
    if (!preset) {
      std::cout << preset.error().display() << "\n";
      return 1;
    }
    if (command == "check") {
      std::cout << "OK\n";
      return 0;
    }
    auto written = preset.value().to_toml_string();
    if (!written) {
      std::cout << written.error().display() << "\n";
      return 1;
    }
    std::cout << written.value();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kavrel-preset: " << e.what() << "\n";
    return 2;
  }
}
