// Takes through the recorder's controller and writer thread, fed by a real recording tap: every
// format read back by outside tools, file names, refusals, a full disk, a rate change, the track
// list and a writer that outlives its controller.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "recording/recording_controller.h"
#include "recording/recording_tap.h"
#include "recording/recovery.h"
#include "recording_fixture.h"

namespace kavrel::recording_test {
namespace recorder_take_test {
namespace {

using engine::RecordingController;
using engine::RecordingTap;
using engine::RecordingTapReader;
using engine::TapDeckView;

// Runs takes end to end: Rig feeds a sine into a recording tap, the controller's writer thread
// drains the tap's reader into a file, and the tests read the result, the file and its marker. The
// writer has to give the reader back before another take can start. A normal take goes start,
// feed, finish; takes that end by themselves are awaited with wait_for_end instead. Faults come
// from sinks put between writer and file: BrokenDisk runs full and can refuse to be cut,
// StallingSink holds the writer inside a write until the test opens its gate.
struct Rig {
  RecordingTap tap;
  std::shared_ptr<RecordingTapReader> reader;
  std::unique_ptr<RecordingController> rec;
  // Samples fed so far, so the sine goes on from one feed to the next instead of starting over.
  std::uint64_t fed = 0;

  Rig() {
    auto pair = RecordingTap::with_capacity(RecordingTap::kGraphCapacity);
    tap = std::move(pair.tap);
    reader = std::make_shared<RecordingTapReader>(std::move(pair.reader));
    rec = std::make_unique<RecordingController>(reader);
  }

  // `frames` of a sine through the tap in blocks of 512, with the given decks audible.
  void feed(std::size_t frames, double rate = 48000, std::array<const char*, 4> ids = {}) {
    // loud is the strip signal of each deck given, there to make it count as audible; the sine
    // goes in apart from it as the mix.
    std::vector<float> l(512), r(512), loud(512, 0.5f);
    for (std::size_t done = 0; done < frames; done += 512) {
      // The last block may be short: 24,000 frames are 46 blocks of 512 and one of 448.
      const std::size_t n = std::min<std::size_t>(512, frames - done);
      for (std::size_t i = 0; i < n; ++i) {
        l[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(fed + i) / rate));
        r[i] = -l[i];
      }
      std::array<TapDeckView, 4> decks{};
      for (std::size_t d = 0; d < 4; ++d)
        if (ids[d]) {
          decks[d].loaded = true;
          // The spans point into the caller's string, without its terminating zero, and into the
          // local buffers; all of them outlast the feed_block call.
          decks[d].track_id = {reinterpret_cast<const std::uint8_t*>(ids[d]), std::strlen(ids[d])};
          decks[d].strip_l = std::span<const float>(loud).first(n);
          decks[d].strip_r = std::span<const float>(loud).first(n);
        }
      tap.feed_block(decks, std::span<const float>(l).first(n), std::span<const float>(r).first(n), rate);
      fed += n;
    }
  }

  RecordingResult finish() {
    // Only asks the writer to stop; shutdown then waits for it and returns false if it does not
    // end in time.
    rec->request_stop();
    EXPECT_TRUE(rec->shutdown());
    auto r = rec->result();
    EXPECT_TRUE(r.has_value());
    return r.value_or(RecordingResult{});
  }
};

RecordingOptions options(const fs::path& path, RecordingFormat f, SampleFormat s = SampleFormat::Pcm16,
                         std::uint32_t kbps = 192) {
  RecordingOptions o;
  o.output_path = path;
  o.format = f;
  o.sample_format = s;
  o.mp3_bitrate_kbps = kbps;
  return o;
}

TEST(RecorderTake, EveryFormatRecordsAFileTheOutsideToolsRead) {
  struct Case {
    RecordingFormat format;
    SampleFormat sample;
    std::uint32_t kbps;
    const char* codec;
  } cases[] = {
      {RecordingFormat::Wav, SampleFormat::Pcm16, 0, "pcm_s16le"},
      {RecordingFormat::Wav, SampleFormat::Pcm24, 0, "pcm_s24le"},
      {RecordingFormat::Wav, SampleFormat::Float32, 0, "pcm_f32le"},
      {RecordingFormat::Flac, SampleFormat::Pcm16, 0, "flac"},
      {RecordingFormat::Flac, SampleFormat::Pcm24, 0, "flac"},
      {RecordingFormat::Mp3, SampleFormat::Pcm24, 192, "mp3"},
      {RecordingFormat::Mp3, SampleFormat::Pcm24, 256, "mp3"},
      {RecordingFormat::Mp3, SampleFormat::Pcm24, 320, "mp3"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // No extension is given: the controller adds the format's own, which is checked below.
    const std::string name = std::string(format_name(c.format)) + std::to_string(static_cast<int>(c.sample)) +
                             "-" + std::to_string(c.kbps);
    SCOPED_TRACE(name);
    Rig rig;
    // Tracks are noted before the start and still have to show up in the list of this take.
    rig.rec->note_deck_track(0, "t-one", std::nullopt);
    // The spaces and the tab around title and artist have to be gone from the result.
    ASSERT_TRUE(rig.rec->set_deck_track_meta(0, "  First Song ", " Someone\t"));
    rig.rec->note_deck_track(1, "t-two", std::nullopt);
    const auto started = rig.rec->start(options(dir.path / name, c.format, c.sample, c.kbps));
    ASSERT_TRUE(started) << started.error();
    const fs::path path = started.value();
    EXPECT_EQ(path.extension().string(), "." + std::string(format_name(c.format)));
    EXPECT_EQ(rig.rec->status().state, RecordingState::Recording);
    // While the take runs, its marker file is in active use; it is gone once the take has ended
    // well.
    EXPECT_TRUE(engine::recording::is_active(engine::recording::marker_path_for(path)));
    rig.feed(24000, 48000, {"t-one", nullptr, nullptr, nullptr});
    // Deck A plays on and B joins, so A is listed once at frame 0 and B at 24,000.
    rig.feed(24000, 48000, {"t-one", "t-two", nullptr, nullptr});
    const RecordingResult r = rig.finish();
    EXPECT_EQ(r.state, RecordingState::Done) << r.error.value_or("");
    EXPECT_EQ(r.frames, 48000u);
    EXPECT_EQ(r.sample_rate, 48000u);
    EXPECT_EQ(r.bytes, fs::file_size(path));
    EXPECT_NEAR(r.peak_linear, 0.5f, 0.01f);
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_EQ(r.tracks.size(), 2u);
    EXPECT_EQ(r.tracks[0].deck, "A");
    EXPECT_EQ(r.tracks[0].title, "First Song");
    EXPECT_EQ(r.tracks[0].artist, "Someone");
    EXPECT_EQ(r.tracks[0].frame, 0u);
    EXPECT_EQ(r.tracks[1].deck, "B");
    EXPECT_EQ(r.tracks[1].title, "t-two");  // no title, no file: the track id
    EXPECT_EQ(r.tracks[1].frame, 24000u);
    ASSERT_TRUE(r.cue_path && r.tracklist_path);
    EXPECT_NE(file_text(*r.cue_path).find("First Song"), std::string::npos);
    EXPECT_FALSE(fs::exists(engine::recording::marker_path_for(path)));
    EXPECT_EQ(ffprobe_stream(path, "codec_name"), c.codec);
    EXPECT_EQ(ffprobe_stream(path, "sample_rate"), "48000");
    if (c.format == RecordingFormat::Flac) {
      EXPECT_EQ(test_support::run({"flac", "-t", "-s", path.string()}).status, 0);
    }
    if (c.format == RecordingFormat::Mp3) {
      EXPECT_EQ(test_support::run({"ffmpeg", "-v", "error", "-i", path.string(), "-f", "null", "-"}).output, "");
    }
    const auto st = rig.rec->status();
    EXPECT_EQ(st.state, RecordingState::Done);
    // MP3 has no sample width, so 0 is reported even though Pcm24 was asked for.
    EXPECT_EQ(st.bit_depth, c.format == RecordingFormat::Mp3 ? 0 : bits_per_sample(c.sample));
    EXPECT_EQ(st.bitrate_kbps, c.kbps);
  }
}

TEST(RecorderTake, ChoosesAFreeName) {
  struct Case {
    const char* requested;
    RecordingFormat format;
    // Files there before the start. A marker alone is enough to take a name: with mix.wav and
    // mix-2.recovering present, both names are taken and mix-3.wav is used.
    std::vector<const char*> present;
    // A name without an extension gets the format's; set.rec keeps its own, and the number goes
    // before it.
    const char* chosen;
  } cases[] = {
      {"mix.wav", RecordingFormat::Wav, {"mix.wav"}, "mix-2.wav"},
      {"mix.wav", RecordingFormat::Wav, {"mix.recovering"}, "mix-2.wav"},
      {"mix.wav", RecordingFormat::Wav, {"mix.wav", "mix-2.recovering"}, "mix-3.wav"},
      {"noext", RecordingFormat::Flac, {}, "noext.flac"},
      {"set.rec", RecordingFormat::Wav, {}, "set.rec"},
      {"set.rec", RecordingFormat::Wav, {"set.rec"}, "set-2.rec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    TempDir dir;
    for (const char* p : c.present) put_file(dir.path / p, "x");
    Rig rig;
    // The test never creates sub, so the path has to work although it leads through a directory
    // that is not there.
    const auto started = rig.rec->start(options(dir.path / "sub" / ".." / c.requested, c.format));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started.value().filename().string(), c.chosen);
    rig.feed(4800);
    const RecordingResult r = rig.finish();
    EXPECT_EQ(r.state, RecordingState::Done);
    EXPECT_EQ(ffprobe_stream(dir.path / c.chosen, "channels"), "2");
    for (const char* p : c.present) EXPECT_EQ(file_text(dir.path / p), "x");
  }
}

TEST(RecorderTake, RefusalsAndTakesWithoutAudio) {
  TempDir dir;
  Rig rig;
  EXPECT_TRUE(rig.rec->shutdown());  // no take: nothing to wait for
  EXPECT_EQ(rig.rec->status().format, 255);
  EXPECT_FALSE(rig.rec->result());

  const auto bad = rig.rec->start(options("  ", RecordingFormat::Wav));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "recording output_path cannot be empty");
  // The refusal stays readable until a start succeeds, which clears it.
  EXPECT_EQ(rig.rec->start_error(), bad.error());

  ASSERT_TRUE(rig.rec->start(options(dir.path / "a.wav", RecordingFormat::Wav)));
  EXPECT_FALSE(rig.rec->start_error());
  const auto busy = rig.rec->start(options(dir.path / "b.wav", RecordingFormat::Wav));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "a recording is already in progress");
  // The refused start leaves the running take alone and creates no file.
  EXPECT_EQ(rig.rec->status().state, RecordingState::Recording);
  EXPECT_FALSE(fs::exists(dir.path / "b.wav"));

  // Stopped before any audio: nothing is kept.
  rig.rec->request_stop();
  const auto next = rig.rec->start(options(dir.path / "c.wav", RecordingFormat::Wav));  // waits for the writer
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(fs::exists(dir.path / "a.wav"));
  EXPECT_FALSE(fs::exists(dir.path / "a.recovering"));
  const RecordingResult r = rig.finish();
  // A take without audio is not a failure: it ends as Done with a warning and no file.
  EXPECT_EQ(r.state, RecordingState::Done);
  EXPECT_EQ(r.path, "");
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"no audio was captured, so no file was kept"});
  EXPECT_FALSE(fs::exists(dir.path / "c.wav"));

  // Decks run from 0 to 3, so 4 is refused.
  EXPECT_FALSE(rig.rec->set_deck_track_meta(4, "x", "y"));
  EXPECT_TRUE(rig.rec->set_deck_track_meta(2, "Title", "Artist"));
  rig.rec->note_deck_track(2, "id", fs::path("/music/a.flac"));
  EXPECT_EQ(rig.rec->noted_track(2), std::make_pair(std::string("id"), std::string("/music/a.flac")));
}

// A disk that takes `budget` bytes and then reports itself full; optionally cutting fails too.
class BrokenDisk final : public MediaSink {
 public:
  // The budget is enforced by an inner FullDiskSink; this class adds only the failing cut.
  BrokenDisk(std::unique_ptr<MediaSink> inner, std::uint64_t budget, bool cut_fails)
      : full_(std::make_unique<FullDiskSink>(std::move(inner), budget)), cut_fails_(cut_fails) {}
  IoResult<std::size_t> write(Bytes b) override { return full_->write(b); }
  IoStatus flush() override { return full_->flush(); }
  IoResult<std::uint64_t> seek(SeekOrigin o, std::int64_t off) override { return full_->seek(o, off); }
  IoStatus sync_data() override { return full_->sync_data(); }
  IoStatus set_len(std::uint64_t len) override {
    // Salvage has to shorten the file to its last whole frame, so this error stops it from
    // finishing.
    if (cut_fails_) return os_error(EIO);
    return full_->set_len(len);
  }

 private:
  std::unique_ptr<MediaSink> full_;
  bool cut_fails_;
};

RecordingResult wait_for_end(RecordingController& rec) {
  // Polls for ten seconds or a little more without asking for a stop, as the take has to end by
  // itself.
  for (int i = 0; i < 10000 && !rec.result(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(rec.result().has_value());
  return rec.result().value_or(RecordingResult{});
}

TEST(RecorderTake, AFullDiskEndsTheTakeWithAPlayableFileOrLeavesItForRecovery) {
  for (const bool cut_fails : {false, true}) {
    SCOPED_TRACE(cut_fails);
    TempDir dir;
    Rig rig;
    const auto started = rig.rec->start_with_sink(
        options(dir.path / "full.flac", RecordingFormat::Flac, SampleFormat::Pcm24),
        [&](const fs::path& p) -> IoResult<std::unique_ptr<MediaSink>> {
          auto file = open_new_file_sink(p);
          if (!file) return file.take_error();
          return std::unique_ptr<MediaSink>(std::make_unique<BrokenDisk>(std::move(file.value()), 25000, cut_fails));
        });
    ASSERT_TRUE(started) << started.error();
    const fs::path path = started.value();
    const fs::path marker = engine::recording::marker_path_for(path);
    // The seek table alone takes 600 * 18 = 10,800 of the 25,000 bytes, so at most 14,200 remain
    // for four seconds of audio.
    rig.feed(48000 * 4);
    const RecordingResult r = wait_for_end(*rig.rec);  // the writer ends the take by itself
    EXPECT_EQ(r.state, RecordingState::Failed);
    ASSERT_TRUE(r.error);
    // rfind with position 0 matches only at the very start, so this tests the prefix.
    EXPECT_EQ(r.error->rfind("disk full: ", 0), 0u) << *r.error;
    if (!cut_fails) {
      EXPECT_EQ(r.error->find("could not be completed"), std::string::npos);
      EXPECT_GT(r.frames, 0u);
      // Whole blocks of 4,096 only, as the broken one was cut off.
      EXPECT_EQ(r.frames % 4096, 0u);
      EXPECT_EQ(fs::file_size(path), r.bytes);
      EXPECT_EQ(test_support::run({"flac", "-t", "-s", path.string()}).status, 0);
      EXPECT_TRUE(r.cue_path && fs::exists(*r.cue_path));
      EXPECT_FALSE(fs::exists(marker));
    } else {
      EXPECT_NE(r.error->find("; the partial file could not be completed: "), std::string::npos) << *r.error;
      EXPECT_FALSE(r.cue_path);
      // Without the cut the file stays unfinished, so the marker has to remain for recovery to
      // find it. It must also be inactive, as no writer is using it any more.
      EXPECT_TRUE(fs::exists(marker));
      EXPECT_FALSE(engine::recording::is_active(marker));
      const auto listed = engine::recording::list_recoverable(dir.path);
      ASSERT_TRUE(listed);
      ASSERT_EQ(listed.value().size(), 1u);
      EXPECT_EQ(listed.value()[0].format, "flac");
    }
    // The reader came back: the next take starts.
    EXPECT_TRUE(rig.rec->start(options(dir.path / "next.wav", RecordingFormat::Wav)));
  }
}

TEST(RecorderTake, ARateChangeEndsTheTakeAtTheChange) {
  TempDir dir;
  Rig rig;
  const auto started = rig.rec->start(options(dir.path / "rate.wav", RecordingFormat::Wav));
  ASSERT_TRUE(started);
  rig.feed(24000, 48000);
  // These 4,800 frames carry another rate, and none of them may reach the file.
  rig.feed(4800, 44100);
  const RecordingResult r = wait_for_end(*rig.rec);
  // Counts as failed, though the file is complete up to the change: it has its track list and its
  // marker is gone.
  EXPECT_EQ(r.state, RecordingState::Failed);
  EXPECT_EQ(r.error.value_or(""),
            "the audio device changed sample rate from 48000 Hz to 44100 Hz during the take; recording stopped at "
            "the change");
  EXPECT_EQ(r.frames, 24000u);
  EXPECT_EQ(ffprobe_stream(started.value(), "duration_ts"), "24000");
  EXPECT_TRUE(r.tracklist_path.has_value());
  EXPECT_FALSE(fs::exists(engine::recording::marker_path_for(started.value())));
}

// A writer still busy when its controller goes away keeps everything it uses alive and finishes
// on its own.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  // Both are guarded by m: waiting says the writer has reached the sink, open lets it through.
  bool open = false, waiting = false;
  // Atomic because the test polls it without taking m.
  std::atomic<bool> closed{false};
};

class StallingSink final : public ForwardingSink {
 public:
  StallingSink(std::unique_ptr<MediaSink> inner, std::shared_ptr<Gate> gate)
      : ForwardingSink(std::move(inner)), gate_(gate) {}
  // This body runs before the base class lets go of the wrapped sink, so closed means the release
  // has begun, not that it is over.
  ~StallingSink() override { gate_->closed = true; }
  IoResult<std::size_t> write(Bytes b) override {
    std::unique_lock<std::mutex> lock(gate_->m);
    gate_->waiting = true;
    gate_->cv.notify_all();
    // Once open is set it is never cleared, so later writes pass straight through.
    gate_->cv.wait(lock, [&] { return gate_->open; });
    return inner_->write(b);
  }

 private:
  std::shared_ptr<Gate> gate_;
};

TEST(RecorderTake, AWriterLeftRunningOutlivesItsController) {
  TempDir dir;
  auto gate = std::make_shared<Gate>();
  auto rig = std::make_unique<Rig>();
  // Short, so that shutdown gives up on the stuck writer quickly.
  rig->rec->set_join_timeout(std::chrono::milliseconds(50));
  const auto started = rig->rec->start_with_sink(
      options(dir.path / "slow.wav", RecordingFormat::Wav), [&](const fs::path& p) -> IoResult<std::unique_ptr<MediaSink>> {
        auto file = open_new_file_sink(p);
        if (!file) return file.take_error();
        return std::unique_ptr<MediaSink>(std::make_unique<StallingSink>(std::move(file.value()), gate));
      });
  ASSERT_TRUE(started);
  rig->feed(9600);
  {
    std::unique_lock<std::mutex> lock(gate->m);
    // Makes sure the writer is inside a write before shutdown is called; otherwise it might still
    // end in time.
    gate->cv.wait(lock, [&] { return gate->waiting; });
  }
  EXPECT_FALSE(rig->rec->shutdown());  // the writer is stuck in a write
  rig.reset();                         // controller, tap and reader handle all gone
  {
    std::lock_guard<std::mutex> lock(gate->m);
    // Set under the lock, so the writer cannot miss it between its check and its wait.
    gate->open = true;
  }
  gate->cv.notify_all();
  // Gives the writer about five seconds to drop the sink; with the controller gone, polling is the
  // only way to notice.
  for (int i = 0; i < 5000 && !gate->closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(gate->closed.load());
  // The marker's removal is a separate step from dropping the sink, so it gets its own wait.
  for (int i = 0; i < 5000 && fs::exists(dir.path / "slow.recovering"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(fs::exists(dir.path / "slow.recovering"));
  // All 9,600 frames were fed to the tap before the rig went, and the writer still has to save
  // them.
  EXPECT_EQ(ffprobe_stream(started.value(), "duration_ts"), "9600");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread's last steps
}

}  // namespace
}  // namespace recorder_take_test
}  // namespace kavrel::recording_test
