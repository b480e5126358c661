// Engine command variants that work on the caller's thread: recording the mix into a file and
// choosing the output device.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/audio_engine.h"
#include "core/offline_driver.h"
#include "devices/simulated_backend.h"
#include "contracts/dsp.h"
#include "deck_fixtures.h"

namespace kavrel::engine {
namespace {

// Returns the engine's answer to one JSON command: an empty string when it was accepted, otherwise
// the refusal text that the tests compare word for word.
std::string dispatch(AudioEngine& e, const std::string& json) {
  auto cmd = contracts::EngineCommand::from_json(json);
  EXPECT_TRUE(cmd.has_value()) << json;
  return e.dispatch_command(*cmd, e.now());
}

// Merges stderr into the result, because sox prints its stat report there and ffmpeg its errors.
// The exit status is dropped, so callers judge a tool by its text alone.
std::string capture_of(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  // A line longer than 255 characters arrives in several reads; appending them joins it again.
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

TEST(EngineCommands, RecordingWritesTheMixToWavAndFlac) {
  // The command names only the format, so the bit depth looked for in soxi's report is the one the
  // recorder picks: 16 for WAV, 24 for FLAC.
  struct Case {
    const char* format;
    const char* file;
    const char* precision;
  } cases[] = {{"wav", "mix.wav", "16-bit"}, {"flac", "mix.flac", "24-bit"}};
  for (const Case& c : cases) {
    OfflineDriver driver(48000, 512);
    ASSERT_TRUE(driver.start().ok());
    AudioEngine& e = driver.engine();
    EXPECT_EQ(dispatch(e, R"({"type":"stop_recording"})"), "");  // nothing runs: nothing to do
    ASSERT_EQ(e.load_track_with_meta(0, "tone", testing::tone_file("rec.flac", 48000, 2.0),
                                     LoadHints{128.0, 0.0, contracts::CamelotKey{8, contracts::CamelotMode::A}}),
              "");
    EXPECT_EQ(dispatch(e, R"({"type":"play_pause","deck":"a","playing":true})"), "");
    const auto path = testing::scratch_dir() / "rec" / c.file;  // the folder is created
    // Clears what an earlier case or repeated run left, so start_recording has to make the folder
    // itself. The WAV is already checked when the FLAC case removes it.
    std::filesystem::remove_all(path.parent_path());
    ASSERT_EQ(dispatch(e, std::string(R"({"type":"start_recording","output_path":")") + path.string() +
                              R"(","format":")" + c.format + R"("})"),
              "");
    EXPECT_TRUE(e.recorder().active());
    // The second start must leave the first recording untouched: the frame count checked below
    // would be off if it restarted the file.
    EXPECT_EQ(dispatch(e, std::string(R"({"type":"start_recording","output_path":")") + path.string() +
                              R"(","format":")" + c.format + R"("})"),
              "a recording is already in progress");
    // 94 blocks of 512 frames are 48128 frames, just over one second, so the two-second tone is
    // still sounding when recording stops.
    for (int b = 0; b < 94; ++b) ASSERT_TRUE(driver.render_block());  // 48128 frames
    EXPECT_EQ(dispatch(e, R"({"type":"stop_recording"})"), "");
    // The tools below read the file only after the shutdown, when the recorder reports itself
    // inactive.
    e.recorder().shutdown();
    EXPECT_FALSE(e.recorder().active());
    const std::string info = capture_of("soxi " + path.string());
    EXPECT_NE(info.find("Sample Rate    : 48000"), std::string::npos) << info;
    EXPECT_NE(info.find(c.precision), std::string::npos) << info;
    EXPECT_NE(info.find("48128 samples"), std::string::npos) << info;
    const std::string stats = capture_of("sox " + path.string() + " -n stat");
    // A file of the right length could still hold silence, which sox would report as an RMS
    // amplitude of exactly this text; its absence shows that the mix was recorded.
    EXPECT_EQ(stats.find("RMS     amplitude:     0.000000"), std::string::npos) << stats;
  }
}

TEST(EngineCommands, RecordingWritesTheMixToMp3) {
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  ASSERT_EQ(e.load_track_with_meta(0, "tone", testing::tone_file("rec.flac", 48000, 2.0),
                                   LoadHints{128.0, 0.0, contracts::CamelotKey{8, contracts::CamelotMode::A}}),
            "");
  EXPECT_EQ(dispatch(e, R"({"type":"play_pause","deck":"a","playing":true})"), "");
  const auto path = testing::scratch_dir() / "rec-mp3" / "mix.mp3";
  std::filesystem::remove_all(path.parent_path());
  ASSERT_EQ(dispatch(e, R"({"type":"start_recording","output_path":")" + path.string() + R"(","format":"mp3"})"),
            "");
  for (int b = 0; b < 94; ++b) ASSERT_TRUE(driver.render_block());  // 48128 frames
  EXPECT_EQ(dispatch(e, R"({"type":"stop_recording"})"), "");
  e.recorder().shutdown();
  // Every input frame reaches the file: ⌈(48128 + 1057) / 1152⌉ frames of 576 bytes (192 kbps).
  EXPECT_EQ(std::filesystem::file_size(path), 43u * 576);
  // At 48 kHz and 192 kbps a frame of 1152 samples lasts 24 ms and takes 576 bytes. The size alone
  // doesn't show that the frames can be read, so ffprobe counts them too and prints the bare
  // number.
  const std::string frames = capture_of("ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
                                        "-of default=nw=1:nk=1 " + path.string());
  EXPECT_EQ(frames, "43\n");
  // With -v error ffmpeg prints nothing but errors, so empty output means that the whole file
  // decoded without one.
  EXPECT_EQ(capture_of("ffmpeg -v error -i " + path.string() + " -f null -"), "");
  EXPECT_NE(capture_of("mp3val " + path.string()).find("43 MPEG frames (MPEG 1 Layer III), no tags, CBR"),
            std::string::npos);
  // The stderr redirection binds to the last command of the pipe, so only sox's report is captured
  // here, not messages from ffmpeg.
  const std::string stats = capture_of("ffmpeg -v error -i " + path.string() + " -f wav - | sox -t wav - -n stat");
  EXPECT_EQ(stats.find("RMS     amplitude:     0.000000"), std::string::npos) << stats;
}

// A blank, relative or ".." output path is refused and creates nothing, in the working folder
// or anywhere else.
TEST(EngineCommands, RecordingRefusesPathsThatNameNoPlaceOfTheirOwn) {
  OfflineDriver driver(48000, 512);
  AudioEngine& e = driver.engine();
  const auto dir = testing::scratch_dir() / "refused";
  std::filesystem::create_directories(dir);
  // Joining with / keeps the ".." as written. Resolved, the path would be up.wav in the refused
  // folder, so both that file and inner are checked at the end.
  const std::string nested = (dir / "inner" / ".." / "up.wav").string();
  const char* const relative[] = {"", "   ", "mix.wav", "rec/mix.wav"};
  std::vector<std::string> paths(std::begin(relative), std::end(relative));
  paths.push_back(nested);
  // An absolute path that ends in a slash names a folder but no file.
  paths.push_back(dir.string() + "/");
  const auto cwd_before = std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator());
  for (const std::string& path : paths) {
    SCOPED_TRACE("[" + path + "]");
    // The command document already refuses relative and ".." paths; the engine refuses them
    // (and blank ones) whoever calls it.
    const std::string refusal = e.start_recording(path, 0);
    EXPECT_FALSE(refusal.empty());
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(refusal.rfind("recording output", 0), 0u) << refusal;  // a blank one: the recorder's own check
    EXPECT_FALSE(e.recorder().active());
  }
  // A blank path gets through the command parser, so this refusal comes from behind it.
  EXPECT_EQ(dispatch(e, R"({"type":"start_recording","output_path":"   ","format":"wav"})"), "recording output_path cannot be empty");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), cwd_before);
  EXPECT_FALSE(std::filesystem::exists("   "));
  EXPECT_FALSE(std::filesystem::exists(dir / "inner"));
  EXPECT_FALSE(std::filesystem::exists(dir / "up.wav"));
}

// An engine on a simulated backend whose state the test shares, so it can add devices, force a
// failure and see which output is selected.
struct DeviceRig {
  std::shared_ptr<SharedSimulatedHal> hal = std::make_shared<SharedSimulatedHal>();
  std::unique_ptr<AudioEngine> engine;
  DeviceRig() {
    AudioDeviceDescriptor second = hal->state.devices[0];
    second.id = "sim-usb-out";
    AudioDeviceDescriptor mic = hal->state.devices[0];
    mic.id = "sim-mic-in";
    // Without output channels this device is listed but cannot be chosen for output.
    mic.output_channels = 0;
    hal->state.devices.push_back(second);
    hal->state.devices.push_back(mic);
    engine = AudioEngine::with_backend(512, SimulatedAudioBackend::with_state(hal), 48000);
  }
  // The device the engine has been asked to use, which can differ from the one in playing_on()
  // until the engine starts.
  std::optional<std::string> requested() {
    std::optional<std::string> id;
    engine->with_backend_cell([&](BackendCell& c) { id = c.requested_device_id; });
    return id;
  }
  std::optional<std::string> playing_on() {
    std::lock_guard<std::mutex> lock(hal->mutex);
    return hal->state.selected_id;
  }
};

TEST(EngineCommands, SelectOutputDevice) {
  DeviceRig rig;
  AudioEngine& e = *rig.engine;
  for (const char* id : {"sim-mic-in", "no-such-device"})
    EXPECT_EQ(dispatch(e, std::string(R"({"type":"select_output_device","device_id":")") + id + "\"}"),
              "the selected output device is not available");
  // A refused choice leaves no request behind.
  EXPECT_FALSE(rig.requested());

  // Stopped: only the request changes; the next start opens it.
  EXPECT_EQ(dispatch(e, R"({"type":"select_output_device","device_id":"sim-usb-out"})"), "");
  EXPECT_EQ(rig.requested(), "sim-usb-out");
  EXPECT_EQ(rig.playing_on(), "sim-builtin-out");
  ASSERT_TRUE(e.start(e.now()).ok());
  EXPECT_EQ(rig.playing_on(), "sim-usb-out");

  // Running: switches at once.
  EXPECT_EQ(dispatch(e, R"({"type":"select_output_device","device_id":"sim-builtin-out"})"), "");
  EXPECT_EQ(rig.playing_on(), "sim-builtin-out");

  // A failed switch restores the old output and the earlier request.
  {
    // The inner scope releases the mutex before the dispatch, so backend code on this thread can
    // take it.
    std::lock_guard<std::mutex> lock(rig.hal->mutex);
    rig.hal->state.fail_next_rebind = true;
  }
  EXPECT_EQ(dispatch(e, R"({"type":"select_output_device","device_id":"sim-usb-out"})"), "simulated rebind failure");
  EXPECT_EQ(rig.requested(), "sim-builtin-out");
  EXPECT_EQ(rig.playing_on(), "sim-builtin-out");
  EXPECT_TRUE(e.audio_status().state != WatchdogState::Stopped);
  ASSERT_TRUE(e.stop().ok());
}

}  // namespace
}  // namespace kavrel::engine
