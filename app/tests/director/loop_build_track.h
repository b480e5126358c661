// A track for the director's real-engine tests: 128 BPM house, analysed, over an audio file,
// whose mid-track plan builds to the drop with the loop build (not the slip roll).
#pragma once

#include <QString>

#include "director/ai_action_director.h"
#include "library/kavrel_track.h"

namespace kavrel::app::test {

// Ids are `idPrefix` and a number: the first whose plan hash picks the loop build.
inline KavrelTrack loopBuildTrack(const QString& idPrefix, const QString& title, const QString& path, double durationS) {
  KavrelTrack t;
  for (int i = 0;; ++i) {
    t.id = idPrefix + QString::number(i);
    t.title = title;
    if (midTrackPlanHash(t) % 2 == 0) break;
  }
  t.genre = QStringLiteral("House");
  t.bpm = 128;
  t.camelotKey = QStringLiteral("8A");
  t.durationS = durationS;
  t.isAnalyzed = true;
  t.assetPath = path;
  return t;
}

}  // namespace kavrel::app::test
