// The waveform cache's hot paths: the cache key of an audio file (realpath, stat and SHA-256)
// beside `openssl speed sha256` on inputs of the key text's size; the parse of a five-minute
// track's KWVF image (goal: under 50 µs); the overview curves of 1000 library rows read from the
// cache heads, as a track list does without building anything; and the trim's scan of a folder of
// 10,000 cache files beside `find -printf '%s %T@'` over the same folder.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "state/waveform/waveform_cache.h"
#include "waveform/kwvf_reader.h"

using kavrel::app::KwvfReader;
using kavrel::app::WaveformCache;
using kavrel::app::WaveformSource;

namespace {

std::string makeTempDir(const char* tag) {
  std::string pattern = std::string("/tmp/kavrel-") + tag + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A consistent KWVF image of a track of `durationMs`; with `headOnly` only the header and overview.
std::vector<std::uint8_t> kwvfImage(std::uint32_t durationMs, bool headOnly = false) {
  const auto bins = [&](int rate) { return static_cast<std::uint32_t>((durationMs * static_cast<std::uint64_t>(rate) + 999) / 1000); };
  const std::uint32_t b75 = bins(75), b150 = bins(150), b300 = bins(300);
  const std::size_t total = headOnly ? 13236 : 13236 + 6 * (std::size_t{b75} + b150 + b300);
  std::vector<std::uint8_t> bytes(total);
  for (std::size_t i = 36; i < total; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 % 256);
  const auto put = [&](std::size_t at, auto v) { std::memcpy(bytes.data() + at, &v, sizeof v); };
  std::memcpy(bytes.data(), "KWVF", 4);
  put(4, std::uint16_t{1});
  put(6, std::uint16_t{0});
  put(8, std::uint32_t{44100});
  put(12, durationMs);
  put(16, 2.0f);
  put(20, std::uint32_t{2200});
  put(24, b75);
  put(28, b150);
  put(32, b300);
  return bytes;
}

void BM_CacheKeyOfAudioFile(benchmark::State& state) {
  const std::string dir = makeTempDir("key");
  const std::string file = dir + "/Some Artist - A Fairly Long Track Title (Extended Mix).flac";
  writeBytes(file, std::vector<std::uint8_t>(4096, 1));
  for (auto _ : state) benchmark::DoNotOptimize(WaveformSource::read(file));
  state.SetItemsProcessed(state.iterations());
  kavrel::bench::run_program({"rm", "-rf", dir});
}
BENCHMARK(BM_CacheKeyOfAudioFile);

void BM_Sha256OfKeyText(benchmark::State& state) {
  const std::string text = std::string(96, 'p') + "\n8123456\n1700000000123456\n1";
  for (auto _ : state)
    benchmark::DoNotOptimize(kavrel::app::sha256Digest({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sha256OfKeyText);

// OpenSSL's own figure for 128-byte inputs (about the key text's size): one run of
// `openssl speed`, its throughput reported as hashes per second beside the two above.
void BM_OpensslSpeedSha256(benchmark::State& state) {
  for (auto _ : state) {
    FILE* pipe = ::popen("openssl speed -seconds 1 -bytes 128 -evp sha256 2>/dev/null", "r");
    if (pipe == nullptr) {
      state.SkipWithError("openssl speed failed");
      continue;
    }
    char line[512];
    double kilobytesPerSecond = 0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      // The result line: "sha256  <k bytes per second>k" for the one block size asked for.
      if (std::strncmp(line, "sha256", 6) == 0) {
        const char* last = std::strrchr(line, ' ');
        if (last != nullptr) kilobytesPerSecond = std::strtod(last + 1, nullptr);
      }
    }
    ::pclose(pipe);
    if (kilobytesPerSecond <= 0) state.SkipWithError("openssl speed printed no figure");
    state.counters["openssl_hashes_per_s"] = kilobytesPerSecond * 1000.0 / 128.0;
  }
}
BENCHMARK(BM_OpensslSpeedSha256)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ParseFiveMinuteTrack(benchmark::State& state) {
  const std::vector<std::uint8_t> image = kwvfImage(300000);
  for (auto _ : state) benchmark::DoNotOptimize(KwvfReader::parse(image));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_ParseFiveMinuteTrack)->Unit(benchmark::kMicrosecond);

void BM_CachedOverviewRms1000Rows(benchmark::State& state) {
  const std::string dir = makeTempDir("rows");
  WaveformCache cache(dir + "/waveforms/v1");
  cache.initialize();
  const std::vector<std::uint8_t> head = kwvfImage(300000, true);
  std::vector<std::string> rows;
  for (int i = 0; i < 1000; ++i) {
    const std::string audio = dir + "/track" + std::to_string(i) + ".mp3";
    writeBytes(audio, std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(i)));
    writeBytes(cache.pathFor(WaveformSource::read(audio).cacheKey), head);
    rows.push_back(audio);
  }
  for (auto _ : state) {
    std::size_t points = 0;
    for (const std::string& row : rows)
      if (auto source = WaveformSource::syncKeyForPath(row))
        points += cache.readOverviewRmsSync(source->cacheKey).value_or(std::vector<double>{}).size();
    if (points != 256000) state.SkipWithError("a row had no overview");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  kavrel::bench::run_program({"rm", "-rf", dir});
}
BENCHMARK(BM_CachedOverviewRms1000Rows)->Unit(benchmark::kMillisecond);

struct TrimFolder {
  std::string dir = makeTempDir("trim");
  TrimFolder() {
    for (int i = 0; i < 10000; ++i) {
      char key[65];
      std::snprintf(key, sizeof key, "%064x", static_cast<unsigned>(i));
      const std::string path = dir + "/" + key + ".kwvf";
      writeBytes(path, std::vector<std::uint8_t>(64, 0));
      const struct timespec times[2] = {{1700000000 + i * 7 % 10000, 0}, {1700000000 + i * 7 % 10000, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }
  ~TrimFolder() { kavrel::bench::run_program({"rm", "-rf", dir}); }
};

TrimFolder& trimFolder() {
  static TrimFolder folder;
  return folder;
}

// Listing, sizes, times and the sort; the limit is above the total, so nothing is deleted.
void BM_TrimScan10000Files(benchmark::State& state) {
  WaveformCache cache(trimFolder().dir, 1ull << 30);
  for (auto _ : state) cache.trim();
}
BENCHMARK(BM_TrimScan10000Files)->Unit(benchmark::kMillisecond);

void BM_FindPrintf10000Files(benchmark::State& state) {
  const std::string dir = trimFolder().dir;
  for (auto _ : state)
    kavrel::bench::run_program({"find", dir, "-maxdepth", "1", "-name", "*.kwvf", "-printf", "%s %T@\n"});
}
BENCHMARK(BM_FindPrintf10000Files)->Unit(benchmark::kMillisecond);

}  // namespace
