#pragma once
// The AI link preview of the C interface: what the link planner would do now for a transition
// from one deck to another, without touching the decks. The request is read and checked here,
// the two tracks come from one telemetry snapshot and their structures from the engine's intel
// provider, and the decision or a refusal is written as JSON with sorted keys.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "transition/moves.h"
#include "transition/planner/link_planner.h"

struct KavrelEngineHandle;

namespace kavrel::engine::ffi {

struct Refusal {
  std::string code;  // "E_INVALID_REQUEST", "E_NO_TRACK" or "E_INTEL_UNAVAILABLE"
  std::string message;
  std::optional<std::string> field;

  nlohmann::json into_json() const;
};

namespace ai_link {

struct Request {
  std::uint8_t out_deck = 0;
  std::uint8_t in_deck = 1;
  std::uint8_t style = 0;
  std::optional<std::pair<transition::ExitFX, transition::TransitionMove>> call;
  std::optional<std::uint32_t> cap_bars;
  std::uint64_t seed = 0;
};

template <typename T>
using Answer = std::variant<T, Refusal>;

// One integer key of `object`: absent (optional keys only), or a non-negative whole number up to
// `bound`.
Answer<std::optional<std::uint64_t>> uint(const nlohmann::json& object, std::string_view name,
                                          std::uint64_t bound, bool required);
// The first key of `object` outside `allowed`, in ascending byte order, as a refusal.
std::optional<Refusal> reject_unknown(const nlohmann::json& object,
                                      std::initializer_list<std::string_view> allowed);
Answer<Request> parse(std::string_view text);
// The outgoing position in beats of a playhead time, through the structure's beat times.
double beat_at_time(const transition::TrackStructure& s, double seconds);
Answer<transition::LinkDecision> preview(KavrelEngineHandle& handle, const Request& request);
nlohmann::json keys_json(const std::vector<transition::ControlKey>& keys);
nlohmann::json decision_json(const transition::LinkDecision& decision);

}  // namespace ai_link

}  // namespace kavrel::engine::ffi
