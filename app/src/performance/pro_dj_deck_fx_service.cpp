/*
 * Keeps the deck performance settings and per-track records of one controller, and carries them
 * between a JSON file and the engine. `of` finds or creates the service as a named child of the
 * controller; the constructor sets defaults, overlays the persisted file and then follows the
 * mixer channels and the engine session. Loading tolerates damage value by value, while
 * `encodePersisted` streams the state back out. Active loops of a freshly loaded track wait in
 * `pendingActiveLoops_` until the deck's load is over. Engine calls here swallow exceptions, so
 * the service's own state stands even when the engine cannot be reached.
 */
#include "performance/pro_dj_deck_fx_service.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/mixer_bindings.h"
#include "ffi/transport_bindings.h"
#include "library/json_fields.h"
#include "state/engine_session.h"
#include "state/mixer_controller.h"
#include "state/stores/ordered_json_writer.h"

namespace kavrel::app {

namespace {

// The object name `of` searches for; the constructor has to set the same one, or each call would
// make another service.
constexpr const char* kAttachmentName = "proDjDeckFxService";

using json_fields::utf8;

// Runs one reading step of the load; a value of the wrong type skips that step only.
template <class Step>
void skippingBadValue(Step&& step) {
  // A throwing step leaves the target at its earlier value, as the reading fails before the
  // assignment. Exceptions of other types still get through.
  try {
    step();
  } catch (const TrackFormatError&) {
  } catch (const nlohmann::json::exception&) {
  }
}

// A number or null at `key`: null gives `nullValue`; absent gives none; another kind throws.
std::optional<double> prefNumber(const nlohmann::json& doc, const char* key, double nullValue) {
  const auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  if (it->is_null()) return nullValue;
  if (!it->is_number()) throw TrackFormatError(key);
  return it->get<double>();
}

int truncatedClamp(double value, int low, int high) {
  // Converted first and clamped afterwards: 7 read for the range 0 to 3 becomes 3.
  return std::clamp(json_fields::truncated<int>(value), low, high);
}

// With `isFalse` this gives each flag its default without throwing: `isTrue` leaves an absent or
// non-boolean value off, and a negated `isFalse` leaves it on.
bool isTrue(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

bool isFalse(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_boolean() && !it->get<bool>();
}

// Null for an absent value or another kind, which the load takes as "keep what is there". The
// pointer leads into `doc`.
const nlohmann::json* listAt(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_array() ? &*it : nullptr;
}

const nlohmann::json* objectAt(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_object() ? &*it : nullptr;
}

// The track records of one per-track map entry: object elements only, a bad one skipped.
template <class Record>
std::vector<Record> recordsOf(const nlohmann::json& list) {
  std::vector<Record> out;
  for (const nlohmann::json& element : list) {
    if (!element.is_object()) continue;
    skippingBadValue([&] { out.push_back(Record::fromJson(element)); });
  }
  return out;
}

// JSON object keys are text, so hot cue numbers come back through here: "3" gives 3, "x" gives
// none.
std::optional<int> decimalIndex(const std::string& text) {
  bool ok = false;
  const int value = QString::fromStdString(text).trimmed().toInt(&ok, 10);
  return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

ProDjDeckFxService& ProDjDeckFxService::of(KavrelController& controller) {
  if (auto* existing = controller.findChild<ProDjDeckFxService*>(QLatin1String(kAttachmentName), Qt::FindDirectChildrenOnly))
    return *existing;
  // Not a leak: the constructor makes the controller the parent, which then deletes the service.
  return *new ProDjDeckFxService(controller);
}

// The order of the steps counts. Defaults come before the load, because the load replaces just the
// values it can read. Name and parent are set before the load and the signal connections, so that
// a call to `of` from there on finds this object and does not build a second one.
ProDjDeckFxService::ProDjDeckFxService(KavrelController& controller)
    : QObject(nullptr), controller_(controller) {
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  // The function shares ownership of the clock, so the clock lives as long as any copy of the
  // function does.
  monotonicMs = [clock] { return clock->elapsed(); };
  // 1. Defaults and the built-in pads and presets.
  samplerGains.fill(1.0);
  samplerModes.fill(SamplerTriggerMode::oneShot);
  samplerBpms.fill(124.0);
  userPads_ = builtInUserPads();
  fxPresets_ = builtInFxPresets();
  savedGroovePresets_ = builtInGroovePresets();
  // 2.-3. Owned by the controller from here on: `of` answers this service.
  setObjectName(QLatin1String(kAttachmentName));
  setParent(&controller);
  // 4.
  _loadPersisted();
  // 5. Every change of a channel's state reports its fader position.
  for (KavrelDeckId deck : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d}) {
    auto& channel = controller.mixer().channel(deck);
    // The channel is held by reference, which holds because the signal comes from that same
    // channel; with `this` as context the connection ends with the service.
    connect(&channel, &ValueNotifierBase::changed, this,
            [this, deck, &channel] { onChannelFaderMoved(deck, channel.value().fader); });
  }
  // 6. The persisted mixer settings reach the engine each time its session runs (now, when it
  // already does), and the built-in sampler sounds once.
  EngineSessionController& session = controller.engineSession();
  connect(&session, &EngineSessionController::changed, this, [this] { _onEngineSession(); });
  ensureBundledSamplerAssetsLoaded();
  // Called by hand as well, since a session that is already running need not send a change.
  _onEngineSession();
}

// Acts on the step from not running to running only. Further changes while the engine runs send
// nothing again, and a stop clears the flag so that the next start sends the settings anew.
void ProDjDeckFxService::_onEngineSession() {
  const bool running = controller_.engineSession().status().is<EngineRunning>();
  const bool started = running && !engineWasRunning_;
  engineWasRunning_ = running;
  if (!started) return;
  _sendPersistedMixerSettings();
  if (samplesWaitForEngine_) {
    // Cleared before the install is queued, so that it is queued once. The zero timer runs it from
    // the event loop after this handler has returned, and not at all if the service is gone by
    // then.
    samplesWaitForEngine_ = false;
    QTimer::singleShot(0, this, [this] { _installBundledSamples(); });
  }
}

QString ProDjDeckFxService::_timeId(const char* prefix) {
  // Taken from the system clock and not from `monotonicMs`, which begins at zero with each
  // service.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return QLatin1String(prefix) + QString::number(micros);
}

QString ProDjDeckFxService::_trackKey(const KavrelTrack& track) {
  return track.perTrackKey();
}

std::vector<TrackSavedLoop> ProDjDeckFxService::savedLoopsFor(const KavrelTrack& track) const {
  const auto it = savedLoops.find(_trackKey(track));
  // Answers a copy, so a caller may loop over it while the stored list changes.
  return it == savedLoops.end() ? std::vector<TrackSavedLoop>{} : it->second;
}

void ProDjDeckFxService::onTrackLoaded(KavrelDeckId deck, const KavrelTrack& track) {
  std::optional<PendingActiveLoop>& pending = pendingActiveLoops_[static_cast<std::size_t>(deckIndex(deck))];
  // A loop still waiting for the deck's earlier track must not reach the new one.
  pending.reset();
  for (const TrackSavedLoop& loop : savedLoopsFor(track)) {
    // The first loop marked active wins; both branches below return, so later ones are not sent.
    if (!loop.isActiveLoop) continue;
    const bool waiting = _deckLoadPending(deck);
    if (!waiting) {
      _tryTransport([&](TransportBindings& t) { t.setActiveLoop(deckIndex(deck), loop.startS, loop.endS); });
      return;
    }
    // The track key is kept to tell at sending time whether the deck still holds this track. The
    // call after it starts the timer while the load is pending.
    pending = PendingActiveLoop{_trackKey(track), loop.startS, loop.endS};
    _sendPendingActiveLoops();
    return;
  }
}

bool ProDjDeckFxService::_deckLoadPending(KavrelDeckId deck) {
  try {
    return controller_.bindings().isDeckSwapPending(deckIndex(deck));
  } catch (const std::exception&) {
    // An engine that cannot answer counts as not loading. The loop is then tried once and dropped,
    // where a true here would keep the timer running.
    return false;
  }
}

// Goes through the four decks on each round, called by `onTrackLoaded` and by its own timer. If
// deck A still loads while deck B is done, B's loop is sent now and `held` keeps the timer going
// for A.
void ProDjDeckFxService::_sendPendingActiveLoops() {
  bool held = false;
  for (KavrelDeckId deck : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d}) {
    std::optional<PendingActiveLoop>& pending = pendingActiveLoops_[static_cast<std::size_t>(deckIndex(deck))];
    if (!pending) continue;
    const bool waiting = _deckLoadPending(deck);
    if (waiting) {
      held = true;
      continue;
    }
    // Copied and cleared before the engine is called, so each loop gets one attempt, even when
    // that attempt fails.
    const PendingActiveLoop loop = *pending;
    pending.reset();
    const KavrelDeckState& d = controller_.deck(deck);
    // The deck was emptied or given another track in the meantime, so the loop no longer belongs
    // there.
    if (!d.track || _trackKey(*d.track) != loop.trackKey) continue;
    _tryTransport([&](TransportBindings& t) { t.setActiveLoop(deckIndex(deck), loop.startS, loop.endS); });
  }
  // Looked at again every 20 ms while a load is pending (the bindings end a pending load by
  // itself after its timeout, so this stops).
  if (!held) {
    if (activeLoopTimer_) activeLoopTimer_->stop();
    return;
  }
  // One timer serves all decks; it is made on first need and owned by the service.
  if (!activeLoopTimer_) {
    activeLoopTimer_ = new QTimer(this);
    activeLoopTimer_->setInterval(20);
    connect(activeLoopTimer_, &QTimer::timeout, this, [this] { _sendPendingActiveLoops(); });
  }
  // Starting a running timer would begin its 20 ms again, so it is left alone.
  if (!activeLoopTimer_->isActive()) activeLoopTimer_->start();
}

// Sync does not carry over to a new track unless `keepSync` asks for it; a deck without sync
// causes no engine call.
void ProDjDeckFxService::onDeckTrackLoaded(KavrelDeckId deck, bool keepSync) {
  if (keepSync) return;
  const auto i = static_cast<std::size_t>(deckIndex(deck));
  if (!syncEnabled[i]) return;
  // Cleared before the engine call, so the flag is off even when that call throws.
  syncEnabled[i] = false;
  try {
    controller_.bindings().setSyncMode(deckIndex(deck), 0);
  } catch (const std::exception&) {
  }
}

// The bindings are fetched inside the try too, so a failure there is swallowed just like one in
// `call`, and the caller is not told. `_tryMixer` and `_tryEngine` follow the same pattern.
void ProDjDeckFxService::_tryTransport(const std::function<void(TransportBindings&)>& call) {
  try {
    call(controller_.bindings().transport());
  } catch (const std::exception&) {
  }
}

void ProDjDeckFxService::_tryMixer(const std::function<void(MixerBindings&)>& call) {
  try {
    call(controller_.bindings().mixer());
  } catch (const std::exception&) {
  }
}

void ProDjDeckFxService::_tryEngine(const std::function<void(KavrelBindings&)>& call) {
  try {
    call(controller_.bindings());
  } catch (const std::exception&) {
  }
}

void ProDjDeckFxService::_loadPersisted() {
  nlohmann::json doc;
  // Without a readable document the defaults set by the constructor stay as they are.
  if (!file_.load(doc)) return;
  showElapsedTime = isTrue(doc, "showElapsedTime");
  // On unless the file holds a literal false, unlike the flags around it, which need a literal
  // true.
  autoCueEnabled = !isFalse(doc, "autoCueEnabled");
  trackLoadLockEnabled = isTrue(doc, "trackLoadLockEnabled");
  classicEqMode = isTrue(doc, "classicEqMode");
  skippingBadValue([&] {
    // An absent key keeps the present value, null gives 0, and 9 is cut to 3.
    if (auto v = prefNumber(doc, "autoGainTargetCode", 0)) autoGainTargetCode = truncatedClamp(*v, 0, 3);
  });
  skippingBadValue([&] {
    if (auto v = prefNumber(doc, "channelFaderCurveCode", 3)) channelFaderCurveCode = truncatedClamp(*v, 0, 3);
  });
  skippingBadValue([&] {
    // NaN needs its own case because clamping lets it through. A stored 20 becomes 0 and -30
    // becomes -12.
    if (auto v = prefNumber(doc, "headroomDb", 0)) headroomDb = std::isnan(*v) ? 0.0 : std::clamp(*v, -12.0, 0.0);
  });
  skippingBadValue([&] {
    // Snaps to one of two ceilings, split halfway at -0.65: -0.5 becomes -0.3, while -0.65 itself
    // and -2 become -1.0.
    if (auto v = prefNumber(doc, "limiterCeilingDb", -1.0)) limiterCeilingDb = *v > -0.65 ? -0.3 : -1.0;
  });
  splitCue = isTrue(doc, "splitCue");
  skippingBadValue([&] {
    // Clamped before the cast, so the enum gets no value outside 0 to 2.
    if (auto v = prefNumber(doc, "syncPref", 1)) syncPreference = static_cast<ProSyncPreference>(truncatedClamp(*v, 0, 2));
  });
  skippingBadValue([&] {
    if (auto v = prefNumber(doc, "keyNotation", 0)) keyNotation = static_cast<ProKeyNotation>(truncatedClamp(*v, 0, 2));
  });
  if (const nlohmann::json* list = listAt(doc, "vinylMode")) {
    // At most four entries are read, one per deck; a shorter list leaves the other decks as they
    // were. An entry that is not a literal false turns the mode on.
    for (std::size_t i = 0; i < std::min<std::size_t>(list->size(), 4); ++i)
      vinylMode[i] = !((*list)[i].is_boolean() && !(*list)[i].get<bool>());
  }
  if (const nlohmann::json* list = listAt(doc, "jogSensitivity")) {
    for (std::size_t i = 0; i < std::min<std::size_t>(list->size(), 4); ++i) {
      const nlohmann::json& v = (*list)[i];
      // Null resets to 1.0, a number is held within 0.25 to 3 (5 becomes 3), and anything else
      // keeps the present value.
      if (v.is_null()) jogSensitivity[i] = 1.0;
      else if (v.is_number() && !std::isnan(v.get<double>())) jogSensitivity[i] = std::clamp(v.get<double>(), 0.25, 3.0);
    }
  }
  if (const nlohmann::json* list = listAt(doc, "fxPresets")) {
    std::vector<ProFxPreset> presets;
    for (const nlohmann::json& element : *list)
      if (element.is_object()) skippingBadValue([&] { presets.push_back(ProFxPreset::fromJson(element)); });
    // Collected aside and swapped in only when at least one preset could be read, so an empty or
    // wholly damaged list keeps the built-in ones.
    if (!presets.empty()) fxPresets_ = std::move(presets);
  }
  if (const nlohmann::json* list = listAt(doc, "userPads")) {
    // Read slot by slot: a bad entry keeps the built-in pad of that slot and does not shift the
    // ones behind it.
    for (std::size_t i = 0; i < std::min<std::size_t>(list->size(), 8); ++i)
      if ((*list)[i].is_object()) skippingBadValue([&] { userPads_[i] = UserPadAssignment::fromJson((*list)[i]); });
  }
  if (const nlohmann::json* list = listAt(doc, "sequences")) {
    // An empty slot is saved as null, which is no object, so the slot stays empty and the others
    // keep their places.
    for (std::size_t i = 0; i < std::min<std::size_t>(list->size(), 8); ++i)
      if ((*list)[i].is_object())
        skippingBadValue([&] { savedSequences_[i] = SavedSamplerSequence::fromJson((*list)[i]); });
  }
  if (const nlohmann::json* map = objectAt(doc, "memoryCues")) {
    // A damaged cue is left out while the rest of its track's list is kept; a value that is not a
    // list is passed over together with its key.
    for (const auto& [key, value] : map->items())
      if (value.is_array()) memoryCues[QString::fromStdString(key)] = recordsOf<TrackMemoryCue>(value);
  }
  if (const nlohmann::json* map = objectAt(doc, "savedLoops")) {
    for (const auto& [key, value] : map->items())
      if (value.is_array()) savedLoops[QString::fromStdString(key)] = recordsOf<TrackSavedLoop>(value);
  }
  if (const nlohmann::json* map = objectAt(doc, "hotCueMeta")) {
    for (const auto& [key, value] : map->items()) {
      if (!value.is_object()) continue;
      std::map<int, CustomHotCueMeta> metas;
      for (const auto& [inner, meta] : value.items()) {
        const std::optional<int> index = decimalIndex(inner);
        if (!index || !meta.is_object()) continue;
        // The right side is evaluated first, so a value that throws does not leave an empty entry
        // under its index.
        skippingBadValue([&] { metas[*index] = CustomHotCueMeta::fromJson(meta); });
      }
      hotCueMeta[QString::fromStdString(key)] = std::move(metas);
    }
  }
}

QByteArray ProDjDeckFxService::encodePersisted() const {
  // Streamed rather than built as a tree: the per-track maps hold every saved loop, memory cue
  // and hot cue name of the library, and a save must fit in a frame of the UI thread. The bytes
  // are those of the compact dump of the equal ordered tree.
  OrderedJsonWriter w;
  // A size estimate to save regrowing the buffer, with 640 bytes per track entry: two tracks in
  // each of the three maps give 4096 + 640 * 6 = 7936.
  w.reserve(qsizetype(4096 + 640 * (memoryCues.size() + savedLoops.size() + hotCueMeta.size())));
  // For the short lists only: each value is built as a small tree and its compact text is spliced
  // in as it is.
  auto small = [&w](const nlohmann::ordered_json& value) {
    const QByteArray text = DataFolderFile::compactText(value);
    w.raw(std::string_view(text.constData(), std::size_t(text.size())));
  };
  auto list = [&w](const auto& values) {
    w.beginArray();
    for (const auto& v : values) w.value(v);
    w.endArray();
  };
  // The sequence of the calls below is the sequence of members in the file, and each begin needs
  // its matching end.
  w.beginObject();
  w.member("showElapsedTime", showElapsedTime);
  w.member("autoCueEnabled", autoCueEnabled);
  w.member("trackLoadLockEnabled", trackLoadLockEnabled);
  w.member("classicEqMode", classicEqMode);
  w.member("autoGainTargetCode", autoGainTargetCode);
  w.member("channelFaderCurveCode", channelFaderCurveCode);
  w.member("headroomDb", headroomDb);
  w.member("limiterCeilingDb", limiterCeilingDb);
  w.member("splitCue", splitCue);
  // Stored as the enum's number, so reordering the enumerators would change the meaning of saved
  // files.
  w.member("syncPref", static_cast<int>(syncPreference));
  w.member("keyNotation", static_cast<int>(keyNotation));
  w.key("vinylMode");
  list(vinylMode);
  w.key("jogSensitivity");
  list(jogSensitivity);
  w.key("faderStart");
  list(faderStart);
  w.member("brakeRampS", brakeRampS);
  w.member("startRampS", startRampS);
  w.key("fxPresets");
  w.beginArray();
  for (const ProFxPreset& p : fxPresets_) small(p.toJson());
  w.endArray();
  w.key("groovePresets");
  w.beginArray();
  for (const GrooveCircuitPreset& g : savedGroovePresets_) small(g.toJson());
  w.endArray();
  w.key("userPads");
  w.beginArray();
  for (const UserPadAssignment& p : userPads_) small(p.toJson());
  w.endArray();
  w.key("sequences");
  w.beginArray();
  for (const auto& sequence : savedSequences_) {
    if (sequence) small(sequence->toJson());
    else w.null();
  }
  w.endArray();
  // Per-track maps: the std::map keys are unique, so each member is appended as it comes.
  auto records = [&w](const char* name, const auto& byTrack) {
    w.key(name);
    w.beginObject();
    for (const auto& [track, items] : byTrack) {
      w.key(track);
      w.beginArray();
      for (const auto& item : items) w.object(item);
      w.endArray();
    }
    w.endObject();
  };
  records("memoryCues", memoryCues);
  records("savedLoops", savedLoops);
  w.key("hotCueMeta");
  w.beginObject();
  for (const auto& [track, byIndex] : hotCueMeta) {
    w.key(track);
    w.beginObject();
    for (const auto& [index, meta] : byIndex) {
      // The index is written as decimal text, the form `decimalIndex` reads back.
      w.key(std::to_string(index));
      w.object(meta);
    }
    w.endObject();
  }
  w.endObject();
  // Closes the document itself; the call before it closed the hot cue map.
  w.endObject();
  return w.take();
}

void ProDjDeckFxService::_savePersisted() {
  // With no file to write to, the encoding work is skipped as well.
  if (!file_.path()) return;
  file_.save(encodePersisted());
}

}  // namespace kavrel::app
