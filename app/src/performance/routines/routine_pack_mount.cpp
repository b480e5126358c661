// Mounting and unmounting routine packs, and the lookups of the mounted pack's entries.
#include <QDateTime>
#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "controller/library_maintenance_service.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/mixer_bindings.h"
#include "hardware/hardware_controller.h"
#include "performance/routines/routine_pack_service.h"
#include "state/mixer_controller.h"

namespace kavrel::app {

namespace {

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

KavrelTrack packTrack(const ParsedRoutinePack& pack, const RoutineTrackEntry& entry, double durationS) {
  KavrelTrack t;
  // The "routine_" prefix must stay the same in loadRoutinePack's starting track lookup and in
  // RoutinePackServicePort::overlayForTrack, or their ids no longer match.
  t.id = QStringLiteral("routine_") + entry.id;
  t.title = entry.title;
  t.artist = entry.artist;
  t.genre = QStringLiteral("Routine Pack");
  t.album = pack.name;
  t.bpm = entry.bpm;
  t.camelotKey = entry.camelot;
  t.durationS = durationS;
  t.assetPath = entry.path;
  t.cuePointsS = routineCuePoints(entry);
  t.energy = 0.85;
  t.integratedLufs = -14;
  // Tempo, key and cues come from the manifest, so the track enters the library as already
  // analysed.
  t.isAnalyzed = true;
  t.addedEpochMs = QDateTime::currentMSecsSinceEpoch();
  t.libraryUse = LibraryUse::play;
  t.autoFiled = true;
  return t;
}

}  // namespace

std::optional<double> RoutinePackService::probeHeaderDurationS(const QString& path) const {
  // When set, this function replaces the engine's probe altogether, even if it returns nothing.
  if (probeDurationS) return probeDurationS(path);
  const std::optional<QVariantMap> header = controller_.bindings().probeAudioHeader(path);
  if (!header) return std::nullopt;
  bool ok = false;
  const double seconds = header->value(QStringLiteral("durationS")).toDouble(&ok);
  // A header without a numeric duration counts as unreadable, not as a length of 0.
  return ok ? std::optional<double>(seconds) : std::nullopt;
}

// Checks the whole pack first and then switches over to it. A RoutinePackError from the parsing or
// the checks below leaves the pack mounted before, and the library, as they were.
ParsedRoutinePack RoutinePackService::loadRoutinePack(const QString& path) {
  ParsedRoutinePack pack = parseRoutinePack(path);

  // Every file must be there, and every header readable, before anything changes.
  QStringList missing;
  for (const RoutineTrackEntry& entry : pack.tracks)
    if (!QFileInfo(entry.path).isFile()) missing << QStringLiteral("%1 (%2)").arg(entry.title, entry.path);
  // All missing files are counted, but only the first three are named, to keep the message short.
  if (!missing.isEmpty())
    throw RoutinePackError(QStringLiteral("Routine Pack %1 cannot mount — missing %2 audio file(s): %3")
                               .arg(quoted(pack.name))
                               .arg(missing.size())
                               .arg(missing.mid(0, 3).join(QStringLiteral(", "))));
  // Pointers into pack.tracks, so `pack` must not change its tracks while `order` is in use.
  const std::vector<const RoutineTrackEntry*> order = pack.orderedTracks();
  std::vector<double> durations;
  for (const RoutineTrackEntry* entry : order) {
    const std::optional<double> seconds = probeHeaderDurationS(entry->path);
    // Written as !(x > 0) so that NaN is refused together with zero and negative lengths.
    if (!seconds || !(*seconds > 0) || !std::isfinite(*seconds))
      throw RoutinePackError(QStringLiteral("Routine Pack %1 unreadable audio header for %2: %3")
                                 .arg(quoted(pack.name), quoted(entry->title), entry->path));
    durations.push_back(*seconds);
  }

  // Only the first mount saves the user's catalogue. With a pack already mounted the library holds
  // that pack's tracks, and saving them would lose the real ones.
  if (!mountedPack) catalogBackup = controller_.neighbours().library->tracks();
  mountedPack = pack;
  lockCues = pack.lockCues;
  hotCueGateWhenPaused = pack.hotCueGateWhenPaused;
  entriesByTrackId.clear();
  entriesByPath.clear();
  // Slots that the new pack does not fill must not keep entries of the pack before it.
  samplerSlots.fill(std::nullopt);

  std::vector<KavrelTrack> tracks;
  // durations[i] was probed for order[i], so both lists have to be walked with the same index.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const RoutineTrackEntry& entry = *order[i];
    tracks.push_back(packTrack(pack, entry, durations[i]));
    // Indexed by id and by path, so overlayForTrack also recognises the same file under another
    // track id.
    entriesByTrackId[tracks.back().id] = entry;
    entriesByPath[entry.path] = entry;
  }

  KavrelBindings& bindings = controller_.bindings();
  for (KavrelDeckId deck : {KavrelDeckId::a, KavrelDeckId::b}) {
    const int d = deckIndex(deck);
    setQuantizeBeats(deck, pack.quantizeBeats);
    controller_.deckForServices(deck).keyLock = pack.keyLock;
    bindings.setKeyLock(d, pack.keyLock);
    // Percent becomes a fraction: 10 gives 0.10, and the lower limit is 0.06.
    controller_.hardware().setTempoRange(d, std::clamp(pack.tempoRangePct / 100.0, 0.06, 1.0));
    controller_.mixer().setEqMode(deck, KavrelEqMode::classicIsolator);
    if (bindings.isAvailable()) bindings.mixer().setFaderCurve(d, ChannelFaderCurve::logarithmic);
  }
  // A substring test, so a longer name containing "cut" matches too, and "cut" wins over "club".
  // The reader has already put the text in lower case.
  if (pack.crossfaderCurve.contains(QLatin1String("cut"))) {
    controller_.mixer().setCrossfaderContour(KavrelCrossfaderCurve::cut);
    if (bindings.isAvailable()) bindings.mixer().setCrossfaderCutIn(0);
  } else {
    controller_.mixer().setCrossfaderContour(pack.crossfaderCurve.contains(QLatin1String("club")) ? KavrelCrossfaderCurve::club
                                                                                                 : KavrelCrossfaderCurve::smooth);
  }
  bindings.setSamplerMasterLevel(samplerMasterVolume);
  for (const RoutineSamplerSlot& slot : pack.sampler) {
    // Indexed without a check here; readSamplerSlot keeps slotIndex within 0 to 15.
    samplerSlots[static_cast<std::size_t>(slot.slotIndex)] = slot;
    // Unlike a track, a missing sampler file does not stop the mount: the slot is still recorded
    // and configured, just not loaded.
    if (QFileInfo(slot.path).isFile()) bindings.loadSamplerWav(slot.slotIndex, slot.path);
    bindings.setSamplerPadConfig(slot.slotIndex, slot.chokeGroup, false, slot.gain);
  }

  // Has to come before the starting tracks are loaded, since they are looked up in the library by
  // id.
  controller_.libraryMaintenance().replaceCrateTracks(tracks, false);
  const std::vector<KavrelTrack>& library = controller_.neighbours().library->tracks();
  for (const auto& [deck, initial] : {std::pair{KavrelDeckId::a, pack.initialTrackA}, std::pair{KavrelDeckId::b, pack.initialTrackB}}) {
    if (!initial) continue;
    const QString id = QStringLiteral("routine_") + *initial;
    const auto it = std::find_if(library.begin(), library.end(), [&](const KavrelTrack& t) { return t.id == id; });
    // Passes a copy, so the load does not depend on an element of the library's own list. An id
    // that is not found leaves the deck alone.
    if (it != library.end()) controller_.loadTrack(deck, KavrelTrack(*it));
  }
  emit changed();
  return pack;
}

void RoutinePackService::unloadRoutinePack() {
  if (!mountedPack) return;
  mountedPack.reset();
  lockCues = false;
  entriesByTrackId.clear();
  entriesByPath.clear();
  samplerSlots.fill(std::nullopt);
  // The backup is moved out and the mount state cleared before the crate is replaced, so
  // persistedCatalogTracks already reads the library again while the user's tracks return.
  std::optional<std::vector<KavrelTrack>> backup = std::move(catalogBackup);
  catalogBackup.reset();
  if (backup) controller_.libraryMaintenance().replaceCrateTracks(std::move(*backup), false);
  emit changed();
}

std::optional<RoutineTrackEntry> RoutinePackService::overlayForTrack(const KavrelTrack* track) const {
  if (!track) return std::nullopt;
  // The id is tried before the path. The result is a copy, so it outlives an unmount that clears
  // both tables.
  if (const auto it = entriesByTrackId.find(track->id); it != entriesByTrackId.end()) return it->second;
  // A track without a path cannot be matched by file.
  if (track->assetPath.isEmpty()) return std::nullopt;
  if (const auto it = entriesByPath.find(track->assetPath); it != entriesByPath.end()) return it->second;
  return std::nullopt;
}

std::optional<double> RoutinePackService::firstBeatForTrack(const KavrelTrack* track) const {
  const std::optional<RoutineTrackEntry> entry = overlayForTrack(track);
  return entry ? std::optional<double>(entry->firstBeatS) : std::nullopt;
}

std::vector<KavrelTrack> RoutinePackService::persistedCatalogTracks() const {
  // While a pack is mounted the library holds its tracks; handing out the backup keeps them from
  // being saved as the user's catalogue.
  if (mountedPack && catalogBackup) return *catalogBackup;
  return controller_.neighbours().library->tracks();
}

}  // namespace kavrel::app
