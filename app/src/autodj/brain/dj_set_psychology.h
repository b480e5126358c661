#pragma once
// The set psychology service: reads typed DJ instructions into directives, gives every set a
// shape (the brief's stages, the order new tracks are dealt into the unlocked slots and their
// labels), classifies track contours and reads the crowd's arousal from the tracks around the
// on-air one. Static; its per-controller state (shape, posture, whether an instruction or a shape
// choice was applied) lives in a side table that does not keep the controller alive. Pure parts
// (parser, contour, reshaping) are in brain/; the controller operations in autodj/. UI thread
// only.

#include <QString>

#include <optional>
#include <vector>

#include "autodj/brain/dj_instruction_directive.h"
#include "controller/controller_state.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

class KavrelController;

enum class DjTrackContour { flatGroove, peakySpiker };
// "flatGroove" / "FLAT GROOVE", "peakySpiker" / "PEAKY SPIKER".
QString trackContourName(DjTrackContour contour);
QString trackContourLabel(DjTrackContour contour);

struct DjCrowdArousalSnapshot {
  bool pacingDipRecommended = false;
  QString label;
  bool operator==(const DjCrowdArousalSnapshot&) const = default;
};

// One controller's psychology state.
struct DjSetPsychologyState {
  DjSetShape shape = DjSetShape::archClassic;
  DjManipulationPosture posture = DjManipulationPosture::balancedClub;
  // Set by a full typed instruction and by choosing a shape; never cleared.
  bool instructionApplied = false;
};

class DjSetPsychologyService {
 public:
  DjSetPsychologyService() = delete;

  // ---- Pure ----
  // A new directive read from the text; `referenceBpm` (above 40) turns a target BPM into a
  // delta.
  static DjInstructionDirective parseInstruction(const QString& text, std::optional<double> referenceBpm = std::nullopt);
  static DjTrackContour classifyTrackContour(const KavrelTrack& track);
  // The crowd reading of a window of tracks (played, on air, coming up) under a shape and posture.
  static DjCrowdArousalSnapshot crowdStateOf(const std::vector<KavrelTrack>& window, DjSetShape shape,
                                             DjManipulationPosture posture);
  // Deals the unlocked slots' tracks back into the unlocked positions along the shape; locked
  // slots never move.
  static void _reshapeUnlockedSlots(std::vector<KavrelPlannedSlot>& planned, std::optional<double> liveBpm,
                                    const DjInstructionDirective& directive, const KavrelTrack* liveTrack,
                                    DjSetShape shape);
  // The shape's brief stages and vibe prompt.
  static std::vector<KavrelPhaseStage> shapeStages(DjSetShape shape);
  static QString shapeVibePrompt(DjSetShape shape);

  // ---- Per controller ----
  // Created on first use; lives as long as the controller.
  static DjSetPsychologyState& stateOf(KavrelController& controller);
  static DjSetShape activeShapeOf(KavrelController& controller) { return stateOf(controller).shape; }
  // Makes the shape active and writes its occasion, stages and vibe prompt into the brief; does
  // not plan again.
  static void selectSetShape(KavrelController& controller, DjSetShape shape);
  static DjCrowdArousalSnapshot computeCrowdState(KavrelController& controller);
  // Rewrites freshly planned slots in place: reshaping along the shape (when an instruction is in
  // force) and a pair decision per slot.
  static void postProcessPlannedSlots(KavrelController& controller, std::vector<KavrelPlannedSlot>& planned,
                                      bool continueFromOnAir, const QString& planningPrompt);
  // Loads (or re-cues) the idle standby deck with the first planned track for the next mix.
  static void recueStandbyDeckIfIdle(KavrelController& controller);

  // ---- Typed instructions ----
  // The full path: psychology state, transition choices, brief, live path, then a new plan.
  static DjInstructionDirective applyFullInstruction(KavrelController& controller, const QString& text,
                                                     bool continueFromOnAir);
  // The live path: only the psychology state and the director change.
  static void applyLiveWhisperPosture(KavrelController& controller, const QString& text);
  static void _applyManipulationToDirectorOnly(KavrelController& controller, const DjInstructionDirective& directive);
};

}  // namespace kavrel::app
