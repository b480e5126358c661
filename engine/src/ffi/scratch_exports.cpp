// Scratch-pad gestures and captures.
#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

extern "C" {

// Gestures are sent to a deck's scratch pad, and the deck's audio is captured into that pad with a
// waveform returned as JSON. Both exports check the deck before they take its entry in
// scratch_locks, since the number indexes that array. Work on one deck is thus serialised, while
// different decks do not wait for each other.
KAVREL_EXPORT int32_t kavrel_engine_scratch_gesture(KavrelEngineHandle* h, uint8_t deck, bool first_flag,
                                                    bool second_flag, double position, double speed) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr) return kErrNullPtr;
    if (!deck_ok(deck) || !is_finite(position) || !is_finite(speed)) return kErrInvalidArg;
    std::lock_guard<std::mutex> lock(h->scratch_locks[deck]);
    (void)h->engine->scratch_pad(deck).send_gesture(position, speed, first_flag, second_flag);  // a full ring drops it
    return kOk;
  });
}

KAVREL_EXPORT char* kavrel_engine_scratch_capture_deck_json(KavrelEngineHandle* h, uint8_t deck) noexcept {
  using namespace kavrel::engine::ffi;
  using kavrel::engine::FfiDeckTelemetry;
  try {
    if (h == nullptr) return nullptr;
    // A bad deck is answered with a JSON error, but a null handle or an exception gives a null
    // pointer, so callers must handle both.
    if (!deck_ok(deck)) return json_to_c_char({{"ok", false}, {"error", "invalid deck id"}});
    std::lock_guard<std::mutex> lock(h->scratch_locks[deck]);
    const auto up = h->engine->capture_scratch_pad(deck);
    if (!up) return json_to_c_char({{"ok", false}, {"error", up.error()}});
    nlohmann::json waveform = nlohmann::json::array();
    for (const float v : up->waveform) waveform.push_back(static_cast<double>(v));
    return json_to_c_char({{"ok", true}, {"revision", up->id}, {"waveform", std::move(waveform)}});
  } catch (...) {
    return nullptr;
  }
}
}
