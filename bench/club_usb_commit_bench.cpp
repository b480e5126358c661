// The club USB install of a staged tree (1 GiB by default) that displaces 200 MB of files on the
// stick, on tmpfs and on an exFAT image, beside what the same bytes cost with coreutils: sha256sum
// of the staged bytes plus cp and sha256sum of the displaced ones (target: within 1.3 times).
//
// Sizes: KAVREL_BENCH_STAGED_MIB and KAVREL_BENCH_DISPLACED_MIB (e.g. 64 and 16 for a quick run).
// The exFAT runs need root, /dev/fuse, losetup and exfat-fuse; they are skipped otherwise.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "club_usb/session.h"
#include "club_usb/stick_files.h"
#include "club_usb/transaction/commit.h"
#include "bench_stick.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
namespace cu = kavrel::engine::club_usb;
using kavrel::bench::run_program;
using kavrel::bench::Stick;

// Times installing a staged tree over a stick that already holds some of its files, next to
// coreutils commands that hash and copy the same amount of data. Layout turns the two configured
// sizes into relative paths, and prepare writes the old files under the stick's root and their
// replacements plus the new files under a staging folder. Each iteration clears the stick and
// prepares it again with the timer paused, because a commit takes its session by move and needs a
// fresh one.
constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kFileBytes = 8 * kMiB;

std::uint64_t env_mib(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}
std::uint64_t staged_bytes() { return env_mib("KAVREL_BENCH_STAGED_MIB", 1024) * kMiB; }
std::uint64_t displaced_bytes() { return env_mib("KAVREL_BENCH_DISPLACED_MIB", 200) * kMiB; }

// Fills the file with xorshift output, so the content repeats from run to run and differs between
// seeds. The state must not be zero, or every word after it would be zero too.
void write_pattern(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  std::vector<std::uint64_t> block(kMiB / 8);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL ^ (seed * 0xD1B54A32D192ED03ULL);
  for (std::uint64_t done = 0; done < size;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // The last write may be short: an old file of 8 MiB less 4096 bytes takes seven full blocks
    // and one of 1,044,480 bytes.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, size - done));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
    done += n;
  }
  ::close(fd);
}

// The displaced files (analysis files the export replaces) and the new ones (audio), relative.
struct Layout {
  std::vector<std::string> displaced, fresh;
  Layout() {
    const std::uint64_t nd = displaced_bytes() / kFileBytes;
    const std::uint64_t ns = staged_bytes() / kFileBytes;
    for (std::uint64_t i = 0; i < nd; ++i) displaced.push_back("PIONEER/USBANLZ/P" + std::to_string(i) + "/ANLZ0000.DAT");
    // Numbering goes on from nd because the replacements count towards the staged size. By default
    // nd is 200 / 8 = 25 and ns is 1024 / 8 = 128, which gives 103 new files; with ns no larger
    // than nd there are none.
    for (std::uint64_t i = nd; i < ns; ++i)
      fresh.push_back("Contents/Artist " + std::to_string(i / 16) + "/Album/track " + std::to_string(i) + ".mp3");
  }
};

// Writes the stick's previous files and the staged tree below `stage`.
void prepare(const fs::path& root, const fs::path& stage, const Layout& layout) {
  std::uint64_t seed = 1;
  for (const auto& rel : layout.displaced) {
    // The old file is 4096 bytes shorter and has another seed, so it differs from its replacement
    // in size and content.
    write_pattern(cu::rel_to_path(root, rel), kFileBytes - 4096, seed++);
    write_pattern(cu::rel_to_path(stage, rel), kFileBytes, seed++);
  }
  for (const auto& rel : layout.fresh) write_pattern(cu::rel_to_path(stage, rel), kFileBytes, seed++);
}

void clear(const fs::path& root) {
  for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
}

void set_counters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (staged_bytes() + displaced_bytes())));
}

void BM_Commit(benchmark::State& state) {
  // By default 1024 + 2 * 200 + 512 = 1936 MiB: the staged tree, the displaced files and a second
  // copy of them, and some headroom.
  Stick stick(state.range(0) == 1, "kavrel-commit-bench", staged_bytes() + 2 * displaced_bytes() + 512 * kMiB);
  if (!stick.why_not().empty()) return state.SkipWithError(stick.why_not().c_str());
  const Layout layout;
  for (auto _ : state) {
    state.PauseTiming();
    clear(stick.root());
    auto lock = cu::RootLock::acquire(stick.root());
    auto txn = cu::UsbSession::begin(cu::UsbSession{stick.root(), std::move(lock).value()});
    if (!txn) return state.SkipWithError(txn.error().message.c_str());
    prepare(stick.root(), txn->stage_dir, layout);
    state.ResumeTiming();
    auto done = cu::UsbTransaction::commit(std::move(txn).value(), 3);
    if (!done) return state.SkipWithError(done.error().failure.message.c_str());
    benchmark::DoNotOptimize(done);
  }
  set_counters(state);
}

void BM_CoreutilsReference(benchmark::State& state) {
  Stick stick(state.range(0) == 1, "kavrel-commit-bench", staged_bytes() + 2 * displaced_bytes() + 512 * kMiB);
  if (!stick.why_not().empty()) return state.SkipWithError(stick.why_not().c_str());
  const Layout layout;
  const fs::path stage = stick.root() / "staged";
  const fs::path backup = stick.root() / "backup";
  for (auto _ : state) {
    state.PauseTiming();
    clear(stick.root());
    prepare(stick.root(), stage, layout);
    std::vector<std::string> hash_staged = {"sha256sum"}, hash_copies = {"sha256sum"};
    for (const auto& rel : layout.displaced) {
      hash_staged.push_back(cu::rel_to_path(stage, rel).string());
      hash_copies.push_back(cu::rel_to_path(backup, rel).string());
    }
    for (const auto& rel : layout.fresh) hash_staged.push_back(cu::rel_to_path(stage, rel).string());
    // The folder must exist before cp runs: cp -r then creates backup/PIONEER, where hash_copies
    // looks. Without it the copy would become backup itself and those paths would not exist.
    fs::create_directories(backup);
    state.ResumeTiming();
    run_program(hash_staged);
    run_program({"cp", "-r", (stick.root() / "PIONEER").string(), backup.string()});
    // Flushes the file system, so writing the copies out counts in the time instead of staying in
    // the page cache.
    run_program({"sync", "-f", backup.string()});
    run_program(hash_copies);
  }
  set_counters(state);
}

BENCHMARK(BM_Commit)->ArgName("exfat")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreutilsReference)->ArgName("exfat")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
