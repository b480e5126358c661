/*
 * Produces the audio files that the decode tests read, and the reference samples and loudness they
 * are compared with. Tool-made files come from sox or ffmpeg run as child processes and stay in a
 * cache directory shared between processes, while hand-assembled, patched and scratch files go to
 * a temporary directory private to this process. A fixture may be built from another one: its path
 * is passed in as an argument, so the inner one is made first.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

extern char** environ;

namespace kavrel::test {

namespace {
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp overwrites the XXXXXX in place, so the template has to be a writable string, and
    // afterwards it holds the real directory name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrel-audiofiles-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, since an exception leaving a
    // destructor would end the process.
    std::filesystem::remove_all(path, ec);
  }
};
}  // namespace

const std::string& fixture_dir() {
  // Created on the first call and removed by the static's destructor at normal exit; paths under
  // it are useless to a later process.
  static TempDir dir;
  return dir.path;
}

std::string fixture_path(const std::string& name) { return fixture_dir() + "/" + name; }

// Generated fixtures are shared by the test processes of one build: each is made once, under a
// temporary name, and renamed into place.
static const std::string& cache_dir() {
  static const std::string dir = [] {
    const std::string d = std::string(KAVREL_BIN_DIR) + "/../test-fixtures/audiofiles";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Returns the exit code, or -1 when the program could not be started or was ended by a signal.
// Wanted output goes through files instead of pipes, so a child that prints a lot can't block
// while the parent sits in waitpid.
int run_program(const std::vector<std::string>& argv, std::string* stdout_text, std::string* stderr_text) {
  const std::string out_file = fixture_dir() + "/.stdout-" + std::to_string(::getpid());
  const std::string err_file = fixture_dir() + "/.stderr-" + std::to_string(::getpid());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_text ? out_file.c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_text ? err_file.c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  // The pointers borrow from argv's strings, which outlive the spawn call; the cast only satisfies
  // its char* signature.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt waitpid before the child has ended, so the wait is repeated.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (stdout_text) {
    std::ifstream in(out_file, std::ios::binary);
    stdout_text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(out_file);
  }
  if (stderr_text) {
    std::ifstream in(err_file, std::ios::binary);
    stderr_text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(err_file);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string make_fixture(const std::string& name, std::vector<std::string> argv) {
  // The command is part of the cached name, so that a changed recipe makes a new file.
  std::string recipe;
  // The newline keeps {"ab", "c"} and {"a", "bc"} apart. Hashing happens before {out} is replaced,
  // otherwise the pid in the temporary name would give each process its own cache entry.
  for (const auto& a : argv) recipe += a + '\n';
  const std::string path = cache_dir() + "/" + std::to_string(std::hash<std::string>{}(recipe) % 1000000007u) + "-" + name;
  if (std::filesystem::exists(path)) return path;
  // Keep the extension last so that the tools pick the format from it.
  const std::string temp = cache_dir() + "/.tmp-" + std::to_string(::getpid()) + "-" + name;
  for (auto& a : argv)
    if (a == "{out}") a = temp;
  const int rc = run_program(argv);
  EXPECT_EQ(rc, 0) << "fixture command failed for " << name;
  // Both names lie in one directory, so the rename is atomic and other processes see a finished
  // file or none. It throws if the command left no output.
  std::filesystem::rename(temp, path);
  return path;
}

std::string source_wav() {
  // 1.5 s at 44100 Hz gives the 66150 frames that tests expect; -R makes sox repeat the same noise
  // on every run.
  return make_fixture("source.wav", {"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", "{out}", "synth", "1.5",
                                     "sine", "440", "sine", "663", "synth", "1.5", "whitenoise", "mix", "gain", "-6"});
}

std::vector<float> ffmpeg_decode_f32(const std::string& path, int channels, int rate) {
  const std::string out = fixture_path(std::filesystem::path(path).filename().string() + ".ref.f32");
  // skip_manual stops ffmpeg from trimming encoder delay and padding, and ignore_editlist does the
  // same for MP4 edit lists. Both are input options and must precede -i.
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-flags2", "+skip_manual"};
  const auto ext = std::filesystem::path(path).extension().string();
  if (ext == ".m4a" || ext == ".mp4") argv.insert(argv.end(), {"-ignore_editlist", "1"});
  argv.insert(argv.end(), {"-i", path, "-ac", std::to_string(channels)});
  if (rate > 0) argv.insert(argv.end(), {"-ar", std::to_string(rate)});
  argv.insert(argv.end(), {"-f", "f32le", out});
  EXPECT_EQ(run_program(argv), 0);
  const auto bytes = read_bytes(out);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

double ffmpeg_integrated_lufs(const std::string& path) {
  // ebur128 prints its summary on standard error.
  std::string text;
  EXPECT_EQ(run_program({"ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af", "ebur128", "-f", "null", "-"},
                        nullptr, &text),
            0);
  // ebur128 also logs running "I:" values during the pass, so the search starts at the last
  // summary heading.
  const auto summary = text.rfind("Integrated loudness:");
  EXPECT_NE(summary, std::string::npos);
  const auto at = text.find("I:", summary);
  return std::strtod(text.c_str() + at + 2, nullptr);
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a 44-byte header followed by data. A declared value of 0xFFFFFFFF means the real data
// size; anything else goes into the data chunk's size field alone. With 400 bytes of data and 4000
// declared, the RIFF size is still 436, matching the 444-byte file.
std::vector<std::uint8_t> wav_bytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                    const std::vector<std::uint8_t>& data, std::uint32_t declared) {
  std::vector<std::uint8_t> b;
  auto u16 = [&b](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto tag4 = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
  const std::uint32_t data_size = declared == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : declared;
  // Bits are rounded up to whole bytes: 12-bit mono takes 2 bytes per frame, six 16-bit channels
  // take 12.
  const std::uint16_t block = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  tag4("RIFF");
  u32(static_cast<std::uint32_t>(36 + data.size()));
  tag4("WAVE");
  tag4("fmt ");
  u32(16);
  u16(tag);
  u16(channels);
  u32(rate);
  u32(rate * block);
  u16(block);
  u16(bits);
  tag4("data");
  u32(data_size);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace kavrel::test

namespace kavrel::test {

std::string flac_claiming(const std::string& source, const std::string& name, std::uint64_t total_samples) {
  std::vector<std::uint8_t> bytes = read_bytes(source);
  // "fLaC", the block header, then STREAMINFO: the 36-bit total ends the 8 bytes at offset 18.
  EXPECT_GE(bytes.size(), 26u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
  std::uint64_t word = 0;
  // FLAC stores the field big-endian, so the first byte ends up highest.
  for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[18 + i];
  // The upper 28 bits hold sample rate, channel count and sample size and stay as they were. 24
  // hours at 44100 Hz is 3810240000 samples, well within 36 bits.
  word = (word & ~0xFFFFFFFFFull) | (total_samples & 0xFFFFFFFFFull);
  for (int i = 7; i >= 0; --i) {
    bytes[18 + i] = static_cast<std::uint8_t>(word & 0xFF);
    word >>= 8;
  }
  const std::string path = fixture_path(name);
  write_bytes(path, bytes);
  return path;
}

}  // namespace kavrel::test
