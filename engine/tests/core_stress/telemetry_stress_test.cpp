// Telemetry readers racing the writer never see a torn frame. Every frame carries values that
// are a pure function of its sequence number, spread over the whole 1080 bytes, so a copy that
// mixes two frames fails the check. Also built under ThreadSanitizer (see the README).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/offline_driver.h"
#include "core/telemetry.h"

using namespace kavrel::engine;

namespace {

// Deterministic frame contents for one sequence number.
FfiEngineTelemetry frame_for(std::uint64_t seq) {
  FfiEngineTelemetry f = FfiEngineTelemetry::empty();
  f.sequence = seq;
  std::uint64_t x = seq * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<float>(x % 100000) / 1000.0f;
  };
  for (auto& d : f.decks) {
    d.playhead_s = next();
    d.track_bpm = next();
    d.vu_left = next();
    for (auto& g : d.stem_gains) g = next();
    d.loop_end_s = next();
    d.post_rms[1] = next();
    d.auto_gain_db = next();
    d.phrase_bar = static_cast<std::uint32_t>(next());
    d.track_id_len = static_cast<std::uint8_t>(static_cast<int>(next()) % 65);
    for (std::size_t i = 0; i < d.track_id_len; ++i) d.track_id[i] = static_cast<char>('a' + (seq + i) % 26);
  }
  f.master_lufs = next();
  f.crossfader = next();
  f.mic_level[1] = next();
  f.master_bpm = next();
  f.valid_mask = kTelemetryValidMask;
  return f;
}

TEST(TelemetryStress, PublisherReadersNeverSeeATornFrame) {
  TelemetryPublisher pub;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> torn{0}, reads{0}, backwards{0};
  std::thread writer([&] {
    for (std::uint64_t s = 1; !stop.load(std::memory_order_relaxed); ++s) {
      FfiEngineTelemetry f = frame_for(s);
      pub.publish(f, s);
    }
  });
  auto reader = [&](bool paced) {
    std::uint64_t last = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      const TelemetryImage img = pub.poll_image();
      std::uint64_t seq;
      std::memcpy(&seq, img.data(), 8);
      if (seq != 0) {
        TelemetryImage expect = pack_telemetry(frame_for(seq));
        expect[1021] = img[1021];
        if (expect != img) torn.fetch_add(1);
      }
      if (seq < last) backwards.fetch_add(1);
      last = seq;
      reads.fetch_add(1);
      if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // One reader polls at 1 kHz; more spin, so that some get preempted in the middle of a copy
  // while the writer laps the slots.
  std::vector<std::thread> readers;
  readers.emplace_back(reader, true);
  for (int i = 0; i < 5; ++i) readers.emplace_back(reader, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  stop.store(true);
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(backwards.load(), 0u);
  EXPECT_GT(reads.load(), 100u);
}

// The real render path: each block's commands set mixer values derived from the block's own
// sequence number; a 1 kHz reader checks every frame it gets against its sequence.
TEST(TelemetryStress, RenderWithA1kHzReader) {
  OfflineDriver driver(48000, 128);
  ASSERT_TRUE(driver.start().ok());
  driver.render_block();  // applies the stream's routing record
  auto crossfader = [](std::uint64_t s) { return static_cast<float>(s % 1000) / 1000.0f; };
  auto trim = [](std::uint64_t s) { return static_cast<float>(s % 397) / 100.0f; };
  auto fader = [](std::uint64_t s) { return static_cast<float>((s * 7) % 1000) / 1000.0f; };
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> torn{0}, reads{0};
  std::thread reader([&] {
    std::uint64_t last = 0;
    while (!stop.load()) {
      const FfiEngineTelemetry f = driver.engine().poll_frame();
      if (f.sequence > 1) {
        const bool ok = f.crossfader == crossfader(f.sequence) && f.decks[0].trim_gain == trim(f.sequence) &&
                        f.decks[3].fader_gain == fader(f.sequence) && f.valid_mask == kTelemetryValidMask &&
                        f.decks[2].deck_index == 2 && f.sequence >= last;
        if (!ok) torn.fetch_add(1);
        last = f.sequence;
      }
      reads.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  std::uint64_t blocks = 0;
  while (std::chrono::steady_clock::now() < until) {
    const std::uint64_t next = driver.engine().telemetry().published() + 1;
    driver.engine().push_rt_command(RtAudioCommand::of(RtKind::SetCrossfader).put<float>(8, crossfader(next)));
    driver.engine().push_rt_command(RtAudioCommand::for_deck(RtKind::SetTrim, 0).put<float>(12, trim(next)));
    driver.engine().push_rt_command(RtAudioCommand::for_deck(RtKind::SetChannelFader, 3).put<float>(12, fader(next)));
    ASSERT_TRUE(driver.render_block());
    ++blocks;
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GT(reads.load(), 50u);
  EXPECT_EQ(driver.engine().telemetry().published(), blocks + 1);
}

}  // namespace
