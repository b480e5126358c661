// Engine operations that copy audio of a loaded deck elsewhere (a sampler pad, the deck's
// scratch pad) and the one-shot audition of a file on the headphone cue.
#include <algorithm>
#include <cmath>

#include "core/audio_engine.h"

namespace kavrel::engine {

namespace {

// audition_transition_wav_pfl loads its file into this pad, so the number must stay below
// SamplerBank::kPads or load_sampler_pad_wav refuses it.
constexpr std::uint8_t kAuditionPad = 63;
// The shortest capture. The early return for decks with 63 frames or fewer keeps `frames -
// kMinCaptureFrames` from going negative, so the two numbers must change together.
constexpr std::int64_t kMinCaptureFrames = 64;

// Seconds to frames, halves away from zero; negative and NaN give 0, huge values saturate.
std::int64_t frames_of(double seconds, double rate) {
  const double f = std::round(seconds * rate);
  // Written as a negation because every comparison with NaN is false: `f <= 0` would let NaN
  // through to the cast.
  if (!(f > 0)) return 0;
  // 9.2e18 lies just under 2^63, so the cast below never gets a value outside the int64 range,
  // which would be undefined behaviour.
  if (f >= 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(f);
}

double capture_rate(const TrackAudioBuffer& t) { return std::max(t.sample_rate, 8000.0); }

}  // namespace

contracts::Expected<double, std::string> AudioEngine::audition_transition_wav_pfl(const std::string& path) {
  auto seconds = load_sampler_pad_wav(kAuditionPad, path);
  if (!seconds) return seconds;
  // No fixed length, no loop, cue output only; its own tempo, neither synced nor quantised.
  (void)push_rt_command(RtAudioCommand::of(RtKind::ConfigureSamplerSlot)
                            .put<std::uint8_t>(8, kAuditionPad)
                            .put<std::uint8_t>(9, 0)
                            .put<std::uint8_t>(10, 1)
                            .put<float>(12, 0.0f)
                            .put<float>(16, 126.0f));
  (void)push_rt_command(RtAudioCommand::of(RtKind::SetSamplerPadSyncQuantize)
                            .put<std::uint8_t>(8, kAuditionPad)
                            .put<float>(12, 126.0f)
                            .put<std::uint8_t>(16, 0)
                            .put<std::uint8_t>(17, 0));
  // The trigger goes last so that the pad's settings stand ahead of it in the queue.
  if (!push_rt_command(RtAudioCommand::of(RtKind::TriggerSampler).put<std::uint8_t>(8, kAuditionPad).put<float>(12, 1.0f))
           .is_none())
    return contracts::unexpected(std::string(kQueueFullMessage));
  return seconds;
}

// Copies the active loop, or else a run of beats from the playhead, into a sampler pad and returns
// the copied length in seconds. The window is worked out in seconds, turned into frames and then
// limited to 64 frames at least, 16 seconds at most and the end of the buffer.
contracts::Expected<double, std::string> AudioEngine::capture_deck_loop_to_sampler(std::uint8_t deck, std::uint8_t pad,
                                                                                   double beats) {
  using contracts::unexpected;
  (void)sampler_handle_.free_retired();
  if (pad >= SamplerBank::kPads) return unexpected("sampler pad " + std::to_string(pad) + " out of range");
  const SharedTrack buffer = loaded_buffer(deck);
  if (!buffer) return unexpected(std::string("no loaded audio cached for deck"));
  const FfiEngineTelemetry frame = poll_frame();
  const auto& view = frame.decks[deck & 3];
  // The shorter channel sets the limit, so one window fits both copies below.
  const std::size_t n = std::min(buffer->mix.left.size(), buffer->mix.right.size());
  if (n <= 63) return unexpected(std::string("deck audio buffer too short to capture"));

  const double rate = capture_rate(*buffer);
  double start_s, end_s;
  // An active loop of positive length wins, and `beats` is then ignored.
  if (view.loop_active != 0 && view.loop_end_s > view.loop_start_s) {
    start_s = view.loop_start_s;
    end_s = view.loop_end_s;
  } else {
    start_s = std::isfinite(view.playhead_s) ? std::max(view.playhead_s, 0.0) : 0.0;
    const double b = std::isfinite(beats) ? std::clamp(beats, 0.25, 32.0) : 0.25;
    // A tempo of 20 or less falls back to 0.5 s a beat, the same as 120 BPM. Four beats at 120 BPM
    // make 2 s, while 32 beats at 100 BPM would be 19.2 s and are cut to 16.
    const double beat_s = buffer->bpm > 20 ? 60.0 / buffer->bpm : 0.5;
    end_s = start_s + std::min(b * beat_s, 16.0);
  }
  const auto frames = static_cast<std::int64_t>(n);
  const std::int64_t s = frames_of(start_s, rate);
  std::int64_t e = frames_of(end_s, rate);
  // frames_of can saturate, so the sum is made only where it cannot overflow.
  e = std::max(e, s > INT64_MAX - kMinCaptureFrames ? INT64_MAX : s + kMinCaptureFrames);
  e = std::min(e, frames);
  const std::int64_t max_len = frames_of(16.0, rate);
  if (s <= INT64_MAX - max_len) e = std::min(e, s + max_len);
  // A start in the last 64 frames (or past the end) captures the last 64 frames.
  const std::int64_t first = std::min(s, frames - kMinCaptureFrames);
  // With 1000 frames and a start at 990, `e` rises to 1054 and is cut to 1000, while `first` drops
  // back to 936, which leaves exactly 64 frames.
  if (first >= e) return unexpected(std::string("capture window empty"));

  auto layer = std::make_unique<StereoPcmLayer>();
  layer->left.assign(buffer->mix.left.begin() + first, buffer->mix.left.begin() + e);
  layer->right.assign(buffer->mix.right.begin() + first, buffer->mix.right.begin() + e);
  if (!sampler_handle_.upload(pad, layer)) return unexpected(std::string("sampler upload queue full"));
  return static_cast<double>(e - first) / rate;
}

contracts::Expected<ScratchUpload, std::string> AudioEngine::capture_scratch_pad(std::uint8_t deck) {
  const SharedTrack buffer = loaded_buffer(deck);
  if (!buffer) return contracts::unexpected(std::string("no loaded audio cached for deck"));
  const double playhead = poll_frame().decks[deck & 3].playhead_s;
  const double rate = capture_rate(*buffer);
  // A playhead that is not finite counts as 0, and frames_of turns a negative one into 0 too; 1.5
  // s at 48000 Hz gives frame 72000.
  const double at = static_cast<double>(frames_of(std::isfinite(playhead) ? playhead : 0.0, rate));
  ScratchUpload up = scratch_pads_[deck & 3].upload_pcm_with_waveform(
      buffer->mix.left.data(), buffer->mix.left.size(), buffer->mix.right.data(), buffer->mix.right.size(), rate, at);
  if (up.id == 0) return contracts::unexpected(std::string("scratch pad upload queue full"));
  return up;
}

}  // namespace kavrel::engine
