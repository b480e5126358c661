// The studio's state, the canvas clips and their edits, undo and redo, the transport, zoom, party
// TV and vault toggles, and the starter examples.
#include "copilot/studio/studio_mashup_service.h"

#include <algorithm>
#include <cmath>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"

namespace kavrel::app {

namespace {

// The object name the service is found by: the constructor sets it and of() searches for it. If
// the two differed, of() would make another service on each call.
constexpr const char* kStudioAttachment = "kavrel-studio-mashup";

}  // namespace

QString mashupVaultModeLabel(MashupVaultMode mode) {
  switch (mode) {
    case MashupVaultMode::mixIn: return QStringLiteral("Mix In");
    case MashupVaultMode::heavy: return QStringLiteral("Heavy");
    case MashupVaultMode::off: break;
  }
  return QStringLiteral("Off");
}

// A change left empty keeps the clip's own value. The stem gains and the trim are not copied:
// every edit that passes through here puts them back to 1.0 and 0.
MashupCanvasClip MashupCanvasClip::copyWith(const Changes& changes) const {
  MashupCanvasClip next = *this;
  if (changes.bpmChangePct) next.bpmChangePct = *changes.bpmChangePct;
  if (changes.clipFx) next.clipFx = *changes.clipFx;
  if (changes.keyShiftSemitones) next.keyShiftSemitones = *changes.keyShiftSemitones;
  if (changes.loopEnabled) next.loopEnabled = *changes.loopEnabled;
  if (changes.startS) next.startS = *changes.startS;
  if (changes.stemExpanded) next.stemExpanded = *changes.stemExpanded;
  if (changes.stemMuted) next.stemMuted = *changes.stemMuted;
  next.stemGains = {1.0, 1.0, 1.0, 1.0};
  next.trimInS = 0;
  return next;
}

// ---- The service ----

StudioMashupService& StudioMashupService::of(KavrelController& controller) {
  if (auto* found =
          controller.findChild<StudioMashupService*>(QLatin1String(kStudioAttachment), Qt::FindDirectChildrenOnly))
    return *found;
  // Not a leak: the constructor makes the controller the parent, so Qt deletes the service with
  // it.
  return *new StudioMashupService(controller);
}

StudioMashupService::StudioMashupService(KavrelController& controller) : QObject(nullptr), controller_(controller) {
  setObjectName(QLatin1String(kStudioAttachment));
  setParent(&controller);
  fillFromQueue();
  clipSlots_ = seededClipSlots();
  setOneShotTimer({});
  sendVoiceFxMask();
}

StudioMashupService::~StudioMashupService() = default;

std::vector<KavrelTrack> StudioMashupService::plannedTracks() const {
  std::vector<KavrelTrack> out;
  for (const KavrelPlannedSlot& slot : controller_.plannedSetQueue()) out.push_back(slot.track);
  return out;
}

std::vector<KavrelTrack> StudioMashupService::plannedOrLibrary(std::size_t libraryCount) const {
  std::vector<KavrelTrack> source = plannedTracks();
  if (!source.empty()) return source;
  const std::vector<KavrelTrack>& library = libraryTracks();
  // The count is capped at the library's size so that the end iterator stays in range: asked for 6
  // with 4 tracks there, it returns 4.
  const std::size_t n = std::min(libraryCount, library.size());
  return {library.begin(), library.begin() + static_cast<std::ptrdiff_t>(n)};
}

const std::vector<KavrelTrack>& StudioMashupService::libraryTracks() const {
  return controller_.catalog().crateTracks();
}

MashupCanvasClip StudioMashupService::clipFromTrack(const KavrelTrack& track, const QString& id, int lane,
                                                    double startS, double durationS) const {
  MashupCanvasClip c;
  c.id = id;
  c.trackId = track.id;
  c.title = track.title;
  c.artist = track.artist;
  c.filePath = track.assetPath;
  c.laneIndex = lane;
  c.startS = startS;
  c.durationS = durationS;
  // A tempo of 40 or less counts as unknown and becomes the master tempo, and a key that can't be
  // normalised becomes the master key. Callers therefore set masterBpm_ and masterKey_ before they
  // make clips.
  c.bpm = track.bpm > 40 ? track.bpm : masterBpm_;
  c.camelotKey = normalizeStudioCamelot(track.camelotKey).value_or(masterKey_);
  c.energy = clampedEnergy(track);
  return c;
}

// Rebuilds the canvas from the planned set, or from up to six library tracks, without an undo
// step. With no track at all the canvas ends empty while tempo, key and rows stay as they were.
void StudioMashupService::fillFromQueue() {
  clips_.clear();
  const std::vector<KavrelTrack> source = plannedOrLibrary(6);
  if (source.empty()) return;
  const KavrelTrack& first = source.front();
  masterBpm_ = first.bpm > 40 ? first.bpm : 126.0;
  // The first track sets the project's key; if its key can't be read, the earlier master key
  // stays.
  if (std::optional<QString> key = normalizeStudioCamelot(first.camelotKey)) masterKey_ = *key;
  layOutClips(source, QStringLiteral("clip_"), 4, 16.0, projectMode_ == StudioProjectMode::mashupCanvas);
  syncAllClipsToMaster(false);
  recomputeRows(source);
}

void StudioMashupService::layOutClips(const std::vector<KavrelTrack>& tracks, const QString& idPrefix, int lanes,
                                      double shortestS, bool layered) {
  // Unlayered starts add up the earlier lengths less the overlap: clips of 200, 180 and 90 s start
  // at 0, 184 and 348. The floor of 16 matters for a 16 s clip, whose step would otherwise be 0
  // and put the next clip on the same start.
  double runningStart = 0;
  double previousDuration = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const KavrelTrack& t = tracks[i];
    // With shortestS at 16, a 12 s track becomes 16 s and a 400 s one 240 s, but one of 10 s or
    // less counts as having no length and gets 64 s.
    const double duration = t.durationS > 10 ? std::clamp(t.durationS, shortestS, 240.0) : 64.0;
    // One after another, each next clip overlapping the previous one's last 16 seconds.
    if (i > 0) runningStart += std::max(16.0, previousDuration - 16.0);
    previousDuration = duration;
    const double start = layered ? static_cast<double>(i) * 8 : runningStart;
    // The index in the id keeps clips apart when the same track is planned twice; clipById finds
    // just the first match.
    clips_.push_back(clipFromTrack(t, idPrefix + QString::number(i) + QLatin1Char('_') + t.id,
                                   static_cast<int>(i % static_cast<std::size_t>(lanes)), start, duration));
  }
}

std::vector<MashupCanvasClip> StudioMashupService::clips() {
  // This read can change state and emit changed. A listener that calls clips() again from that
  // signal doesn't recurse, because the canvas is already filled when it is emitted.
  if (clips_.empty() && !controller_.plannedSetQueue().empty()) fillFromQueue();
  return clips_;
}

// Call it before the change, as it stores the canvas as it stands. A new edit also drops the redo
// states, which followed from the canvas being left behind.
void StudioMashupService::pushUndoSnapshot() {
  undo_.push_back(clips_);
  while (undo_.size() > kUndoLimit) undo_.pop_front();
  redo_.clear();
}

void StudioMashupService::setProjectMode(StudioProjectMode mode) {
  if (mode == projectMode_) return;
  // Set before fillFromQueue, which reads the mode to choose between layered and consecutive
  // starts.
  projectMode_ = mode;
  if (mode == StudioProjectMode::mashupCanvas) {
    if (clips_.empty()) fillFromQueue();
    syncAllClipsToMaster(true);
  }
  emit changed();
}

// Tempo change and key shift are worked out from each clip's own bpm and key, which stay
// untouched, so repeated calls don't add up. Callers pass false when they have taken a snapshot
// themselves or want no undo step.
void StudioMashupService::syncAllClipsToMaster(bool recordUndo) {
  if (recordUndo && !clips_.empty()) pushUndoSnapshot();
  const std::optional<StudioCamelot> master = parseStudioCamelot(masterKey_);
  for (MashupCanvasClip& clip : clips_) {
    // The clamp keeps the divisor below away from zero. At a master of 126, a clip of 120 gets +5
    // percent.
    const double c = std::clamp(clip.bpm, 60.0, 200.0);
    int shift = 0;
    if (const std::optional<StudioCamelot> key = parseStudioCamelot(clip.camelotKey); key && master) {
      // Steps round the Camelot wheel from the clip to the master, brought into 0..11 because %
      // can be negative in C++. Only the number counts, so 8A and 8B need no shift between them.
      const int d = ((master->number - key->number) % 12 + 12) % 12;
      // One wheel step is a fifth, 7 semitones; results above 6 go down instead. From 8A to a
      // master of 4A, d is 8, s is 56 % 12 = 8 and the shift is -4; from 5A, d is 11 and the shift
      // +5.
      const int s = (7 * d) % 12;
      shift = s > 6 ? s - 12 : s;
    }
    clip = clip.copyWith({.bpmChangePct = (masterBpm_ - c) / c * 100.0, .keyShiftSemitones = shift});
  }
  emit changed();
}

// The pointer goes into clips_, so it must not be kept across anything that adds, removes or
// replaces clips.
MashupCanvasClip* StudioMashupService::clipById(const QString& clipId) {
  const auto it = std::find_if(clips_.begin(), clips_.end(), [&](const MashupCanvasClip& c) { return c.id == clipId; });
  return it == clips_.end() ? nullptr : &*it;
}

template <class Edit>
void StudioMashupService::editClip(const QString& clipId, Edit edit) {
  // An unknown id leaves before the snapshot, so it neither adds an empty undo step nor clears
  // redo.
  if (clipById(clipId) == nullptr) return;
  pushUndoSnapshot();
  MashupCanvasClip& clip = *clipById(clipId);
  clip = edit(clip);
  emit changed();
}

void StudioMashupService::toggleClipStemMute(const QString& clipId, int stemIndex) {
  if (stemIndex < 0 || stemIndex > 3) return;
  editClip(clipId, [stemIndex](const MashupCanvasClip& c) {
    std::array<bool, 4> muted = c.stemMuted;
    muted[static_cast<std::size_t>(stemIndex)] = !muted[static_cast<std::size_t>(stemIndex)];
    return c.copyWith({.stemMuted = muted});
  });
}

void StudioMashupService::nudgeClipStart(const QString& clipId, double deltaS) {
  // A clip can't start before the timeline: one at 5 s nudged by -8 lands on 0.
  editClip(clipId, [deltaS](const MashupCanvasClip& c) { return c.copyWith({.startS = std::max(0.0, c.startS + deltaS)}); });
}

void StudioMashupService::toggleClipLoop(const QString& clipId) {
  editClip(clipId, [](const MashupCanvasClip& c) { return c.copyWith({.loopEnabled = !c.loopEnabled}); });
}

void StudioMashupService::toggleClipFx(const QString& clipId) {
  editClip(clipId, [](const MashupCanvasClip& c) {
    // Adds or removes only the Echo entry; other effects in the list keep their place.
    QStringList fx = c.clipFx;
    const QString echo = QStringLiteral("Echo");
    if (const qsizetype at = fx.indexOf(echo); at >= 0)
      fx.removeAt(at);
    else
      fx.append(echo);
    return c.copyWith({.clipFx = fx});
  });
}

void StudioMashupService::toggleClipStems(const QString& clipId) {
  editClip(clipId, [](const MashupCanvasClip& c) { return c.copyWith({.stemExpanded = !c.stemExpanded}); });
}

void StudioMashupService::setZoom(double zoom) {
  // std::clamp would let NaN through, since its comparisons are all false, so NaN keeps the
  // present zoom.
  zoom_ = std::isnan(zoom) ? zoom_ : std::clamp(zoom, 0.5, 4.0);
  emit changed();
}

// The history holds clips only: project name, master tempo, key and mode stay as they are when a
// step is undone.
void StudioMashupService::undo() {
  if (undo_.empty()) return;
  redo_.push_back(clips_);
  clips_ = std::move(undo_.back());
  undo_.pop_back();
  emit changed();
}

void StudioMashupService::redo() {
  if (redo_.empty()) return;
  // Pushed directly, because pushUndoSnapshot would clear the redo states still to come. The limit
  // holds anyway: undo and redo only move states between the two stacks.
  undo_.push_back(clips_);
  clips_ = std::move(redo_.back());
  redo_.pop_back();
  emit changed();
}

void StudioMashupService::toggleTransportPlay() {
  transportPlaying_ = !transportPlaying_;
  emit changed();
}

void StudioMashupService::toggleTransportLoop() {
  transportLooping_ = !transportLooping_;
  emit changed();
}

void StudioMashupService::setPartyTvMode(bool on) {
  if (on == partyTvMode_) return;
  partyTvMode_ = on;
  emit changed();
}

void StudioMashupService::setMashupVaultMode(MashupVaultMode mode) {
  if (mode == vaultMode_) return;
  vaultMode_ = mode;
  emit changed();
}

// ---- Starter examples ----

namespace {

struct StarterPreset {
  const char* id;
  const char* name;
  double bpm;
  const char* key;
  // The most clips the example lays out; a smaller library gives fewer.
  std::size_t tracks;
};

// The last row answers every id the table does not name.
constexpr StarterPreset kStarterPresets[] = {
    {"first_dance", "First Dance Mashup", 118, "8B", 2},
    {"set_starter", "3-Track Set Starter Opener", 126, "8A", 3},
    {"event_opener", "12m Event Show Opener", 124, "9A", 5},
    {nullptr, "Mega Mashup Final", 128, "4A", 4},
};

const StarterPreset& starterPreset(const QString& id) {
  for (const StarterPreset& p : kStarterPresets)
    if (p.id != nullptr && id == QLatin1String(p.id)) return p;
  // The fallback is found by position, so the row with the null id has to stay last.
  return kStarterPresets[std::size(kStarterPresets) - 1];
}

}  // namespace

void StudioMashupService::loadStarterMashupExample(const QString& presetId) {
  // Taken before anything changes, so that one undo brings back the earlier clips.
  pushUndoSnapshot();
  projectMode_ = StudioProjectMode::mashupCanvas;
  std::vector<KavrelTrack> candidates;
  for (const KavrelTrack& t : libraryTracks())
    if (t.bpm > 40) candidates.push_back(t);
  const StarterPreset& preset = starterPreset(presetId);
  projectName_ = QString::fromUtf8(preset.name);
  // Tempo and key must be set before the sort, because the fit score compares each track with
  // them.
  masterBpm_ = preset.bpm;
  masterKey_ = QString::fromLatin1(preset.key);
  clips_.clear();
  if (!candidates.empty()) {
    const auto fit = [this](const KavrelTrack& t) {
      return studioPairScore(masterKey_, 7, t.camelotKey, energyTenths(t), masterBpm_, t.bpm);
    };
    // Best fit first; tracks with equal scores keep their library order, so the same library gives
    // the same pick.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const KavrelTrack& a, const KavrelTrack& b) { return fit(a) > fit(b); });
    candidates.resize(std::min(candidates.size(), preset.tracks));
    const bool opener = presetId == QLatin1String("event_opener");
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const KavrelTrack& t = candidates[i];
      // The opener runs in sequence: 140 s clips every 120 s, each overlapping the next by 20 s.
      // The others stack up: the first spans 0 to 96 s, the second 16 to 64 s, the third 32 to 80
      // s.
      const double start = static_cast<double>(i) * (opener ? 120.0 : 16.0);
      const double duration = opener ? 140.0 : (i == 0 ? 96.0 : 48.0);
      MashupCanvasClip c = clipFromTrack(t, QStringLiteral("starter_%1_%2_").arg(presetId).arg(i) + t.id,
                                         static_cast<int>(i % 5), start, duration);
      c.bpm = t.bpm;
      c.stemExpanded = i == 0;
      // Stem order is drums, bass, instruments, vocals: the first clip loses its vocals and the
      // second keeps nothing else, so one voice sings over the other track's backing.
      if (i == 0) c.stemMuted = {false, false, false, true};
      if (i == 1) {
        c.stemMuted = {true, true, true, false};
        c.clipFx = {QStringLiteral("Echo")};
      }
      clips_.push_back(std::move(c));
    }
    recomputeRows(candidates);
  }
  // No second undo step, as the load took its own. This call also emits the changed signal for the
  // name, tempo and mode set above, even when no track qualified.
  syncAllClipsToMaster(false);
}

}  // namespace kavrel::app
