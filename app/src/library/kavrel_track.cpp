/*
 * Converts library tracks to and from their stored JSON and derives the ids, ratings and display
 * texts that go with them. The fromJson overloads and fromEntryFields gather an entry's members
 * into EntryMembers, and readMembers turns these into a record: it drops unusable entries, repairs
 * values out of range, classifies the track and fills in default sections and cues. Members of a
 * wrong type that cannot be repaired raise TrackFormatError instead. Writing has two routes, a
 * JSON tree and direct text, which must keep the same fields in the same order. Derived facts sit
 * in a slot that is filled once, so copyWith gives every changed copy an empty one.
 */
#include "library/kavrel_track.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "library/cached_track_meta.h"
#include "library/json_fields.h"
#include "library/key_tags.h"
#include "library/library_classification.h"
#include "library/track_entry_fields.h"

namespace kavrel::app {

using namespace json_fields;

// The base class is initialised before key_, so the message can still read key before it is moved
// from.
TrackFormatError::TrackFormatError(std::string key, const std::string& message)
    : std::runtime_error(message.empty() ? "\"" + key + "\" has the wrong type" : message), key_(std::move(key)) {}

std::shared_ptr<const CachedTrackMeta> TrackMetaSlot::fill(std::shared_ptr<const CachedTrackMeta> facts) const {
  std::shared_ptr<const CachedTrackMeta> expected;
  // Only the first caller stores its facts. On failure the exchange loads the stored pointer into
  // expected, so a later caller gets the facts already there and its own are discarded.
  if (facts_.compare_exchange_strong(expected, facts)) {
    // The plain pointer is published after facts_ has taken ownership; release order lets a reader
    // that acquires it see the finished object.
    raw_.store(facts.get(), std::memory_order_release);
    return facts;
  }
  return expected;
}

QString localTrackId(const QString& assetPath) {
  // FNV-1a (32 bits) over the UTF-8 bytes, kept to 31 bits: the same in every process.
  std::uint32_t hash = 2166136261u;
  for (const char byte : assetPath.toUtf8()) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be sign-extended
    // and flip the upper bits of the hash.
    hash ^= std::uint8_t(byte);
    hash *= 16777619u;
  }
  // An empty path keeps the start value, 2166136261, which the mask turns into "local_18652613".
  // Any change to the hash gives entries stored without an id a different one.
  return QStringLiteral("local_") + QString::number(hash & 0x7fffffffu);
}

QString formattedDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return QStringLiteral("\u2014");
  // Rounding comes before the split, so 119.6 seconds reads 2:00 and not 1:60. Hours are not split
  // off: 3725 seconds reads 62:05.
  const double whole = std::round(seconds);
  const double minutes = std::floor(whole / 60);
  const int rest = int(whole - minutes * 60);
  return QString::number(minutes, 'f', 0) + u':' + QStringLiteral("%1").arg(rest, 2, 10, QLatin1Char('0'));
}

nlohmann::ordered_json KavrelTrack::toJson() const {
  // The ordered flavour keeps insertion order, which makes the order of these assignments the
  // order in the stored text. A field added here belongs at the same place in appendJsonText.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = utf8(id);
  out["title"] = utf8(title);
  out["artist"] = utf8(artist);
  out["genre"] = utf8(genre);
  out["album"] = utf8(album);
  out["bpm"] = bpm;
  out["camelotKey"] = utf8(camelotKey);
  out["musicalKey"] = utf8(musicalKey);
  out["durationS"] = durationS;
  out["assetPath"] = utf8(assetPath);
  out["energy"] = energy;
  out["integratedLufs"] = integratedLufs;
  out["isAnalyzed"] = isAnalyzed;
  // An empty optional leaves its key out altogether instead of writing null.
  if (keyConfidence) out["keyConfidence"] = *keyConfidence;
  if (energyConfidence) out["energyConfidence"] = *energyConfidence;
  out["addedEpochMs"] = addedEpochMs;
  out["libraryUse"] = utf8(enumName(libraryUse));
  if (sampleCategory) out["sampleCategory"] = utf8(enumName(*sampleCategory));
  if (folderId) out["folderId"] = utf8(*folderId);
  out["autoFiled"] = autoFiled;
  nlohmann::ordered_json cues = nlohmann::ordered_json::array();
  for (const double cue : cuePointsS) cues.push_back(cue);
  out["cuePointsS"] = std::move(cues);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const TrackSection& s : sections) {
    nlohmann::ordered_json section = nlohmann::ordered_json::object();
    section["label"] = utf8(s.label);
    section["startS"] = s.startS;
    section["endS"] = s.endS;
    list.push_back(std::move(section));
  }
  out["sections"] = std::move(list);
  return out;
}

namespace {

// JSON text written as nlohmann's compact dump writes it: the same escapes and number forms.
// `c` is one byte of the UTF-8 text.
void appendEscaped(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (std::uint8_t(c) < 0x20) {
        out += "\\u00";
        out += kHex[std::uint8_t(c) >> 4];
        out += kHex[std::uint8_t(c) & 15];
      } else {
        out += c;
      }
  }
}

void appendString(std::string& out, const QString& text) {
  out += '"';
  // The ASCII head goes straight from the UTF-16 text; the rest (from the first character that
  // is not ASCII, so no surrogate pair is split) through its UTF-8 form.
  const QStringView view(text);
  const char16_t* chars = view.utf16();
  const qsizetype size = view.size();
  qsizetype ascii = 0;
  bool plain = true;
  // Finds the length of the ASCII head and notes whether anything in it needs an escape; the scan
  // goes on past such a character because the full length is needed either way.
  for (; ascii < size && chars[ascii] < 0x80; ++ascii)
    if (chars[ascii] < 0x20 || chars[ascii] == u'"' || chars[ascii] == u'\\') plain = false;
  // A head without escapes is narrowed in place after a single resize; otherwise each character
  // goes through appendEscaped.
  if (plain) {
    const std::size_t at = out.size();
    out.resize(at + std::size_t(ascii));
    for (qsizetype i = 0; i < ascii; ++i) out[at + std::size_t(i)] = char(chars[i]);
  } else {
    for (qsizetype i = 0; i < ascii; ++i) appendEscaped(out, char(chars[i]));
  }
  // For "Café" the head is "Caf" and the rest is the two UTF-8 bytes of "é". Quotes and control
  // characters after that point are still escaped, since bytes of multi-byte characters never
  // equal them.
  if (ascii < size)
    for (const char c : view.sliced(ascii).toUtf8()) appendEscaped(out, c);
  out += '"';
}

void appendNumber(std::string& out, double value) {
  // JSON has no form for NaN or infinity. For a field such as bpm the reader treats the null as a
  // missing value.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  // The library's own routine is used because it writes 126 as "126.0", as its dump does;
  // std::to_chars would give "126", which reads back as an integer.
  out.append(buffer, nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value));
}

// The key is written without escaping, so it must hold no quote, backslash or control character.
void appendKey(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

// Appends to whatever out already holds and builds no JSON tree on the way.
void KavrelTrack::appendJsonText(std::string& out) const {
  // Each field writes the comma before itself; only the first member of an object passes true to
  // leave it out.
  const auto textField = [&](const char* key, const QString& value, bool first = false) {
    if (!first) out += ',';
    appendKey(out, key);
    appendString(out, value);
  };
  const auto numberField = [&](const char* key, double value) {
    out += ',';
    appendKey(out, key);
    appendNumber(out, value);
  };
  const auto flagField = [&](const char* key, bool value) {
    out += ',';
    appendKey(out, key);
    out += value ? "true" : "false";
  };
  out += '{';
  textField("id", id, true);
  textField("title", title);
  textField("artist", artist);
  textField("genre", genre);
  textField("album", album);
  numberField("bpm", bpm);
  textField("camelotKey", camelotKey);
  textField("musicalKey", musicalKey);
  numberField("durationS", durationS);
  textField("assetPath", assetPath);
  numberField("energy", energy);
  numberField("integratedLufs", integratedLufs);
  flagField("isAnalyzed", isAnalyzed);
  if (keyConfidence) numberField("keyConfidence", *keyConfidence);
  if (energyConfidence) numberField("energyConfidence", *energyConfidence);
  out += ',';
  appendKey(out, "addedEpochMs");
  // Written as an integer, because going through numberField would add a fraction and lose digits
  // beyond the precision of a double.
  out += std::to_string(addedEpochMs);
  textField("libraryUse", enumName(libraryUse));
  if (sampleCategory) textField("sampleCategory", enumName(*sampleCategory));
  if (folderId) textField("folderId", *folderId);
  flagField("autoFiled", autoFiled);
  out += ',';
  appendKey(out, "cuePointsS");
  out += '[';
  for (std::size_t i = 0; i < cuePointsS.size(); ++i) {
    if (i > 0) out += ',';
    appendNumber(out, cuePointsS[i]);
  }
  out += "],";
  appendKey(out, "sections");
  out += '[';
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    textField("label", sections[i].label, true);
    numberField("startS", sections[i].startS);
    numberField("endS", sections[i].endS);
    out += '}';
  }
  out += "]}";
}

namespace {

using Field = TrackEntryKey;

// An entry's members under the keys the reader looks at: found in one pass over a decoded entry
// instead of one search per key, or taken from the members a streaming reader gathered.
template <class Json>
class EntryMembers {
 public:
  // Stores pointers into the entry, which must therefore outlive this object.
  explicit EntryMembers(const Json& entry) {
    for (auto it = entry.begin(); it != entry.end(); ++it)
      if (const std::optional<Field> field = trackEntryKeyOf(it.key())) members_[std::size_t(*field)] = &*it;
  }
  explicit EntryMembers(const TrackEntryFields& fields) {
    // Relies on the field values running from 0 up to count without gaps.
    for (std::size_t i = 0; i < members_.size(); ++i) members_[i] = fields.member(Field(i));
  }
  // The member, null values included; none when the key is missing.
  const Json* member(Field field) const { return members_[std::size_t(field)]; }
  // The member unless it is missing or null.
  const Json* present(Field field) const {
    const Json* value = member(field);
    return value && !value->is_null() ? value : nullptr;
  }

 private:
  std::array<const Json*, std::size_t(Field::count)> members_{};
};

// The record of an entry whose members are `m`.
template <class Json>
std::optional<KavrelTrack> readMembers(const EntryMembers<Json>& m) {
  // Text fields are lenient: a title stored as the number 1999 reads as "1999". Numeric fields are
  // strict and throw on any other type.
  const auto textAt = [&](Field field) { return textOf(m.present(field)); };
  const auto numberAt = [&](Field field, const char* key) { return numberOf(m.present(field), key); };
  KavrelTrack t;
  t.assetPath = textAt(Field::assetPath).value_or(QString());
  // This and the next two tests drop the entry quietly. They come before the numeric fields are
  // read, so a dropped entry cannot raise a format error for a bad number.
  if (t.assetPath.isEmpty()) return std::nullopt;
  if (flagOf(m.member(Field::isDemo))) return std::nullopt;
  if (isExcludedStudioOrWipPath(t.assetPath)) return std::nullopt;

  const double duration = numberAt(Field::durationS, "durationS").value_or(0);
  // Zero stands for an unknown duration: -5 becomes 0, while 100000 is cut to 86400.
  t.durationS = std::isfinite(duration) && duration > 0 ? std::clamp(duration, 0.0, 86400.0) : 0;
  const double bpm = numberAt(Field::bpm, "bpm").value_or(0);
  // A tempo out of range is discarded, not clamped: 300 becomes 0, since 240 would pass for a real
  // tempo.
  t.bpm = std::isfinite(bpm) && bpm >= 40 && bpm <= 240 ? bpm : 0;
  const Json* analyzed = m.member(Field::isAnalyzed);
  // Only an explicit false counts as not analysed; a missing, null or non-boolean value reads as
  // analysed.
  t.isAnalyzed = !(analyzed && analyzed->is_boolean() && !analyzed->template get<bool>());

  // The placeholder is for a missing title only; a stored empty text stays empty.
  t.title = textAt(Field::title).value_or(QStringLiteral("Untitled Track"));
  t.artist = textAt(Field::artist).value_or(QStringLiteral("Unknown Artist"));
  t.album = textAt(Field::album).value_or(QString());
  const QString rawGenre = textAt(Field::genre).value_or(QString());
  t.camelotKey = normalizeKeyTag(textAt(Field::camelotKey)).value_or(QString());

  const std::optional<LibraryUse> storedUse = libraryUseFromName(textAt(Field::libraryUse).value_or(QString()));
  const std::optional<SampleCategory> storedCategory =
      sampleCategoryFromName(textAt(Field::sampleCategory).value_or(QString()));
  // One pass over the record's texts serves its classification and its facts.
  const RecordTexts texts = RecordTexts::of(t.artist, t.assetPath, t.title, t.album);
  // Runs even when the use is stored, because the genre and the fallback folder come from it as
  // well. It needs the cleaned duration and tempo from above.
  const TrackClassification c =
      classifyTrack(texts, t.artist, t.assetPath, rawGenre, t.title, t.durationS, {.album = t.album, .bpm = t.bpm});
  // A stored use outranks the classification.
  t.libraryUse = storedUse.value_or(c.libraryUse);
  if (t.libraryUse == LibraryUse::samples) {
    // The stored category comes first, then the classification's, then a direct lookup. A track
    // that is not a sample loses any stored category.
    t.sampleCategory = storedCategory ? storedCategory : c.sampleCategory;
    if (!t.sampleCategory)
      t.sampleCategory = classifySampleCategory(t.assetPath, rawGenre, t.title, t.durationS, t.artist);
  }
  // The classification's canonical genre is that of the same path, genre, title and tempo.
  t.genre = c.canonicalGenre;
  const Json* filed = m.member(Field::autoFiled);
  t.autoFiled = !(filed && filed->is_boolean() && !filed->template get<bool>());
  if (const Json* folder = m.present(Field::folderId)) {
    // Stricter than the other texts: a number here is an error and is not turned into text.
    if (!folder->is_string()) throw TrackFormatError("folderId");
    t.folderId = qs(folder->template get_ref<const std::string&>());
  } else {
    t.folderId = c.folderId;
  }

  // Without a known duration there is nothing to cut the sections to, so the stored ones are
  // skipped.
  if (const Json* list = m.present(Field::sections); list && list->is_array() && t.durationS > 0) {
    for (const Json& item : *list) {
      // Elements that are not objects are passed over, but a start or end of the wrong type
      // rejects the whole record.
      if (!item.is_object()) continue;
      TrackSection s;
      s.label = text(item, "label").value_or(QStringLiteral("PART"));
      s.startS = std::clamp(number(item, "startS", "sections.startS").value_or(0), 0.0, t.durationS);
      s.endS = std::clamp(number(item, "endS", "sections.endS").value_or(t.durationS), 0.0, t.durationS);
      t.sections.push_back(std::move(s));
    }
  }
  const double beatsTempo = t.bpm >= 60 ? t.bpm : 126;
  // The length of 16 beats: 8 seconds at 120, about 7.6 at the fallback of 126 used for tempos
  // below 60 or unknown.
  const double introS = 60.0 / beatsTempo * 16;
  // A stored empty list is filled as well. A track of 300 seconds at 120 gets INTRO from 0 to 8
  // and DROP from 8 to 300.
  if (t.sections.empty() && t.durationS >= 30) {
    t.sections.push_back({QStringLiteral("INTRO"), 0, std::min(t.durationS, introS)});
    t.sections.push_back({QStringLiteral("DROP"), std::min(introS, t.durationS / 2), t.durationS});
  }
  // Unlike sections, a stored empty cue list is respected and stays empty; only a missing, null or
  // non-array value leads to default cues.
  if (const Json* cues = m.present(Field::cuePointsS); cues && cues->is_array()) {
    for (const Json& cue : *cues) {
      if (!cue.is_number()) throw TrackFormatError("cuePointsS");
      t.cuePointsS.push_back(cue.template get<double>());
    }
  } else if (t.durationS >= 30) {
    t.cuePointsS = {0, std::min(introS, t.durationS / 2)};
  }

  // The path's id is worked out only for an entry without one of its own.
  if (std::optional<QString> id = textAt(Field::id))
    t.id = std::move(*id);
  else
    t.id = localTrackId(t.assetPath);
  t.musicalKey = textAt(Field::musicalKey).value_or(QString());
  t.energy = std::clamp(numberAt(Field::energy, "energy").value_or(0), 0.0, 0.99);
  t.integratedLufs = std::clamp(numberAt(Field::integratedLufs, "integratedLufs").value_or(-14), -40.0, 0.0);
  t.keyConfidence = numberAt(Field::keyConfidence, "keyConfidence");
  t.energyConfidence = numberAt(Field::energyConfidence, "energyConfidence");
  // Values beyond the 64-bit range are held at its limit instead of wrapping.
  t.addedEpochMs = integerOf<std::int64_t>(m.present(Field::addedEpochMs), "addedEpochMs").value_or(0);
  // The record is complete: its facts are those of its final values.
  t.metaSlot.fill(std::make_shared<const CachedTrackMeta>(TrackMetaCache::compute(t, texts)));
  return t;
}

template <class Json>
std::optional<KavrelTrack> readTrack(const Json& object) {
  // Must come first: asking an array's iterator for a key raises the JSON library's own exception
  // instead of a TrackFormatError.
  requireObject(object);
  return readMembers(EntryMembers<Json>(object));
}

}  // namespace

std::optional<KavrelTrack> KavrelTrack::fromJson(const nlohmann::json& object) { return readTrack(object); }
std::optional<KavrelTrack> KavrelTrack::fromJson(const nlohmann::ordered_json& object) { return readTrack(object); }
std::optional<KavrelTrack> KavrelTrack::fromEntryFields(const TrackEntryFields& fields) {
  return readMembers(EntryMembers<nlohmann::ordered_json>(fields));
}

KavrelTrack KavrelTrack::copyWith(std::vector<double> cuePoints, const Changes& c) const {
  KavrelTrack next = *this;
  // The copied facts describe the old texts, and a filled slot refuses new ones, so the copy needs
  // a fresh slot.
  next.metaSlot = TrackMetaSlot();
  // The cue list is always replaced, so a caller who wants to keep the cues must pass them in.
  next.cuePointsS = std::move(cuePoints);
  // Unset changes keep the copied value. Id, path, folder, added time and autoFiled cannot be
  // changed through this call.
  if (c.album) next.album = *c.album;
  if (c.artist) next.artist = *c.artist;
  if (c.bpm) next.bpm = *c.bpm;
  if (c.camelotKey) next.camelotKey = *c.camelotKey;
  if (c.durationS) next.durationS = *c.durationS;
  if (c.energy) next.energy = *c.energy;
  if (c.energyConfidence) next.energyConfidence = *c.energyConfidence;
  if (c.genre) next.genre = *c.genre;
  if (c.integratedLufs) next.integratedLufs = *c.integratedLufs;
  if (c.isAnalyzed) next.isAnalyzed = *c.isAnalyzed;
  if (c.keyConfidence) next.keyConfidence = *c.keyConfidence;
  if (c.libraryUse) next.libraryUse = *c.libraryUse;
  if (c.musicalKey) next.musicalKey = *c.musicalKey;
  if (c.sampleCategory) next.sampleCategory = *c.sampleCategory;
  if (c.sections) next.sections = *c.sections;
  if (c.title) next.title = *c.title;
  return next;
}

int KavrelTrack::energyRating() const {
  const double r = std::round(energy * 10);
  // Caught before the cast, which is undefined for such values: positive infinity rates 10, NaN
  // and negative infinity rate 1. Finite energies are held to 1..10, so 0.63 gives 6 and 0 gives
  // 1.
  if (!std::isfinite(r)) return r > 0 ? 10 : 1;
  return int(std::clamp(r, 1.0, 10.0));
}

int KavrelTrack::camelotMode() const {
  if (camelotKey.endsWith(u'A')) return 1;
  if (camelotKey.endsWith(u'B')) return 2;
  return 0;
}

int KavrelTrack::camelotNumber() const {
  if (camelotKey.size() < 2) return 0;
  bool ok = false;
  // Drops the last character and reads the rest as decimal, so "08A" gives 8 despite the leading
  // zero. That the last character is a letter is not checked here.
  const int n = camelotKey.left(camelotKey.size() - 1).toInt(&ok);
  return ok ? n : 0;
}

QString formattedBpm(double bpm) {
  // The 0 that the reader stores for an unknown tempo therefore shows as a dash, while 128 shows
  // as "128.00".
  if (!std::isfinite(bpm) || bpm < 40 || bpm > 240) return QStringLiteral("\u2014");
  return QString::number(bpm, 'f', 2);
}

// The qualified name is needed because the member hides the free function of the same name.
QString KavrelTrack::formattedBpm() const { return kavrel::app::formattedBpm(bpm); }

QString KavrelTrack::formattedDuration() const { return kavrel::app::formattedDuration(durationS); }

}  // namespace kavrel::app
