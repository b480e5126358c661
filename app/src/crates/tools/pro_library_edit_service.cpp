/*
 * Keeps one set of library tool settings per controller and carries it between memory and a JSON
 * file. `of` finds or makes the instance, whose constructor fills in the built-in defaults,
 * attaches itself to the controller and then lays the saved values over them. Afterwards the
 * members are the working state, and changedAndSaved notifies listeners before the file is
 * rewritten from document(). Loading judges each key by itself, so a key of the wrong type costs
 * only its own setting. The key names in _loadPersisted and document() have to agree, or a setting
 * is lost between runs.
 */
#include "crates/tools/pro_library_edit_service.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/transport_bindings.h"
#include "library/catalog/catalog_files.h"
#include "library/json_fields.h"

namespace kavrel::app {

namespace jf = json_fields;

namespace {

// Object name under which the service hangs on its controller. `of` searches for it and the
// constructor sets it, so both must use this constant.
constexpr const char* kLibraryEditAttachment = "proLibraryEditService";

// Each key's reader; a wrong-typed record inside a list or map is skipped.
template <class Record, class Out>
void readRecords(const nlohmann::json& array, Out& out) {
  // Appends to `out` without clearing it; callers that replace a list clear it first. The try sits
  // inside the loop so that a bad record costs only itself: of three with a malformed second, the
  // first and third are kept in order.
  for (const auto& element : array) {
    if (!element.is_object()) continue;
    try {
      out.push_back(Record::fromJson(element));
    } catch (const TrackFormatError&) {
    }
  }
}

// A key whose value is not an array is left out, while an array without one readable record still
// gives its key an empty list.
template <class Record>
std::map<QString, std::vector<Record>> readPerTrackLists(const nlohmann::json& object) {
  std::map<QString, std::vector<Record>> out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.value().is_array()) continue;
    std::vector<Record> list;
    readRecords<Record>(it.value(), list);
    out[jf::qs(it.key())] = std::move(list);
  }
  return out;
}

template <class Record>
nlohmann::ordered_json listJson(const std::vector<Record>& records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Record& r : records) out.push_back(r.toJson());
  return out;
}

// The std::map hands its keys over sorted, so the same lists give the same text on every save.
template <class Record>
nlohmann::ordered_json perTrackJson(const std::map<QString, std::vector<Record>>& lists) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, list] : lists) out[jf::utf8(key)] = listJson(list);
  return out;
}

// Reads through double so that 48000 and 48000.0 are both accepted. The value must already be
// known to be a number, since get<double> throws on other types; the callers test is_number first.
int wholeNumber(const nlohmann::json& value) { return jf::truncated<int>(value.get<double>()); }

}  // namespace

ProLibraryEditService& ProLibraryEditService::of(KavrelController& controller) {
  // The search covers direct children only, so a service that sits deeper in the object tree is
  // not taken for this controller's own.
  if (auto* existing =
          controller.findChild<ProLibraryEditService*>(QLatin1String(kLibraryEditAttachment), Qt::FindDirectChildrenOnly))
    return *existing;
  // Not a leak: the constructor makes the controller the parent, and Qt deletes children together
  // with their parent.
  return *new ProLibraryEditService(controller);
}

// The built-ins come first because loading only replaces what the file holds. With no file, or
// with keys missing from it, these defaults stay in force.
ProLibraryEditService::ProLibraryEditService(KavrelController& controller)
    : QObject(nullptr), controller_(controller), file_(QStringLiteral("pro_library_edit_v1.json")) {
  myTagCategories = builtInTagCategories();
  lightingScenes = builtInLightingScenes();
  dmxFixtures = builtInFixtures();
  customShortcuts_ = builtInShortcuts();
  // Registered before the file is read, so that calls made while loading find this service.
  setObjectName(QLatin1String(kLibraryEditAttachment));
  setParent(&controller);
  sessionId_ = _todaySessionId();
  _loadPersisted();
}

// Month and day are padded to two digits, so that ids compare as text in the order of their dates.
QString ProLibraryEditService::_todaySessionId() {
  const QDate today = QDate::currentDate();
  return QStringLiteral("%1-%2-%3")
      .arg(today.year())
      .arg(today.month(), 2, 10, QLatin1Char('0'))
      .arg(today.day(), 2, 10, QLatin1Char('0'));
}

QString ProLibraryEditService::localIsoTimestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const qint64 micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  // QDateTime resolves milliseconds only, so the microseconds are split off here and added as text
  // below. With 1,234,567 microseconds, the date gets 1234 ms and prints ".234", and the remaining
  // 567 makes it ".234567".
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
  QString out = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // Adding 1000 before the second remainder keeps the result within 0..999 even for a negative
  // count, where C++'s % gives a negative remainder.
  const int extra = int(((micros % 1000) + 1000) % 1000);
  if (extra != 0) out += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
  return out;
}

// The order of the calls is the order of the categories, since OrderedTextMap keeps insertion
// order.
OrderedTextMap<QStringList> ProLibraryEditService::builtInTagCategories() {
  OrderedTextMap<QStringList> out;
  out.put(QStringLiteral("Energy"), {QStringLiteral("Warmup"), QStringLiteral("Groove"), QStringLiteral("Peak"),
                                     QStringLiteral("Closer"), QStringLiteral("Afterhours")});
  out.put(QStringLiteral("Mood"), {QStringLiteral("Hypnotic"), QStringLiteral("Euphoric"), QStringLiteral("Dark"),
                                   QStringLiteral("Funky"), QStringLiteral("Soulful")});
  out.put(QStringLiteral("Situation"), {QStringLiteral("Club"), QStringLiteral("Festival"), QStringLiteral("Rooftop"),
                                        QStringLiteral("Lounge"), QStringLiteral("Wedding")});
  out.put(QStringLiteral("Elements"), {QStringLiteral("Big Vocal"), QStringLiteral("Acid"),
                                       QStringLiteral("Percussive"), QStringLiteral("Piano"),
                                       QStringLiteral("Breakbeat")});
  return out;
}

// Maps action ids to key names. The ids are also the keys of the saved shortcuts, so renaming one
// would leave a saved binding under the old name beside the new default.
OrderedTextMap<QString> ProLibraryEditService::builtInShortcuts() {
  // The platform's command key: Cmd on macOS, Ctrl elsewhere.
#ifdef Q_OS_MACOS
  const QString searchKey = QStringLiteral("Cmd+F");
#else
  const QString searchKey = QStringLiteral("Ctrl+F");
#endif
  OrderedTextMap<QString> out;
  const std::pair<const char*, QString> entries[] = {
      {"play_a", QStringLiteral("Space")},     {"cue_a", QStringLiteral("Q")},
      {"sync_a", QStringLiteral("S")},         {"loop_a", QStringLiteral("L")},
      {"play_b", QStringLiteral("Shift+Space")}, {"cue_b", QStringLiteral("W")},
      {"sync_b", QStringLiteral("D")},         {"loop_b", QStringLiteral("K")},
      {"browse_toggle", QStringLiteral("Tab")}, {"search_focus", searchKey},
      {"load_focused", QStringLiteral("Enter")}, {"quantize", QStringLiteral("Shift+Q")},
  };
  for (const auto& [action, key] : entries) out.put(QString::fromLatin1(action), key);
  return out;
}

// The first scene repeats the starting values of the dmxManual members, and its id is the starting
// selectedLightingSceneId. Change them together, or the selected scene and the manual values
// disagree at start.
std::vector<DmxLightingScene> ProLibraryEditService::builtInLightingScenes() {
  auto scene = [](const char* id, const char* name, int r, int g, int b, int dimmer, int strobe, int pan, int tilt) {
    return DmxLightingScene{QString::fromLatin1(id), QString::fromLatin1(name), r, g, b, dimmer, strobe, pan, tilt,
                            true, true};
  };
  return {scene("scene_amber_club", "Amber Club", 232, 163, 61, 230, 0, 128, 128),
          scene("scene_cobalt_deep", "Cobalt Deep", 74, 158, 255, 200, 0, 96, 112),
          scene("scene_coral_drop", "Coral Peak", 224, 109, 68, 255, 180, 170, 160),
          scene("scene_emerald_break", "Emerald Break", 75, 184, 132, 145, 0, 64, 140),
          scene("scene_strobe_white", "Strobe Impact", 255, 255, 255, 255, 235, 128, 128)};
}

// The ranges follow each other without overlap: 1 + 8 = 9, then 17, 25 and 33, and the last
// fixture takes 33..36. Changing a channel count means moving every fixture behind it.
std::vector<DmxFixtureEntry> ProLibraryEditService::builtInFixtures() {
  auto fixture = [](const char* id, const char* name, int start, int count, const char* group) {
    return DmxFixtureEntry{QString::fromLatin1(id), QString::fromLatin1(name), start, count,
                           QString::fromLatin1(group), true};
  };
  return {fixture("fix_1", "Booth Wash L", 1, 8, "Wash"), fixture("fix_2", "Booth Wash R", 9, 8, "Wash"),
          fixture("fix_3", "Moving Head 1", 17, 8, "Beam"), fixture("fix_4", "Moving Head 2", 25, 8, "Beam"),
          fixture("fix_5", "LED Bar Front", 33, 4, "Strip")};
}

// Assigns members directly, without signal or save, so reading the file never writes it back.
void ProLibraryEditService::_loadPersisted() {
  nlohmann::json doc;
  // A damaged file loads as nothing and is moved aside before the next save.
  if (!file_.load(doc)) return;
  // Gives a pointer into `doc`, valid only as long as `doc` is alive and unchanged, or null for an
  // absent key. A document that is not an object has no keys to find.
  auto at = [&doc](const char* key) -> const nlohmann::json* {
    const auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
  };
  auto isTrue = [&](const char* key) {
    const auto* v = at(key);
    return v && v->is_boolean() && v->get<bool>();
  };
  verticalWaveforms = isTrue("verticalWaveforms");
  threeBandWaveform = isTrue("threeBandWaveform");
  // Defaults to on, unlike the two flags above: only a stored false hides the overlay, and a value
  // of another type counts as true.
  if (const auto* v = at("showVocalOverlay")) showVocalOverlay = !(v->is_boolean() && !v->get<bool>());
  if (const auto* v = at("subCrateParents"); v && v->is_object())
    for (auto it = v->begin(); it != v->end(); ++it) subCrateParents[jf::qs(it.key())] = jf::textForm(it.value());
  // The list is cleared only after the type check, so a value of the wrong type leaves the current
  // list in place.
  if (const auto* v = at("playlistFolders"); v && v->is_array()) {
    playlistFolders.clear();
    readRecords<PlaylistFolderNode>(*v, playlistFolders);
  }
  if (const auto* v = at("trackOverlays"); v && v->is_object()) {
    // Put one by one in file order. Each failure is caught inside the loop, so one unreadable
    // overlay does not drop those of other tracks.
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (!it.value().is_object()) continue;
      try {
        trackOverlays.put(jf::qs(it.key()), TrackProOverlay::fromJson(it.value()));
      } catch (const TrackFormatError&) {
      }
    }
  }
  if (const auto* v = at("prepareTrackIds"); v && v->is_array()) {
    prepareTrackIds_.clear();
    for (const auto& id : *v) prepareTrackIds_ << jf::textForm(id);
  }
  if (const auto* v = at("history"); v && v->is_array()) {
    history_.clear();
    readRecords<HistoryPlayEntry>(*v, history_);
  }
  if (const auto* v = at("censorZones"); v && v->is_object()) censorZones = readPerTrackLists<ActiveCensorZone>(*v);
  if (const auto* v = at("editRegions"); v && v->is_object()) editRegions = readPerTrackLists<TrackEditRegion>(*v);
  if (const auto* v = at("dmxTargetHost"); v && v->is_string()) dmxTargetHost = jf::qs(v->get<std::string>());
  // Held to 0..15 whatever the file says: a stored 20 loads as 15.
  if (const auto* v = at("dmxUniverse"); v && v->is_number()) dmxUniverse = std::clamp(wholeNumber(*v), 0, 15);
  // An empty stored list keeps the built-in patch, while one with entries replaces it whole
  // instead of being merged by id.
  if (const auto* v = at("dmxFixtures"); v && v->is_array() && !v->empty()) {
    dmxFixtures.clear();
    readRecords<DmxFixtureEntry>(*v, dmxFixtures);
  }
  if (const auto* v = at("lightingScenes"); v && v->is_array() && !v->empty()) {
    lightingScenes.clear();
    readRecords<DmxLightingScene>(*v, lightingScenes);
  }
  if (const auto* v = at("dvsCarrierProfile"); v && v->is_string()) dvsCarrierProfile = jf::qs(v->get<std::string>());
  if (const auto* v = at("dvsPhonoPreamp"); v && v->is_boolean()) dvsPhonoPreamp = v->get<bool>();
  // Keeps the threshold within -60..-12 dB, so a stored -70 loads as -60.
  if (const auto* v = at("dvsNoiseFloorDb"); v && v->is_number())
    dvsNoiseFloorDb = std::clamp(v->get<double>(), -60.0, -12.0);
  if (const auto* v = at("sampleRate"); v && v->is_number()) sampleRate = wholeNumber(*v);
  if (const auto* v = at("bufferFrames"); v && v->is_number()) bufferFrames = wholeNumber(*v);
  if (const auto* v = at("laptopShortcutsEnabled"); v && v->is_boolean()) laptopShortcutsEnabled = v->get<bool>();
  // Laid over the built-in shortcuts: an action missing from the file keeps its default key, a
  // known one is replaced in its place, and an unknown one is added at the end.
  if (const auto* v = at("customShortcuts"); v && v->is_object())
    for (auto it = v->begin(); it != v->end(); ++it) customShortcuts_.put(jf::qs(it.key()), jf::textForm(it.value()));
}

// Builds the text's source without touching any state. ordered_json keeps the keys in the order
// they are added here, so the file's layout stays the same from save to save.
nlohmann::ordered_json ProLibraryEditService::document() const {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["verticalWaveforms"] = verticalWaveforms;
  doc["threeBandWaveform"] = threeBandWaveform;
  doc["showVocalOverlay"] = showVocalOverlay;
  nlohmann::ordered_json parents = nlohmann::ordered_json::object();
  for (const auto& [child, parent] : subCrateParents) parents[jf::utf8(child)] = jf::utf8(parent);
  doc["subCrateParents"] = std::move(parents);
  doc["playlistFolders"] = listJson(playlistFolders);
  nlohmann::ordered_json overlays = nlohmann::ordered_json::object();
  for (const auto& [key, overlay] : trackOverlays.entries()) overlays[jf::utf8(key)] = overlay.toJson();
  doc["trackOverlays"] = std::move(overlays);
  nlohmann::ordered_json prepare = nlohmann::ordered_json::array();
  for (const QString& id : prepareTrackIds_) prepare.push_back(jf::utf8(id));
  doc["prepareTrackIds"] = std::move(prepare);
  nlohmann::ordered_json history = nlohmann::ordered_json::array();
  // Writes at most the first kHistoryInFile entries. The history is held newest first, so with 300
  // entries, 0..249 are written and the 50 oldest stay in memory only.
  for (std::size_t i = 0; i < history_.size() && i < std::size_t(kHistoryInFile); ++i)
    history.push_back(history_[i].toJson());
  doc["history"] = std::move(history);
  nlohmann::ordered_json categories = nlohmann::ordered_json::object();
  for (const auto& [name, tags] : myTagCategories.entries()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString& tag : tags) list.push_back(jf::utf8(tag));
    categories[jf::utf8(name)] = std::move(list);
  }
  doc["myTagCategories"] = std::move(categories);
  doc["censorZones"] = perTrackJson(censorZones);
  doc["editRegions"] = perTrackJson(editRegions);
  doc["dmxTargetHost"] = jf::utf8(dmxTargetHost);
  doc["dmxUniverse"] = dmxUniverse;
  doc["dmxFixtures"] = listJson(dmxFixtures);
  doc["lightingScenes"] = listJson(lightingScenes);
  doc["dvsCarrierProfile"] = jf::utf8(dvsCarrierProfile);
  doc["dvsPhonoPreamp"] = dvsPhonoPreamp;
  doc["dvsNoiseFloorDb"] = dvsNoiseFloorDb;
  doc["sampleRate"] = sampleRate;
  doc["bufferFrames"] = bufferFrames;
  doc["laptopShortcutsEnabled"] = laptopShortcutsEnabled;
  nlohmann::ordered_json shortcuts = nlohmann::ordered_json::object();
  for (const auto& [action, key] : customShortcuts_.entries()) shortcuts[jf::utf8(action)] = jf::utf8(key);
  doc["customShortcuts"] = std::move(shortcuts);
  return doc;
}

// The checks run from cheapest to final: no path means nothing to write, a refusal means not now,
// and only then is the document built and written.
void ProLibraryEditService::_savePersisted() {
  if (!file_.path()) return;
  // A run that may not write the library's files (its lock is another process's) keeps the edits
  // in memory; the catalog's notice says why.
  if (controller_.catalog().libraryStoreWriteRefusal(*file_.path())) return;
  // A save that goes through ends the notice of one that failed.
  if (file_.save(DataFolderFile::compactText(document()))) {
    // Uses the same subject as the failure notice below; that shared key is what lets a good save
    // clear the notice of an earlier failed one.
    controller_.resolveStatus(saveSubject(*file_.path()));
    return;
  }
  // Without a recorded failure there is nothing to explain, so no alert is posted.
  if (!file_.lastFailure()) return;
  controller_.postLibraryAlert(
      StatusNotice{saveFailureNotice(*file_.path(), *file_.lastFailure()), StatusKind::failure, saveSubject(*file_.path())});
}

// Listeners connected directly run before the file is written, so a member they change in response
// is part of this same save.
void ProLibraryEditService::changedAndSaved() {
  emit changed();
  _savePersisted();
}

// Fetching the bindings and the transport happens inside the try as well, so an exception from
// either is dropped like one from `call`. Nothing is returned: a caller that needs to know whether
// the call went through has to record it from inside `call`.
void ProLibraryEditService::_tryTransport(const std::function<void(TransportBindings&)>& call) {
  try {
    call(controller_.bindings().transport());
  } catch (const std::exception&) {
  }
}

}  // namespace kavrel::app
