// Offline render of an arrangement through the engine's own mix graph (decks A and B in turn,
// sample clips on the sampler), written as integer WAV, and the ffmpeg encodes built on it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "core/offline_driver.h"
#include "core/rt_command.h"
#include "io/atomic_file.h"
#include "io/audio_writers.h"
#include "timeline/arrangement.h"
#include "timeline/ffmpeg_tool.h"

namespace kavrel::engine::timeline {

namespace {

namespace fs = std::filesystem;

// Frames per render step. Commands go to the engine between steps, so a block on a free deck and a
// clip start or stop on the nearest step edge: 512 frames at 44100 Hz last about 11.6 ms, which
// puts an edge at most about 5.8 ms off.
constexpr std::uint32_t kTimelineBlockFrames = 512;
// Pad 63 belongs to the engine's file audition; the clips use the others.
constexpr std::size_t kTimelineSamplerPads = 63;

// Little-endian integer WAV streamed into an atomic temporary file; the header is completed when
// the render ends, and nothing replaces the target unless the whole file was written.
class TimelineWavStream {
 public:
  // Writes 44 zero bytes first so that the samples land right behind the header's place; finish()
  // fills that place once the data size is known.
  io::IoStatus open(const std::string& path, std::uint32_t rate, std::uint16_t bits) {
    path_ = path;
    rate_ = rate;
    bits_ = bits;
    if (auto ec = io::create_parent_folders(path))
      return io::IoError::os(ec, "cannot create the folder of " + path + ": " + ec.message());
    if (auto ec = file_.open(path)) return io::IoError::os(ec, "cannot create " + path + ": " + ec.message());
    std::uint8_t header[44] = {};
    if (auto ec = file_.write(header, sizeof header)) return io::IoError::os(ec, "cannot write " + path + ": " + ec.message());
    return io::Ok{};
  }

  // Takes n stereo frames, so both spans must hold at least n samples. They are interleaved left
  // then right in a buffer that is reused between calls.
  io::IoStatus append(std::span<const float> left, std::span<const float> right, std::size_t n) {
    const std::size_t bytes_per_sample = bits_ / 8;
    buffer_.resize(n * 2 * bytes_per_sample);
    std::uint8_t* p = buffer_.data();
    for (std::size_t i = 0; i < n; ++i) {
      for (const float s : {left[i], right[i]}) {
        const std::int32_t v = bits_ == 16 ? io::float_to_pcm16(s) : io::float_to_pcm24(s);
        // The lowest byte goes first, as WAV requires. The shift works on the unsigned bit
        // pattern, so -2 at 24 bits is written as FE FF FF.
        for (std::size_t b = 0; b < bytes_per_sample; ++b) *p++ = static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) >> (8 * b)) & 0xFF);
      }
    }
    data_bytes_ += buffer_.size();
    // The RIFF size field holds 36 plus the sample bytes in 32 bits. The check comes before the
    // write, so the casts in finish() lose nothing; 24-bit stereo at 44100 Hz reaches the limit
    // after about 4.5 hours.
    if (data_bytes_ > 0xFFFFFFFFull - 36) return io::IoError::wav("the render is too long for one WAV file");
    if (auto ec = file_.write(buffer_.data(), buffer_.size()))
      return io::IoError::os(ec, "cannot write " + path_ + ": " + ec.message());
    return io::Ok{};
  }

  // Must run after the last append(), because both size fields come from data_bytes_. The header
  // overwrites the zeros at offset 0 and only then does commit() put the file in place; a caller
  // that returns early skips the commit.
  io::IoStatus finish() {
    std::uint8_t h[44];
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int b = 0; b < 4; ++b) h[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
    };
    const auto put16 = [&](std::size_t at, std::uint16_t v) {
      h[at] = static_cast<std::uint8_t>(v);
      h[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // Bytes per stereo frame: 2 * 24 / 8 = 6, which gives a byte rate of 264600 at 44100 Hz.
    const std::uint16_t block_align = static_cast<std::uint16_t>(2 * bits_ / 8);
    std::memcpy(h, "RIFF", 4);
    // This size counts what follows the first 8 bytes: the other 36 bytes of the header and the
    // samples.
    put32(4, static_cast<std::uint32_t>(36 + data_bytes_));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // integer PCM
    put16(22, 2);
    put32(24, rate_);
    put32(28, rate_ * block_align);
    put16(32, block_align);
    put16(34, bits_);
    std::memcpy(h + 36, "data", 4);
    put32(40, static_cast<std::uint32_t>(data_bytes_));
    if (auto ec = file_.pwrite(h, sizeof h, 0)) return io::IoError::os(ec, "cannot write " + path_ + ": " + ec.message());
    if (auto ec = file_.commit()) return io::IoError::os(ec, "cannot replace " + path_ + ": " + ec.message());
    return io::Ok{};
  }

  std::uint64_t bytes() const { return data_bytes_ + 44; }

 private:
  io::AtomicFile file_;
  std::string path_;
  std::uint32_t rate_ = 44100;
  std::uint16_t bits_ = 24;
  std::uint64_t data_bytes_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// What one of the two decks is doing with the blocks given to it.
struct DeckLane {
  std::uint8_t deck = 0;
  std::vector<std::size_t> blocks;  // track indices in start order
  std::size_t next = 0;              // index into blocks of the loaded or playing block
  // Stays true while the block plays. load_lane clears it before each attempt, so false means that
  // the lane has nothing to start.
  bool loaded = false;
  bool playing = false;
  double started_at = 0.0;
};

// Quarter sine from 0 to 1. The outgoing block uses it with 1 - x, so the squares of the two gains
// add up to 1 throughout a fade; halfway both are about 0.707.
double equal_power_in(double x) { return std::sin(std::clamp(x, 0.0, 1.0) * M_PI / 2.0); }

// The level of block `k` at time t: equal-power fades over the overlaps with its neighbours in
// start order, times the volume automation aimed at it.
double block_gain(const TimelineArrangement& a, const std::vector<std::size_t>& order, std::size_t pos, double t) {
  // pos is a place in start order, not a track index; order translates between them.
  const TimelineTrackBlock& b = a.tracks[order[pos]];
  if (t < b.start_s || t >= b.end_s()) return 0.0;
  double g = 1.0;
  // A hand-over is a neighbour that starts inside this block and ends after it; a block lying
  // wholly inside another plays over it without fades.
  if (pos > 0) {
    // Fade in over the previous block's tail. With the previous block at 0..60 s and this one at
    // 50..110 s, the overlap is 50..60 s and t = 55 gives sin(45°), about 0.707.
    const TimelineTrackBlock& prev = a.tracks[order[pos - 1]];
    const double overlap_end = prev.end_s();
    if (overlap_end > b.start_s && overlap_end < b.end_s() && t < overlap_end)
      g *= equal_power_in((t - b.start_s) / (overlap_end - b.start_s));
  }
  if (pos + 1 < order.size()) {
    const TimelineTrackBlock& next = a.tracks[order[pos + 1]];
    const double overlap_end = b.end_s();
    // Mirror of the fade-in test: both blocks of a pair judge the overlap by the same two ends, so
    // one never fades without the other.
    if (overlap_end > next.start_s && next.end_s() > overlap_end && t >= next.start_s)
      g *= equal_power_in(1.0 - (t - next.start_s) / (overlap_end - next.start_s));
  }
  // Matching curves multiply each other. A curve with an empty target applies to every block, and
  // a value that is not finite leaves the level unchanged.
  for (const AutomationCurve& c : a.automation) {
    if (c.param != "volume") continue;
    if (!c.target_track_id.empty() && c.target_track_id != b.track_id) continue;
    const double v = c.value_at(t);
    g *= std::isfinite(v) ? std::clamp(v, 0.0, 3.98) : 1.0;
  }
  return g;
}

RtAudioCommand deck_record(RtKind kind, std::uint8_t deck) { return RtAudioCommand::for_deck(kind, deck); }

// Turns a refused push into an error, so the render stops instead of going on with a lost command.
io::IoStatus push_timeline_record(AudioEngine& engine, const RtAudioCommand& record) {
  if (!engine.push_rt_command(record).is_none()) return io::IoError::os({}, "the engine's command queue is full");
  return io::Ok{};
}

// The error_code overload does not throw, so a path that cannot be examined is reported as not
// found, like a missing one.
io::IoStatus check_track_file(const TimelineTrackBlock& t) {
  std::error_code ec;
  if (t.file_path.empty()) return io::IoError::os(std::make_error_code(std::errc::no_such_file_or_directory),
                                                  "track " + t.track_id + " has no audio file");
  if (!fs::is_regular_file(t.file_path, ec))
    return io::IoError::os(std::make_error_code(std::errc::no_such_file_or_directory),
                           "track audio not found: " + t.file_path);
  return io::Ok{};
}

}  // namespace

// Checks the input, spreads tracks over two decks and clips over pads, then repeats one cycle
// until all frames are written: push the commands due, render a block, append it. Every error
// returns before wav.finish() has committed the file.
io::IoResult<TimelineRenderReport> TimelineArrangement::render_offline_wav_with_bit_depth(
    const std::string& output_path, std::uint32_t sample_rate, std::uint16_t bits_per_sample,
    std::optional<double> max_seconds) const {
  if (bits_per_sample != 16 && bits_per_sample != 24)
    return io::IoError::unsupported("bit depth " + std::to_string(bits_per_sample) + " (16 or 24)");
  if (sample_rate < 8000 || sample_rate > 384000)
    return io::IoError::unsupported("sample rate " + std::to_string(sample_rate) + " Hz (8000..384000)");
  for (const auto& t : tracks)
    if (auto st = check_track_file(t); !st) return st.error();

  const auto wall_start = std::chrono::steady_clock::now();
  double length = length_s();
  // The limit can only shorten the render. A negative one becomes 0, which skips the loop and
  // leaves a WAV with a header and no samples; one that is not finite is ignored.
  if (max_seconds && std::isfinite(*max_seconds)) length = std::min(length, std::max(*max_seconds, 0.0));
  const auto total_frames = static_cast<std::uint64_t>(std::llround(length * sample_rate));

  std::vector<std::size_t> order(tracks.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable, so tracks with the same start keep their stored order and land on the same decks in
  // each render.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return tracks[a].start_s < tracks[b].start_s; });
  std::vector<std::size_t> position_of(tracks.size());
  // Inverse of order, since lanes hold track indices while block_gain wants places. Starts of 60,
  // 0 and 30 s give order {1, 2, 0} and position_of {2, 0, 1}.
  for (std::size_t p = 0; p < order.size(); ++p) position_of[order[p]] = p;

  OfflineDriver driver(sample_rate, kTimelineBlockFrames);
  AudioEngine& engine = driver.engine();
  if (auto started = driver.start(); !started)
    return io::IoError::os({}, "the offline render did not start: " + started.error().message);

  std::array<DeckLane, 2> lanes;
  for (std::uint8_t d = 0; d < 2; ++d) {
    lanes[d].deck = d;
    // Places 0, 2, 4 go to the first deck and 1, 3, 5 to the second, so neighbours in start order
    // can sound together during a hand-over.
    for (std::size_t p = d; p < order.size(); p += 2) lanes[d].blocks.push_back(order[p]);
    for (const RtAudioCommand& rec : {deck_record(RtKind::SetCrossfaderAssign, d).put<std::uint8_t>(9, 1),
                                      deck_record(RtKind::SetChannelFader, d).put<float>(12, 1.0f),
                                      deck_record(RtKind::SetKeyLock, d).put<std::uint8_t>(9, 1),
                                      deck_record(RtKind::SetTrim, d).put<float>(12, 0.0f)})
      if (auto st = push_timeline_record(engine, rec); !st) return st.error();
  }

  // Sample clips go onto sampler pads up front; each is triggered at its start and stopped at its end.
  struct PadClip {
    std::uint8_t pad;
    // Points into sample_clips, which this const method does not change, so it stays valid for the
    // whole render.
    const SampleLaneClip* clip;
    bool started = false, stopped = false;
  };
  std::vector<PadClip> pads;
  for (const auto& c : sample_clips) {
    // Skipped clips use up no pad: the pad number is the count of clips loaded so far.
    if (c.muted || pads.size() >= kTimelineSamplerPads || c.start_s >= length) continue;
    const auto pad = static_cast<std::uint8_t>(pads.size());
    auto loaded = engine.load_sampler_pad_wav(pad, c.source_path);
    if (!loaded) return io::IoError::corrupt("sample clip " + c.id + ": " + loaded.error());
    pads.push_back(PadClip{pad, &c});
  }

  // Loads the lane's next block ahead of its start. A block that starts at or after the end of the
  // render is not loaded, and the lane then stays idle, since the blocks behind it start no
  // earlier.
  const auto load_lane = [&](DeckLane& lane) -> io::IoStatus {
    lane.loaded = false;
    if (lane.next >= lane.blocks.size()) return io::Ok{};
    const TimelineTrackBlock& t = tracks[lane.blocks[lane.next]];
    if (t.start_s >= length) return io::Ok{};
    const std::string err = engine.load_track_with_meta(lane.deck, t.track_id, t.file_path, LoadHints{});
    if (!err.empty()) return io::IoError::corrupt("track " + t.track_id + ": " + err);
    lane.loaded = true;
    return io::Ok{};
  };
  for (auto& lane : lanes)
    if (auto st = load_lane(lane); !st) return st.error();

  TimelineWavStream wav;
  if (auto st = wav.open(output_path, sample_rate, bits_per_sample); !st) return st.error();

  const double master = render_bpm();
  const double block_s = static_cast<double>(kTimelineBlockFrames) / sample_rate;
  float peak = 0.0f;
  std::uint32_t tracks_started = 0, clips_started = 0;
  std::uint64_t written = 0;
  while (written < total_frames) {
    const double t0 = static_cast<double>(written) / sample_rate;
    const double t1 = t0 + block_s;
    for (DeckLane& lane : lanes) {
      if (lane.playing) {
        const TimelineTrackBlock& t = tracks[lane.blocks[lane.next]];
        // Half a step is added to round to the nearest edge. At 44100 Hz a block ending at 10 s
        // stops at step 861, which begins at 9.996 s, rather than one step later.
        if (t0 + block_s / 2 >= t.end_s()) {
          if (auto st = push_timeline_record(engine, deck_record(RtKind::PlayPause, lane.deck).put<std::uint8_t>(9, 0)); !st)
            return st.error();
          lane.playing = false;
          ++lane.next;
          // The next block is loaded before the start test below, so it can begin in this same
          // step if it is due.
          if (auto st = load_lane(lane); !st) return st.error();
        }
      }
      if (lane.loaded && !lane.playing) {
        const TimelineTrackBlock& t = tracks[lane.blocks[lane.next]];
        if (t.start_s < t0 + block_s / 2) {
          // Speed that brings the track to the master tempo: 128 over 120 BPM is about 1.067. A
          // track without a usable BPM plays at its own speed.
          const double ratio = std::isfinite(t.bpm) && t.bpm > 0.0 ? std::clamp(master / t.bpm, 0.25, 4.0) : 1.0;
          // A block that could not start on time (its deck was busy) starts late but in place.
          const double into = std::max(t0 - t.start_s, 0.0) * ratio;
          // Tempo, pitch and position are queued ahead of the play command, so the deck does not
          // start from an old place or speed.
          std::vector<RtAudioCommand> recs{
              deck_record(RtKind::SetTempo, lane.deck).put<double>(16, ratio),
              deck_record(RtKind::SetPitchCents, lane.deck)
                  .put<float>(12, static_cast<float>(std::clamp(t.key_shift_semitones, -24, 24) * 100)),
              deck_record(RtKind::Seek, lane.deck).put<double>(16, std::max(t.trim_in_s, 0.0) + into),
              deck_record(RtKind::PlayPause, lane.deck).put<std::uint8_t>(9, 1)};
          for (std::uint8_t s = 0; s < 4; ++s)
            recs.push_back(deck_record(RtKind::SetStemGain, lane.deck)
                               .put<std::uint8_t>(9, s)
                               .put<float>(12, t.stem_muted[s] ? 0.0f : std::clamp(t.stem_gains[s], 0.0f, 2.0f)));
          for (const auto& rec : recs)
            if (auto st = push_timeline_record(engine, rec); !st) return st.error();
          lane.playing = true;
          ++tracks_started;
        }
      }
      // The trim ramps across the block, so it is aimed at the level due at the block's end.
      float level = 0.0f;
      if (lane.playing) {
        const std::size_t k = lane.blocks[lane.next];
        // block_gain returns 0 from end_s() on, so the time is held just before it; otherwise the
        // last step would ramp down to silence even without a fade.
        level = static_cast<float>(block_gain(*this, order, position_of[k], std::min(t1, tracks[k].end_s() - 1e-9)));
      }
      if (auto st = push_timeline_record(engine, deck_record(RtKind::SetTrim, lane.deck).put<float>(12, level)); !st)
        return st.error();
    }
    for (PadClip& p : pads) {
      if (!p.started && p.clip->start_s < t0 + block_s / 2) {
        p.started = true;
        ++clips_started;
        if (auto st = push_timeline_record(engine, RtAudioCommand::of(RtKind::TriggerSampler)
                                                       .put<std::uint8_t>(8, p.pad)
                                                       .put<float>(12, 1.0f));
            !st)
          return st.error();
      } else if (p.started && !p.stopped && p.clip->start_s + p.clip->duration_s < t0 + block_s / 2) {
        p.stopped = true;
        if (auto st = push_timeline_record(engine, RtAudioCommand::of(RtKind::StopSamplerPad).put<std::uint8_t>(8, p.pad)); !st)
          return st.error();
      }
    }
    if (!driver.render_block()) return io::IoError::os({}, "the offline stream stopped");
    // The engine renders whole steps, but the last one is cut to the frames still due: 441000
    // frames are 861 full steps and 168 frames.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kTimelineBlockFrames, total_frames - written));
    const auto left = driver.channel(0), right = driver.channel(1);
    // Measured on the float samples, before they become integers, and only over the frames that
    // are written.
    for (std::size_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    if (auto st = wav.append(left, right, n); !st) return st.error();
    written += n;
  }
  (void)driver.stop();
  if (auto st = wav.finish(); !st) return st.error();

  // Includes loading the tracks and clips and committing the file, not just the mixing.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  TimelineRenderReport r;
  r.output_path = output_path;
  r.duration_s = static_cast<double>(total_frames) / sample_rate;
  r.sample_rate = sample_rate;
  r.bits_per_sample = bits_per_sample;
  r.peak_amplitude = peak;
  // Counts the blocks that were started, so those beyond a max_seconds cut are left out.
  r.tracks_mixed = tracks_started;
  r.sample_clips_mixed = clips_started;
  r.realtime_speed_factor = wall > 0.0 ? r.duration_s / wall : 0.0;
  return r;
}

}  // namespace kavrel::engine::timeline
