/*
 * Works out how intense the performer layer may be, and renders the level table and the owner's
 * state as JSON. IntensityOwner combines the operator's level with a context and the source caps
 * by taking the lowest, then limits layers further by the layer cap. Its public methods hold one
 * mutex, and once the state is poisoned the setters and snapshot() refuse to work. snapshot()
 * computes the effective levels afresh from the current inputs.
 */
#include "performer/intensity.h"

#include <algorithm>

#include "contracts/json/writer.h"

namespace kavrel::engine::performer {

namespace {
// Works because the enum values rise from Off to Wild, so the smaller value is the stricter level.
Intensity min_level(Intensity a, Intensity b) { return std::min(a, b); }

std::string real_text(double v) {
  contracts::json::Writer w;
  w.f64(v);
  return w.take();
}

template <typename T>
void append_optional(std::string& out, const std::optional<T>& v) {
  // std::to_string promotes an 8-bit value to int, so 8 prints as a number and not as a character.
  if (v)
    out += std::to_string(*v);
  else
    out += "null";
}
}  // namespace

const char* intensity_text(Intensity i) {
  switch (i) {
    case Intensity::Off: return "off";
    case Intensity::Subtle: return "subtle";
    case Intensity::Club: return "club";
    case Intensity::Wild: return "wild";
  }
  // Reached only by a value outside the four levels, such as one made by a cast.
  return "off";
}

std::optional<Intensity> intensity_from_u8(std::uint8_t v) {
  if (v > 3) return std::nullopt;
  return static_cast<Intensity>(v);
}

const char* cap_source_text(CapSource s) {
  static constexpr const char* kText[kCapSources] = {"takeover", "room_pivot", "pro_show", "director", "safe_mode"};
  const auto i = static_cast<std::size_t>(s);
  return i < kCapSources ? kText[i] : "";
}

const IntensityTable& IntensityTable::standard() {
  // Rows must stay in enum order, because row() uses the level as its index.
  static const IntensityTable table{{{
      {Intensity::Off, 0.0, 0, std::nullopt, 0.0, std::nullopt, std::nullopt},
      {Intensity::Subtle, 0.3, 1, 8, 0.58, std::nullopt, std::nullopt},
      {Intensity::Club, 0.55, 2, 16, 1.0, 150, 4},
      {Intensity::Wild, 0.85, 3, 16, 1.2, 75, 2},
  }}};
  return table;
}

std::string IntensityTable::to_json() const {
  std::string out = "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const IntensityRow& r = rows[i];
    out += "  {\n    \"level\": \"";
    out += intensity_text(r.level);
    out += "\",\n    \"layer_chance\": ";
    out += real_text(r.layer_chance);
    out += ",\n    \"max_layers\": " + std::to_string(r.max_layers);
    out += ",\n    \"layer_span_bars\": ";
    append_optional(out, r.layer_span_bars);
    out += ",\n    \"move_scale\": ";
    out += real_text(r.move_scale);
    out += ",\n    \"auto_mashup_interval_s\": ";
    append_optional(out, r.auto_mashup_interval_s);
    out += ",\n    \"set_moment_spacing_tracks\": ";
    append_optional(out, r.set_moment_spacing_tracks);
    // The last row gets no comma, which JSON does not allow before the closing bracket.
    out += i + 1 < rows.size() ? "\n  },\n" : "\n  }\n";
  }
  out += "]\n";
  return out;
}

std::string intensity_snapshot_json(const IntensitySnapshot& s) {
  contracts::json::Writer w;
  w.begin_object().key("ok").boolean(true);
  w.key("operator").string(intensity_text(s.operator_level)).key("layerCap").string(intensity_text(s.layer_cap));
  w.key("caps").begin_array();
  for (const ActiveCap& c : s.caps)
    w.begin_object().key("source").string(cap_source_text(c.source)).key("level").string(intensity_text(c.level)).end_object();
  w.end_array().key("contextCap");
  if (s.context_cap)
    w.string(intensity_text(*s.context_cap));
  else
    w.null();
  w.key("waived").boolean(s.waived);
  w.key("effective").string(intensity_text(s.effective)).key("effectiveLayers").string(intensity_text(s.effective_layers));
  w.end_object();
  return w.take();
}

bool IntensityOwner::waiver_matches() const {
  // The waiver holds for one context id at one level. A new id, or the same id at another level,
  // brings the context limit back; a change of kind alone does not.
  return context_ && waiver_level_ && waiver_id_ == context_->id && *waiver_level_ == context_->level;
}

Intensity IntensityOwner::capped(Intensity level) const {
  // A context limits only when its level is Off or its kind is 2 or 4, and then to Subtle, not to
  // its own level. With the operator at Wild, such a context and a Director cap of Club, the
  // result is Subtle; once waived, it is Club.
  if (context_ && !waiver_matches() &&
      (context_->level == Intensity::Off || context_->kind == 2 || context_->kind == 4))
    level = min_level(level, Intensity::Subtle);
  for (const auto& cap : caps_)
    if (cap) level = min_level(level, *cap);
  return level;
}

bool IntensityOwner::set_operator(Intensity level) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_) return false;
  operator_ = level;
  // An operator choice made while a context is present waives that context. The waiver matches
  // from here on, so the loop below needs to apply only the source caps, which cannot be waived.
  if (context_) {
    waiver_id_ = context_->id;
    waiver_level_ = context_->level;
  } else {
    waiver_level_.reset();
  }
  Intensity eff = operator_;
  for (const auto& cap : caps_)
    if (cap) eff = min_level(eff, *cap);
  effective_ = eff;
  effective_layers_ = min_level(layer_cap_, effective_);
  return true;
}

bool IntensityOwner::set_layer_cap(Intensity level) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_) return false;
  layer_cap_ = level;
  // The waiver is left alone, so a context that was not waived still limits the result.
  effective_ = capped(operator_);
  effective_layers_ = min_level(layer_cap_, effective_);
  return true;
}

std::optional<IntensitySnapshot> IntensityOwner::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_) return std::nullopt;
  IntensitySnapshot s;
  s.operator_level = operator_;
  s.layer_cap = layer_cap_;
  try {
    for (std::size_t i = 0; i < kCapSources; ++i)
      if (caps_[i]) s.caps.push_back({static_cast<CapSource>(i), *caps_[i]});
  } catch (...) {
    // push_back may allocate and throw. The flag is mutable so that this const method can set it,
    // and later calls then report failure.
    poisoned_ = true;  // a fault inside the guarded section
    throw;
  }
  // The context cap is listed even when it is waived; the waived field tells the reader whether it
  // counts.
  if (context_ && (context_->level == Intensity::Off || context_->kind == 2 || context_->kind == 4))
    s.context_cap = Intensity::Subtle;
  s.waived = waiver_matches();
  // set_source_cap() and set_context_cap() do not update effective_, so the value is computed here
  // and not copied.
  s.effective = capped(operator_);
  s.effective_layers = min_level(layer_cap_, s.effective);
  return s;
}

bool IntensityOwner::set_source_cap(CapSource source, std::optional<Intensity> level) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto i = static_cast<std::size_t>(source);
  if (poisoned_ || i >= kCapSources) return false;
  // nullopt lifts this source's cap and leaves the others in force.
  caps_[i] = level;
  return true;
}

bool IntensityOwner::set_context_cap(std::optional<IntensityContext> context) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (poisoned_) return false;
  // The waiver is kept, so clearing a context and setting it again with the same id and level
  // finds it still waived.
  context_ = context;
  return true;
}

void IntensityOwner::poison_for_test() {
  std::lock_guard<std::mutex> lock(mutex_);
  poisoned_ = true;
}

}  // namespace kavrel::engine::performer
