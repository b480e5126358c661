/*
 * Turns a JSON request for a deck-to-deck transition into a planner decision, and that decision
 * into a JSON reply. Control runs through parse, preview and decision_json in that order; the
 * first two answer either a value or a Refusal. parse sets the limits that preview relies on when
 * it uses deck numbers and the style as array indexes, so preview must be given a Request that
 * parse accepted. The planner receives plain pointers to the two track structures, which preview
 * keeps alive through shared pointers until the decision is made.
 */
#include "ffi/ai_link.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "ffi/engine_handle.h"
#include "ffi/reply_helpers.h"
#include "transition/airtime.h"

namespace kavrel::engine::ffi {

namespace {

Refusal invalid_request(std::string message, std::string field) {
  return Refusal{"E_INVALID_REQUEST", std::move(message), std::move(field)};
}

// A number, or null when it is not finite.
nlohmann::json ai_link_number(double v) {
  return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
}

// A single-precision value in its shortest round-trip decimal form, or null.
nlohmann::json ai_link_float(float v) {
  return std::isfinite(v) ? nlohmann::json(f32_for_json(v)) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json Refusal::into_json() const {
  nlohmann::json o{{"ok", false}, {"error", code}, {"message", message}};
  // The key is left out, not set to null, when no field is to blame, as when no intel provider is
  // installed.
  if (field) o["field"] = *field;
  return o;
}

namespace ai_link {

// The variant separates refusal from success, and the optional inside it separates absent from
// present. A key whose value is null counts as present and is refused, even when the key is
// optional.
Answer<std::optional<std::uint64_t>> uint(const nlohmann::json& object, std::string_view name,
                                          std::uint64_t bound, bool required) {
  const std::string key(name);
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) return invalid_request(key + " is required", key);
    return std::optional<std::uint64_t>{};
  }
  std::optional<std::uint64_t> value;
  // The JSON parser stores whole numbers from 0 up as unsigned, so the signed branch serves values
  // built in code. 3.0 is stored as floating point and leaves value empty, as does -1, so both are
  // refused below.
  if (it->is_number_unsigned()) value = it->get<std::uint64_t>();
  else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    value = static_cast<std::uint64_t>(it->get<std::int64_t>());
  if (!value || *value > bound)
    return invalid_request(key + " must be an integer from 0 to " + std::to_string(bound), key);
  return value;
}

std::optional<Refusal> reject_unknown(const nlohmann::json& object,
                                      std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : object.items()) {
    (void)value;
    // The offending key appears only in the message; the refusal's field is "request" even when
    // the key sits inside "call".
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      return invalid_request("unknown field `" + key + "`", "request");
  }
  return std::nullopt;
}

Answer<Request> parse(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return invalid_request(std::string("request is not JSON: ") + e.what(), "request");
  }
  if (!doc.is_object()) return invalid_request("request must be a JSON object", "request");
  // Unknown keys are refused before values are read, so {"outdeck": 1} is reported as an unknown
  // field and not as a missing outDeck.
  if (auto r = reject_unknown(doc, {"call", "seed", "style", "outDeck", "capBars", "inDeck"}))
    return *r;
  Request req;
  // Runs uint and unwraps its answer. On success `into` is overwritten even when an optional key
  // is absent, which lets one variable serve all the reads below; on refusal it keeps its old
  // value.
  const auto read = [&](const nlohmann::json& o, std::string_view name, std::uint64_t bound,
                        bool required, std::optional<std::uint64_t>& into) -> std::optional<Refusal> {
    auto a = uint(o, name, bound, required);
    if (auto* r = std::get_if<Refusal>(&a)) return *r;
    into = std::get<std::optional<std::uint64_t>>(a);
    return std::nullopt;
  };
  std::optional<std::uint64_t> v;
  if (auto r = read(doc, "outDeck", 3, true, v)) return *r;
  // The dereference relies on the key being required, and the narrowing loses nothing because the
  // bound is 3.
  req.out_deck = static_cast<std::uint8_t>(*v);
  if (auto r = read(doc, "inDeck", 3, true, v)) return *r;
  req.in_deck = static_cast<std::uint8_t>(*v);
  if (req.in_deck == req.out_deck) return invalid_request("inDeck must differ from outDeck", "inDeck");
  // The bound of 255 and the check after it give different messages: 300 is told the range 0 to
  // 255, while 200 is told 0 to 3.
  if (auto r = read(doc, "style", 255, true, v)) return *r;
  if (*v > 3) return invalid_request("style must be 0 to 3", "style");
  req.style = static_cast<std::uint8_t>(*v);
  const auto call = doc.find("call");
  // A null call means the same as no call. The integer fields do not share this: null there is
  // refused.
  if (call != doc.end() && !call->is_null()) {
    if (!call->is_object()) return invalid_request("call must be an object", "call");
    if (auto r = reject_unknown(*call, {"move", "exitFx"})) return *r;
    if (auto r = read(*call, "move", 255, true, v)) return *r;
    // The cast comes before the 0 to 11 check and is still exact, since read has already refused
    // anything above 255.
    const auto move = transition::TransitionMove::from_code(static_cast<std::uint8_t>(*v));
    if (*v > 11 || !move) return invalid_request("call.move must be 0 to 11", "move");
    if (auto r = read(*call, "exitFx", 255, true, v)) return *r;
    const auto fx = transition::ExitFX::from_code(static_cast<std::uint8_t>(*v));
    if (*v > 3 || !fx) return invalid_request("call.exitFx must be 0 to 3", "exitFx");
    // The pair holds the exit effect first and the move second, the reverse of the order in which
    // they were read.
    req.call = std::pair{*fx, *move};
  }
  // When capBars is absent this read empties v, so the test below cannot mistake the style or
  // exitFx value left there for a cap.
  if (auto r = read(doc, "capBars", 32, false, v)) return *r;
  if (v) {
    if (*v == 0) return invalid_request("capBars must be 1 to 32", "capBars");
    req.cap_bars = static_cast<std::uint32_t>(*v);
  }
  if (auto r = read(doc, "seed", std::numeric_limits<std::uint64_t>::max(), true, v)) return *r;
  req.seed = *v;
  return req;
}

// With beats at 10.0, 10.5 and 11.0 s, 10.75 s gives 1.5. Times outside the list continue at the
// spacing of the nearest pair: 9.75 s gives -0.5 and 12.0 s gives 4. NaN stands for a position
// that cannot be worked out.
double beat_at_time(const transition::TrackStructure& s, double t) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (!std::isfinite(t)) return nan;
  const auto& b = s.intel.beat_times_s;
  double beat = nan;
  if (b.size() >= 2) {
    const auto upper = std::upper_bound(b.begin(), b.end(), t);
    std::size_t i = upper == b.begin() ? 0 : static_cast<std::size_t>(upper - b.begin()) - 1;
    // Steps back from the last beat so that b[i + 1] exists; this is what extends the final
    // interval past the end of the list.
    i = std::min(i, b.size() - 2);
    const double len = b[i + 1] - b[i];
    // Written as a negation so that a NaN spacing is caught along with zero and negative ones.
    if (!(len > 0.0)) return nan;
    beat = static_cast<double>(i) + (t - b[i]) / len;
  } else {
    // With fewer than two beats there is no spacing to measure, so the tempo is used, counted from
    // the single beat or from time 0. At 120 bpm with one beat at 0.5 s, 2.0 s gives 3.
    const double bpm = s.intel.bpm;
    if (!(std::isfinite(bpm) && bpm > 0.0)) return nan;
    beat = bpm * (t - (b.empty() ? 0.0 : b.front())) / 60.0;
  }
  return std::isfinite(beat) ? beat : nan;
}

Answer<transition::LinkDecision> preview(KavrelEngineHandle& handle, const Request& req) {
  namespace tr = transition;
  const contracts::EngineTelemetry snapshot = handle.engine->poll_telemetry();
  // Indexing without a check depends on parse having limited both deck numbers to 0 to 3.
  const auto& out_deck = snapshot.decks[req.out_deck];
  const auto& in_deck = snapshot.decks[req.in_deck];
  // outDeck is tested first, so it is the one named when both decks are empty.
  for (const auto& [deck, key] : {std::pair{&out_deck, "outDeck"}, std::pair{&in_deck, "inDeck"}})
    if (!deck->track_id || !deck->is_loaded)
      return Refusal{"E_NO_TRACK", std::string(key) + " has no track loaded", std::string(key)};
  const auto provider = handle.intel_provider.provider();
  if (!provider) return Refusal{"E_INTEL_UNAVAILABLE", "no intel provider is installed", std::nullopt};
  std::array<std::shared_ptr<const tr::TrackStructure>, 2> records;
  for (int side = 0; side < 2; ++side) {
    const auto& deck = side == 0 ? out_deck : in_deck;
    const std::string key = side == 0 ? "outDeck" : "inDeck";
    // Two outcomes count as unavailable: a lookup error, reported with its own text, and a
    // successful lookup holding a null pointer, reported as not_analysed.
    auto record = provider->structure_for(*deck.track_id);
    if (!record)
      return Refusal{"E_INTEL_UNAVAILABLE",
                     key + " record intel unavailable: " + std::string(tr::to_text(record.error())), key};
    if (!*record)
      return Refusal{"E_INTEL_UNAVAILABLE", key + " record intel unavailable: not_analysed", key};
    records[side] = *record;
  }
  // The provider's records live until the end of this call.
  const tr::TrackStructure& out = *records[0];
  const tr::TrackStructure& in = *records[1];
  // Telemetry may lack key values: a missing shift counts as 0 and a missing key lock as on.
  const auto deck_state = [](const contracts::DeckTelemetry& d) {
    tr::DeckState s;
    s.tempo_ratio = d.tempo_ratio;
    s.key_shift = d.key_shift_semitones ? static_cast<double>(*d.key_shift_semitones) : 0.0;
    s.key_lock = d.key_lock.value_or(true);
    s.stems_ready = d.stems_ready ? 1 : 0;
    return s;
  };
  tr::LinkRequest r;
  r.out_structure = &out;
  r.in_structure = &in;
  r.out_deck = deck_state(out_deck);
  r.in_deck = deck_state(in_deck);
  // The playhead is converted only while the outgoing deck plays; otherwise the beat stored in the
  // structure is used.
  r.out_now_beat = out_deck.is_playing ? beat_at_time(out, out_deck.playhead_s) : out.current_beat;
  // The tempo as heard: 120 bpm at a ratio of 1.05 gives 126.
  r.out_bpm = out.intel.bpm * out_deck.tempo_ratio;
  // The planner and the airtime model number styles differently, so each has its own table indexed
  // by the request's style. Style 1 becomes 2 for the planner and 1 for airtime; style 3 becomes 3
  // and 0.
  static constexpr std::uint8_t planner_style[4] = {0, 2, 1, 3};
  static constexpr std::uint8_t airtime_style[4] = {0, 1, 2, 0};
  r.airtime = tr::airtime::make(tr::airtime::request_for(out, airtime_style[req.style], out_deck.tempo_ratio));
  // A bar counts as four beats, so 8 bars give 32. The default of 128 beats equals the largest
  // accepted capBars, 32.
  r.cap_beats = req.cap_bars ? *req.cap_bars * 4.0 : 128.0;
  r.budget_cap_beats = r.cap_beats;
  r.chooser.seed = req.seed;
  r.chooser.style = planner_style[req.style];
  r.chooser.call = req.call;
  tr::LinkDecision d = tr::LinkPlanner::decide(r);
  // Set after decide so that it replaces whatever critic entry the planner left in the receipt.
  d.receipt.critic = tr::CriticReceipt{tr::CriticReceipt::skipped, "preview", 0, std::nullopt, {}};
  return d;
}

nlohmann::json keys_json(const std::vector<transition::ControlKey>& keys) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& k : keys)
    list.push_back(nlohmann::json{{"beat", ai_link_number(k.beat)},
                                  {"low", ai_link_float(k.low)},
                                  {"mid", ai_link_float(k.mid)},
                                  {"high", ai_link_float(k.high)},
                                  {"filter", ai_link_float(k.filter)},
                                  {"gain", ai_link_float(k.gain)},
                                  {"delay", ai_link_float(k.delay)},
                                  {"reverb", ai_link_float(k.reverb)},
                                  {"rampMs", ai_link_float(k.ramp_ms)},
                                  {"stems", k.stems ? nlohmann::json(*k.stems) : nlohmann::json(nullptr)}});
  return list;
}

nlohmann::json decision_json(const transition::LinkDecision& d) {
  nlohmann::json plan = nullptr;
  // Without a plan the reply still has "ok": true, with "plan" null and the receipt present.
  if (d.plan) {
    const auto& p = *d.plan;
    // The overlap runs from the first cue to the arrival: cue 32 and arrival 64 give 32 beats.
    // Without cues it is counted from beat 0, and cut-style moves report 0.
    const double first_cue = p.cues.empty() ? 0.0 : p.cues.front().plan_beat;
    plan = nlohmann::json{{"move", p.move.code()},
                          {"exitFx", p.exit_fx.code()},
                          {"outStartBeat", ai_link_number(p.out_start_beat)},
                          {"arrivalBeat", ai_link_number(p.arrival_beat)},
                          {"endBeat", ai_link_number(p.end_beat)},
                          {"overlapBeats",
                           ai_link_number(p.move.is_cut_style() ? 0.0 : p.arrival_beat - first_cue)},
                          {"outgoingKeys", keys_json(p.outgoing.keys)},
                          {"incomingKeys", keys_json(p.incoming.keys)}};
  }
  // The receipt arrives as JSON text and is parsed again so that it nests as an object instead of
  // an escaped string.
  return nlohmann::json{{"ok", true},
                        {"plan", std::move(plan)},
                        {"receipt", nlohmann::json::parse(d.receipt.to_json())}};
}

}  // namespace ai_link

}  // namespace kavrel::engine::ffi
