#pragma once
// Small records kept beside a library track by the deck and library editing services: saved
// loops, memory cues, edit regions and the user's overlay of corrections. Each reads and writes
// one JSON object; a reader takes numbers in integer or floating form, truncates where a field is
// an integer, reads a flag as true only for the boolean true, and raises TrackFormatError for a
// value of the wrong type under a numeric key. Nothing is clamped or reordered.

#include <QString>
#include <QStringList>

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "library/kavrel_track.h"

namespace kavrel::app {

struct TrackSavedLoop {
  QString id;
  double startS = 0;
  double endS = 2;
  double beats = 4;
  QString name = QStringLiteral("LOOP");
  bool isActiveLoop = false;
  int colorSlot = 2;
  bool operator==(const TrackSavedLoop&) const = default;

  // Calls `field(key, value)` for each stored field in stored order (the one field list of both
  // the JSON object and the streamed document).
  template <class Field>
  void forEachField(Field&& field) const {
    field("id", id);
    field("startS", startS);
    field("endS", endS);
    field("beats", beats);
    field("name", name);
    field("isActiveLoop", isActiveLoop);
    field("colorSlot", colorSlot);
  }
  nlohmann::ordered_json toJson() const;
  static TrackSavedLoop fromJson(const nlohmann::json& object);
};

struct TrackMemoryCue {
  QString id;
  double positionS = 0;
  QString name = QStringLiteral("MEM");
  int colorSlot = 0;
  bool operator==(const TrackMemoryCue&) const = default;

  // Calls `field(key, value)` for each stored field in stored order.
  template <class Field>
  void forEachField(Field&& field) const {
    field("id", id);
    field("positionS", positionS);
    field("name", name);
    field("colorSlot", colorSlot);
  }
  nlohmann::ordered_json toJson() const;
  static TrackMemoryCue fromJson(const nlohmann::json& object);
};

struct TrackEditRegion {
  QString id;
  QString label = QStringLiteral("SECTION");
  double startS = 0;
  double endS = 16;
  int repeatCount = 1;
  bool muted = false;
  bool operator==(const TrackEditRegion&) const = default;

  nlohmann::ordered_json toJson() const;
  static TrackEditRegion fromJson(const nlohmann::json& object);
  // A new region with the given repeat count and mute; id, label and times are copied.
  TrackEditRegion copyWith(std::optional<int> repeatCountValue = std::nullopt,
                           std::optional<bool> mutedValue = std::nullopt) const;
};

// The user's corrections laid over a track's own tags; every field optional.
struct TrackProOverlay {
  std::optional<QString> title;
  std::optional<QString> artist;
  std::optional<QString> album;
  std::optional<QString> genre;
  std::optional<QString> camelotKey;
  std::optional<double> bpm;
  std::optional<QString> comment;
  // Unset in the empty overlay; reads as slot 0.
  std::optional<int> colorSlot;
  QStringList myTags;
  bool analysisLocked = false;
  bool operator==(const TrackProOverlay&) const = default;

  int colorSlotOrZero() const { return colorSlot.value_or(0); }

  // Only what is set; the empty overlay writes {}.
  nlohmann::ordered_json toJson() const;
  static TrackProOverlay fromJson(const nlohmann::json& object);

  // Replacements of copyWith: an unset member keeps the old value; the Camelot key and the tempo
  // are always copied, and no field can be cleared this way.
  struct Changes {
    std::optional<QString> title{};
    std::optional<QString> artist{};
    std::optional<QString> album{};
    std::optional<QString> genre{};
    std::optional<QString> comment{};
    std::optional<int> colorSlot{};
    std::optional<QStringList> myTags{};
    std::optional<bool> analysisLocked{};
  };
  TrackProOverlay copyWith(const Changes& changes) const;
};

}  // namespace kavrel::app
