/*
 * Turns the engine state held in a variant into its code, label, user sentence and diagnostic
 * line. kind and shortLabel look up tables by the variant's index, so they need no fields;
 * userMessage and technicalLine visit the value, as some of their texts carry its data. The
 * technical line also feeds sameAs, so a change to its wording or fields changes which statuses
 * count as equal.
 */
#include "state/engine_status.h"

namespace kavrel::app {

namespace {
// Joins one lambda per state into a single visitor. std::visit needs an overload for every
// alternative, so a state added to the variant without a lambda in the visits below does not
// compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

QString EngineStatus::kind() const {
  // Entries must stand in the order of EngineStatus::Value: EngineStartFailed has index 5 and
  // gives "startFailed". A state inserted in the variant needs its entry at the same place here
  // and in kLabels.
  static const char* const kKinds[] = {"starting",   "running",     "libraryMissing", "symbolMissing",
                                       "layoutMismatch", "startFailed", "telemetryLost", "stopped"};
  return QString::fromLatin1(kKinds[value_.index()]);
}

QString EngineStatus::shortLabel() const {
  static const char* const kLabels[] = {"ENGINE STARTING", "AUDIO LIVE",      "ENGINE MISSING", "ENGINE MISMATCH",
                                        "ENGINE MISMATCH", "NO AUDIO DEVICE", "TELEMETRY LOST", "ENGINE STOPPED"};
  return QString::fromLatin1(kLabels[value_.index()]);
}

QString EngineStatus::userMessage() const {
  return std::visit(
      Overloaded{
          [](const EngineStarting&) { return QStringLiteral("Waiting for the audio engine to report its first frame."); },
          [](const EngineRunning& s) {
            return QStringLiteral("The audio engine is running on ") + s.deviceName + QStringLiteral(".");
          },
          [](const EngineLibraryMissing&) {
            return QStringLiteral("The audio engine could not be loaded; reinstall KavrelDJ.");
          },
          [](const EngineSymbolMissing&) {
            return QStringLiteral("The audio engine is missing a required function; reinstall KavrelDJ.");
          },
          [](const EngineLayoutMismatch&) {
            return QStringLiteral("The audio engine and app versions do not match; reinstall KavrelDJ.");
          },
          [](const EngineStartFailed&) {
            return QStringLiteral("The audio engine could not start; check the output device and try again.");
          },
          [](const EngineTelemetryLost&) {
            return QStringLiteral("The audio engine is not reporting its state; check the output device.");
          },
          [](const EngineStopped&) { return QStringLiteral("The audio engine is stopped."); },
      },
      value_);
}

QString EngineStatus::technicalLine() const {
  return std::visit(
      Overloaded{
          [](const EngineStarting&) { return QStringLiteral("Awaiting successful native start and telemetry poll"); },
          [](const EngineRunning& s) { return QStringLiteral("Native start=0; telemetry=0; device=") + s.deviceName; },
          [](const EngineLibraryMissing& s) { return s.candidatePaths.join(QStringLiteral(", ")); },
          [](const EngineSymbolMissing& s) { return s.symbol; },
          [](const EngineLayoutMismatch& s) { return s.detail; },
          [](const EngineStartFailed& s) { return QString::number(s.nativeStatus); },
          [](const EngineTelemetryLost& s) {
            // The count is part of the text, so for sameAs losses of 30 and 31 polls are two
            // different statuses.
            return QString::number(s.failedPolls) + QStringLiteral(" consecutive failed polls");
          },
          [](const EngineStopped&) { return QStringLiteral("Session stopped"); },
      },
      value_);
}

}  // namespace kavrel::app
