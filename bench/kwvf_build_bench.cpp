// Waveform cache files of a six-minute 44.1 kHz stereo track (WAV, and the same as a 192 kbit/s
// MP3) through kavrel_engine_kwvf_build_bytes, beside ffmpeg drawing the track's waveform picture
// (showwavespic, 1920x240, channels split, one frame), timed in alternation (medians). A KWVF file
// holds more than the picture (three bands, four levels), so the picture is a floor. Goals: WAV at
// most 2.5 x, MP3 at most 1.3 x the picture (wall clock; cpu_ratio gives the same from the
// processor time each used, which a shared, loaded machine disturbs less). The peak memory of one build, measured in a child
// process, must stay within one decoded copy of the track (two float channels), the output and the
// builder's largest per-level scratch buffer, give or take 1 % for the readers' small buffers and
// the rounding of (huge) pages. A file whose header lies about its sizes fails at once.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kavrel/engine.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using kavrel::bench::run_program;

constexpr int kSeconds = 360;
constexpr int kRate = 44100;

struct Material {
  fs::path dir, wav, mp3, warmWav, warmMp3;
  bool ok = false;
  Material() {
    std::string tmpl = (fs::temp_directory_path() / "kavrel-kwvf-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return;
    dir = tmpl;
    wav = dir / "track.wav";
    mp3 = dir / "track.mp3";
    warmWav = dir / "warm.wav";
    warmMp3 = dir / "warm.mp3";
    // Pink noise under a slow sweep and a pulse: every band and level busy.
    ok = run_program({"sox", "-R", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16", wav.string(), "synth",
                      std::to_string(kSeconds), "pinknoise", "sine", "40:4000", "tremolo", "2", "80", "gain", "-6"}) == 0 &&
         run_program({"ffmpeg", "-y", "-v", "error", "-i", wav.string(), "-c:a", "libmp3lame", "-b:a", "192k",
                      mp3.string()}) == 0 &&
         run_program({"sox", "-R", wav.string(), warmWav.string(), "trim", "0", "1"}) == 0 &&
         run_program({"ffmpeg", "-y", "-v", "error", "-i", warmWav.string(), "-c:a", "libmp3lame", "-b:a", "192k",
                      warmMp3.string()}) == 0;
  }
  ~Material() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Material& material() {
  static Material m;
  return m;
}

// User plus system processor time of this process or of its waited-for children, in ms.
double cpuMs(int who) {
  rusage u{};
  getrusage(who, &u);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The memory one build adds at its peak, in a fresh child process that first builds a one-second
// file of the same kind (so the code and the decoders' own tables are in memory): its peak
// resident size less what it held before the build. -1 when it could not be measured (or the
// build failed, unless `failing` says a failure is expected).
double buildPeakBytes(const fs::path& warm, const fs::path& input, std::size_t& outputBytes, bool failing = false) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::uint8_t* bytes = nullptr;
    std::size_t len = 0;
    if (kavrel_engine_kwvf_build_bytes(warm.c_str(), &bytes, &len) == 0) kavrel_engine_free_bytes(bytes, len);
    const double before = static_cast<double>(residentBytes());
    const int rc = kavrel_engine_kwvf_build_bytes(input.c_str(), &bytes, &len);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double result[2] = {rc == 0 || failing ? static_cast<double>(usage.ru_maxrss) * 1024.0 - before : -1.0,
                              static_cast<double>(len)};
    if (write(fds[1], result, sizeof result) != static_cast<ssize_t>(sizeof result)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double result[2] = {-1, 0};
  if (read(fds[0], result, sizeof result) != static_cast<ssize_t>(sizeof result)) result[0] = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outputBytes = static_cast<std::size_t>(result[1]);
  return result[0];
}

void BM_KwvfBuildAgainstShowwavespic(benchmark::State& state) {
  Material& m = material();
  if (!m.ok) {
    state.SkipWithError("sox or ffmpeg could not make the material");
    return;
  }
  const bool mp3 = state.range(0) == 1;
  const fs::path input = mp3 ? m.mp3 : m.wav;
  const fs::path picture = m.dir / "picture.png";
  const std::vector<std::string> ffmpeg{"ffmpeg", "-y", "-v", "error", "-i", input.string(), "-filter_complex",
                                        "showwavespic=s=1920x240:split_channels=1", "-frames:v", "1", picture.string()};
  std::vector<double> ours, theirs, oursCpu, theirsCpu;
  for (auto _ : state) {
    const double c0 = cpuMs(RUSAGE_SELF), k0 = cpuMs(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    std::uint8_t* bytes = nullptr;
    std::size_t len = 0;
    const int rc = kavrel_engine_kwvf_build_bytes(input.c_str(), &bytes, &len);
    kavrel_engine_free_bytes(bytes, len);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = cpuMs(RUSAGE_SELF);
    const int frc = run_program(ffmpeg);
    const auto t2 = std::chrono::steady_clock::now();
    oursCpu.push_back(c1 - c0);
    theirsCpu.push_back(cpuMs(RUSAGE_CHILDREN) - k0);
    if (rc != 0 || frc != 0) {
      state.SkipWithError("a build failed");
      return;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::size_t output = 0;
  const double peak = buildPeakBytes(mp3 ? m.warmMp3 : m.warmWav, input, output);
  const double decoded = 2.0 * sizeof(float) * kSeconds * kRate;
  const double scratch = (300.0 * kSeconds + 4) * 6;  // the 300 bins-per-second level's
  const double a = medianOf(ours), b = medianOf(theirs), goal = mp3 ? 1.3 : 2.5;
  state.counters["build_ms"] = a;
  state.counters["showwavespic_ms"] = b;
  state.counters["cpu_ratio"] = medianOf(oursCpu) / std::max(1e-9, medianOf(theirsCpu));
  state.counters["peak_mb"] = peak / 1e6;
  const double allowed = decoded + static_cast<double>(output) + scratch;
  state.counters["allowed_mb"] = allowed / 1e6;
  const bool fast = b > 0 && a <= goal * b;
  const bool lean = peak >= 0 && peak <= 1.01 * allowed;
  char label[200];
  std::snprintf(label, sizeof label, "goal: %s <= %.1f x showwavespic: %.2fx, %s; peak memory %.1f MB of %.1f MB (+1%%), %s",
                mp3 ? "MP3" : "WAV", goal, b > 0 ? a / b : 0, fast ? "met" : "not met", peak / 1e6, allowed / 1e6,
                lean ? "met" : "not met");
  state.SetLabel(label);
}
BENCHMARK(BM_KwvfBuildAgainstShowwavespic)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(7);

// A WAV file whose RIFF and data sizes say 0xFFFFFFF0 over 2 GiB of (sparse) zeros: the build must
// fail with the WAV error at once. Goals: under 1 s, and under 200 MB resident at the peak of a
// fresh process that builds it.
void BM_KwvfBuildOfLyingWavHeader(benchmark::State& state) {
  Material& m = material();
  if (!m.ok) {
    state.SkipWithError("sox or ffmpeg could not make the material");
    return;
  }
  const fs::path lying = m.dir / "lying.wav";
  {
    std::vector<char> head(44, 0);
    std::memcpy(head.data(), "RIFF\xff\xff\xff\xffWAVEfmt ", 16);
    const std::uint8_t fmt[20] = {16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    std::memcpy(head.data() + 16, fmt, sizeof fmt);
    std::memcpy(head.data() + 36, "data\xf0\xff\xff\xff", 8);
    std::ofstream out(lying, std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  fs::resize_file(lying, std::uintmax_t(2) << 30);
  std::vector<double> ms;
  int rc = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::uint8_t* bytes = nullptr;
    std::size_t len = 0;
    rc = kavrel_engine_kwvf_build_bytes(lying.c_str(), &bytes, &len);
    if (rc == 0) kavrel_engine_free_bytes(bytes, len);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::size_t output = 0;
  const double peak = buildPeakBytes(m.warmWav, lying, output, true);
  fs::remove(lying);
  const double a = medianOf(ms);
  state.counters["build_ms"] = a;
  state.counters["peak_mb"] = peak / 1e6;
  state.counters["status"] = rc;
  const bool refused = rc != 0;
  const bool fast = a < 1000;
  const bool lean = peak >= 0 && peak < 200e6;
  char label[200];
  std::snprintf(label, sizeof label, "goal: refused (status %d) in < 1 s: %.1f ms, %s; peak < 200 MB: %.1f MB, %s", rc, a,
                refused && fast ? "met" : "not met", peak / 1e6, lean ? "met" : "not met");
  state.SetLabel(label);
}
BENCHMARK(BM_KwvfBuildOfLyingWavHeader)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
