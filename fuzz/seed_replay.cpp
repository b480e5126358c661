// Runs fuzz targets once over their seed inputs, without the fuzzer: the empty input, every
// one-byte input, then each file named (a folder gives its files in name order). A target that
// finds a fault aborts, as it would under the fuzzer.
//
// Usage: fuzz_seed_replay TARGET [FILE|FOLDER]...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "seed_replay_targets.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TARGET [FILE|FOLDER]...\n", argv[0]);
    return 2;
  }
  const kavrel::fuzz::ReplayTarget* target = nullptr;
  for (const auto& t : kavrel::fuzz::kReplayTargets)
    if (std::strcmp(t.name, argv[1]) == 0) target = &t;
  if (target == nullptr) {
    std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
    return 2;
  }

  std::vector<fs::path> files;
  for (int i = 2; i < argc; ++i) {
    const fs::path given = argv[i];
    if (fs::is_directory(given)) {
      std::vector<fs::path> inside;
      for (const auto& entry : fs::directory_iterator(given))
        if (entry.is_regular_file()) inside.push_back(entry.path());
      std::sort(inside.begin(), inside.end());
      files.insert(files.end(), inside.begin(), inside.end());
    } else if (fs::is_regular_file(given)) {
      files.push_back(given);
    } else {
      std::fprintf(stderr, "no seed file or folder %s\n", argv[i]);
      return 2;
    }
  }

  // Like the fuzzer, never a null pointer, not even for no bytes.
  static const std::uint8_t kNothing = 0;
  (void)target->one_input(&kNothing, 0);
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    (void)target->one_input(&byte, 1);
  }
  for (const auto& file : files) {
    const std::vector<std::uint8_t> bytes = read_bytes(file);
    (void)target->one_input(bytes.empty() ? &kNothing : bytes.data(), bytes.size());
  }
  std::printf("%s: replayed %zu seed files and 257 built-in inputs\n", target->name, files.size());
  return 0;
}
