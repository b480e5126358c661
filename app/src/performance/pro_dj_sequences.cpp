// The sampler sequencer of the deck performance service: recording, overdub and looping playback
// on one clock at the master tempo.
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "performance/pro_dj_deck_fx_service.h"

namespace kavrel::app {

// Beats since the start, folded into the sequence length: 9 s at 120 BPM are 18 beats, which is
// beat 2 of 16. Without a start time the result is 0.
double ProDjDeckFxService::_currentSeqBeat() const {
  const std::int64_t now = monotonicMs();
  const std::int64_t start = sequenceStartTime.value_or(now);
  const double elapsedS = static_cast<double>(std::max<std::int64_t>(0, now - start)) / 1000.0;
  // The limits keep the clock moving even when the master tempo is 0.
  const double tempo = std::clamp(controller_.state().masterBpm, 60.0, 200.0);
  return std::fmod(elapsedS * tempo / 60.0, sequenceLengthBeats);
}

void ProDjDeckFxService::startSequenceRecord(bool overdub) {
  sequenceSlot = std::clamp(sequenceSlot, 0, 7);
  sequenceLengthBeats = 16;
  sequenceRecording = !overdub;
  sequenceOverdub = overdub;
  sequenceStartTime = monotonicMs();
  recordedSeqEvents.clear();
  // Comes after the clock is set, because playSequence restarts it for itself. With an empty slot
  // playSequence returns early, and the start time set above stays in use.
  if (overdub && !sequencePlaying) playSequence(sequenceSlot);
  emit changed();
}

void ProDjDeckFxService::stopSequenceRecordAndSave() {
  // An overdub has already written into the stored sequence, and an empty take must not wipe what
  // the slot holds.
  const bool save = sequenceRecording && !recordedSeqEvents.empty();
  if (save) {
    const int s = std::clamp(sequenceSlot, 0, 7);
    savedSequences_[static_cast<std::size_t>(s)] =
        SavedSamplerSequence{s, QStringLiteral("SEQ %1").arg(s + 1), sequenceLengthBeats, recordedSeqEvents};
  }
  sequenceRecording = false;
  sequenceOverdub = false;
  if (save) _savePersisted();
  emit changed();
}

void ProDjDeckFxService::playSequence(int slot) {
  const int s = std::clamp(slot, 0, 7);
  const std::optional<SavedSamplerSequence>& stored = savedSequences_[static_cast<std::size_t>(s)];
  if (!stored || stored->events.empty()) return;
  sequenceSlot = s;
  sequencePlaying = true;
  sequenceStartTime = monotonicMs();
  // Just below zero, because _sequenceTick leaves out the lower end of its window; starting at 0
  // would miss an event on beat 0.
  lastPlayedSeqBeat = -0.01;
  if (sequenceTimer) sequenceTimer->stop();
  else {
    sequenceTimer = new QTimer(this);
    sequenceTimer->setTimerType(Qt::PreciseTimer);
    sequenceTimer->setInterval(20);
    connect(sequenceTimer, &QTimer::timeout, this, [this] { _sequenceTick(); });
  }
  sequenceTimer->start();
  emit changed();
}

void ProDjDeckFxService::stopSequencePlayback() {
  sequencePlaying = false;
  if (sequenceTimer) {
    sequenceTimer->stop();
    // Deleted later rather than now, since this may run inside the timer's own timeout. The null
    // pointer makes the next playSequence build a new timer.
    sequenceTimer->deleteLater();
    sequenceTimer = nullptr;
  }
  emit changed();
}

void ProDjDeckFxService::_sequenceTick() {
  const std::optional<SavedSamplerSequence>& stored = savedSequences_[static_cast<std::size_t>(std::clamp(sequenceSlot, 0, 7))];
  if (!sequencePlaying || !stored) {
    if (sequenceTimer) sequenceTimer->stop();
    return;
  }
  const double b = _currentSeqBeat();
  const double last = lastPlayedSeqBeat;
  // A copy: a fired pad may record into (and so grow) the stored sequence.
  const std::vector<SamplerSeqEvent> events = stored->events;
  for (const SamplerSeqEvent& e : events) {
    // Fires what lies after the last beat up to and including the present one, so an event is not
    // repeated on the next tick. When the clock has wrapped, from 15.98 to 0.02, the window is
    // both ends: above 15.98 or up to 0.02.
    const bool fire = b >= last ? (e.beatOffset > last && e.beatOffset <= b) : (e.beatOffset > last || e.beatOffset <= b);
    if (fire) controller_.triggerSamplerPad(e.padIndex, e.velocity);
  }
  lastPlayedSeqBeat = b;
}

}  // namespace kavrel::app
