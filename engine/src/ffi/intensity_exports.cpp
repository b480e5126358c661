// The performer intensity exports and the master moves: reading and steering the operator level
// and layer cap, the level table, stepping one move and the move catalogue.
#include <string>

#include "ffi/engine_handle.h"
#include "kavrel/engine.h"
#include "performer/intensity.h"
#include "performer/master_moves_223.h"

namespace kavrel::engine::ffi {

// {"error":<code>,"ok":false}, in that order and nothing else.
char* intensity_error_json(std::string_view code) {
  // The code goes in without JSON escaping, so pass only plain codes that hold no quotes,
  // backslashes or control characters.
  return to_c_string("{\"error\":\"" + std::string(code) + "\",\"ok\":false}");
}

// A written text as the caller's string, or the writing error object when it cannot be handed
// over (a NUL byte inside).
char* intensity_owned_json(const std::string& text) {
  // A null copy can also mean that memory ran out. The error object is then tried once, and its
  // own copy may be null as well.
  if (char* out = to_c_string(text)) return out;
  return intensity_error_json("E_INTENSITY_JSON");
}

namespace {

// Highest index accepted for both deck and second_index when a master move is stepped.
constexpr std::uint8_t kLastMoveDeck = 3;

// Shared body of the two setters. The value is checked before the handle, so a byte that maps to
// no level answers -2 even with a null handle. The setter passed in must return true on success:
// false becomes -5, while a fault becomes -9.
template <typename Set>
std::int32_t set_intensity(KavrelEngineHandle* h, std::uint8_t value, Set&& set) {
  return guard_status(kNewerFamilyFault, [&]() -> std::int32_t {
    const auto level = performer::intensity_from_u8(value);
    if (!level) return kErrInvalidArg;
    if (h == nullptr) return kErrNullPtr;
    return set(h->engine->intensity(), *level) ? kOk : kErrBackend;
  });
}

}  // namespace
}  // namespace kavrel::engine::ffi

extern "C" {

// Null is the answer to a null handle. A missing snapshot gives E_INTENSITY_STATE, and a fault or
// a text that cannot be handed over gives E_INTENSITY_JSON.
KAVREL_EXPORT char* kavrel_engine_intensity_json(KavrelEngineHandle* h) noexcept {
  using namespace kavrel::engine::ffi;
  try {
    if (h == nullptr) return nullptr;
    const auto snapshot = h->engine->intensity().snapshot();
    if (!snapshot) return intensity_error_json("E_INTENSITY_STATE");
    return intensity_owned_json(kavrel::engine::performer::intensity_snapshot_json(*snapshot));
  } catch (...) {
    return intensity_error_json("E_INTENSITY_JSON");
  }
}

KAVREL_EXPORT int32_t kavrel_engine_intensity_set_layer_cap(KavrelEngineHandle* h, uint8_t cap) noexcept {
  using namespace kavrel::engine::ffi;
  using kavrel::engine::performer::Intensity;
  using kavrel::engine::performer::IntensityOwner;
  return set_intensity(h, cap, [](IntensityOwner& o, Intensity l) { return o.set_layer_cap(l); });
}

KAVREL_EXPORT int32_t kavrel_engine_intensity_set_operator(KavrelEngineHandle* h, uint8_t level) noexcept {
  using namespace kavrel::engine::ffi;
  using kavrel::engine::performer::Intensity;
  using kavrel::engine::performer::IntensityOwner;
  return set_intensity(h, level, [](IntensityOwner& o, Intensity l) { return o.set_operator(l); });
}

// Needs no engine handle, because it writes the standard table and not the state of one engine.
KAVREL_EXPORT char* kavrel_engine_intensity_table_json(void) noexcept {
  using namespace kavrel::engine::ffi;
  try {
    return intensity_owned_json(kavrel::engine::performer::IntensityTable::standard().to_json());
  } catch (...) {
    return intensity_error_json("E_INTENSITY_JSON");
  }
}

KAVREL_EXPORT int32_t kavrel_engine_step_master_move(KavrelEngineHandle* h, uint16_t move, double t, uint8_t deck,
                                                     uint8_t second_index, bool flag, float amount) noexcept {
  using namespace kavrel::engine::ffi;
  // Unlike the intensity setters, this checks the handle first: a null handle with deck 4 answers
  // -1, not -2. A fault answers -5.
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr) return kErrNullPtr;
    if (deck > kLastMoveDeck || second_index > kLastMoveDeck) return kErrInvalidArg;
    // The engine takes the arguments in another order than the export, with t after flag. A true
    // result means failure and is reported as a full queue.
    return h->engine->step_master_move(move, deck, second_index, flag, t, amount) ? kErrQueueFull : kOk;
  });
}

KAVREL_EXPORT char* kavrel_engine_master_moves_catalog_json(void) noexcept {
  using namespace kavrel::engine::ffi;
  try {
    const std::string text = kavrel::engine::performer::master_moves_catalog_json();
    // to_c_string would answer null for a text with a NUL byte inside, so the caller gets an empty
    // catalogue that it can still parse.
    if (text.find('\0') != std::string::npos) return to_c_string("{\"total\":0,\"moves\":[]}");
    return to_c_string(text);
  } catch (...) {
    return internal_panic_object("kavrel_engine_master_moves_catalog_json");
  }
}
}
