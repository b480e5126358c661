/*
 * Moves audio and track starts from the tap into a recording file and sums the take up in a
 * RecordingResult. writer_thread_main runs run_writer, which loops until a stop, a rate change or
 * a write error, then completes or salvages the file, writes the sidecars and settles the recovery
 * marker. Progress reaches the controller through the atomics in SessionShared, and the tap's
 * flags arrive through TapShared. At the end the reader must be back in its slot before finish
 * publishes the final state.
 */
#include "recording/writer_thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "contracts/text_util.h"
#include "io/audio_tags.h"
#include "recording/flac_writer.h"
#include "recording/mp3/mp3_stream_writer.h"
#include "recording/recording_tap.h"
#include "recording/recovery.h"
#include "recording/sidecar.h"
#include "recording/wav.h"

namespace kavrel::engine::recording {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkFrames = 4096;
// Limits the memory of the track list; later starts are only counted and reported in a warning.
constexpr std::size_t kMaxTracks = 4096;
// Longest wait for the tap to leave its in_use section, so a stuck audio callback cannot hold up
// the end of a take.
constexpr auto kBusyGrace = std::chrono::milliseconds(500);
constexpr auto kCheckpointEvery = std::chrono::seconds(5);

// For texts in results and messages only; file calls use the path itself, since the lossy form may
// name no existing file.
std::string display(const std::filesystem::path& p) { return contracts::utf8_lossy(p.native()); }

std::uint16_t bit_depth_of(const RecordingOptions& o) {
  return o.format == RecordingFormat::Mp3 ? 0 : bits_per_sample(o.sample_format);
}
std::uint32_t bitrate_of(const RecordingOptions& o) {
  return o.format == RecordingFormat::Mp3 ? o.mp3_bitrate_kbps : 0;
}

IoResult<std::unique_ptr<StreamEncoder>> make_encoder(const RecordingOptions& o, std::unique_ptr<MediaSink> sink,
                                                      std::uint32_t rate) {
  // The factories return pointers to different writer types; this passes an error on or converts
  // the pointer to the common interface.
  auto upcast = [](auto made) -> IoResult<std::unique_ptr<StreamEncoder>> {
    if (!made) return made.take_error();
    return std::unique_ptr<StreamEncoder>(std::move(made).value());
  };
  switch (o.format) {
    case RecordingFormat::Mp3: return upcast(Mp3StreamWriter::create(std::move(sink), rate, o.mp3_bitrate_kbps));
    case RecordingFormat::Flac: return upcast(FlacStreamWriter::create(std::move(sink), rate, o.sample_format));
    default: return upcast(WavStreamWriter::create(std::move(sink), rate, o.sample_format));
  }
}

// Polls every millisecond and returns after the grace period even if the tap is still in use.
void wait_tap_idle(const TapShared& tap) {
  const auto until = Clock::now() + kBusyGrace;
  while (tap.in_use.load(std::memory_order_acquire) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Popping is the whole effect, so the loop bodies are empty; the reader leaves with nothing of
// this take queued.
void discard_queued(RecordingTapReader& reader) {
  TapFrame f;
  while (reader.pop_frame(f)) {
  }
  TapEvent e;
  while (reader.pop_event(e)) {
  }
}

// The track list of a take, built from the tap's track-start events.
class TrackLog {
 public:
  TrackLog(std::shared_ptr<DeckTable> decks) : decks_(std::move(decks)) {}

  void take(const TapEvent& ev) {
    // There are four decks, 0 to 3, shown as A to D; the check also guards the index into last_
    // and the deck table.
    if (ev.deck > 3) return;
    const std::size_t len = std::min<std::size_t>(ev.track_id_length, 64);
    const std::string id = contracts::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(ev.track_id.data()), len));
    // A repeated start of the same track on the same deck is one entry. Only the deck's latest id
    // is compared, so X, Y, X gives three.
    if (last_[ev.deck] && *last_[ev.deck] == id) return;
    // Set before the limit is tested, so a repeat of a track that was not logged is not counted
    // twice.
    last_[ev.deck] = id;
    if (tracks.size() >= kMaxTracks) {
      ++not_logged;
      return;
    }
    std::string title, artist;
    std::optional<std::filesystem::path> path;
    {
      std::lock_guard<std::mutex> lock(decks_->mutex);
      const DeckTrackMeta& note = decks_->decks[ev.deck];
      // The deck may hold another track by the time the event is read; a note with a different id
      // is ignored rather than giving its title to this start.
      if (note.track_id == id) {
        title = note.title;
        artist = note.artist;
        path = note.path;
      }
    }
    // Only a missing title leads to the file. A title in the tags wins over one parsed from the
    // file name, and an artist from the note is kept.
    if (title.empty() && path) {  // tag reading happens outside the lock
      const io::AudioFileTags tags = io::probe_audio_tags(path->string());
      const io::ArtistTitle named = io::parse_artist_title_from_filename(path->string());
      title = tags.title ? *tags.title : named.title;
      if (artist.empty()) artist = tags.artist ? *tags.artist : named.artist.value_or(std::string());
    }
    // The track id is the last resort, so an entry is not left with a blank title.
    if (contracts::trim_unicode(title).empty()) title = id;
    TrackStart t;
    t.deck = std::string(1, static_cast<char>('A' + ev.deck));
    t.track_id = id;
    t.title = std::move(title);
    t.artist = std::move(artist);
    t.frame = ev.frame_position;
    tracks.push_back(std::move(t));
  }

  std::vector<TrackStart> tracks;
  std::uint64_t not_logged = 0;

 private:
  std::shared_ptr<DeckTable> decks_;
  std::array<std::optional<std::string>, 4> last_;
};

}  // namespace

// Hands the reader back on every way out of the scope, exceptions included. A guard without slot
// or reader does nothing.
ReaderGuard::~ReaderGuard() {
  if (!slot_ || !reader_) return;
  std::lock_guard<std::mutex> lock(slot_->mutex);
  slot_->reader = std::move(reader_);
}

void remove_if_empty(const std::filesystem::path& path) noexcept {
  // lstat does not follow links, so a symbolic link at this path is left alone, as is any file
  // that already holds a byte, such as a header.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) (void)::unlink(path.c_str());
}

std::string describe_write_error(const IoError& e) {
  switch (io_kind(e)) {
    case IoKind::InvalidInput:
    // These messages are passed on without a prefix, as they concern the input and not the disk.
    case IoKind::InvalidData: return e.message;
    case IoKind::StorageFull: return "disk full: " + e.message;
    default: return "write failed: " + e.message;
  }
}

// Used when run_writer delivers no result. The path is still reported, but nothing is said about
// frames, bytes or tracks.
RecordingResult failed_result(const WriterContext& ctx, std::string error) {
  RecordingResult r;
  r.state = RecordingState::Failed;
  r.path = display(ctx.output_path);
  r.format = ctx.options.format;
  r.bit_depth = bit_depth_of(ctx.options);
  r.bitrate_kbps = bitrate_of(ctx.options);
  r.peak_dbfs = -120.0f;
  r.error = std::move(error);
  return r;
}

RecordingResult run_writer(WriterContext& ctx, RecordingTapReader& reader) {
  TapShared& tap = *ctx.tap;
  SessionShared& session = *ctx.session;
  std::vector<StereoFrame> chunk;
  chunk.reserve(kChunkFrames);
  // Created with the first audio, because the sample rate is read from the tap only then. A take
  // without audio never gets an encoder.
  std::unique_ptr<StreamEncoder> encoder;
  std::uint32_t rate = 0;
  std::uint64_t frames_written = 0, since_checkpoint = 0;
  auto last_checkpoint = Clock::now();
  float peak = 0.0f;
  TrackLog log(ctx.decks);
  // Kept apart because they end differently: a write error leads to salvage, whereas a rate change
  // lets the file be finalised normally, though both are reported as errors.
  std::optional<std::string> write_error, rate_change;
  std::optional<Clock::time_point> stop_noticed;

  auto fail_with = [&](const IoError& e) { write_error = describe_write_error(e); };

  for (;;) {
    // 1. Finishing test.
    bool finishing = false;
    if (session.stop_requested.load(std::memory_order_acquire) || rate_change) {
      if (!stop_noticed) stop_noticed = Clock::now();
      // Decided before the drain, so once the tap is idle this same pass still collects what it
      // queued last. While the tap is in use the loop goes on, for at most 500 ms after the stop
      // was noticed.
      finishing = !(tap.in_use.load(std::memory_order_acquire) && Clock::now() - *stop_noticed < kBusyGrace);
    }
    // 2. Audio drain.
    bool took_audio = false;
    while (!write_error) {
      chunk.clear();
      TapFrame f;
      while (chunk.size() < kChunkFrames && reader.pop_frame(f)) chunk.push_back({f.left, f.right});
      if (chunk.empty()) break;
      took_audio = true;
      if (!encoder) {
        const std::uint32_t r = tap.recording_rate.load(std::memory_order_acquire);
        if (!ctx.sink) {
          write_error = "recording file is no longer open";
        } else if (r == 0) {
          ctx.sink.reset();
          write_error = "the audio engine reported no sample rate";
        } else {
          // The sink is moved away here, so from now on the encoder alone decides how the file is
          // completed.
          auto made = make_encoder(ctx.options, std::move(ctx.sink), r);
          if (made) {
            encoder = std::move(made).value();
            rate = r;
          } else {
            fail_with(made.error());
          }
        }
        if (write_error) break;
      }
      for (const StereoFrame& s : chunk) {
        // Non-finite samples count as 0, as the WAV writer stores them; a NaN would make the
        // comparisons unreliable. The peak is not limited to 1.0.
        const float l = std::isfinite(s.left) ? std::fabs(s.left) : 0.0f;
        const float rr = std::isfinite(s.right) ? std::fabs(s.right) : 0.0f;
        peak = std::max(peak, std::max(l, rr));
      }
      if (auto s = encoder->write_frames(chunk); !s) {
        fail_with(s.error());
        break;
      }
      frames_written += chunk.size();
      // Looks one chunk ahead so the checkpoint falls before five seconds of audio are exceeded.
      // At 48000 Hz the limit is 240000 frames, and with full chunks it comes after the 58th:
      // 237568 frames, about 4.95 s.
      if (since_checkpoint + chunk.size() + kChunkFrames >= 5ull * rate) {
        if (auto s = encoder->checkpoint(); !s) {
          fail_with(s.error());
          since_checkpoint += chunk.size();
          break;
        }
        last_checkpoint = Clock::now();
        since_checkpoint = 0;
      } else {
        since_checkpoint += chunk.size();
      }
      // Relaxed order is enough for progress figures; the final numbers travel in the result under
      // its mutex.
      session.frames.store(frames_written, std::memory_order_relaxed);
      session.bytes.store(encoder->bytes_in_file(), std::memory_order_relaxed);
      session.store_peak(peak);
    }
    // 3. Event drain.
    TapEvent ev;
    while (reader.pop_event(ev)) log.take(ev);
    // 4. Leave?
    if (write_error || finishing) break;
    // 5. A change of the device's rate ends the take at the change.
    if (!rate_change) {
      if (const std::uint32_t changed = tap.changed_rate.load(std::memory_order_acquire); changed != 0) {
        // Stops the tap at once, so audio at the new rate is not added to a file whose header
        // states the old one.
        tap.active.store(false, std::memory_order_release);
        rate_change = "the audio device changed sample rate from " + std::to_string(rate) + " Hz to " +
                      std::to_string(changed) + " Hz during the take; recording stopped at the change";
        // Back to the finishing test, which treats the rate change like a stop and still drains
        // what is queued.
        continue;
      }
    }
    // 6. Checkpoint by time.
    if (since_checkpoint != 0 && Clock::now() - last_checkpoint >= kCheckpointEvery) {
      if (encoder) {
        if (auto s = encoder->checkpoint(); !s) {
          fail_with(s.error());
          break;
        }
      }
      last_checkpoint = Clock::now();
      since_checkpoint = 0;
    }
    // 7. Idle.
    if (!took_audio) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // Completion.
  tap.active.store(false, std::memory_order_release);
  std::uint8_t expected = static_cast<std::uint8_t>(RecordingState::Recording);
  // Moves on only from Recording; any other state already set is left as it is.
  session.state.compare_exchange_strong(expected, static_cast<std::uint8_t>(RecordingState::Finalising));
  if (write_error) {
    // Waits first, because a callback still running could queue more frames after the discard.
    wait_tap_idle(tap);
    discard_queued(reader);
  }
  const std::uint64_t dropped = tap.frames_dropped.load(std::memory_order_acquire);
  const std::uint64_t lost_events = tap.events_dropped.load(std::memory_order_acquire);
  // A write error takes precedence over a rate change when both happened.
  std::optional<std::string> error = write_error ? write_error : rate_change;

  bool usable = true;
  std::uint64_t file_frames = 0, file_bytes = 0;
  if (!encoder) {
    // No encoder means no frames, so the zero counts lead to the branch below that deletes the
    // file.
    ctx.sink.reset();
  } else {
    auto salvage_into = [&](const std::string& so_far) {
      // If salvage fails too, the file counts as unusable, and the error then names both failures.
      if (auto s = encoder->salvage(); !s) {
        usable = false;
        error = so_far + "; the partial file could not be completed: " + s.error().message;
        return false;
      }
      return true;
    };
    if (!write_error) {
      // A failed finalize gets a second chance through salvage. Even when that works, the error
      // stays and the take is reported as failed.
      if (auto s = encoder->finalize(); !s) {
        const std::string d = describe_write_error(s.error());
        if (salvage_into(d)) error = error ? *error + "; " + d : d;
      }
    } else {
      salvage_into(*write_error);
    }
    // Taken from the encoder and not from frames_written, since salvage may have shortened the
    // file.
    file_frames = encoder->frames_in_file();
    file_bytes = encoder->bytes_in_file();
    // Lets go of the encoder and its sink before the file is deleted or described by sidecars.
    encoder.reset();
  }

  RecordingResult r;
  r.path = display(ctx.output_path);
  for (TrackStart& t : log.tracks) {
    // A start may lie beyond the end of a salvaged file: frame 100000 with 96000 frames kept
    // becomes 96000, which is 2.0 s at 48000 Hz.
    t.frame = std::min(t.frame, file_frames);
    t.time_s = rate ? static_cast<double>(t.frame) / rate : 0.0;
  }
  if (usable && file_frames == 0) {
    // A file that is already gone is as good as a deleted one.
    if (::unlink(ctx.output_path.c_str()) != 0 && errno != ENOENT)
      r.warnings.push_back("empty recording file `" + display(ctx.output_path) +
                           "` could not be removed: " + os_error(errno).message);
    log.tracks.clear();
    if (!error) r.warnings.emplace_back("no audio was captured, so no file was kept");
    if (auto s = remove_marker(ctx.marker_path); !s)
      r.warnings.push_back("recovery marker could not be removed: " + s.error().message);
    // An empty path tells the caller that no recording was kept.
    r.path.clear();
    file_bytes = 0;
  } else if (usable) {
    sidecar::SidecarReport side = sidecar::write_sidecars(ctx.output_path, ctx.options.format, rate, file_frames,
                                                          log.tracks);
    if (side.cue_path) r.cue_path = display(*side.cue_path);
    if (side.tracklist_path) r.tracklist_path = display(*side.tracklist_path);
    // Replaces the whole list, so any other warning has to be added after this line.
    r.warnings = std::move(side.warnings);
    if (auto s = remove_marker(ctx.marker_path); !s)
      r.warnings.push_back("recovery marker could not be removed: " + s.error().message);
  } else {
    // The marker file stays on disk, so the damaged recording can be listed for recovery; only
    // this process's claim on it ends.
    release_marker(ctx.marker_path);
  }
  if (log.not_logged)
    r.warnings.push_back(std::to_string(log.not_logged) + " track starts beyond the first " +
                         std::to_string(kMaxTracks) + " were not logged");
  if (lost_events)
    r.warnings.push_back(std::to_string(lost_events) + " track-start events were lost because the event queue was full");
  if (dropped)
    r.warnings.push_back(std::to_string(dropped) + " frames were dropped because the disk could not keep up");

  // Any error makes the take Failed, even if the file is complete up to a rate change. Dropped
  // frames and lost events are only warnings.
  r.state = error ? RecordingState::Failed : RecordingState::Done;
  r.format = ctx.options.format;
  r.sample_rate = rate;
  r.bit_depth = bit_depth_of(ctx.options);
  r.bitrate_kbps = bitrate_of(ctx.options);
  r.frames = file_frames;
  r.duration_s = rate ? static_cast<double>(file_frames) / rate : 0.0;
  r.dropped_frames = dropped;
  r.bytes = file_bytes;
  r.peak_linear = peak;
  r.peak_dbfs = peak_dbfs(peak);
  r.tracks = std::move(log.tracks);
  r.error = std::move(error);
  return r;
}

void writer_thread_main(WriterContext ctx, ReaderGuard guard) {
  std::shared_ptr<SessionShared> session = ctx.session;
  RecordingResult result;
  // An exception leaving a thread function would end the whole process, so each one is turned into
  // a failed result.
  try {
    result = guard.reader() ? run_writer(ctx, *guard.reader()) : failed_result(ctx, "recording tap is not available");
  } catch (const std::exception& e) {
    result = failed_result(ctx, std::string("recording writer failed: ") + e.what());
  } catch (...) {
    result = failed_result(ctx, "recording writer failed");
  }
  { ReaderGuard done = std::move(guard); }  // the reader is back before the state says so
  // Comes last: whoever sees the final state finds the result stored and the reader available
  // again.
  session->finish(std::move(result));
}

}  // namespace kavrel::engine::recording
