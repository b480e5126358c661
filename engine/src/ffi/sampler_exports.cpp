// Loading WAV files into sampler pads, and auditioning a WAV file on the cue output.
#include <memory>
#include <string>

#include "core/audio_graph.h"
#include "instruments/sampler_bank.h"
#include "core/stereo_pcm_layer.h"
#include "ffi/engine_handle.h"
#include "io/audio_decode.h"
#include "kavrel/engine.h"

namespace kavrel::engine::ffi {
namespace {

constexpr std::uint8_t kLastPad = 63;

enum class PadLoad { Ok, DecodeFailed, RingFull };

// Decodes the file at the engine's rate on the calling thread and hands it to the pad.
PadLoad load_pad(KavrelEngineHandle* h, std::uint8_t pad, const std::string& path) {
  const auto rate = static_cast<std::uint32_t>(h->engine->graph_slot().graph->sample_rate);
  auto decoded = io::decode_audio_file(path, rate);
  if (!decoded) return PadLoad::DecodeFailed;
  auto layer = std::make_unique<StereoPcmLayer>();
  layer->left = std::move(decoded.value().left);
  layer->right = std::move(decoded.value().right);
  std::lock_guard<std::mutex> lock(h->maintenance);  // one producer of the upload ring
  return h->engine->sampler_handle().upload(pad, layer) ? PadLoad::Ok : PadLoad::RingFull;
}

}  // namespace
}  // namespace kavrel::engine::ffi

extern "C" {

// A pad outside the bank answers -2 and a full upload ring -3, decided from the failure itself.
KAVREL_EXPORT int32_t kavrel_engine_sampler_load_wav(KavrelEngineHandle* h, uint8_t pad, const char* path) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr || path == nullptr) return kErrNullPtr;
    const auto text = read_text_arg(path);
    if (!text) return kErrInvalidArg;
    if (pad > kLastPad) return kErrInvalidArg;
    switch (load_pad(h, pad, std::string(*text))) {
      case PadLoad::Ok: return kOk;
      case PadLoad::RingFull: return kErrQueueFull;
      case PadLoad::DecodeFailed: break;
    }
    return kErrBackend;
  });
}

KAVREL_EXPORT int32_t kavrel_engine_audition_wav_pfl_start(KavrelEngineHandle* h, const char* path) noexcept {
  using namespace kavrel::engine::ffi;
  using kavrel::engine::RtAudioCommand;
  using kavrel::engine::RtKind;
  using kavrel::engine::SamplerBank;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr || path == nullptr) return kErrNullPtr;
    const auto text = read_text_arg(path);
    if (!text) return kErrInvalidArg;
    if (load_pad(h, SamplerBank::kCuePad, std::string(*text)) != PadLoad::Ok) return kErrBackend;
    const RtAudioCommand trigger =
        RtAudioCommand::of(RtKind::TriggerSampler).put<std::uint8_t>(8, SamplerBank::kCuePad).put<float>(12, 1.0f);
    return push(h, trigger) == kOk ? kOk : kErrBackend;
  });
}
}
