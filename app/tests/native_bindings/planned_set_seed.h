// The application's planned set in tests: controller options that build it as the application
// does (the engine's planner answers through a scripted port), and seeding its queue with the
// slots a plan would have left there.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "autodj/planned_set_port.h"
#include "controller/kavrel_controller.h"
#include "scripted_set_plan_port.h"

namespace kavrel::app::test {

// The controller of `options` builds the application's planned set; its plans are answered by
// `port`.
inline void usePlannedSet(KavrelControllerOptions& options, std::shared_ptr<SetPlanPort> port) {
  options.neighbours.makePlannedSet = KavrelPlannedSetPort::factory();
  options.setPlanPort = std::move(port);
}
// The same with a scripted port, answered.
inline std::shared_ptr<ScriptedSetPlanPort> usePlannedSet(KavrelControllerOptions& options) {
  auto port = std::make_shared<ScriptedSetPlanPort>();
  usePlannedSet(options, port);
  return port;
}

// An options adjustment that builds the application's planned set over `port`.
inline std::function<void(KavrelControllerOptions&)> withPlannedSet(std::shared_ptr<SetPlanPort> port) {
  return [port](KavrelControllerOptions& options) { usePlannedSet(options, port); };
}

inline KavrelPlannedSetPort& plannedSetOf(const KavrelController& controller) {
  auto* planned = dynamic_cast<KavrelPlannedSetPort*>(controller.neighbours().autoDj.get());
  if (!planned) qFatal("the controller was built without the application's planned set");
  return *planned;
}

// Replaces the controller's queue with `queue` in that order; a slot without an id gets the
// track's id and its place, as a plan names them.
inline void seedPlannedSet(KavrelController& controller, std::vector<KavrelPlannedSlot> queue) {
  for (std::size_t i = 0; i < queue.size(); ++i)
    if (queue[i].slotId.isEmpty()) queue[i].slotId = queue[i].track.id + QStringLiteral("_") + QString::number(i);
  plannedSetOf(controller).replacePlannedSlots(queue);
}

// One slot per track, each with the details `details` holds for its id (the defaults otherwise).
inline void seedPlannedSet(KavrelController& controller, const std::vector<KavrelTrack>& tracks,
                           const std::map<QString, KavrelPlannedSlot>& details = {}) {
  std::vector<KavrelPlannedSlot> queue;
  for (const KavrelTrack& track : tracks) {
    const auto it = details.find(track.id);
    KavrelPlannedSlot slot = it == details.end() ? KavrelPlannedSlot{} : it->second;
    slot.track = track;
    queue.push_back(std::move(slot));
  }
  seedPlannedSet(controller, std::move(queue));
}

// The track ids of the controller's queue, in order.
inline QStringList plannedIds(const KavrelController& controller) {
  QStringList out;
  for (const KavrelPlannedSlot& slot : controller.plannedSetQueue()) out << slot.track.id;
  return out;
}

// `track` as a full song the brief filter keeps: House, analysed, a song's file (the rest as given).
inline KavrelTrack asFullSong(KavrelTrack track) {
  track.genre = QStringLiteral("House");
  track.assetPath = QStringLiteral("/music/") + track.id + QStringLiteral(".flac");
  track.isAnalyzed = true;
  track.keyConfidence = 0.9;
  if (track.durationS <= 0) track.durationS = 240;
  return track;
}

// Full songs the brief filter keeps: 128 BPM House in 8A, four minutes or longer.
inline std::vector<KavrelTrack> songs(int count) {
  std::vector<KavrelTrack> out;
  for (int n = 0; n < count; ++n) {
    KavrelTrack t;
    t.id = QStringLiteral("t%1").arg(n);
    t.title = QStringLiteral("Song %1").arg(n);
    t.artist = QStringLiteral("Artist %1").arg(n % 17);
    t.genre = QStringLiteral("House");
    t.bpm = 128;
    t.camelotKey = QStringLiteral("8A");
    t.durationS = 240 + n % 120;
    t.energy = 0.3 + (n % 60) / 100.0;
    t.isAnalyzed = true;
    t.keyConfidence = 0.9;
    t.assetPath = QStringLiteral("/music/song%1.flac").arg(n);
    out.push_back(t);
  }
  return out;
}

}  // namespace kavrel::app::test
