// kavrel-render end to end: a script that plays the test tone, checked with sox.
#include <gtest/gtest.h>

#include "../support/run_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using kavrel::test_support::ProcessResult;
using kavrel::test_support::run;

// Builds the path from the build's own binary directory, so the test runs the tool that was just
// built and not one found through PATH.
std::string tool() { return std::string(KAVREL_BIN_DIR) + "/kavrel-render"; }

// The directory name carries the process id, so two runs at once do not share files. Tests inside
// one process get the same name, which is why TearDown deletes the whole tree.
class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kavrel-render-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    const auto p = dir / name;
    std::ofstream(p) << text;
    return p.string();
  }
  // sox's figure for one channel, e.g. "Pk lev dB".
  static double sox_stat(const std::string& wav, int channel, const std::string& key) {
    // remix cuts the file down to one channel, so the stats text holds a single column and the
    // first number after the key is the right one.
    const ProcessResult r = run({"sox", wav, "-n", "remix", std::to_string(channel), "stats"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::smatch m;
    // The first alternative accepts "-inf", which sox prints for a channel of pure silence; a
    // digits-only pattern would report such a channel as missing.
    const std::regex re(key + R"(\s+(-?inf|-?[0-9.]+))");
    // ASSERT macros need a void function, so a missing figure is recorded with ADD_FAILURE and 0
    // is returned.
    if (!std::regex_search(r.output, m, re)) {
      ADD_FAILURE() << "no " << key << " in " << r.output;
      return 0;
    }
    return m[1] == "-inf" ? -std::numeric_limits<double>::infinity() : std::stod(m[1]);
  }
  fs::path dir;
};

TEST_F(RenderTool, TestToneRendersAtMinus18dBFSForOneSecond) {
  const auto script = write("tone.json", R"({"sampleRate": 48000, "blockFrames": 256, "durationSeconds": 2.0,
    "commands": [
      {"at": 0.0, "command": {"type": "mixer_output",
                              "command": {"type": "test_tone", "channel": "master_left", "signal": "sine"}}},
      {"at": 0.5, "command": ["set_crossfader", 0.25]}]})");
  const auto master = (dir / "master.wav").string();
  const auto cue = (dir / "cue.wav").string();
  const auto lines = (dir / "telemetry.jsonl").string();
  const ProcessResult r = run({tool(), script, "-o", master, "--cue", cue, "--telemetry", lines, "--telemetry-interval", "0.25"});
  ASSERT_EQ(r.status, 0) << r.output;

  // A sine's RMS lies 3.01 dB below its peak, giving -21.01 dB. Half of the two-second file is
  // silent, which takes off another 3.01 dB: -24.02, inside the 0.1 tolerance.
  EXPECT_NEAR(sox_stat(master, 1, "Pk lev dB"), -18.0, 0.01);
  EXPECT_NEAR(sox_stat(master, 1, "RMS lev dB"), -24.0, 0.1);  // one second of tone in two
  // The script sends the tone to master_left alone, so the right channel and the cue file must
  // hold exact silence, not just a low level.
  EXPECT_EQ(sox_stat(master, 2, "Pk lev dB"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(sox_stat(cue, 1, "Pk lev dB"), -std::numeric_limits<double>::infinity());
  const ProcessResult len = run({"soxi", "-s", master});
  // 2.0 s at 48000 Hz is 96000 frames, or 375 whole blocks of 256.
  EXPECT_EQ(std::stol(len.output), 96000);

  std::ifstream in(lines);
  std::string line;
  std::vector<std::string> docs;
  while (std::getline(in, line)) docs.push_back(line);
  ASSERT_EQ(docs.size(), 9u);  // after the first block, then every 0.25 s up to 2.0 s
  EXPECT_NE(docs.front().find("\"sequence\":1,"), std::string::npos);
  EXPECT_NE(docs.back().find("\"crossfader\":0.25"), std::string::npos);
}

TEST_F(RenderTool, RefusesBadScriptsWithStatus2) {
  const std::string bad[] = {
      R"({"durationSeconds": 1, "commands": [{"at": 0, "command": {"type": "select_output_device",
          "device_id": "default"}}]})",
      R"({"durationSeconds": 1, "commands": [{"at": 0, "command": {"type": "no_such"}}]})",
      R"({"durationSeconds": 1, "blockFrames": 5000})",
  };
  int i = 0;
  for (const auto& text : bad) {
    const auto script = write("bad" + std::to_string(i++) + ".json", text);
    const ProcessResult r = run({tool(), script, "-o", (dir / "out.wav").string()});
    EXPECT_EQ(r.status, 2) << text << "\n" << r.output;
    // All three scripts name the same output path, so a file left by one refusal would also fail
    // the ones after it.
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
  const ProcessResult help = run({tool(), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("durationSeconds"), std::string::npos);
}

}  // namespace
