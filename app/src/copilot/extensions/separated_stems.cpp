// Separated stems on disk: the engine splits a track into stem files on a worker of its own;
// the registrations, the separating marks and the stem track records live in the controller's
// extension box.
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <exception>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "copilot/extensions/phase12_controller_box.h"
#include "ffi/owned_continuation.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "copilot/studio/studio_mashup_service.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/ui_worker.h"
#include "state/waveform/waveform_controller.h"

namespace kavrel::app {

namespace {

using StemPaths = KavrelPhase12ControllerExt::StemPaths;

// An empty string, a missing file and a folder all count as no file. The disk is asked on each
// call, so a stem deleted after registration stops counting at once.
bool existingFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// Null covers both a controller without a box and a track without an entry. The pointer looks into
// the box's own map, where a later registration overwrites the same entry, so copy what must
// outlast one.
const StemPaths* registered(const KavrelController& controller, const QString& id) {
  const Phase12ControllerBox* box = Phase12ControllerBox::find(controller);
  if (!box) return nullptr;
  const auto it = box->stemPaths.find(id);
  return it == box->stemPaths.end() ? nullptr : &it->second;
}

// What the worker hands back: the reply, or the error it met.
struct SeparationReply {
  // Empty with no error set means the worker finished without an answer; the continuation then
  // ends with no stems rather than an exception.
  std::optional<QVariantMap> reply;
  // The exception travels as a value, so the continuation sees a failed split as an ordinary reply
  // and can clear the separating mark before rethrowing it.
  std::exception_ptr error;
};

}  // namespace

// The size of this list is also the count that separateTrackStemsToWaveforms takes as a full set,
// so a role added here must be matched there and in the two name tables below.
const std::array<KavrelStemRole, 6>& KavrelPhase12ControllerExt::stemRoles() {
  static const std::array<KavrelStemRole, 6> roles{KavrelStemRole::vocals, KavrelStemRole::drums,
                                                   KavrelStemRole::bass,   KavrelStemRole::melody,
                                                   KavrelStemRole::guitar, KavrelStemRole::keys};
  return roles;
}

QString KavrelPhase12ControllerExt::stemRoleName(KavrelStemRole role) {
  // Indexed by the enumerator's number, so the order must follow the enum. These strings are also
  // the keys looked up in the worker's "stems" map and the tail of the stem track ids, so renaming
  // one would lose its file from the reply.
  static const std::array<const char*, 6> names{"vocals", "drums", "bass", "melody", "guitar", "keys"};
  return QLatin1String(names[static_cast<std::size_t>(role)]);
}

QString KavrelPhase12ControllerExt::stemRoleLabel(KavrelStemRole role) {
  // Same indexing as the names, but for display: a track titled "Dawn" gets the stem title "Dawn ·
  // Vocal".
  static const std::array<const char*, 6> labels{"Vocal", "Drum", "Bass", "Melody", "Guitar", "Keys"};
  return QLatin1String(labels[static_cast<std::size_t>(role)]);
}

// Picks the base folder in the order override, folder of the crate database, temp folder, then
// adds one subfolder per track. With override "/out" and track id "a/b" the result is "/out/a_b".
// It builds the path without creating it; the worker does that.
QString KavrelPhase12ControllerExt::separatedStemsFolderFor(KavrelController& controller, const KavrelTrack& track,
                                                            const QString& outputDirOverride) {
  QString base = outputDirOverride;
  if (base.isEmpty()) {
    if (const std::optional<QString> catalog = controller.catalog().effectiveLibraryCatalogPath())
      base = QFileInfo(primaryCrateDbPathForCatalog(controller, *catalog)).absolutePath() +
             QStringLiteral("/separated_stems");
    else
      base = QDir::tempPath() + QStringLiteral("/kavreldj_separated_stems");
  }
  return base + QLatin1Char('/') + StudioMashupService::safeFileId(track.id);
}

QFuture<StemPaths> KavrelPhase12ControllerExt::separateTrackStemsToWaveforms(KavrelController& controller,
                                                                            const KavrelTrack& track,
                                                                            const QString& outputDirOverride) {
  // Without an engine table or a source file the answer is an empty, finished future; nothing is
  // marked and no change is announced.
  if (controller.bindings().engineTable() == nullptr || !existingFile(track.assetPath))
    return QtFuture::makeReadyFuture(StemPaths{});
  const StemPaths* known = registered(controller, track.id);
  // Fewer than six registered roles do not count as done: a track registered with four stems is
  // split again.
  if (known && known->size() >= 6 && hasSeparatedStemsOnDisk(controller, &track))
    return QtFuture::makeReadyFuture(*known);
  Phase12ControllerBox& box = Phase12ControllerBox::of(controller);
  // A second request during a split does not wait for the running one; it gets at once whatever is
  // registered now, possibly nothing.
  if (box.separating.count(track.id) != 0) return QtFuture::makeReadyFuture(known ? *known : StemPaths{});

  // Set before the worker starts, so a repeated call is turned away above and isSeparatingStemsFor
  // already answers true when listeners react to the signal.
  box.separating.insert(track.id);
  emit controller.changed();
  const QString folder = separatedStemsFolderFor(controller, track, outputDirOverride);
  // The path, the folder and the loader are captured by value on the calling side, so the worker
  // reads neither the controller nor the caller's track while it runs.
  QFuture<SeparationReply> work = startUiWorker<SeparationReply>(
      [input = track.assetPath, folder, loader = controller.bindings().nativeLoader()]() -> SeparationReply {
        try {
          QDir().mkpath(folder);
          return {KavrelBindings::aiSeparateStemsInWorker(input, folder, loader), nullptr};
        } catch (...) {
          return {std::nullopt, std::current_exception()};
        }
      });
  // The track is copied into the continuation because the caller's reference may be gone when the
  // split ends.
  return thenOn(work, &controller, [&c = controller, track](const SeparationReply& answer) -> StemPaths {
    StemPaths taken;
    std::exception_ptr error = answer.error;
    try {
      // A missing "ok" reads as false, so a reply without it yields no stems.
      if (!error && answer.reply && answer.reply->value(QStringLiteral("ok")).toBool()) {
        const QVariant stems = answer.reply->value(QStringLiteral("stems"));
        if (stems.typeId() == QMetaType::QVariantMap) {
          const QVariantMap map = stems.toMap();
          for (KavrelStemRole role : stemRoles()) {
            const QVariant path = map.value(stemRoleName(role));
            // Roles are taken one by one: a path that is no string or names no existing file is
            // skipped and the other roles still count.
            if (path.typeId() == QMetaType::QString && existingFile(path.toString())) taken[role] = path.toString();
          }
        }
      }
      // Kept inside the try so that a failure during registration also reaches the clean-up below.
      if (!error && !taken.empty()) registerSeparatedStemPaths(c, track, taken);
    } catch (...) {
      error = std::current_exception();
    }
    // Reached after success and failure alike. If the mark stayed, each later request for this
    // track would stop at the check for a running split.
    Phase12ControllerBox::of(c).separating.erase(track.id);
    emit c.changed();
    // Rethrown last, when the mark is gone and listeners have been told, so the caller still
    // learns of the error.
    if (error) std::rethrow_exception(error);
    return taken;
  });
}

void KavrelPhase12ControllerExt::registerSeparatedStemPaths(KavrelController& controller, const KavrelTrack& track,
                                                            const StemPaths& paths) {
  StemPaths kept;
  for (const auto& [role, path] : paths)
    if (existingFile(path)) kept[role] = path;
  // When none of the files exists, an earlier registration stays as it was.
  if (kept.empty()) return;
  Phase12ControllerBox& box = Phase12ControllerBox::of(controller);
  // Replaces the whole set rather than merging: registering vocals alone after six stems leaves
  // one.
  box.stemPaths[track.id] = kept;
  // The cached records copy the track's title, tempo and cues, and their own check compares just
  // the path. Without this, a new registration with the same paths would keep the old details.
  box.stemTracks.erase(track.id);
  // Must follow the assignment above, since the stem record finds its path through the box.
  for (const auto& [role, path] : kept)
    if (const std::optional<KavrelTrack> stem = separatedStemWaveformTrackFor(controller, track, role))
      controller.waveforms().request({stem->id, stem->assetPath});
  emit controller.changed();
}

bool KavrelPhase12ControllerExt::hasSeparatedStemsOnDisk(const KavrelController& controller, const KavrelTrack* track) {
  if (!track) return false;
  const StemPaths* known = registered(controller, track->id);
  if (!known) return false;
  int existing = 0;
  for (const auto& [role, path] : *known)
    if (existingFile(path)) ++existing;
  // Two existing files are enough to count as separated; a single stem is not.
  return existing >= 2;
}

std::optional<QString> KavrelPhase12ControllerExt::separatedStemPathFor(const KavrelController& controller,
                                                                        const KavrelTrack& track, KavrelStemRole role) {
  const StemPaths* known = registered(controller, track.id);
  if (!known) return std::nullopt;
  const auto it = known->find(role);
  // A registered path whose file has vanished is reported like a role that was never registered.
  if (it == known->end() || !existingFile(it->second)) return std::nullopt;
  return it->second;
}

std::optional<KavrelTrack> KavrelPhase12ControllerExt::separatedStemWaveformTrackFor(KavrelController& controller,
                                                                                     const KavrelTrack& track,
                                                                                     KavrelStemRole role) {
  const std::optional<QString> path = separatedStemPathFor(controller, track, role);
  if (!path) return std::nullopt;
  std::map<KavrelStemRole, KavrelTrack>& cache = Phase12ControllerBox::of(controller).stemTracks[track.id];
  // A cached record holds as long as its path matches; when the stem moves to another file the
  // record is rebuilt and replaces the old one.
  if (const auto it = cache.find(role); it != cache.end() && it->second.assetPath == *path) return it->second;
  KavrelTrack stem;
  // Derived from the parent id, so each role has a stable id of its own: "t1" with bass gives
  // "t1__stem_bass". The waveform request uses it as its key.
  stem.id = track.id + QStringLiteral("__stem_") + stemRoleName(role);
  stem.title = track.title + QStringLiteral(" · ") + stemRoleLabel(role);
  stem.artist = track.artist;
  stem.genre = track.genre;
  stem.bpm = track.bpm;
  stem.camelotKey = track.camelotKey;
  // The stem is treated as sharing the parent's timeline, so length, sections and cue points are
  // copied unchanged.
  stem.durationS = track.durationS;
  stem.sections = track.sections;
  stem.cuePointsS = track.cuePointsS;
  stem.energy = track.energy;
  stem.assetPath = *path;
  stem.integratedLufs = -14;
  stem.isAnalyzed = true;
  stem.addedEpochMs = 0;
  stem.libraryUse = LibraryUse::play;
  stem.autoFiled = true;
  cache[role] = stem;
  return stem;
}

bool KavrelPhase12ControllerExt::isSeparatingStemsFor(const KavrelController& controller, const KavrelTrack* track) {
  if (!track) return false;
  const Phase12ControllerBox* box = Phase12ControllerBox::find(controller);
  // Looks the box up without needing one: a controller that has none is separating nothing.
  return box && box->separating.count(track->id) != 0;
}

}  // namespace kavrel::app
