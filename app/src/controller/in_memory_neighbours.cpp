/*
 * Serves the controller's ports from memory: settings go into a map, and the other calls only
 * leave a text line through `record`, which adds nothing while `recordCalls` is off.
 */
#include "controller/in_memory_neighbours.h"

#include "settings/tabs/appearance_account_settings.h"

namespace kavrel::app {

// The qualification is needed: the bare name would find this member and recurse without end.
QString SettingsWriter::normalizeStageName(const QString& text) const { return kavrel::app::normalizeStageName(text); }

namespace {
QString letter(KavrelDeckId deck) { return deckLetter(deck); }
QString num(double v) { return QString::number(v, 'g', 10); }
}  // namespace

ControllerNeighbours InMemoryNeighbours::all(const std::shared_ptr<InMemoryNeighbours>& self) {
  // Filled by position, so the order must follow the struct's fields.
  ControllerNeighbours n{nullptr, self, nullptr, nullptr, nullptr, self, nullptr, self, self, nullptr};
  // A load set beforehand is kept, with its tracks and callback.
  if (!self->startupLoad) self->startupLoad = std::make_shared<InMemoryStartupLoad>();
  n.persistedLibrary = self->startupLoad;
  return n;
}

QStringList InMemoryNeighbours::callsOf(const QString& prefix) const {
  QStringList out;
  // Case-sensitive; an empty prefix matches every line.
  for (const QString& line : calls)
    if (line.startsWith(prefix)) out.append(line);
  return out;
}

void InMemoryNeighbours::recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track) {
  record(QStringLiteral("tools.recordHistoryPlay(%1,%2)").arg(letter(deck), track.id));
}

void InMemoryNeighbours::samplePlaybackRate(KavrelDeckId deck, bool playing, double tempoRatio, double playheadS) {
  // The bool prints as 1 or 0: deck A playing at ratio 1.0, playhead 12.5 gives
  // "tools.samplePlaybackRate(A,1,1,12.5)".
  record(QStringLiteral("tools.samplePlaybackRate(%1,%2,%3,%4)").arg(letter(deck)).arg(playing).arg(num(tempoRatio), num(playheadS)));
}

void InMemoryNeighbours::triggerSeamlessAiTakeover() { record(QStringLiteral("autoDj.triggerSeamlessAiTakeover")); }

// Empty until "app.stageName" is set.
QString InMemoryNeighbours::stageName() const { return settingValues.value(QStringLiteral("app.stageName")).toString(); }

void InMemoryNeighbours::set(const QString& id, const QVariant& value) {
  settingValues.insert(id, value);
  record(QStringLiteral("settings.set(%1,%2)").arg(id, value.toString()));
}

void InMemoryNeighbours::recomputeTransitionPlan() { record(QStringLiteral("startup.recomputeTransitionPlan")); }

}  // namespace kavrel::app
