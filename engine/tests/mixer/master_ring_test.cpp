// The master ring and the dry microphone take: exports checked with ffprobe and read back, empty
// captures refused, the take's 30 s limit, and an export racing the writer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

#include "core/offline_driver.h"
#include "mixer_fixture.h"

using namespace kavrel::engine;
using namespace kavrel::engine::mixer_testing;

namespace {

std::string probe_line(const std::string&, std::uint64_t frames) {
  return "codec_name=pcm_s24le\nsample_rate=48000\nchannels=2\nduration_ts=" + std::to_string(frames) + "\n";
}

// The offline engine playing the test tone again and again on the master's left side.
struct ToneEngine {
  OfflineDriver driver{48000, 480};
  ToneEngine() { EXPECT_TRUE(driver.start().ok()); }
  void render_seconds(double s) {
    const auto blocks = static_cast<int>(std::llround(s * 100));
    for (int i = 0; i < blocks; ++i) {
      if (i % 100 == 0) {
        EXPECT_TRUE(driver.engine().push_rt_command(mixer_output(MixerOutputBytes::make_test_tone(0, 0))).is_none());
      }
      ASSERT_TRUE(driver.render_block());
    }
  }
  MasterAudioRing& ring() { return driver.engine().master_ring(); }
};

TEST(MasterRing, ExportsTheLastSecondsAsTwentyFourBitWav) {
  ToneEngine e;
  const auto empty = (scratch_dir() / "empty.wav").string();
  const auto nothing = e.ring().export_wav(empty, 5.0);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), kMasterRingEmptyMessage);
  EXPECT_FALSE(fs::exists(empty));

  e.render_seconds(3.0);
  const auto three = (scratch_dir() / "three.wav").string();
  const auto r3 = e.ring().export_wav(three, 10.0);
  ASSERT_TRUE(r3.has_value()) << r3.error();
  EXPECT_DOUBLE_EQ(*r3, 3.0);
  EXPECT_EQ(probe(three), probe_line(three, 144000));
  // The file is the master output: the tone on the left at -18 dBFS, the right silent.
  const WavData w = read_wav(three);
  ASSERT_EQ(w.ch.size(), 2u);
  EXPECT_NEAR(peak(w.ch[0]), 0.12589f, 2e-4f);
  EXPECT_EQ(peak(w.ch[1]), 0.0f);

}

TEST(MasterRing, ExportLengthsAreClampedToHalfASecondAndFifteen) {
  MasterAudioRing ring;
  const std::vector<float> block(4000, 0.5f);
  for (int i = 0; i < 240; ++i) ring.write_block(block, block, 48000);  // 20 s
  struct Case {
    double asked;
    std::uint64_t frames;
  };
  for (const Case c : {Case{20.0, 720000}, Case{0.2, 24000}, Case{std::nan(""), 24000}, Case{7.25, 348000}}) {
    const auto path = (scratch_dir() / "ring.wav").string();
    const auto r = ring.export_wav(path, c.asked);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_DOUBLE_EQ(*r, static_cast<double>(c.frames) / 48000.0);
    EXPECT_EQ(probe(path), probe_line(path, c.frames)) << c.asked;
  }
  // The ring is labelled with the current rate: 15 s at 44.1 kHz fit, as 661500 frames.
  ring.write_block(block, block, 44100.2);
  const auto path = (scratch_dir() / "ring441.wav").string();
  ASSERT_TRUE(ring.export_wav(path, 15.0).has_value());
  EXPECT_NE(probe(path).find("sample_rate=44100\nchannels=2\nduration_ts=661500"), std::string::npos) << probe(path);
}

TEST(MasterRing, WriterFailureIsReportedAndLeavesNoFile) {
  MasterAudioRing ring;
  const std::vector<float> block(480, 0.25f);
  ring.write_block(block, block, 48000);
  const auto blocker = scratch_dir() / "not_a_folder";
  std::ofstream(blocker) << "x";
  const auto r = ring.export_wav((blocker / "take.wav").string(), 1.0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("failed writing master ring WAV: ", 0), 0u) << r.error();

  // A target that cannot be replaced (a folder) fails after the data was written: the
  // temporary file beside it is removed again.
  const auto folder = scratch_dir() / "atomic";
  fs::create_directories(folder / "take.wav");
  const auto r2 = ring.export_wav((folder / "take.wav").string(), 1.0);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().rfind("failed writing master ring WAV: ", 0), 0u) << r2.error();
  EXPECT_TRUE(fs::is_directory(folder / "take.wav"));
  // An existing file is replaced whole, with nothing left beside it.
  std::ofstream(folder / "old.wav") << "not audio";
  ASSERT_TRUE(ring.export_wav((folder / "old.wav").string(), 1.0).has_value());
  EXPECT_EQ(read_wav((folder / "old.wav").string()).ch.size(), 2u);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
}

// A writer thread stores a counting signal block by block while exports run; every exported
// file must be one unbroken stretch of the count, however the two overlap, and a whole 15 s.
TEST(MasterRing, ExportsWhileTheWriterRunsAreNeverTorn) {
  MasterAudioRing ring;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<float> block(512);
    std::uint64_t n = 0;
    while (!stop.load()) {
      for (float& s : block) s = static_cast<float>(n++ % 1000) / 1000.0f - 0.5f;
      ring.write_block(block, block, 48000);
      // Full speed until the ring has wrapped twice, then about real time.
      if (n > 2 * MasterAudioRing::kFrames) std::this_thread::sleep_for(std::chrono::microseconds(10000));
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      t.join();
    }
  } join{stop, writer};
  while (ring.frames_written() < MasterAudioRing::kFrames * 2) std::this_thread::yield();
  const auto path = (scratch_dir() / "race.wav").string();
  for (int round = 0; round < 4; ++round) {
    const auto r = ring.export_wav(path, 15.0);
    ASSERT_TRUE(r.has_value()) << r.error();
    const WavData w = read_wav(path);
    ASSERT_EQ(w.ch.size(), 2u);
    ASSERT_EQ(w.ch[0].size(), 720000u);
    std::size_t breaks = 0;
    for (std::size_t i = 1; i < w.ch[0].size(); ++i) {
      float step = w.ch[0][i] - w.ch[0][i - 1];
      if (step < -0.5f) step += 1.0f;  // the count wraps at 1000
      if (std::fabs(step - 0.001f) > 1e-4f) ++breaks;
    }
    EXPECT_EQ(breaks, 0u);
  }
}

TEST(DryTake, RecordsTheMicrophoneInput) {
  GraphRig rig(4096);
  DryMicTakeRing& take = *rig.h.dry_mic_ring;
  // Left and right inputs: the take is their average.
  rig.inputs = {std::vector<float>(4096, 0.5f), std::vector<float>(4096, 0.1f)};
  take.start();
  for (int i = 0; i < 12; ++i) rig.render(4000);  // 1 s
  const auto one = (scratch_dir() / "one.wav").string();
  const auto r1 = take.stop_and_export_wav(one);
  ASSERT_TRUE(r1.has_value()) << r1.error();
  EXPECT_DOUBLE_EQ(r1->seconds, 1.0);
  EXPECT_NEAR(r1->peak_dbfs, 20.0f * std::log10(0.3f), 1e-3f);
  EXPECT_EQ(probe(one), probe_line(one, 48000));
  const WavData w = read_wav(one);
  ASSERT_EQ(w.ch.size(), 2u);
  EXPECT_NEAR(w.ch[0][100], 0.3f, 1e-6f);
  EXPECT_EQ(w.ch[0], w.ch[1]);
  // Stopped: further blocks add nothing.
  rig.render(4000);
  EXPECT_EQ(take.frames_written(), 48000u);

  // A new take starts empty (also before the render thread has seen the start).
  take.start();
  EXPECT_EQ(take.frames_written(), 0u);
  rig.render(4000);
  EXPECT_EQ(take.frames_written(), 4000u);
}

TEST(DryTake, KeepsOnlyTheFirstThirtySeconds) {
  DryMicTakeRing take;
  take.start();
  const std::vector<float> block(4000, 0.25f);
  for (int i = 0; i < 480; ++i) take.write_block(block, 48000);  // 40 s
  EXPECT_EQ(take.frames_written(), DryMicTakeRing::kSamples);
  const auto forty = (scratch_dir() / "forty.wav").string();
  const auto r40 = take.stop_and_export_wav(forty);
  ASSERT_TRUE(r40.has_value()) << r40.error();
  EXPECT_DOUBLE_EQ(r40->seconds, 30.0);
  EXPECT_EQ(probe(forty), probe_line(forty, 1440000));
}

TEST(DryTake, WithoutMicrophoneAudioNothingIsExported) {
  GraphRig rig(512);
  DryMicTakeRing& take = *rig.h.dry_mic_ring;
  const auto path = (scratch_dir() / "silent_take.wav").string();
  // Stopped before any block.
  take.start();
  auto r = take.stop_and_export_wav(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kDryTakeEmptyMessage);
  // Recording while the device has no input: no tone is made up, nothing is captured.
  take.start();
  for (int i = 0; i < 20; ++i) rig.render(512);
  EXPECT_TRUE(take.recording());
  r = take.stop_and_export_wav(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kDryTakeEmptyMessage);
  EXPECT_FALSE(take.recording());
  EXPECT_FALSE(fs::exists(path));
}

TEST(DryTake, SingleChannelInputs) {
  struct Case {
    bool left_only;
    float expected;
  };
  for (const Case c : {Case{true, 0.6f}, Case{false, 0.3f}}) {
    GraphRig rig(512);
    rig.inputs = {std::vector<float>(512, 0.6f), std::vector<float>(512, 0.6f)};
    RoutingPlan plan = no_channel_map_plan();
    const std::uint16_t entries[2][2] = {{c.left_only ? std::uint16_t{1} : std::uint16_t{0}, 0},
                                         {c.left_only ? std::uint16_t{0} : std::uint16_t{1}, 1}};
    std::memcpy(plan.data(), entries, sizeof entries);
    plan[32] = plan[35] = plan[38] = 2;
    RtAudioCommand cmd = record(RtKind::SetRoutingPlan);
    cmd.put_bytes(8, plan.data(), plan.size());
    rig.apply(cmd);
    DryMicTakeRing& take = *rig.h.dry_mic_ring;
    take.start();
    rig.render(512);
    const auto r = take.stop_and_export_wav((scratch_dir() / "single.wav").string());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_NEAR(r->peak_dbfs, 20.0f * std::log10(c.expected), 1e-3f) << c.left_only;
  }
}

}  // namespace
