// Edit regions (kept or muted parts of a track, rendered into a new file by the engine's timeline
// export) and censor zones (time ranges that mute the vocals, roll or reverse while a deck plays
// through them), and the countdown to a deck's next cue.
#include <QDateTime>
#include <QFutureWatcher>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unistd.h>

#include "controller/kavrel_controller.h"
#include "crates/tools/library_tools_folders.h"
#include "crates/tools/pro_library_edit_service.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/transport_bindings.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "state/stores/durable_file.h"
#include "performance/pro_dj_decks.h"

namespace kavrel::app {

namespace {

// Keeps per-track edit regions and censor zones in maps keyed by trackKey, so both belong to a
// track and not to the deck it is loaded on. An edit runs from editRegionsFor through
// editTimelineEntries, which flattens the unmuted regions, to exportEditedTrack, which hands them
// to the engine and leaves the outcome to finishEditExport. Censoring depends on
// evaluateActiveCensorTick being called repeatedly: it compares deck positions with the zones and
// records the zone in effect in activeCensorZoneIds, so that effects start on entry and are undone
// on exit. The cue countdown reads the deck state and changes nothing.
constexpr double kRollBeats = 0.25;

std::size_t slotOf(KavrelDeckId deck) { return static_cast<std::size_t>(deckIndex(deck)); }

// Turns each UTF-16 unit outside ASCII letters, digits, underscore and hyphen into an underscore,
// so slashes and dots in a title cannot alter the path. "Don't Stop" becomes "Don_t_Stop".
// Different titles can give the same result, so the caller has to add something distinct.
QString safeFileName(const QString& title) {
  QString out = title;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
    if (!keep) c = QLatin1Char('_');
  }
  return out;
}

// The engine's arrangement of the entries: one block per entry, a hard cut between neighbours
// (without transitions the engine would realign the blocks on phrases).
QVariantMap editArrangement(const KavrelTrack& track, const QVariantList& entries) {
  QVariantList blocks;
  QVariantList transitions;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const QVariantMap e = entries[i].toMap();
    // The block's trackId is the entry id, such as "reg_0_1", not the library id of the track.
    // Every block comes from the same track, so the library id could not tell them apart in the
    // transitions.
    QVariantMap block{{QStringLiteral("trackId"), e.value(QStringLiteral("id"))},
                      {QStringLiteral("title"), e.value(QStringLiteral("title"))},
                      {QStringLiteral("artist"), e.value(QStringLiteral("artist"))},
                      {QStringLiteral("filePath"), e.value(QStringLiteral("uri"))},
                      {QStringLiteral("bpm"), e.value(QStringLiteral("bpm"))},
                      {QStringLiteral("startS"), e.value(QStringLiteral("startS"))},
                      {QStringLiteral("trimInS"), e.value(QStringLiteral("trimInS"))},
                      {QStringLiteral("durationS"), e.value(QStringLiteral("durationS"))}};
    // An unknown key goes as null: the engine refuses text it cannot read as a key.
    const QString key = e.value(QStringLiteral("camelotKey")).toString();
    block.insert(QStringLiteral("camelotKey"), key.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(key));
    blocks.append(block);
    // The first entry has no predecessor, so n entries give n - 1 cuts: three entries produce
    // cut_1 and cut_2. Each cut names the ids of the two blocks it joins, which must match the
    // trackId values above.
    if (i > 0)
      transitions.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("cut_%1").arg(i)},
                                     {QStringLiteral("fromTrackId"), entries[i - 1].toMap().value(QStringLiteral("id"))},
                                     {QStringLiteral("toTrackId"), e.value(QStringLiteral("id"))},
                                     {QStringLiteral("move"), QStringLiteral("cut")}});
  }
  return {{QStringLiteral("projectName"), track.title + QStringLiteral(" (Edit)")},
          {QStringLiteral("masterBpm"), track.bpm > 0 ? track.bpm : 120.0},
          {QStringLiteral("tracks"), blocks},
          {QStringLiteral("transitions"), transitions}};
}

}  // namespace

// ---- Edit regions ----

std::vector<TrackEditRegion> ProLibraryEditService::defaultEditRegions(const KavrelTrack& track) {
  std::vector<TrackEditRegion> out;
  if (!track.sections.empty()) {
    for (std::size_t i = 0; i < track.sections.size(); ++i) {
      const TrackSection& s = track.sections[i];
      // The id comes from the section's index at creation and stays with the region when it is
      // moved, so it does not tell the current position.
      out.push_back({QStringLiteral("reg_%1").arg(i), s.label, s.startS, s.endS, 1, false});
    }
    return out;
  }
  // A duration of one second or less counts as unknown and is replaced by 180 seconds. With 240
  // seconds the four parts are 0-60, 60-120, 120-180 and 180-240.
  const double d = track.durationS > 1 ? track.durationS : 180.0;
  const char* labels[] = {"INTRO", "VERSE", "DROP", "OUTRO"};
  for (int i = 0; i < 4; ++i)
    out.push_back({QStringLiteral("reg_%1").arg(i), QString::fromLatin1(labels[i]), d * i / 4, d * (i + 1) / 4, 1, false});
  return out;
}

// Returns a reference into the stored map, so callers edit the regions in place. The first request
// stores the defaults, even when the caller only reads. From then on, new sections on the track
// have no effect on its regions until resetEditRegions drops the entry.
std::vector<TrackEditRegion>& ProLibraryEditService::editRegionsFor(const KavrelTrack& track) {
  const QString key = trackKey(track);
  auto it = editRegions.find(key);
  if (it == editRegions.end()) it = editRegions.emplace(key, defaultEditRegions(track)).first;
  return it->second;
}

// Muting leaves the region in the list, so it keeps its place and repeat count and a second call
// brings it back. An unknown id changes nothing and saves nothing.
void ProLibraryEditService::toggleRemoveEditRegion(const KavrelTrack& track, const QString& regionId) {
  std::vector<TrackEditRegion>& regions = editRegionsFor(track);
  const auto it = std::find_if(regions.begin(), regions.end(), [&](const TrackEditRegion& r) { return r.id == regionId; });
  if (it == regions.end()) return;
  *it = it->copyWith(std::nullopt, !it->muted);
  changedAndSaved();
}

// Moves a region by offset places; a move that would leave the list is ignored rather than
// clamped.
void ProLibraryEditService::moveEditRegion(const KavrelTrack& track, int index, int offset) {
  std::vector<TrackEditRegion>& regions = editRegionsFor(track);
  const int size = int(regions.size());
  const int target = index + offset;
  if (index < 0 || index >= size || target < 0 || target >= size) return;
  TrackEditRegion moved = regions[std::size_t(index)];
  // Erasing first makes target the final index in both directions. In A B C D, moving index 1 by
  // +1 erases B, giving A C D, and inserts at 2, giving A C B D.
  regions.erase(regions.begin() + index);
  regions.insert(regions.begin() + target, std::move(moved));
  changedAndSaved();
}

// Dropping the entry is enough, because editRegionsFor builds the defaults again from the track's
// current sections on the next request.
void ProLibraryEditService::resetEditRegions(const KavrelTrack& track) {
  editRegions.erase(trackKey(track));
  changedAndSaved();
}

// Acts on whichever region is first now, which after a move need not be the one labelled as the
// intro. Each call adds one repeat up to four; further calls leave it at four.
void ProLibraryEditService::extendIntroRegion(const KavrelTrack& track) {
  std::vector<TrackEditRegion>& regions = editRegionsFor(track);
  if (regions.empty()) return;
  regions.front() = regions.front().copyWith(std::clamp(regions.front().repeatCount + 1, 1, 4));
  changedAndSaved();
}

// The counterpart for the last region in the current order, with the same limit of four plays.
void ProLibraryEditService::extendOutroRegion(const KavrelTrack& track) {
  std::vector<TrackEditRegion>& regions = editRegionsFor(track);
  if (regions.empty()) return;
  regions.back() = regions.back().copyWith(std::clamp(regions.back().repeatCount + 1, 1, 4));
  changedAndSaved();
}

// Lays the regions end to end in list order. startS is the place in the new file and trimInS the
// place in the source track. A region 0-30 played twice followed by a region 60-90 gives startS 0,
// 30, 60 and trimInS 0, 0, 60. With every region muted the list is empty.
QVariantList ProLibraryEditService::editTimelineEntries(const KavrelTrack& track) {
  QVariantList entries;
  double p = 0;
  for (const TrackEditRegion& r : editRegionsFor(track)) {
    if (r.muted) continue;
    // The clamp gives a region with equal or reversed bounds a quarter of a second, so p always
    // moves forward, and holds one block to ten minutes.
    const double length = std::clamp(r.endS - r.startS, 0.25, 600.0);
    for (int j = 0; j < r.repeatCount; ++j) {
      // The repeat number makes the id unique: region reg_2 played twice gives reg_2_0 and
      // reg_2_1.
      entries.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("%1_%2").arg(r.id).arg(j)},
                                 {QStringLiteral("title"), QStringLiteral("%1 [%2]").arg(track.title, r.label)},
                                 {QStringLiteral("artist"), track.artist},
                                 {QStringLiteral("uri"), track.assetPath},
                                 {QStringLiteral("startS"), p},
                                 {QStringLiteral("durationS"), length},
                                 {QStringLiteral("trimInS"), r.startS},
                                 {QStringLiteral("bpm"), track.bpm},
                                 {QStringLiteral("camelotKey"), track.camelotKey}});
      p += length;
    }
  }
  return entries;
}

// Returns the requested path while the render is still under way. The file may not exist yet, and
// its final name can differ, so callers learn the result from statusMessage after changed().
QString ProLibraryEditService::exportEditedTrack(const KavrelTrack& track, const QString& format) {
  const QString folder = libraryToolsExportFolder(QStringLiteral("track_edits"));
  // The millisecond timestamp keeps a later export of the same title from taking the name of an
  // earlier one.
  const QString outputPath = QStringLiteral("%1/%2_edit_%3.%4")
                                 .arg(folder, safeFileName(track.title))
                                 .arg(QDateTime::currentMSecsSinceEpoch())
                                 .arg(format);
  const QVariantList entries = editTimelineEntries(track);
  const QVariantMap request{{QStringLiteral("format"), format},
                            {QStringLiteral("outputPath"), outputPath},
                            {QStringLiteral("arrangement"), editArrangement(track, entries)}};
  // The render runs on a worker so the deck screens and the controller's tick keep running.
  auto* watcher = new QFutureWatcher<std::optional<QVariantMap>>(this);
  ++editExportsRunning_;
  // Connected before setFuture, so that a future which finishes at once is not missed. With this
  // as the context object, the handler does not run after the service is destroyed. The entries
  // are captured by value, so edits made during the render do not reach the fallback file.
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, outputPath, entries] {
    std::optional<QVariantMap> reply;
    try {
      // result() rethrows an exception stored in the future. Reply then stays empty, which
      // finishEditExport treats as a failed render.
      reply = watcher->result();
    } catch (const std::exception&) {
    }
    watcher->deleteLater();
    --editExportsRunning_;
    finishEditExport(outputPath, entries, reply);
  });
  try {
    // An exception here means that no render was started. The ready future with an empty reply
    // still triggers finished, so the running count goes down and the fallback is written on the
    // same path as any other failure.
    watcher->setFuture(controller_.bindings().exportTimelineJsonAsync(request));
  } catch (const std::exception&) {
    // No bindings to start the render with: the project file is all there is.
    watcher->setFuture(QtFuture::makeReadyFuture(std::optional<QVariantMap>()));
  }
  return outputPath;
}

void ProLibraryEditService::finishEditExport(const QString& outputPath, const QVariantList& entries,
                                             const std::optional<QVariantMap>& reply) {
  // The type is checked as well because toBool() would also accept a non-zero number or a
  // non-empty string. Anything but a real boolean true counts as failure.
  if (reply && reply->value(QStringLiteral("ok")).typeId() == QMetaType::Bool && reply->value(QStringLiteral("ok")).toBool()) {
    // A "flac" render without an encoder writes WAV elsewhere: name the file the engine wrote.
    const QString written = reply->value(QStringLiteral("outputPath")).toString();
    statusMessage = QStringLiteral("Edited track exported: ") + (written.isEmpty() ? outputPath : written);
  } else {
    // The suffix is added to the full name, as in "x.wav.edit.json", so the project cannot be
    // mistaken for audio. It holds the flattened entries, without the muted regions.
    const QString projectPath = outputPath + QStringLiteral(".edit.json");
    try {
      writeStoreFile(projectPath, QJsonDocument::fromVariant(entries).toJson(QJsonDocument::Compact));
      statusMessage = QStringLiteral("Edited track saved as edit project: ") + outputPath;
    } catch (const std::exception& e) {
      statusMessage = QStringLiteral("Edited track export failed: ") + QString::fromUtf8(e.what());
    }
  }
  emit changed();
}

// ---- Censor zones ----

std::vector<ActiveCensorZone> ProLibraryEditService::censorZonesFor(const KavrelTrack* track) const {
  if (!track) return {};
  const auto it = censorZones.find(trackKey(*track));
  return it == censorZones.end() ? std::vector<ActiveCensorZone>{} : it->second;
}

// Starts a zone at the deck's current position, two beats long. Nothing is added without a track
// or with less than a tenth of a second left.
void ProLibraryEditService::addActiveCensorZone(KavrelDeckId deck, const QString& mode) {
  const KavrelDeckState& d = controller_.deck(deck);
  if (!d.track) return;
  const double s = d.positionS;
  if (s + 0.1 > d.durationS) return;
  // Tempos of 20 or less count as unknown and would give very long zones, or a division by zero.
  const double bpm = d.bpm > 20 ? d.bpm : 120.0;
  // At 120 BPM two beats last 1 second, so a zone started at 30 ends at 31. The inner bound of 0.1
  // seconds holds at extreme tempos, and the outer one stops the zone at the track's end. The
  // check above guarantees that the two bounds do not conflict.
  const double end = std::min(std::max(s + 2 * 60 / bpm, s + 0.1), d.durationS);
  using namespace std::chrono;
  // Ids stay distinct when two zones are added within one microsecond.
  const std::int64_t now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // Taking at least the last value plus one also keeps ids rising when the system clock is set
  // back.
  lastZoneMicros_ = std::max(now, lastZoneMicros_ + 1);
  std::vector<ActiveCensorZone>& zones = censorZones[trackKey(*d.track)];
  // The label is numbered from the count of zones before this one is added. The id, not the label,
  // identifies a zone.
  zones.push_back({QStringLiteral("cz_%1").arg(lastZoneMicros_), s, end, mode,
                   QStringLiteral("CENSOR %1").arg(zones.size() + 1)});
  changedAndSaved();
}

// An effect already running for this zone is not stopped here; the next evaluateActiveCensorTick
// no longer finds the zone and releases the deck.
void ProLibraryEditService::deleteActiveCensorZone(const KavrelTrack& track, const QString& zoneId) {
  const auto it = censorZones.find(trackKey(track));
  if (it != censorZones.end())
    std::erase_if(it->second, [&](const ActiveCensorZone& z) { return z.id == zoneId; });
  changedAndSaved();
}

// Any mode other than mute and roll, including an unknown one, plays in reverse. Turning on an
// effect does not turn off another.
void ProLibraryEditService::applyCensorMode(KavrelDeckId deck, const QString& mode) {
  const int i = deckIndex(deck);
  if (mode == QLatin1String("mute")) {
    controller_.setStemGain(deck, KavrelStemRole::vocals, 0);
  } else if (mode == QLatin1String("roll")) {
    // The roll repeats a quarter of a beat; releaseCensor passes the same length when switching it
    // off.
    _tryTransport([i](TransportBindings& t) { t.loopRoll(i, true, kRollBeats); });
  } else {
    // Slip goes on before reverse, so the track's hidden position runs on from the point where the
    // reverse begins.
    _tryTransport([i](TransportBindings& t) { t.slip(i, true); });
    _tryTransport([i](TransportBindings& t) { t.reverse(i, true); });
  }
}

// Switches off the effects of all modes without looking at which was applied. Several can be on
// after a deck has crossed from one zone into another.
void ProLibraryEditService::releaseCensor(KavrelDeckId deck) {
  const int i = deckIndex(deck);
  activeCensorZoneIds[slotOf(deck)].reset();
  // Reverse ends while slip is still on, the opposite order to applyCensorMode.
  _tryTransport([i](TransportBindings& t) { t.reverse(i, false); });
  _tryTransport([i](TransportBindings& t) { t.slip(i, false); });
  _tryTransport([i](TransportBindings& t) { t.loopRoll(i, false, kRollBeats); });
  controller_.setStemGain(deck, KavrelStemRole::vocals, 1);
}

// Acts on changes only: entering a zone applies its mode once, staying inside does nothing, and
// leaving releases it.
void ProLibraryEditService::evaluateActiveCensorTick() {
  for (KavrelDeckId deck : pro_dj::kDecks) {
    std::optional<QString>& active = activeCensorZoneIds[slotOf(deck)];
    const KavrelDeckState& d = controller_.deck(deck);
    if (!d.isLoaded || !d.isPlaying || !d.track) {
      // Pausing or unloading inside a zone releases the effect at once. Resuming inside the zone
      // then counts as a new entry and applies it again.
      if (active) releaseCensor(deck);
      continue;
    }
    const ActiveCensorZone* found = nullptr;
    if (const auto it = censorZones.find(trackKey(*d.track)); it != censorZones.end()) {
      const double at = d.positionS;
      // The end is exclusive, so zones 10-12 and 12-14 do not both match at 12. Where zones
      // overlap, the first in the list wins.
      const auto z = std::find_if(it->second.begin(), it->second.end(),
                                  [at](const ActiveCensorZone& zone) { return zone.startS <= at && at < zone.endS; });
      if (z != it->second.end()) found = &*z;
    }
    if (found) {
      if (active == found->id) continue;
      // Crossing straight into a neighbouring zone adds its effect to the one already on.
      active = found->id;
      // Copied, so the mode does not depend on the map entry while the controller and transport
      // are being called.
      const QString mode = found->mode;
      applyCensorMode(deck, mode);
    } else if (active) {
      releaseCensor(deck);
    }
  }
}

// Gives the distance to the nearest cue ahead, in beats and in bars of four beats. There is no
// result without a loaded track, a tempo above 20 or a later cue. The negated comparison also
// rejects a NaN tempo.
std::optional<ProLibraryEditService::NextCueCountdown> ProLibraryEditService::nextCueCountdown(KavrelDeckId deck) const {
  const KavrelDeckState& d = controller_.deck(deck);
  if (!d.isLoaded || !d.track || !(d.bpm > 20)) return std::nullopt;
  // The 50 ms margin keeps a cue the deck is just reaching from being reported as the next one.
  const double threshold = d.positionS + 0.05;
  struct Candidate {
    double positionS;
    int order;  // hot cues before memory cues on the same position
    QString label;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < d.track->cuePointsS.size(); ++i)
    if (d.track->cuePointsS[i] > threshold)
      candidates.push_back({d.track->cuePointsS[i], 0, QStringLiteral("CUE %1").arg(i + 1)});
  for (const TrackMemoryCue& cue : ProDjDeckFxService::of(controller_).memoryCuesFor(&*d.track))
    if (cue.positionS > threshold) candidates.push_back({cue.positionS, 1, cue.name});
  if (candidates.empty()) return std::nullopt;
  const Candidate& next = *std::min_element(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.positionS != b.positionS ? a.positionS < b.positionS : a.order < b.order;
  });
  // At 120 BPM a beat lasts 0.5 seconds. From position 10 to a cue at 15 there are 10 beats, which
  // is 2.5 bars and is reported as 3.
  const double beats = (next.positionS - d.positionS) / (60.0 / d.bpm);
  return NextCueCountdown{int(std::ceil(beats / 4)), beats, next.label};
}

}  // namespace kavrel::app
