/*
 * Turns a routine_v1.json manifest into a ParsedRoutinePack and holds the lookups that go with it.
 * readRoutinePack finds the manifest, checks nesting and schema, and hands the JSON to
 * readDocument, which builds settings, tracks, sampler slots and starting tracks through the small
 * readers. Numbers out of range are pulled into range and absent values get defaults, while bad
 * paths and malformed data end in a RoutinePackError. File names go through PackPaths, which ties
 * them to the pack's folder. Whether the files exist is left to the caller.
 */
#include "performance/routines/routine_pack_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "library/json_fields.h"
#include "performance/routines/routine_pack_service.h"
#include "state/stores/json_nesting.h"

namespace kavrel::app {

using namespace json_fields;
using nlohmann::json;

namespace {

const QString kManifestName = QStringLiteral("routine_v1.json");

// The fallback is used only for an absent value; a written one out of range moves to the nearest
// limit.
double clamped(std::optional<double> value, double fallback, double low, double high) {
  return std::clamp(value.value_or(fallback), low, high);
}

// The value under `key` when it is a list / an object; anything else counts as absent.
const json* listAt(const json& object, const char* key) {
  // The pointer refers into `object` and is valid only as long as that document is.
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}
const json* objectAt(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// Off only for the JSON value false.
bool unlessFalse(const json& object, const char* key) {
  const auto it = object.find(key);
  return !(it != object.end() && it->is_boolean() && !it->get<bool>());
}

bool supportedSchema(const json* schema) {
  if (!schema) return false;
  // The fraction is cut off, so 1 and 1.0 are both accepted.
  if (schema->is_number()) return truncated<long long>(schema->get<double>()) == 1;
  if (!schema->is_string()) return false;
  const QString t = textForm(*schema).trimmed();
  const QString lower = t.toLower();
  return t == QLatin1String("1") || lower == QLatin1String("routine_v1") || lower == QLatin1String("kavrel.routine.v1");
}

// Files named by the manifest, bound to one pack folder (its symbolic links resolved).
class PackPaths {
 public:
  // `root` must be a canonical path, because resolvePackPath compares it with canonical file
  // paths.
  explicit PackPaths(QString root) : root_(std::move(root)) {}

  QString resolvePackPath(const QString& value) const {
    QString relative = value;
    // Done before the split, so backslash paths are judged by the same rules: "audio\kick.wav"
    // becomes "audio/kick.wav", and "..\kick.wav" is refused.
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    relative = relative.trimmed();
    const QStringList segments = relative.split(QLatin1Char('/'));
    // Only a whole ".." segment is refused; a name such as "a..b.wav" passes.
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || segments.contains(QStringLiteral("..")))
      throw RoutinePackError(QStringLiteral("Invalid relative path inside Routine Pack: \"%1\"").arg(value));
    const QString candidate = root_ + QLatin1Char('/') + relative;
    const QFileInfo info(candidate);
    // A missing file has no canonical path. It is returned unresolved, so that loadRoutinePack can
    // report all missing tracks together.
    if (!info.exists()) return candidate;
    const QString resolved = info.canonicalFilePath();
    // The added slash matters: without it a root "/packs/set" would also accept
    // "/packs/set2/a.wav".
    if (resolved == root_ || resolved.startsWith(root_ + QLatin1Char('/'))) return resolved;
    throw RoutinePackError(QStringLiteral("Symlink escapes Routine Pack root: \"%1\"").arg(value));
  }

 private:
  QString root_;
};

RoutineHotCue readHotCue(const json& o, int readSoFar) {
  RoutineHotCue cue;
  // A cue without a slot takes the number of cues read before it: the third gets slot 2. From the
  // ninth on they share slot 7.
  cue.slot = std::clamp(integer<json, int>(o, "slot").value_or(readSoFar), 0, 7);
  // Never negative, since routineCuePoints uses -1 to mark an empty slot.
  cue.positionS = std::max(0.0, number(o, "positionS").value_or(0.0));
  if (const json* loop = objectAt(o, "loop")) {
    cue.loopEndS = number(*loop, "endS");
    cue.loopBeats = number(*loop, "beats");
  }
  cue.label = text(o, "label").value_or(QString());
  cue.color = text(o, "color");
  return cue;
}

std::optional<RoutineKeyboardConfig> readKeyboard(const json& o) {
  RoutineKeyboardConfig config;
  config.cueSlot = std::clamp(integer<json, int>(o, "cueSlot").value_or(0), 0, 7);
  const json* list = listAt(o, "semitones");
  // No list means the standard layout; a list of the wrong length means no keyboard at all.
  if (!list) {
    config.semitones = {4, 5, 6, 7, 0, 1, 2, 3};
    return config;
  }
  for (const json& item : *list) {
    // Entries after the eighth are ignored, whatever their type.
    if (config.semitones.size() == 8) break;
    // A null still takes its place in the layout, as an unshifted key.
    if (item.is_null()) {
      config.semitones.push_back(0);
      continue;
    }
    // Refuses the whole pack, not just this keyboard: readRoutinePack turns it into a
    // RoutinePackError.
    if (!item.is_number()) throw TrackFormatError("semitones");
    config.semitones.push_back(truncated<int>(item.get<double>()));
  }
  if (config.semitones.size() != 8) return std::nullopt;
  return config;
}

std::optional<RoutineTrackEntry> readTrack(const json& o, int position, const PackPaths& paths) {
  const QString file = text(o, "file").value_or(QString());
  // A track without a file is dropped quietly, while a file name that breaks the path rules
  // throws.
  if (file.isEmpty()) return std::nullopt;
  RoutineTrackEntry entry;
  // The position is that in the manifest's list, counted from 1 with skipped items included, so a
  // third item is "rt_3" even if the second was dropped.
  entry.id = text(o, "id").value_or(QStringLiteral("rt_%1").arg(position));
  entry.path = paths.resolvePackPath(file);
  entry.bpm = clamped(number(o, "bpm"), 128, 40, 240);
  entry.firstBeatS = clamped(number(o, "firstBeatS"), 0, 0, 3600);
  entry.gainDb = clamped(number(o, "gainDb"), 0, -24, 12);
  entry.memoryCueS = number(o, "memoryCueS");
  std::optional<QString> key = text(o, "camelot");
  // "key" is read only when "camelot" is absent; a camelot text that cannot be understood goes
  // straight to "08A".
  if (!key) key = text(o, "key");
  entry.camelot = normalizeToCamelot(key.value_or(QString())).value_or(QStringLiteral("08A"));
  if (const json* cues = listAt(o, "hotCues")) {
    for (const json& item : *cues)
      if (item.is_object()) entry.hotCues.push_back(readHotCue(item, int(entry.hotCues.size())));
    // Stable, so cues sharing a slot keep their written order and routineCuePoints lets the later
    // one win.
    std::stable_sort(entry.hotCues.begin(), entry.hotCues.end(),
                     [](const RoutineHotCue& a, const RoutineHotCue& b) { return a.slot < b.slot; });
  }
  if (const json* keyboard = objectAt(o, "keyboard")) entry.keyboard = readKeyboard(*keyboard);
  // The file name is cut from the resolved path, so for a symbolic link it is the target's name.
  entry.title = text(o, "title").value_or(entry.path.section(QLatin1Char('/'), -1));
  entry.artist = text(o, "artist").value_or(QStringLiteral("Routine Track"));
  (void)text(o, "deck");
  return entry;
}

std::optional<RoutineSamplerSlot> readSamplerSlot(const json& o, const PackPaths& paths) {
  const QString file = text(o, "file").value_or(QString());
  if (file.isEmpty()) return std::nullopt;
  const long long written = integer<json, long long>(o, "slot").value_or(1);
  RoutineSamplerSlot slot;
  // Slots are written from 1 and kept from 0: 1 gives 0, 16 gives 15, and 40 is held at 15.
  slot.slotIndex = int(std::clamp(written - 1, 0LL, 15LL));
  slot.path = paths.resolvePackPath(file);
  // Shows the number as written, so "Slot 3" belongs to index 2.
  slot.label = text(o, "label").value_or(QStringLiteral("Slot %1").arg(written));
  slot.gain = clamped(number(o, "gain"), 1, 0, 2);
  slot.chokeGroup = std::clamp(integer<json, int>(o, "choke").value_or(0), 0, 16);
  // Only "gate", in any case, turns this off; an unknown mode counts as one shot.
  slot.oneShot = text(o, "mode").value_or(QStringLiteral("oneShot")).toLower() != QLatin1String("gate");
  slot.quantize = text(o, "quantize").value_or(QStringLiteral("off")).toLower();
  return slot;
}

// The entry id of a starting track: `key` as an object's "track" or as a text, else `fallback`
// when that is a text.
std::optional<QString> initialTrack(const json& initial, const char* key, const char* fallback) {
  const auto it = initial.find(key);
  // An object without a "track" gives nothing; the fallback key is not tried then.
  if (it != initial.end() && it->is_object()) return text(*it, "track");
  if (it != initial.end() && it->is_string()) return textForm(*it);
  const auto other = initial.find(fallback);
  if (other != initial.end() && other->is_string()) return textForm(*other);
  return std::nullopt;
}

ParsedRoutinePack readDocument(const json& root, const PackPaths& paths) {
  ParsedRoutinePack pack;
  // Static, because `settings` may refer to it; with no settings object every lookup below simply
  // finds nothing and takes its default.
  static const json kEmpty = json::object();
  const json* settingsObject = objectAt(root, "settings");
  const json& settings = settingsObject ? *settingsObject : kEmpty;
  pack.quantizeBeats = RoutinePackService::_parseQuantizeBeats(present(settings, "quantize"));
  pack.keyLock = unlessFalse(settings, "keyLock");
  pack.tempoRangePct = clamped(number(settings, "tempoRangePct"), 10, 6, 100);
  // Lower case is needed, as loadRoutinePack searches this text with case-sensitive tests.
  pack.crossfaderCurve = text(settings, "crossfaderCurve").value_or(QStringLiteral("cut")).toLower();
  std::optional<QString> eqMode = text(settings, "eqMode");
  if (!eqMode) eqMode = text(settings, "eqCurve");
  (void)eqMode.value_or(QStringLiteral("isolator")).toLower().contains(QLatin1String("iso"));
  pack.lockCues = flag(settings, "lockCues");
  // A boolean here wins. Otherwise the text under "hotCueWhenPaused" decides, and anything but
  // "play" means gate.
  const auto gate = settings.find("hotCueGateWhenPaused");
  if (gate != settings.end() && gate->is_boolean())
    pack.hotCueGateWhenPaused = gate->get<bool>();
  else
    pack.hotCueGateWhenPaused = text(settings, "hotCueWhenPaused").value_or(QStringLiteral("gate")).toLower() != QLatin1String("play");
  pack.vinylMode = unlessFalse(settings, "vinylMode");

  if (const json* tracks = listAt(root, "tracks")) {
    int position = 0;
    for (const json& item : *tracks) {
      // Counted before the type check, so default ids follow the position in the manifest.
      ++position;
      if (!item.is_object()) continue;
      if (auto entry = readTrack(item, position, paths)) pack.tracks.push_back(std::move(*entry));
    }
  }
  if (const json* crate = listAt(root, "crate"))
    for (const json& item : *crate) pack.crate << textForm(item);
  // Without a crate list the tracks play in the order they were written.
  if (pack.crate.isEmpty())
    for (const RoutineTrackEntry& entry : pack.tracks) pack.crate << entry.id;
  if (const json* sampler = listAt(root, "sampler")) {
    for (const json& item : *sampler) {
      if (!item.is_object()) continue;
      if (auto slot = readSamplerSlot(item, paths)) pack.sampler.push_back(std::move(*slot));
    }
  }
  if (const json* sheet = listAt(root, "cueSheet")) {
    for (const json& item : *sheet)
      if (item.is_object()) (void)number(item, "atS");
  }
  if (const json* initial = objectAt(root, "initial")) {
    pack.initialTrackA = initialTrack(*initial, "A", "deckA");
    pack.initialTrackB = initialTrack(*initial, "B", "deckB");
    if (const json* beatFx = objectAt(*initial, "beatFx")) {
      (void)number(*beatFx, "beats");
      (void)number(*beatFx, "depth");
    }
  }
  pack.name = text(root, "name").value_or(pack.name);
  pack.lengthS = clamped(number(root, "lengthS"), 120, 10, 3600);
  return pack;
}

}  // namespace

// Crate order first, then the tracks the crate leaves out, in manifest order: tracks a, b, c with
// crate c, x, a give c, a, b. Unknown ids are skipped. The pointers refer into `tracks` and end
// with this pack or with a change to that list.
std::vector<const RoutineTrackEntry*> ParsedRoutinePack::orderedTracks() const {
  std::vector<const RoutineTrackEntry*> order;
  QStringList taken;
  for (const QString& id : crate) {
    if (const RoutineTrackEntry* entry = entryById(id)) {
      order.push_back(entry);
      taken << id;
    }
  }
  for (const RoutineTrackEntry& entry : tracks) {
    if (taken.contains(entry.id)) continue;
    order.push_back(&entry);
    taken << entry.id;
  }
  return order;
}

const RoutineTrackEntry* ParsedRoutinePack::entryById(const QString& id) const {
  // Searched from the back, so the last of several entries with one id is found.
  for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
    if (it->id == id) return &*it;
  return nullptr;
}

// Accepts either the pack's folder or the manifest itself. The pack root is the folder holding the
// manifest in both cases.
ParsedRoutinePack readRoutinePack(const QString& path) {
  QString manifest = path;
  if (QFileInfo(path).isDir()) {
    while (manifest.endsWith(QLatin1Char('/')) || manifest.endsWith(QLatin1Char('\\'))) manifest.chop(1);
    // Trailing slashes are gone by now, so "set/" and "set" both give "set/routine_v1.json".
    manifest += QLatin1Char('/') + kManifestName;
  }
  const QFileInfo info(manifest);
  if (!info.exists()) throw RoutinePackError(QStringLiteral("Routine Pack file not found: ") + manifest);
  // Symbolic links in the root are resolved here, as the prefix test in resolvePackPath needs.
  const PackPaths paths(info.absoluteDir().canonicalPath());
  QFile file(manifest);
  if (!file.open(QIODevice::ReadOnly)) throw RoutinePackError(file.errorString());
  const QByteArray bytes = file.readAll();
  // Format, JSON and nesting errors all leave as RoutinePackError, so a caller has one type to
  // catch.
  try {
    // Runs on the raw bytes, before the parser builds a document from them.
    requireJsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    const json root = json::parse(bytes.constBegin(), bytes.constEnd());
    if (!root.is_object()) throw RoutinePackError(QStringLiteral("routine_v1.json root must be a JSON object"));
    const json* schema = present(root, "schema");
    if (!supportedSchema(schema))
      throw RoutinePackError(QStringLiteral("Unsupported routine_v1.json schema version: ") +
                             (schema ? textForm(*schema) : QStringLiteral("null")));
    // The schema has been accepted by now, so fields are not read from a manifest of another
    // format.
    return readDocument(root, paths);
  } catch (const TrackFormatError& e) {
    throw RoutinePackError(QString::fromUtf8(e.what()));
  } catch (const json::exception& e) {
    throw RoutinePackError(QString::fromUtf8(e.what()));
  } catch (const JsonNestingError& e) {
    throw RoutinePackError(QString::fromUtf8(e.what()));
  }
}

// Accepts Camelot codes and written key names, and gives a two-digit number with a capital letter.
// Empty or unknown text gives nullopt.
std::optional<QString> normalizeToCamelot(const QString& input) {
  const QString trimmed = input.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // Takes "8a", "08A" and "8 A", which all become "08A"; "13A" does not match and fails the name
  // lookup as well.
  static const QRegularExpression code(QStringLiteral("^0?(1[0-2]|[1-9])\\s*([AaBb])$"));
  const QRegularExpressionMatch m = code.match(trimmed);
  if (m.hasMatch())
    return QStringLiteral("%1%2").arg(m.captured(1).toInt(), 2, 10, QLatin1Char('0')).arg(m.captured(2).toUpper());
  QString key = trimmed;
  // Brings names to the table's spelling: "B♭ Minor" becomes "bbminor" and gives "03A". The case
  // is dropped, so minor needs its "m": "bb" alone is B flat major, "06B".
  key.replace(QStringLiteral("♯"), QStringLiteral("#")).replace(QStringLiteral("♭"), QStringLiteral("b"));
  key.remove(QRegularExpression(QStringLiteral("\\s")));
  key = key.toLower();
  // Built once, on the first call. Column 0 of each row is the code, the rest are its spellings,
  // and nullptr ends a short row.
  static const std::map<QString, QString> names = [] {
    static const char* const rows[][7] = {
        {"01A", "abm", "g#m", "abmin", "g#min", "abminor", "g#minor"},
        {"01B", "b", "bmaj", "bmajor", "cb", nullptr, nullptr},
        {"02A", "ebm", "d#m", "ebmin", "d#min", "ebminor", "d#minor"},
        {"02B", "f#", "gb", "f#maj", "gbmaj", nullptr, nullptr},
        {"03A", "bbm", "a#m", "bbmin", "a#min", "bbminor", "a#minor"},
        {"03B", "db", "c#", "dbmaj", "c#maj", nullptr, nullptr},
        {"04A", "fm", "fmin", "fminor", nullptr, nullptr, nullptr},
        {"04B", "ab", "g#", "abmaj", "g#maj", nullptr, nullptr},
        {"05A", "cm", "cmin", "cminor", nullptr, nullptr, nullptr},
        {"05B", "eb", "d#", "ebmaj", "d#maj", nullptr, nullptr},
        {"06A", "gm", "gmin", "gminor", nullptr, nullptr, nullptr},
        {"06B", "bb", "a#", "bbmaj", "a#maj", nullptr, nullptr},
        {"07A", "dm", "dmin", "dminor", nullptr, nullptr, nullptr},
        {"07B", "f", "fmaj", "fmajor", nullptr, nullptr, nullptr},
        {"08A", "am", "amin", "aminor", nullptr, nullptr, nullptr},
        {"08B", "c", "cmaj", "cmajor", nullptr, nullptr, nullptr},
        {"09A", "em", "emin", "eminor", nullptr, nullptr, nullptr},
        {"09B", "g", "gmaj", "gmajor", nullptr, nullptr, nullptr},
        {"10A", "bm", "bmin", "bminor", nullptr, nullptr, nullptr},
        {"10B", "d", "dmaj", "dmajor", nullptr, nullptr, nullptr},
        {"11A", "f#m", "gbm", "f#min", "gbmin", "f#minor", "gbminor"},
        {"11B", "a", "amaj", "amajor", nullptr, nullptr, nullptr},
        {"12A", "c#m", "dbm", "c#min", "dbmin", "c#minor", "dbminor"},
        {"12B", "e", "emaj", "emajor", nullptr, nullptr, nullptr}};
    std::map<QString, QString> table;
    for (const auto& row : rows)
      for (int i = 1; i < 7 && row[i]; ++i) table[QString::fromUtf8(row[i])] = QLatin1String(row[0]);
    return table;
  }();
  const auto it = names.find(key);
  return it == names.end() ? std::nullopt : std::optional<QString>(it->second);
}

std::vector<double> routineCuePoints(const RoutineTrackEntry& entry) {
  std::vector<double> cues(8, -1.0);
  int highest = -1;
  for (const RoutineHotCue& cue : entry.hotCues) {
    // The reader already clamps slots, but entries built elsewhere could hold others, which would
    // write outside the list.
    if (cue.slot < 0 || cue.slot > 7) continue;
    cues[static_cast<std::size_t>(cue.slot)] = cue.positionS;
  }
  for (int i = 7; i >= 0; --i) {
    // A cue at exactly 0 s counts as set, hence >= 0.
    if (cues[static_cast<std::size_t>(i)] >= 0) {
      highest = i;
      break;
    }
  }
  // Without cues `highest` is still -1, so the list becomes empty.
  cues.resize(static_cast<std::size_t>(highest + 1));
  return cues;
}

}  // namespace kavrel::app
