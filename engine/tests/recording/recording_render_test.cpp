// Takes recorded by the offline render tool through the engine's command path: each format read
// back by the outside tools with both decks in the track list, and a recording process killed
// mid-take whose leftovers are listed and finalised through the recovery exports.
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "kavrel/engine.h"
#include "recording_fixture.h"

namespace kavrel::recording_test {
namespace recording_render_test {
namespace {

// Runs the render tool as a separate process on JSON command scripts and checks the recordings it
// leaves with outside programs. One test lets a 3 s render finish and reads the result from the
// first line of its output. The other forks the tool on a 3600 s script, kills it once the file is
// large enough, and hands the leftovers to the recovery exports in the test's own process. Both
// build their input with make_source and script, and the recovery steps run only if
// record_and_kill returned without a fatal failure.
std::string render_tool() { return std::string(KAVREL_BIN_DIR) + "/kavrel-render"; }

// Makes a 6 s stereo sine at 48 kHz, the rate the script also asks for. The status is checked with
// EXPECT because ASSERT cannot be used in a function that returns a value.
fs::path make_source(const fs::path& dir, const char* name, const char* freq) {
  const fs::path p = dir / name;
  EXPECT_EQ(test_support::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", p.string(), "synth", "6", "sine",
                               freq, "vol", "0.5"})
                .status,
            0);
  return p;
}

// Builds a render script that records from time 0, with deck a playing at once and deck b from 1
// s. A stop_at of 0 or less leaves the stop out, so the take runs as long as the render. Paths are
// inserted as they are and must hold no quote or backslash.
std::string script(const fs::path& a, const fs::path& b, const fs::path& out, const char* format, double seconds,
                   double stop_at) {
  std::string s = R"({"sampleRate": 48000, "blockFrames": 512, "durationSeconds": )" + std::to_string(seconds) +
                  R"(, "commands": [
    {"at": 0, "command": {"type": "load_track", "deck": "a", "track_id": "first", "uri": ")" + a.string() + R"("}},
    {"at": 0, "command": {"type": "load_track", "deck": "b", "track_id": "second", "uri": ")" + b.string() + R"("}},
    {"at": 0, "command": {"type": "start_recording", "output_path": ")" + out.string() + R"(", "format": ")" +
                  format + R"("}},
    {"at": 0, "command": {"type": "play_pause", "deck": "a", "playing": true}},
    {"at": 1, "command": {"type": "play_pause", "deck": "b", "playing": true}})";
  // A stop_at of 2.5 appends a further command with "at": 2.500000; the closing brackets follow in
  // either case.
  if (stop_at > 0) s += R"(, {"at": )" + std::to_string(stop_at) + R"(, "command": {"type": "stop_recording"}})";
  return s + "]}";
}

TEST(RecordingRender, TakesOfEachFormatWithBothDecksInTheTrackList) {
  TempDir dir;
  const fs::path a = make_source(dir.path, "Artist One - Opening.wav", "440");
  // With no " - " in the name, the whole stem becomes the title.
  const fs::path b = make_source(dir.path, "Closing.wav", "660");
  for (const char* format : {"wav", "flac", "mp3"}) {
    SCOPED_TRACE(format);
    const fs::path out = dir.path / (std::string("take.") + format);
    const fs::path js = dir.path / "take.json";
    // The script file is overwritten for each format, while the take has a name of its own.
    put_file(js, script(a, b, out, format, 3.0, 2.5));
    const auto r = test_support::run({render_tool(), js.string(), "-o", (dir.path / "master.wav").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto result = nlohmann::json::parse(r.output.substr(0, r.output.find('\n')));
    EXPECT_EQ(result["state"], "done");
    // 2.5 s is frame 120000, or 234.375 blocks of 512, so the stop lands on block 235: 235 * 512 =
    // 120320.
    EXPECT_EQ(result["frames"], 120320);  // the stop applies at the block starting at or after 2.5 s
    EXPECT_EQ(result["droppedFrames"], 0);
    // Fatal, because the checks below index both tracks.
    ASSERT_EQ(result["tracks"].size(), 2u);
    EXPECT_EQ(result["tracks"][0]["deck"], "A");
    EXPECT_EQ(result["tracks"][0]["title"], "Opening");  // from the file name
    EXPECT_EQ(result["tracks"][0]["artist"], "Artist One");
    EXPECT_EQ(result["tracks"][1]["deck"], "B");
    EXPECT_EQ(result["tracks"][1]["title"], "Closing");
    // Deck b starts at the first block from 1 s on: 48000 / 512 = 93.75, so block 94, frame 48128,
    // about 1.003 s.
    EXPECT_NEAR(result["tracks"][1]["timeS"].get<double>(), 1.0, 0.05);
    EXPECT_NE(file_text(result["cuePath"].get<std::string>()).find("Closing"), std::string::npos);
    EXPECT_EQ(ffprobe_stream(out, "sample_rate"), "48000");
    // At this log level ffmpeg prints only errors, so a full decode without complaints gives empty
    // output.
    EXPECT_EQ(test_support::run({"ffmpeg", "-v", "error", "-i", out.string(), "-f", "null", "-"}).output, "");
    if (std::string(format) == "flac") {
      EXPECT_EQ(test_support::run({"flac", "-t", "-s", out.string()}).status, 0);
      EXPECT_NE(test_support::run({"metaflac", "--list", out.string()}).output.find("total samples: 120320"),
                std::string::npos);
    }
    if (std::string(format) == "mp3") {
      const auto checked = test_support::run({"mp3val", out.string()});
      // mp3val's only remark on an untagged file is that it has no tags.
      EXPECT_NE(checked.output.find("106 MPEG frames (MPEG 1 Layer III), no tags, CBR"), std::string::npos)
          << checked.output;
      EXPECT_EQ(checked.output.find("PROBLEM"), std::string::npos) << checked.output;
      EXPECT_EQ(test_support::run({"mpg123", "-q", "-t", out.string()}).status, 0);
      // ⌈(120320 + 1057) / 1152⌉ frames.
      const auto frames = test_support::run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                             "stream=nb_read_frames", "-of", "default=nw=1:nk=1", out.string()});
      // 121377 / 1152 is about 105.4, rounded up to 106.
      EXPECT_EQ(frames.output, "106\n");
    }
  }
}

// Starts the tool on a long take and kills it once the file holds `bytes`; fails when the tool
// ends first or the file does not grow that far within two minutes (a loaded machine).
void record_and_kill(const fs::path& js, const fs::path& out, std::uint64_t bytes, const fs::path& master) {
  // Built before the fork, so that the child only has to open, redirect and exec.
  const std::string tool = render_tool();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::execl(tool.c_str(), tool.c_str(), js.c_str(), "-o", master.c_str(), static_cast<char*>(nullptr));
    // Reached only when the exec fails. _exit skips the exit handlers and buffered output
    // inherited from the test process, and the parent sees a child that ended by itself.
    _exit(127);
  }
  std::error_code ec;
  std::uintmax_t size = 0;
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    // The file may not exist yet. This overload then sets ec instead of throwing and returns the
    // largest possible value, so ec must be tested before the size.
    size = fs::file_size(out, ec);
    if (!ec && size >= bytes) break;
    // WNOHANG keeps the loop polling. A match also reaps the child, after which its pid may belong
    // to another process; `ended` therefore keeps the kill below from running.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Also covers the timeout, so no recorder outlives this function. The blocking wait ensures the
  // process is gone before the caller reads its files.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_FALSE(ended) << "the render ended by itself (status " << status << ") with " << size << " bytes written";
  ASSERT_GE(size, bytes) << "the take did not reach " << bytes << " bytes within two minutes";
  // Confirms that the signal ended the tool, not a normal exit between the last poll and the kill.
  EXPECT_TRUE(WIFSIGNALED(status));
}

// The count a command printed on a line of its own (ffprobe prints its complaints about a file cut
// short by the kill on the same output).
std::optional<std::uint64_t> printed_count(const std::string& output) {
  std::optional<std::uint64_t> count;
  std::istringstream lines(output);
  // Keeps the last line made of digits alone. The limit of 19 digits stays within 64 bits, so
  // stoull cannot overflow; with no such line the result is empty.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.size() < 20 && line.find_first_not_of("0123456789") == std::string::npos) count = std::stoull(line);
  return count;
}

// Frees the export's string once it is parsed; the returned value does not depend on it.
nlohmann::json json_of(char* text) {
  EXPECT_NE(text, nullptr);
  auto j = nlohmann::json::parse(text ? text : "null");
  kavrel_engine_free_string(text);
  return j;
}

TEST(RecordingRender, AKilledTakeIsListedAndFinalised) {
  TempDir dir;
  const fs::path a = make_source(dir.path, "a.wav", "440");
  const fs::path b = make_source(dir.path, "b.wav", "660");
  for (const char* format : {"wav", "flac", "mp3"}) {
    SCOPED_TRACE(format);
    // A folder for each format keeps the earlier takes out of the listing, which must hold exactly
    // one.
    const fs::path folder = dir.path / format;
    fs::create_directories(folder);
    const fs::path out = folder / (std::string("killed.") + format);
    const fs::path js = dir.path / "long.json";
    // With no stop command in a 3600 s script, the take is still open when the kill comes.
    put_file(js, script(a, b, out, format, 3600.0, 0));
    record_and_kill(js, out, 400000, dir.path / "master.wav");
    // A fatal failure in the helper returns only from the helper, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;

    nlohmann::json listed = json_of(kavrel_engine_recording_recover_list(folder.c_str()));
    ASSERT_EQ(listed["recordings"].size(), 1u) << listed.dump();
    const auto& rec = listed["recordings"][0];
    EXPECT_EQ(rec["format"], format);
    EXPECT_EQ(rec["audioPath"], out.string());
    // Read before finalising, to show below that a compressed file is not rewritten.
    const auto before = file_bytes(out);
    const nlohmann::json done =
        json_of(kavrel_engine_recording_recover_finalize(rec["markerPath"].get<std::string>().c_str()));
    EXPECT_EQ(done["ok"], true) << done.dump();
    EXPECT_FALSE(fs::exists(folder / "killed.recovering"));
    if (std::string(format) == "wav") {
      EXPECT_EQ(done["recording"]["playableFrames"], done["recording"]["framesOnDisk"]);
      // For WAV, ffprobe counts duration_ts in sample frames, so it must equal the frames on disk
      // once the header is finalised.
      EXPECT_EQ(ffprobe_stream(out, "duration_ts"), std::to_string(done["recording"]["framesOnDisk"].get<std::uint64_t>()));
    } else {
      // Compared inside EXPECT_TRUE so that a mismatch does not print the bytes of both files.
      EXPECT_TRUE(file_bytes(out) == before);  // compressed files are left as the kill left them
      // Only the exit status counts: the last frame may be cut short, and a decoder may complain
      // about it.
      EXPECT_EQ(test_support::run({"ffmpeg", "-v", "quiet", "-i", out.string(), "-f", "null", "-"}).status, 0);
      const auto decoded = test_support::run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                              "stream=nb_read_frames", "-of", "default=nw=1:nk=1", out.string()});
      const std::optional<std::uint64_t> frames = printed_count(decoded.output);
      ASSERT_TRUE(frames.has_value()) << "ffprobe printed no frame count:\n" << decoded.output;
      // How many frames were written depends on when the kill landed, so only a lower bound can be
      // checked.
      EXPECT_GT(*frames, 5u);
    }
  }
}

}  // namespace
}  // namespace recording_render_test
}  // namespace kavrel::recording_test
