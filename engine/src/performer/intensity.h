// Intensity levels of the performer layer: the fixed table of what each level allows, and the
// engine's owner of the operator's choice, the layer cap and the caps that limit them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::engine::performer {

enum class Intensity : std::uint8_t { Off = 0, Subtle = 1, Club = 2, Wild = 3 };
const char* intensity_text(Intensity i);
// Levels 0..3; nullopt above.
std::optional<Intensity> intensity_from_u8(std::uint8_t v);

struct IntensityRow {
  Intensity level;
  double layer_chance;
  std::uint8_t max_layers;
  std::optional<std::uint8_t> layer_span_bars;
  double move_scale;
  std::optional<std::uint32_t> auto_mashup_interval_s;
  std::optional<std::uint8_t> set_moment_spacing_tracks;
};

struct IntensityTable {
  std::array<IntensityRow, 4> rows;
  static const IntensityTable& standard();
  const IntensityRow& row(Intensity i) const { return rows[static_cast<std::size_t>(i) & 3]; }
  // Pretty-printed array, two-space indent, ending with a line feed.
  std::string to_json() const;
};

enum class CapSource : std::uint8_t { Takeover = 0, RoomPivot = 1, ProShow = 2, Director = 3, SafeMode = 4 };
inline constexpr std::size_t kCapSources = 5;
const char* cap_source_text(CapSource s);

struct ActiveCap {
  CapSource source;
  Intensity level;
};

struct IntensitySnapshot {
  Intensity operator_level = Intensity::Club;
  Intensity layer_cap = Intensity::Wild;
  std::vector<ActiveCap> caps;
  std::optional<Intensity> context_cap;
  bool waived = false;
  Intensity effective = Intensity::Club;
  Intensity effective_layers = Intensity::Club;
};
// Compact object starting with "ok":true, then the snapshot's keys in their fixed order.
std::string intensity_snapshot_json(const IntensitySnapshot& s);

inline constexpr const char* kIntensityPoisoned = "intensity state mutex poisoned";

struct IntensityContext {
  std::uint32_t id = 0;
  Intensity level = Intensity::Off;
  std::uint8_t kind = 0;
};

class IntensityOwner {
 public:
  // Both setters fail (false) only when an earlier fault left the state poisoned.
  bool set_operator(Intensity level);
  bool set_layer_cap(Intensity level);
  std::optional<IntensitySnapshot> snapshot() const;

  // Caps from other parts of the system; nothing sets them yet.
  bool set_source_cap(CapSource source, std::optional<Intensity> level);
  bool set_context_cap(std::optional<IntensityContext> context);

  // Marks the state poisoned, as a fault inside a guarded section would.
  void poison_for_test();

 private:
  Intensity capped(Intensity level) const;  // with mutex_ held
  bool waiver_matches() const;              // with mutex_ held

  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  Intensity operator_ = Intensity::Club;
  Intensity layer_cap_ = Intensity::Wild;
  std::array<std::optional<Intensity>, kCapSources> caps_{};
  std::optional<IntensityContext> context_;
  std::uint32_t waiver_id_ = 0;
  std::optional<Intensity> waiver_level_;
  Intensity effective_ = Intensity::Club;
  Intensity effective_layers_ = Intensity::Club;
};

}  // namespace kavrel::engine::performer
