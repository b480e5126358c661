// Scratch-pad gestures and captures, and the capture of a deck's loop into a sampler pad.
#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "audio/stereo_pcm_layer.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

namespace kavrel::engine::ffi {

namespace {

// `count` frames of `layer` from frame `start` (a fraction), resampled linearly by `step` source
// frames per output frame. Frames past the end read as silence.
std::unique_ptr<StereoPcmLayer> resample_slice(const StereoPcmLayer& layer, double start, std::size_t count,
                                               double step) {
  auto out = std::make_unique<StereoPcmLayer>();
  out->left.resize(count);
  out->right.resize(count);
  const std::size_t frames = layer.frames();
  for (std::size_t i = 0; i < count; ++i) {
    const double pos = start + static_cast<double>(i) * step;
    const auto i0 = static_cast<std::size_t>(pos);
    if (i0 >= frames) break;
    const double t = pos - static_cast<double>(i0);
    const std::size_t i1 = std::min(i0 + 1, frames - 1);
    out->left[i] = static_cast<float>(layer.left[i0] + (layer.left[i1] - layer.left[i0]) * t);
    out->right[i] = static_cast<float>(layer.right[i0] + (layer.right[i1] - layer.right[i0]) * t);
  }
  return out;
}

}  // namespace

CaptureResult capture_loop_to_sampler(KavrelEngineHandle* h, std::uint8_t deck, std::uint8_t pad, double beats) {
  AudioEngine& engine = *h->engine;
  const SharedTrack track = engine.loaded_buffer(deck);
  if (!track || track->mix.frames() == 0 || !(track->sample_rate > 0)) return CaptureResult::NoTrack;
  const FfiDeckTelemetry d = engine.poll_frame().decks[deck & 3];
  double start_s = d.playhead_s, end_s = 0;
  if (d.loop_active != 0 && d.loop_end_s > d.loop_start_s) {
    start_s = d.loop_start_s;
    end_s = d.loop_end_s;
  } else {
    const double bpm = d.track_bpm > 0 ? d.track_bpm : track->bpm;
    if (!(bpm > 0) || !std::isfinite(bpm)) return CaptureResult::NoTrack;
    end_s = start_s + beats * 60.0 / bpm;
  }
  const double out_rate = engine.graph_slot().graph->sample_rate;
  const double seconds = std::min(end_s, static_cast<double>(track->mix.frames()) / track->sample_rate) - start_s;
  if (!(seconds > 0) || !std::isfinite(seconds)) return CaptureResult::NoTrack;
  auto layer = resample_slice(track->mix, start_s * track->sample_rate, static_cast<std::size_t>(seconds * out_rate),
                              track->sample_rate / out_rate);
  std::lock_guard<std::mutex> lock(h->maintenance);  // one producer of the upload ring
  return engine.sampler_handle().upload(pad, layer) ? CaptureResult::Ok : CaptureResult::QueueFull;
}

}  // namespace kavrel::engine::ffi

extern "C" {

KAVREL_EXPORT int32_t kavrel_engine_scratch_gesture(KavrelEngineHandle* h, uint8_t deck, bool first_flag,
                                                    bool second_flag, double position, double speed) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr) return kErrNullPtr;
    if (!deck_ok(deck) || !is_finite(position) || !is_finite(speed)) return kErrInvalidArg;
    HandleScratchPads::Deck& pad = h->scratch->decks[deck];
    std::lock_guard<std::mutex> lock(pad.lock);
    if (pad.controller) (void)pad.controller->send_gesture(position, speed, first_flag, second_flag);  // a full ring drops it
    return kOk;
  });
}

KAVREL_EXPORT char* kavrel_engine_scratch_capture_deck_json(KavrelEngineHandle* h, uint8_t deck) noexcept {
  using namespace kavrel::engine::ffi;
  using kavrel::engine::FfiDeckTelemetry;
  try {
    if (h == nullptr) return nullptr;
    if (!deck_ok(deck)) return json_to_c_char({{"ok", false}, {"error", "invalid deck id"}});
    kavrel::engine::AudioEngine& engine = *h->engine;
    const kavrel::engine::SharedTrack track = engine.loaded_buffer(deck);
    if (!track || track->mix.frames() == 0)
      return json_to_c_char({{"ok", false}, {"error", "no track is loaded on the deck"}});
    const FfiDeckTelemetry d = engine.poll_frame().decks[deck];
    HandleScratchPads::Deck& pad = h->scratch->decks[deck];
    std::lock_guard<std::mutex> lock(pad.lock);
    if (!pad.controller) return json_to_c_char({{"ok", false}, {"error", "scratch pad is not available"}});
    const auto& mix = track->mix;
    const kavrel::engine::ScratchUpload up = pad.controller->upload_pcm_with_waveform(
        mix.left.data(), mix.left.size(), mix.right.data(), mix.right.size(), track->sample_rate,
        d.playhead_s * track->sample_rate);
    if (up.id == 0) return json_to_c_char({{"ok", false}, {"error", "scratch pad capture queue full"}});
    nlohmann::json waveform = nlohmann::json::array();
    for (const float v : up.waveform) waveform.push_back(static_cast<double>(v));
    return json_to_c_char({{"ok", true}, {"revision", up.id}, {"waveform", std::move(waveform)}});
  } catch (...) {
    return nullptr;
  }
}
}
