// SHA-256 of a 1 GiB file with the club USB file digest, beside coreutils' sha256sum reading the
// same file (target: within 10 %). The file is written once at start in a temporary folder and is
// in the page cache for both, so the digest itself is compared.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "club_usb/stick_files.h"
#include "run_program.h"

namespace {

struct BigFile {
  std::string dir;
  std::string path;
  BigFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrel-hash-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    path = dir + "/one_gib.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<unsigned char> block(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 1024; ++i) {
      for (auto& b : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<unsigned char>(x);
      }
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    }
    ::close(fd);
  }
  ~BigFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const BigFile& big_file() {
  static BigFile file;
  return file;
}

void BM_HashFile(benchmark::State& state) {
  const auto& file = big_file();
  for (auto _ : state) {
    auto digest = kavrel::engine::club_usb::hash_file(file.path);
    if (!digest) state.SkipWithError("hash_file failed");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1LL << 30));
}
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  const auto& file = big_file();
  for (auto _ : state) {
    if (kavrel::bench::run_program({"sha256sum", file.path}) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1LL << 30));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
