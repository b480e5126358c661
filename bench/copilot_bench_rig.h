// A controller for the co-pilot benchmarks: a generated library of `count` tracks (genres, keys,
// tempos and energies spread over it) with its first track playing on deck A.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "controller/controller_catalog.h"
#include "controller_bench_rig.h"
#include "copilot/assistance_copilot_service.h"

namespace kavrel::app::bench {

// Every field derives from the index alone, so a given count always yields the same library. Genre
// and key pairs repeat every 24 tracks.
inline std::vector<KavrelTrack> makeCoPilotLibrary(int count) {
  const char* genres[] = {"Tech House", "Deep House", "Techno", "", "Disco", "Afro House"};
  const char* keys[] = {"8A", "9A", "8B", "3B", "", "12A", "7A", "1B"};
  std::vector<KavrelTrack> tracks;
  tracks.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("lib_%1").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i % 997);
    t.title = QStringLiteral("Track %1").arg(i);
    t.genre = QString::fromLatin1(genres[i % 6]);
    // Spans 110.0 to 149.7 BPM. Track 13 gets 110 + 91 % 40 + 0.3 = 121.3.
    t.bpm = 110 + (i * 7) % 40 + (i % 10) / 10.0;
    t.camelotKey = QString::fromLatin1(keys[i % 8]);
    t.energy = (i % 100) / 100.0;
    t.durationS = 180 + (i * 13) % 300;
    // Built from artist and title, so both must be set first.
    t.assetPath = QStringLiteral("/home/dj/Music/") + t.artist + QStringLiteral(" - ") + t.title + QStringLiteral(".mp3");
    tracks.push_back(std::move(t));
  }
  return tracks;
}

struct CoPilotBenchSetup {
  // Needs a count of at least 1, because the first crate track is taken with front(). Deck A's
  // state is filled in directly instead of through loadTrack.
  explicit CoPilotBenchSetup(int count) {
    benchApplication();
    FramePort* port = nullptr;
    KavrelControllerOptions options = frameControllerOptions(neighbours, port);
    // Removes the recording co-pilot, since service() works with an AssistanceCoPilotService.
    options.neighbours.coPilot = nullptr;
    controller = std::make_unique<KavrelController>(std::move(options));
    controller->catalog().replaceTracks(makeCoPilotLibrary(count));
    KavrelDeckState& a = controller->deckForServices(KavrelDeckId::a);
    a.track = controller->catalog().crateTracks().front();
    a.isLoaded = true;
    a.isPlaying = true;
    a.bpm = a.track->bpm;
    a.durationS = a.track->durationS;
    controller->mixer().setCrossfader(0.0);
  }
  ~CoPilotBenchSetup() { controller->dispose(); }
  AssistanceCoPilotService& service() { return AssistanceCoPilotService::of(*controller); }
  // Initialised before the constructor body passes it to the options, and declared ahead of the
  // controller so that the controller is destroyed first.
  std::shared_ptr<RecordingNeighbours> neighbours = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
};

}  // namespace kavrel::app::bench
