/*
 * Supplies the names and display texts of manipulation postures and set shapes, and tells whether
 * a directive asks for any change in how tracks are mixed. The text functions go through one
 * lookup per enum, which reads a constant table by the enum's numeric value. Both lookups fall
 * back to the first row, so callers get a usable text for any value.
 */
#include "autodj/brain/dj_instruction_directive.h"

#include <array>

namespace kavrel::app {

namespace {

struct PostureRow {
  const char* name;
  const char* label;
};

// The position in the table is the enum value, so a new posture needs its row at the same place; a
// swapped row would give wrong texts without any error.
constexpr std::array<PostureRow, kDjManipulationPostureCount> kPostures{{
    {"balancedClub", "Club Bass-Swap & Phrase FX"},
    {"hypnoticLongBlend", "Long Hypnotic EQ/Filter Blends"},
    {"dynamicDropReset", "Rollercoaster Drop-Swap & Halftime Resets"},
    {"turntablistCutsAndScratch", "Turntablist Cuts, Scratches & Spinbacks"},
    {"stemVocalMashup", "Live Stem Mashups & Vocal Echoes"},
    {"dubEchoSpace", "Dub Echo & Space Wash Bridges"},
    {"cleanMinimal", "Clean Minimal Selector"},
}};

struct ShapeRow {
  const char* name;
  const char* label;
  const char* tag;
  const char* description;
};

// Follows the order of the set shape enum in the same way; the first row doubles as the fallback.
constexpr std::array<ShapeRow, kDjSetShapeCount> kShapes{{
    {"archClassic", "Arch Shape (Classic)", "ARCH",
     "Alternates Flat steady-groove rollers with Peaky mood-spikers toward a central climax, then tapers gracefully."},
    {"upwardCurve", "Up, Up & Away", "UPWARD",
     "Continuous upward energy and tempo escalation built to blast high-intensity dancefloors."},
    {"rollercoaster", "The Rollercoaster", "COASTER",
     "Builds to a frenetic peak, then abruptly drops tempo & energy to reset crowd physiology so dancers peak again."},
    {"theWorkOut", "The Work-Out", "WORKOUT",
     "Shifts up in stepped marathon gears with built-in breather plateaus for dancers."},
    {"ridingTheWaves", "Riding the Waves", "WAVES",
     "Gently undulates energy and tempo in waves so relentless peak pressure never exhausts the room."},
    {"flatTracky", "Flat / Tracky Set", "TRACKY",
     "Locked hypnotic steady-groove flow favoring deep rollers and long EQ/filter blends."},
}};

const PostureRow& postureRow(DjManipulationPosture p) {
  // A negative value becomes a huge index here, so the single upper bound check catches it too.
  const auto i = static_cast<std::size_t>(p);
  return kPostures[i < kPostures.size() ? i : 0];
}

const ShapeRow& shapeRow(DjSetShape s) {
  const auto i = static_cast<std::size_t>(s);
  return kShapes[i < kShapes.size() ? i : 0];
}

}  // namespace

QString manipulationPostureName(DjManipulationPosture p) { return QString::fromLatin1(postureRow(p).name); }
QString manipulationPostureLabel(DjManipulationPosture p) { return QString::fromUtf8(postureRow(p).label); }
QString setShapeName(DjSetShape s) { return QString::fromLatin1(shapeRow(s).name); }
QString setShapeLabel(DjSetShape s) { return QString::fromUtf8(shapeRow(s).label); }
QString setShapeTag(DjSetShape s) { return QString::fromLatin1(shapeRow(s).tag); }
QString setShapeDescription(DjSetShape s) { return QString::fromUtf8(shapeRow(s).description); }

// One choice that is set or one list with an entry is enough. The avoided lists count like the
// preferred ones, so a directive that merely rules something out is still a change.
bool DjInstructionDirective::hasManipulationChanges() const {
  return posture || transitionStyle || mixMove || exitFx || blendBars || actionLevel ||
         !preferredActionKinds.empty() || !avoidedActionKinds.empty() || !preferredSignatures.empty() ||
         !avoidedSignatures.empty();
}

}  // namespace kavrel::app
