#pragma once
// The small values of the performance pads: word slices, melody notes and riffs, flip events,
// scratch bank slots, instant edits and the pad FX chain presets.

#include <QString>

#include <array>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavrel::app {

// One word on a word pad: where it lies in the track.
struct WordPadSlice {
  int index = 0;
  QString word;
  double startS = 0;
  double endS = 0;
  // False only for the numbered placeholders ("WORD 3").
  bool isTranscribed = true;
  bool operator==(const WordPadSlice&) const = default;
};

enum class MelodyFollowMode { pentatonicLock, scaleLock, riffFollow };
inline constexpr std::array<MelodyFollowMode, 3> kMelodyFollowModes{MelodyFollowMode::pentatonicLock,
                                                                   MelodyFollowMode::scaleLock, MelodyFollowMode::riffFollow};
// "Pentatonic Lock", "Scale Lock", "Riff Follow".
QString melodyFollowModeLabel(MelodyFollowMode mode);

struct MelodyPadNote {
  int semitones = 0;
  // "B4": the pitch name and the octave.
  QString noteName;
  QString label;
  bool followsOtherDeck = false;
  bool operator==(const MelodyPadNote&) const = default;
};

// Eight semitone offsets of a riff from its root, in pad order.
struct ExtractedRiffProfile {
  std::array<int, 8> riffSemitones{};
  bool operator==(const ExtractedRiffProfile&) const = default;
};

// What a key text says: the Camelot code ("08A"), minor, the pitch name ("Am") and the root pitch
// class (C = 0).
struct KeyInfo {
  QString camelot;
  bool minor = false;
  QString name;
  int root = 0;
  bool operator==(const KeyInfo&) const = default;
};

struct FlipCueEvent {
  // Milliseconds since the recording started, 0..600000.
  int offsetMs = 0;
  double cuePositionS = 0;
  bool operator==(const FlipCueEvent&) const = default;
};

struct ScratchBankSlot {
  QString trackTitle;
  QString trackPath;
  double stashPositionS = 0;
  bool operator==(const ScratchBankSlot&) const = default;
};

// The first set cue point of a track (empty pads hold -1); none without one.
template <class Track>
std::optional<double> firstCuePointS(const Track& track) {
  for (double cue : track.cuePointsS)
    if (cue >= 0) return cue;
  return std::nullopt;
}

enum class FlipInstantEdit { introPlus8, skipVerse, cleanEdit, reDrop };

struct PadFxChainPreset {
  int index;
  const char* label;
  // The effect's index (echo 0, reverb 1, phaser 2, flanger 3, trans 4, loop roll 5, vinyl brake 6).
  int effect;
  double amount;
  double divisionBeats;
};
inline constexpr std::array<PadFxChainPreset, 8> kPadFxChainPresets{{
    {0, "ECHO 1/2", 0, 0.65, 0.5},
    {1, "ECHO 3/4", 0, 0.78, 0.75},
    {2, "SPACE WASH", 1, 0.72, 1.0},
    {3, "PHASER SWP", 2, 0.68, 2.0},
    {4, "FLANGE JET", 3, 0.7, 4.0},
    {5, "ROLL 1/4", 5, 1.0, 0.25},
    {6, "TRANS 1/8", 4, 0.85, 0.125},
    {7, "VINYL BRK", 6, 1.0, 1.0},
}};

}  // namespace kavrel::app
