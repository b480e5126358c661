// Loading tracks onto decks through the engine: synchronous and queued loads, generations,
// reuse, unloads, failures, the loader thread's lifetime and command dispatch; reads that do not
// return (a FUSE passthrough holds them) hold no other deck's load nor a newer one of their deck,
// are bounded for the whole engine, and the engine's end does not wait for them.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "core/audio_engine.h"
#include "core/offline_driver.h"
#include "contracts/dsp.h"
#include "deck_fixtures.h"
#include "../support/held_reads_mount.h"

namespace kavrel::engine {
namespace track_loading_test {

#ifdef KAVREL_HELD_READS_FS
constexpr const char* kHeldReadsFs = KAVREL_HELD_READS_FS;
#else
constexpr const char* kHeldReadsFs = "";
#endif

using testing::tone_file;

std::string flac() { return tone_file("tone.flac", 44100, 3.0); }
std::string mp3() { return tone_file("tone.mp3", 44100, 3.0); }

void wait_idle(AudioEngine& e) {
  for (int i = 0; i < 2000 && !e.loader().idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(e.loader().idle());
}

// Hints that skip the analysis, so loads cost one decode. Values no analysis of a plain tone
// would give, so that a buffer built without them shows.
LoadHints full_hints() {
  return LoadHints{131.5, 0.25, contracts::CamelotKey{5, contracts::CamelotMode::B}};
}

void expect_hinted(const SharedTrack& t) {
  ASSERT_TRUE(t);
  EXPECT_EQ(t->bpm, 131.5);
  EXPECT_EQ(t->first_beat, 0.25);
  EXPECT_EQ(t->key, (contracts::CamelotKey{5, contracts::CamelotMode::B}));
}

std::string dispatch(AudioEngine& e, const std::string& json) {
  auto cmd = contracts::EngineCommand::from_json(json);
  EXPECT_TRUE(cmd.has_value()) << json;
  return e.dispatch_command(*cmd, e.now());
}

int loader_threads() {
  DIR* dir = opendir("/proc/self/task");
  int found = 0;
  while (dirent* ent = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + ent->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == TrackLoadWorker::kThreadName) ++found;
  }
  closedir(dir);
  return found;
}
bool loader_thread_alive() { return loader_threads() > 0; }

// Runs the maintenance step until `done` holds, for at most `ms` milliseconds.
template <class Done>
bool maintain_until(AudioEngine& e, Done done, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 5) {
    e.maintain_for_telemetry();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

bool holds(const AudioEngine& e, std::uint8_t deck, const std::string& id) {
  const SharedTrack t = e.loaded_buffer(deck);
  return t && t->track_id == id;
}

TEST(TrackLoading, Mp3AndFlacLoadAndPlay) {
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  struct Case {
    std::uint8_t deck;
    std::string path;
  } cases[] = {{0, mp3()}, {1, flac()}};
  for (const Case& c : cases) {
    const std::string deck = std::string("\"") + static_cast<char>('a' + c.deck) + "\"";
    EXPECT_EQ(dispatch(e, R"({"type":"load_track","deck":)" + deck + R"(,"track_id":"t)" + std::to_string(c.deck) +
                              R"(","uri":"file://)" + c.path + R"("})"),
              "");
    ASSERT_TRUE(e.loaded_buffer(c.deck));
    EXPECT_EQ(e.loaded_buffer(c.deck)->sample_rate, 44100.0);  // kept at the file's own rate
    EXPECT_NEAR(e.loaded_buffer(c.deck)->duration, 3.0, 0.06);
    EXPECT_EQ(dispatch(e, R"({"type":"play_pause","deck":)" + deck + R"(,"playing":true})"), "");
    EXPECT_EQ(dispatch(e, R"({"type":"set_crossfader_assign","deck":)" + deck + R"(,"assign":"thru"})"), "");
  }
  double energy = 0;
  for (int b = 0; b < 94; ++b) {  // about one second
    ASSERT_TRUE(driver.render_block());
    for (float v : driver.channel(0)) energy += static_cast<double>(v) * v;
  }
  EXPECT_GT(energy, 100.0);
  for (std::uint8_t d : {0, 1}) {
    const FfiEngineTelemetry f = e.poll_frame();
    EXPECT_TRUE(f.decks[d].loaded);
    EXPECT_NEAR(f.decks[d].playhead_s, 1.0, 0.05);
  }
}

TEST(TrackLoading, OnlyTheLatestQueuedLoadCommits) {
  auto e = AudioEngine::new_simulated(512, 48000);
  for (const char* id : {"first", "second", "third"})
    ASSERT_EQ(e->enqueue_track_load_with_meta(1, id, flac(), full_hints()), "");
  wait_idle(*e);
  e->maintain_for_telemetry();
  ASSERT_TRUE(e->loaded_buffer(1));
  EXPECT_EQ(e->loaded_buffer(1)->track_id, "third");
  expect_hinted(e->loaded_buffer(1));
  EXPECT_EQ(e->swapper(1).sequence(), 1u);  // one commit
  bool on_deck = false;
  ASSERT_TRUE(e->with_graph([&](AudioGraph& g) { on_deck = g.decks[1]->track == e->loaded_buffer(1); }));
  EXPECT_TRUE(on_deck);  // applied by the offline drain: no stream runs
  ASSERT_TRUE(e->noted_track(1));
  EXPECT_EQ(e->noted_track(1)->first, "third");

  // A queued load overtaken by an unload or a synchronous load never lands.
  ASSERT_EQ(e->enqueue_track_load_with_meta(2, "late", mp3(), full_hints()), "");
  ASSERT_EQ(e->unload_deck(2), "");
  ASSERT_EQ(e->enqueue_track_load_with_meta(3, "late", mp3(), full_hints()), "");
  ASSERT_EQ(e->load_track_with_meta(3, "now", flac(), full_hints()), "");
  wait_idle(*e);
  e->maintain_for_telemetry();
  EXPECT_FALSE(e->loaded_buffer(2));
  EXPECT_EQ(e->loaded_buffer(3)->track_id, "now");
  expect_hinted(e->loaded_buffer(3));
}

TEST(TrackLoading, ReuseSharesTheBufferOfAnotherDeck) {
  auto e = AudioEngine::new_simulated(512, 48000);
  ASSERT_EQ(e->load_track_with_meta(0, "same", flac(), full_hints()), "");
  ASSERT_EQ(e->enqueue_track_load_with_meta(2, "same", flac(), {}), "");
  EXPECT_EQ(e->loaded_buffer(2), e->loaded_buffer(0));  // committed at once, no decode
  EXPECT_FALSE(e->loader().thread_running());
}

TEST(TrackLoading, ErrorsNameWhatFailed) {
  auto e = AudioEngine::new_simulated(512, 48000);
  const auto text = (testing::scratch_dir() / "not-audio.mp3").string();
  std::ofstream(text) << "this is not audio";
  const auto missing = (testing::scratch_dir() / "missing.flac").string();
  struct Case {
    bool queued;
    std::string uri;
    std::string prefix;
  } cases[] = {
      {true, missing, "track file `" + missing + "` does not exist"},
      {false, "http://example.com/a.mp3", "invalid track URI `http://example.com/a.mp3`: "},
      {true, "file://" + missing + "%", "invalid track URI `"},
      {false, text, "failed to decode `" + text + "` for `id`: "},
  };
  for (const Case& c : cases) {
    const std::string err = c.queued ? e->enqueue_track_load_with_meta(0, "id", c.uri, {})
                                     : e->load_track_with_meta(0, "id", c.uri, {});
    EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
  }
  // A queued load that fails is kept where the status can tell it, until the next request.
  ASSERT_EQ(e->enqueue_track_load_with_meta(1, "id", text, {}), "");
  wait_idle(*e);
  e->maintain_for_telemetry();
  ASSERT_TRUE(e->load_failure(1));
  EXPECT_EQ(e->load_failure(1)->rfind("failed to decode `" + text + "` for `id`: ", 0), 0u);
  EXPECT_FALSE(e->loaded_buffer(1));
  ASSERT_EQ(e->load_track_with_meta(1, "ok", flac(), full_hints()), "");
  EXPECT_FALSE(e->load_failure(1));
}

TEST(TrackLoading, FullSwapQueueLeavesTheEngineRecordAlone) {
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());  // records wait for the next block
  AudioEngine& e = driver.engine();
  ASSERT_EQ(e.load_track_with_meta(0, "base", flac(), full_hints()), "");
  const SharedTrack base = e.loaded_buffer(0);
  // A fresh block keeps the stall watch quiet: a quarter of a second without telemetry (a slow
  // decode on a busy machine) would have the engine apply the swaps offline, emptying the queue.
  ASSERT_TRUE(driver.render_block());
  for (std::size_t i = 0; i < kTrackSwapCapacity; ++i)
    ASSERT_EQ(e.enqueue_track_load_with_meta(0, "base", flac(), {}), "") << i;
  EXPECT_EQ(e.load_track_with_meta(0, "other", flac(), full_hints()), "deck buffer swap queue full");
  EXPECT_EQ(e.unload_deck(0), "deck buffer swap queue full");
  EXPECT_EQ(e.loaded_buffer(0), base);
  EXPECT_EQ(e.noted_track(0)->first, "base");
  ASSERT_TRUE(driver.render_block());
  EXPECT_EQ(e.unload_deck(0), "");
  EXPECT_FALSE(e.loaded_buffer(0));
  ASSERT_TRUE(driver.render_block());
  EXPECT_FALSE(e.poll_frame().decks[0].loaded);
}

TEST(TrackLoading, LoaderThreadEndsWithTheEngine) {
  {
    auto e = AudioEngine::new_simulated(512, 48000);
    e->loader().fail_next_spawn("Resource temporarily unavailable");
    EXPECT_EQ(e->enqueue_track_load_with_meta(0, "a", flac(), full_hints()),
              "failed to spawn track loader thread: Resource temporarily unavailable");
    EXPECT_FALSE(e->loader().thread_running());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(e->enqueue_track_load_with_meta(i % 4, "a" + std::to_string(i), mp3(), {}), "");
    EXPECT_TRUE(loader_thread_alive());
  }
  EXPECT_FALSE(loader_thread_alive());  // joined, the queued work cancelled
}

// A file on a drive whose reads do not return, loaded on deck B: decks C and D load their local
// files at once, and every newer load on B lands, however many of B's reads hang; given up, a
// load leaves B as it was, and the reads released later change nothing. A drive that reads slowly
// reports its progress as it goes.
TEST(TrackLoading, AReadThatDoesNotReturnHoldsNoOtherLoad) {
  kavrel::test_support::TempDir dir("kavrel-held-load");
  std::filesystem::create_directories(dir / "drive");
  const std::string local = tone_file("tone.flac", 44100, 3.0);
  std::filesystem::copy_file(local, dir / "drive" / "far.flac");
  kavrel::test_support::HeldReadsMount drive(kHeldReadsFs, dir / "drive", dir.path);
  if (const std::string why = drive.mount(); !why.empty()) GTEST_SKIP() << why;
  const std::string far = (drive.path() / "far.flac").string();
  {
    auto e = AudioEngine::new_simulated(512, 48000);
    const auto state = [&](std::uint8_t d) { return e->load_progress(d).state; };
    drive.hold();
    ASSERT_EQ(e->enqueue_track_load_with_meta(1, "far", far, full_hints()), "");
    ASSERT_TRUE(maintain_until(*e, [&] { return state(1) == LoadProgress::State::reading && drive.held_readers() == 1; }));
    ASSERT_EQ(e->enqueue_track_load_with_meta(2, "c", local, full_hints()), "");
    ASSERT_EQ(e->enqueue_track_load_with_meta(3, "d", local, full_hints()), "");
    EXPECT_TRUE(maintain_until(*e, [&] { return holds(*e, 2, "c") && holds(*e, 3, "d"); }));
    const LoadProgress stalled = e->load_progress(1);
    EXPECT_EQ(stalled.state, LoadProgress::State::reading);
    EXPECT_EQ(stalled.track_id, "far");
    EXPECT_EQ(stalled.bytes_read, 0u);
    EXPECT_EQ(stalled.abandoned_reads, 0);

    // The newer load of B goes to a reader of its own; the held read stays on its thread.
    ASSERT_EQ(e->enqueue_track_load_with_meta(1, "near", local, full_hints()), "");
    EXPECT_TRUE(maintain_until(*e, [&] { return holds(*e, 1, "near"); }));
    EXPECT_EQ(e->load_progress(1).abandoned_reads, 1);
    EXPECT_EQ(state(1), LoadProgress::State::none);

    // A second held read of B (the DJ tries the same track again): the next load lands too.
    ASSERT_EQ(e->enqueue_track_load_with_meta(1, "far-2", far, full_hints()), "");
    ASSERT_TRUE(maintain_until(*e, [&] { return state(1) == LoadProgress::State::reading && drive.held_readers() == 2; }));
    EXPECT_EQ(e->load_progress(1).abandoned_reads, 1);
    ASSERT_EQ(e->enqueue_track_load_with_meta(1, "near-2", local, full_hints()), "");
    EXPECT_FALSE(e->load_progress(1).waits_for_read);
    EXPECT_TRUE(maintain_until(*e, [&] { return holds(*e, 1, "near-2"); }, 2000));
    EXPECT_EQ(e->load_progress(1).abandoned_reads, 2);

    // A held load given up leaves B as it was.
    ASSERT_EQ(e->enqueue_track_load_with_meta(1, "far-3", far, full_hints()), "");
    ASSERT_TRUE(maintain_until(*e, [&] { return state(1) == LoadProgress::State::reading && drive.held_readers() == 3; }));
    EXPECT_TRUE(e->cancel_track_load(1));
    EXPECT_FALSE(e->cancel_track_load(1));
    EXPECT_EQ(state(1), LoadProgress::State::none);
    EXPECT_EQ(e->load_progress(1).abandoned_reads, 3);
    EXPECT_NE(e->load_progress(1).load_generation, e->load_progress(1).generation);

    // Let go, the reads return into nothing: B keeps its track and the abandoned reads end.
    drive.release();
    EXPECT_TRUE(maintain_until(*e, [&] { return e->load_progress(1).abandoned_reads == 0 && e->loader().idle(); }));
    EXPECT_TRUE(holds(*e, 1, "near-2"));
    EXPECT_FALSE(e->load_failure(1));

    // A slow drive that reads: what is read shows as it goes, and the load lands.
    drive.slow(40);
    ASSERT_EQ(e->enqueue_track_load_with_meta(0, "slow", far, full_hints()), "");
    std::uint64_t seen = 0;
    int rises = 0;
    ASSERT_TRUE(maintain_until(*e, [&] {
      const LoadProgress p = e->load_progress(0);
      if (p.bytes_read > seen) ++rises;
      seen = std::max(seen, p.bytes_read);
      return holds(*e, 0, "slow");
    }, 30000));
    EXPECT_GE(rises, 3);
    drive.release();
  }
}

// The reads that do not return are bounded for the whole engine: held loads on decks B and C, one
// after the other, until a request finds the bound reached; it waits (and says so) while every
// deck's count of hung reads adds up to the bound, and goes to a reader once one returns. The
// engine's end does not wait for them, with the bound reached; the readers left running end on
// their own once their reads return, and their results go nowhere.
TEST(TrackLoading, HungReadsAreBoundedForTheEngineAndHoldNoQuit) {
  kavrel::test_support::TempDir dir("kavrel-held-load");
  std::filesystem::create_directories(dir / "drive");
  const std::string local = tone_file("tone.flac", 44100, 3.0);
  std::filesystem::copy_file(local, dir / "drive" / "far.flac");
  kavrel::test_support::HeldReadsMount drive(kHeldReadsFs, dir / "drive", dir.path);
  if (const std::string why = drive.mount(); !why.empty()) GTEST_SKIP() << why;
  const std::string far = (drive.path() / "far.flac").string();
  const int before = loader_threads();
  drive.hold();
  auto e = AudioEngine::new_simulated(512, 48000);
  const auto hung = [&] {
    int n = 0;
    for (std::uint8_t d = 0; d < 4; ++d) n += e->load_progress(d).abandoned_reads;
    return n;
  };
  int loads = 0;
  std::uint8_t waiting = 0;
  for (;; ++loads) {
    ASSERT_LT(loads, 3 * TrackLoadWorker::kMaxStuckReads);
    const std::uint8_t d = 1 + loads % 2;
    ASSERT_EQ(e->enqueue_track_load_with_meta(d, "far-" + std::to_string(loads), far, full_hints()), "");
    e->maintain_for_telemetry();
    if (e->load_progress(d).waits_for_read) {
      waiting = d;
      break;
    }
    ASSERT_TRUE(maintain_until(*e, [&] {
      return e->load_progress(d).state == LoadProgress::State::reading && drive.held_readers() == loads + 1;
    }));
  }
  EXPECT_EQ(hung(), TrackLoadWorker::kMaxStuckReads);
  const LoadProgress queued = e->load_progress(waiting);
  EXPECT_EQ(queued.state, LoadProgress::State::queued);
  EXPECT_EQ(queued.load_generation, queued.generation);
  // Still waiting a while on: nothing else returned.
  for (int i = 0; i < 20; ++i) e->maintain_for_telemetry();
  EXPECT_TRUE(e->load_progress(waiting).waits_for_read);
  // A local load of the other deck finds its reader busy too: it waits as well.
  const std::uint8_t other = waiting == 1 ? 2 : 1;
  ASSERT_EQ(e->enqueue_track_load_with_meta(other, "near", local, full_hints()), "");
  e->maintain_for_telemetry();
  EXPECT_TRUE(e->load_progress(other).waits_for_read);
  EXPECT_TRUE(e->cancel_track_load(other));
  // Deck A's reader is free: its load lands at once.
  ASSERT_EQ(e->enqueue_track_load_with_meta(0, "a", local, full_hints()), "");
  EXPECT_TRUE(maintain_until(*e, [&] { return holds(*e, 0, "a"); }, 2000));
  const int alive = loader_threads() - before;

  const auto ending = std::chrono::steady_clock::now();
  e.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(1));
  EXPECT_EQ(loader_threads(), before + alive - 1);  // the held readers; A's ended
  drive.release();
  for (int i = 0; i < 2000 && loader_threads() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(loader_threads(), before);
}

// Once one of the hung reads returns, the request that waited at the bound goes to a reader and
// lands; the read that returned is dropped.
TEST(TrackLoading, ARequestAtTheBoundLandsOnceAReadReturns) {
  kavrel::test_support::TempDir dir("kavrel-held-load");
  std::filesystem::create_directories(dir / "drive");
  const std::string local = tone_file("tone.flac", 44100, 3.0);
  std::filesystem::copy_file(local, dir / "drive" / "far.flac");
  kavrel::test_support::HeldReadsMount drive(kHeldReadsFs, dir / "drive", dir.path);
  if (const std::string why = drive.mount(); !why.empty()) GTEST_SKIP() << why;
  const std::string far = (drive.path() / "far.flac").string();
  auto e = AudioEngine::new_simulated(512, 48000);
  drive.hold();
  for (int i = 0; i <= TrackLoadWorker::kMaxStuckReads; ++i) {
    ASSERT_EQ(e->enqueue_track_load_with_meta(1, "far-" + std::to_string(i), far, full_hints()), "");
    if (i < TrackLoadWorker::kMaxStuckReads)
      ASSERT_TRUE(maintain_until(*e, [&] {
        return e->load_progress(1).state == LoadProgress::State::reading && drive.held_readers() == i + 1;
      }));
  }
  ASSERT_EQ(e->enqueue_track_load_with_meta(1, "near", local, full_hints()), "");
  e->maintain_for_telemetry();
  ASSERT_TRUE(e->load_progress(1).waits_for_read);
  EXPECT_EQ(e->load_progress(1).abandoned_reads, TrackLoadWorker::kMaxStuckReads);
  drive.release();
  EXPECT_TRUE(maintain_until(*e, [&] { return holds(*e, 1, "near"); }));
  EXPECT_TRUE(maintain_until(*e, [&] { return e->load_progress(1).abandoned_reads == 0 && e->loader().idle(); }));
  EXPECT_TRUE(holds(*e, 1, "near"));
  EXPECT_FALSE(e->load_failure(1));
}

TEST(TrackLoading, DispatchChecksMixerValues) {
  auto e = AudioEngine::new_simulated(512, 48000);
  const std::string outside = "mixer parameter outside its finite range";
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"type":"set_trim","deck":"a","gain_linear":3.9810717})", true},
      {R"({"type":"set_trim","deck":"a","gain_linear":3.99})", false},
      {R"({"type":"set_channel_fader","deck":"a","position":1.0})", true},
      {R"({"type":"set_channel_fader","deck":"a","position":-0.01})", false},
      {R"({"type":"set_crossfader_cut_in","fraction":0.1})", true},
      {R"({"type":"set_crossfader_cut_in","fraction":0.11})", false},
      {R"({"type":"set_crossfader_contour","contour":1.5})", false},
      {R"({"type":"set_crossfader","position":7.0})", true},  // clamped on the render thread
      {R"({"type":"stop_recording"})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(dispatch(*e, c.json), c.ok ? "" : outside) << c.json;
  EXPECT_EQ(dispatch(*e, R"({"type":"unload_deck","deck":"c"})"), "");
}

}  // namespace kavrel::engine

namespace kavrel::engine {
namespace {

TEST(SamplerLoading, PadFilesDecodeAtTheOutputRate) {
  OfflineDriver driver(48000, 512);
  ASSERT_TRUE(driver.start().ok());
  AudioEngine* e = &driver.engine();
  const std::string wav = testing::tone_file("pad.wav", 44100, 0.5);
  auto loaded = e->load_sampler_pad_wav(63, wav);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_NEAR(*loaded, 0.5, 0.01);
  ASSERT_TRUE(driver.render_block());  // installed at the next block
  bool installed = false;
  ASSERT_TRUE(e->with_graph([&](AudioGraph& g) { installed = g.sampler.pad_frames(63) == 24000; }));
  EXPECT_TRUE(installed);

  auto refused = e->load_sampler_pad_wav(64, wav);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "sampler pad_index 64 out of range");
  const std::string missing = (testing::scratch_dir() / "no-pad.wav").string();
  auto bad = e->load_sampler_pad_wav(1, missing);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind("failed to decode sampler WAV `" + missing + "`: ", 0), 0u);
}

}  // namespace
}  // namespace track_loading_test
}  // namespace kavrel::engine
