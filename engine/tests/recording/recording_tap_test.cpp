// The recording tap: frames and track-start events in order, drops counted while the reader
// stalls, and the halt on a rate change.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/fast_paths.h"
#include "recording/recording_tap.h"

using namespace kavrel::engine;

namespace {

struct Fixture {
  RecordingTap::Pair p;
  std::array<TapDeckView, 4> decks{};
  std::vector<float> l, r;
  std::array<std::vector<float>, 4> strips;
  std::string ids[4];
  explicit Fixture(std::size_t capacity) : p(RecordingTap::with_capacity(capacity)) { p.reader.begin_run(); }

  void deck(std::size_t d, const std::string& id, float peak, std::size_t n = 512) {
    ids[d] = id;
    std::vector<float>& strip = strips[d];
    strip.assign(n, 0.0f);
    strip[n / 2] = peak;
    decks[d].loaded = true;
    decks[d].track_id = {reinterpret_cast<const std::uint8_t*>(ids[d].data()), ids[d].size()};
    decks[d].strip_l = decks[d].strip_r = strip;
  }
  void block(std::size_t n, double rate = 48000, float base = 0) {
    l.resize(n);
    r.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      l[i] = base + static_cast<float>(i);
      r[i] = -l[i];
    }
    p.tap.feed_block(decks, l, r, rate);
  }
  std::vector<TapEvent> events() {
    std::vector<TapEvent> out;
    TapEvent e;
    while (p.reader.pop_event(e)) out.push_back(e);
    return out;
  }
};

TEST(RecordingTap, DeliversEveryFrameInOrder) {
  Fixture f(8192);
  for (int b = 0; b < 10; ++b) f.block(512, 48000, b * 512.0f);
  EXPECT_EQ(f.p.reader.shared->frames_pushed.load(), 5120u);
  EXPECT_EQ(f.p.reader.shared->recording_rate.load(), 48000u);
  TapFrame fr;
  for (int i = 0; i < 5120; ++i) {
    ASSERT_TRUE(f.p.reader.pop_frame(fr));
    ASSERT_EQ(fr.left, static_cast<float>(i % 512 + (i / 512) * 512));
    ASSERT_EQ(fr.right, -fr.left);
  }
  EXPECT_FALSE(f.p.reader.pop_frame(fr));
  EXPECT_EQ(f.p.reader.shared->frames_dropped.load(), 0u);
}

TEST(RecordingTap, StalledReaderCountsDroppedFramesAtTheBlockEnd) {
  Fixture f(612);
  f.block(512);
  f.block(512);  // 100 free slots
  EXPECT_EQ(f.p.reader.shared->frames_pushed.load(), 612u);
  EXPECT_EQ(f.p.reader.shared->frames_dropped.load(), 412u);
  TapFrame fr;
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(f.p.reader.pop_frame(fr));
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(f.p.reader.pop_frame(fr));
    EXPECT_EQ(fr.left, static_cast<float>(i));  // the start of the second block survives
  }
  // Inactive: not fed at all.
  f.p.reader.end_run();
  f.block(512);
  EXPECT_EQ(f.p.reader.shared->frames_pushed.load(), 612u);
  EXPECT_FALSE(f.p.reader.shared->in_use.load());
}

TEST(RecordingTap, RateChangeHaltsUntilTheNextRun) {
  Fixture f(8192);
  f.block(256, 0.0);  // no valid rate yet
  EXPECT_EQ(f.p.reader.shared->recording_rate.load(), 0u);
  f.block(256, 48000);
  EXPECT_EQ(f.p.reader.shared->recording_rate.load(), 48000u);
  f.block(256, 44100);
  EXPECT_EQ(f.p.reader.shared->changed_rate.load(), 44100u);
  f.deck(1, "track", 0.5f, 256);
  f.block(256, 48000);
  EXPECT_EQ(f.p.reader.shared->frames_pushed.load(), 512u);
  EXPECT_TRUE(f.events().empty());
  f.p.reader.begin_run();
  f.block(256, 44100);
  EXPECT_EQ(f.p.reader.shared->recording_rate.load(), 44100u);
  EXPECT_EQ(f.p.reader.shared->frames_pushed.load(), 256u);
  EXPECT_EQ(f.events().size(), 1u);
}

TEST(RecordingTap, TrackStartEvents) {
  Fixture f(1 << 16);
  f.deck(2, "quiet", 0.0009f);
  f.block(512);
  EXPECT_TRUE(f.events().empty());
  f.deck(2, "loud", 0.002f);
  f.block(512);
  f.block(512);
  auto ev = f.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].deck, 2);
  EXPECT_EQ(ev[0].frame_position, 512u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ev[0].track_id.data()), ev[0].track_id_length), "loud");
  // Ids that share their first 64 bytes are the same track; another track is a new event, and so
  // is the same track coming back after silence.
  const std::string prefix(64, 'x');
  f.deck(0, prefix + "a", 0.5f);
  f.block(512);
  f.deck(0, prefix + "b", 0.5f);
  f.block(512);
  ev = f.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].track_id_length, 64);
  f.deck(0, "other", 0.5f);
  f.block(512);
  f.deck(0, "other", 0.0f);
  f.block(512);
  f.deck(0, "other", 0.5f);
  f.block(512);
  ev = f.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_LT(ev[0].frame_position, ev[1].frame_position);
}

TEST(RecordingTap, FullEventRingCountsDrops) {
  Fixture f(1 << 16);
  for (int i = 0; i < 70; ++i) {
    f.deck(3, "t" + std::to_string(i), 0.5f, 16);
    f.block(16);
  }
  EXPECT_EQ(f.p.reader.shared->events_dropped.load(), 6u);
  const auto ev = f.events();
  ASSERT_EQ(ev.size(), 64u);
  for (std::size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(ev[i].frame_position, i * 16);
}

}  // namespace

namespace {

struct TapTake {
  std::vector<std::uint32_t> bits;  // left and right of every frame read, as stored
  std::uint64_t pushed = 0, dropped = 0;
};

// Blocks of many lengths through a ring whose size does not divide them, so that blocks wrap
// round its end, with a reader that takes uneven amounts and stalls now and then (the ring fills
// and frames are dropped); the values include -0, NaN and infinity.
TapTake tap_session(bool fast) {
  kavrel::engine::dsp::set_fast_instrument_paths(fast);
  Fixture f(1000);
  TapTake out;
  const std::size_t sizes[] = {512, 1, 999, 7, 256, 1000, 300, 2000, 64};
  TapFrame fr;
  for (std::size_t b = 0; b < 200; ++b) {
    const std::size_t n = sizes[b % 9];
    f.l.resize(n);
    f.r.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      f.l[i] = static_cast<float>(b * 10000 + i);
      f.r[i] = i % 5 == 0 ? -0.0f : i % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : -f.l[i];
    }
    if (b % 17 == 3) f.r[0] = std::numeric_limits<float>::infinity();
    f.p.tap.feed_block(f.decks, f.l, f.r, 48000);
    const std::size_t take = b % 6 == 5 ? 0 : 50 + (b * 373) % 900;
    for (std::size_t k = 0; k < take && f.p.reader.pop_frame(fr); ++k) {
      std::uint32_t x[2];
      std::memcpy(x, &fr, sizeof x);
      out.bits.insert(out.bits.end(), x, x + 2);
    }
  }
  while (f.p.reader.pop_frame(fr)) {
    std::uint32_t x[2];
    std::memcpy(x, &fr, sizeof x);
    out.bits.insert(out.bits.end(), x, x + 2);
  }
  out.pushed = f.p.reader.shared->frames_pushed.load();
  out.dropped = f.p.reader.shared->frames_dropped.load();
  kavrel::engine::dsp::set_fast_instrument_paths(true);
  return out;
}

}  // namespace

TEST(RecordingTap, BlockPushGivesTheReaderWhatFrameByFrameGives) {
  const TapTake plain = tap_session(false);
  const TapTake fast = tap_session(true);
  EXPECT_EQ(fast.bits, plain.bits);
  EXPECT_EQ(fast.pushed, plain.pushed);
  EXPECT_EQ(fast.dropped, plain.dropped);
  EXPECT_GT(plain.dropped, 0u);
  EXPECT_EQ(plain.bits.size(), 2 * plain.pushed);
}
