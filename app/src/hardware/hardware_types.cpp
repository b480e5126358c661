/*
 * Decodes binary controller records, checks that record layouts agree, writes the start
 * configuration as JSON and reads the bridge statistics. Statistics arrive either as a map or as
 * text, and the text path avoids building an object by picking three counters out of parser
 * events. HardwareBridgeStatsReader goes further: after one full read it keeps the text as a
 * template and reads later texts that differ only in their digits by comparing bytes. Whatever
 * does not fit the template takes the full read again, which replaces or drops the template.
 */
#include "hardware/hardware_types.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "ffi/ffi_json.h"

namespace kavrel::app {

namespace {

// Copying the bytes means the address needs no alignment, as a cast pointer would. The caller must
// own sizeof(T) readable bytes there.
template <class T>
T hwReadLittleEndian(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));  // every supported target is little-endian
  return value;
}

// The stored type counts, so a double with a whole value is refused.
bool hwIsJsonInteger(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The caller must supply at least 40 readable bytes, because the last field takes 8 bytes from
// offset 32. Bytes 8 to 11, 19 and 28 to 31 are not read.
HardwareRecord HardwareRecord::fromBytes(const unsigned char* record) {
  HardwareRecord r;
  r.timestampUs = hwReadLittleEndian<std::uint64_t>(record + 0);
  r.kind = hwReadLittleEndian<std::uint16_t>(record + 12);
  r.flags = hwReadLittleEndian<std::uint16_t>(record + 14);
  r.device = hwReadLittleEndian<std::int16_t>(record + 16);
  // Read as signed, so the byte 0xFF becomes -1 and not 255.
  r.deck = hwReadLittleEndian<std::int8_t>(record + 18);
  r.index = hwReadLittleEndian<std::int16_t>(record + 20);
  r.code = hwReadLittleEndian<std::int16_t>(record + 22);
  r.ticks = hwReadLittleEndian<std::int32_t>(record + 24);
  r.value = hwReadLittleEndian<double>(record + 32);
  return r;
}

QString HardwareRecordLayout::text() const {
  return QStringLiteral("%1/%2/%3/%4/%5").arg(version).arg(commandSize).arg(feedbackSize).arg(rawEventSize).arg(layoutHash);
}

// The use of detail depends on the kind: it ends the mismatch sentence, is the whole text of a
// failed start, and fills in the time span of a timeout.
QString HardwareUnavailableReason::text() const {
  switch (kind) {
    case Kind::libraryMissing:
      return QStringLiteral("The controller library is missing.");
    case Kind::symbolMissing:
      return QStringLiteral("The controller library lacks a required function.");
    case Kind::layoutMismatch:
      return QStringLiteral("Controller record layouts differ: ") + detail;
    case Kind::startFailed:
      return detail;
    case Kind::startTimeout:
      return QStringLiteral("The controller session did not start within ") + detail + QLatin1Char('.');
    case Kind::bridgeRefused:
      return QStringLiteral("The engine refused the controller bridge.");
  }
  // Reached only if kind holds a value outside the enumerators, since each case returns.
  return detail;
}

std::optional<HardwareUnavailableReason> validateHardwareLayouts(const HardwareRecordLayout& hardware,
                                                                 const HardwareRecordLayout& engine) {
  // Agreement between the two sides is not enough: if both reported a command size of 64 they
  // would still be refused. An empty result means the layouts fit.
  if (hardware == engine && hardware.version == 1 && hardware.commandSize == 56 && hardware.rawEventSize == 32 &&
      hardware.feedbackSize == 16)
    return std::nullopt;
  return HardwareUnavailableReason::layoutMismatch(QStringLiteral("UI command/raw/layout: 56/32/24; hardware: ") +
                                                   hardware.text() + QStringLiteral("; engine: ") + engine.text());
}

QByteArray HardwareStartConfig::json() const {
  nlohmann::json doc = nlohmann::json::object();
  nlohmann::json keys = nlohmann::json::array();
  for (const QString& key : acceptedDeviceKeys) keys.push_back(key.toStdString());
  doc["accepted_device_keys"] = std::move(keys);
  // Without a directory the key is still written, with the value null.
  doc["user_profiles_dir"] = userProfilesDir ? nlohmann::json(userProfilesDir->toStdString()) : nlohmann::json();
  return QByteArray::fromStdString(doc.dump());
}

namespace {

// Shared by fromJson and fromText, so the same fault reads the same on both paths.
const char* const kNotBool = "bridge statistics: \"attached\" is not a bool";
const char* const kPollsNotInteger = "bridge statistics: \"polls\" is not an integer";
const char* const kDroppedNotInteger = "bridge statistics: \"app_ring_dropped\" is not an integer";

// Reads the three counters of the statistics object's own level as the document goes by,
// building nothing else; the whole document is checked all the same. A key given twice counts
// with its last value, as in the object the document makes.
class BridgeCounterReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The value none lets fromText reject a counter that was not given, instead of reporting it as
  // 0.
  enum class Seen { none, boolean, integer, other };
  struct Field {
    Seen seen = Seen::none;
    bool flag = false;
    std::int64_t number = 0;
  };
  Field attached, polls, dropped;
  bool object = false;

  bool null() override { return scalar(Seen::other); }
  bool boolean(bool v) override {
    // The field is stored before scalar() runs, because that call clears current_.
    if (Field* f = scalarField()) *f = {Seen::boolean, v, 0};
    return scalar(Seen::boolean);
  }
  // The parser reports negative integers here and the others through number_unsigned, so both have
  // to fill the field.
  bool number_integer(number_integer_t v) override {
    if (Field* f = scalarField()) *f = {Seen::integer, false, v};
    return scalar(Seen::integer);
  }
  bool number_unsigned(number_unsigned_t v) override {
    // As a map entry reads it: above the signed range it wraps, as the map's toLongLong does.
    if (Field* f = scalarField()) *f = {Seen::integer, false, static_cast<std::int64_t>(v)};
    return scalar(Seen::integer);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Seen::other); }
  bool string(string_t&) override { return scalar(Seen::other); }
  bool binary(binary_t&) override { return scalar(Seen::other); }
  bool start_object(std::size_t) override {
    // Only the outermost value sets this. A document such as [1] is sound JSON but leaves it
    // false, and fromText then throws.
    if (depth_ == 0) object = true;
    return open();
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Depth 1 is the inside of the outermost object, so in {"x":{"polls":9},"polls":4} only the 4
    // is taken.
    if (depth_ == 1) {
      if (k == "attached") current_ = &attached;
      else if (k == "polls") current_ = &polls;
      else if (k == "app_ring_dropped") current_ = &dropped;
      else current_ = nullptr;
    }
    return true;
  }
  // Returning false makes sax_parse return false, so fromText can throw its own message naming the
  // source.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  Field* scalarField() { return depth_ == 1 ? current_ : nullptr; }
  bool scalar(Seen) {
    if (depth_ == 1) current_ = nullptr;
    return true;
  }
  bool open() {
    // The depth is still that of the enclosing level, so an object or array given as a counter's
    // value marks that counter as other. Raising the depth first would miss this.
    if (depth_ == 1 && current_ != nullptr) *current_ = {Seen::other, false, 0};
    if (depth_ == 1) current_ = nullptr;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  Field* current_ = nullptr;
};

}  // namespace

HardwareBridgeStats HardwareBridgeStats::fromJson(const QVariantMap& map) {
  const QVariant attached = map.value(QStringLiteral("attached"));
  const QVariant polls = map.value(QStringLiteral("polls"));
  const QVariant dropped = map.value(QStringLiteral("app_ring_dropped"));
  // A missing key gives an invalid QVariant and fails here as a wrong type.
  if (attached.typeId() != QMetaType::Bool) throw std::runtime_error(kNotBool);
  if (!hwIsJsonInteger(polls)) throw std::runtime_error(kPollsNotInteger);
  if (!hwIsJsonInteger(dropped)) throw std::runtime_error(kDroppedNotInteger);
  HardwareBridgeStats stats;
  stats.attached = attached.toBool();
  stats.polls = polls.toLongLong();
  stats.appRingDropped = dropped.toLongLong();
  stats.map_ = map;
  return stats;
}

HardwareBridgeStats HardwareBridgeStats::fromText(QByteArray text, const char* source) {
  BridgeCounterReader reader;
  // The parser calls the reader during this line, so its fields are final only afterwards. An
  // empty text counts as not parsed.
  const bool parsed = nlohmann::json::sax_parse(text.constData(), text.constData() + text.size(), &reader);
  if (!parsed || !reader.object)
    throw std::runtime_error(std::string(source) + " returned a document that is not a JSON object.");
  using Seen = BridgeCounterReader::Seen;
  if (reader.attached.seen != Seen::boolean) throw std::runtime_error(kNotBool);
  if (reader.polls.seen != Seen::integer) throw std::runtime_error(kPollsNotInteger);
  if (reader.dropped.seen != Seen::integer) throw std::runtime_error(kDroppedNotInteger);
  HardwareBridgeStats stats;
  stats.attached = reader.attached.flag;
  stats.polls = reader.polls.number;
  stats.appRingDropped = reader.dropped.number;
  // Kept so that all() can decode the remaining entries on demand.
  stats.text_ = std::move(text);
  return stats;
}

namespace {

// A plain ASCII range test; bytes of non-ASCII characters do not match, whether char is signed or
// not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The runs of digits (counted from 0 through the whole text, strings included) holding the values
// of "polls" and "app_ring_dropped" on the object's own level, the last of a repeated key; -1 for a
// value that does not start with a digit or a minus. `text` is a sound JSON object without
// escapes.
std::pair<int, int> counterRuns(const QByteArray& text) {
  int polls = -1;
  int dropped = -1;
  // In {"v2":1,"polls":7,"app_ring_dropped":0} the runs are 2, 1, 7 and 0, numbered 0 to 3, so the
  // result is 2 and 3.
  int runs = 0;
  int depth = 0;
  bool inString = false;
  bool isKey = false;           // the string now open is a key of the object's own level
  int* wanted = nullptr;        // the counter whose value comes next
  qsizetype keyStart = 0;
  bool afterColon = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // This stands before the string test because readLikeLast also counts digits inside strings;
    // the two numberings must agree.
    if (isDigit(c) && (i == 0 || !isDigit(text[i - 1]))) {
      if (afterColon && wanted != nullptr) *wanted = runs;
      ++runs;
    }
    if (inString) {
      if (c == '"') {
        inString = false;
        if (isKey) {
          const QByteArrayView key(text.constData() + keyStart, i - keyStart);
          wanted = key == "polls" ? &polls : key == "app_ring_dropped" ? &dropped : nullptr;
        }
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        // A key opens where the object's own level expects one: after its brace or a comma.
        isKey = depth == 1 && !afterColon;
        keyStart = i + 1;
        // Clearing afterColon as well keeps digits inside this string from being recorded as the
        // counter's value.
        if (afterColon && wanted != nullptr) *wanted = -1;
        afterColon = false;
        break;
      case ':':
        if (depth == 1) afterColon = true;
        break;
      case '{':
      case '[':
        if (depth == 1 && afterColon && wanted != nullptr) *wanted = -1;
        if (depth == 1) afterColon = false;
        ++depth;
        break;
      case '}':
      case ']':
        --depth;
        break;
      case ',':
        // Commas inside nested lists and objects do not end the value of the outer key.
        if (depth == 1) {
          afterColon = false;
          wanted = nullptr;
        }
        break;
      // afterColon stays set, so in -5 the run after the sign is still recorded.
      case '-':
        break;
      default:
        // A value that starts with neither a digit nor a minus (true, false, null).
        if (depth == 1 && afterColon && c != ' ' && c != '\t' && c != '\n' && c != '\r' && !isDigit(c)) {
          if (wanted != nullptr) *wanted = -1;
          afterColon = false;
        } else if (depth == 1 && afterColon && isDigit(c)) {
          // The run was recorded above. Clearing the mark keeps a second run of the same number,
          // like the 5 in 1.5, from replacing it.
          afterColon = false;
        }
        break;
    }
  }
  return {polls, dropped};
}

}  // namespace

HardwareBridgeStats HardwareBridgeStatsReader::read(QByteArray text, const char* source) {
  // An empty last_ means there is no template. A successful quick read leaves the template as it
  // is, since its digits are free to differ anyway.
  if (!last_.isEmpty()) {
    if (std::optional<HardwareBridgeStats> stats = readLikeLast(text)) {
      stats->text_ = std::move(text);
      return std::move(*stats);
    }
  }
  // If the full read throws or the text cannot serve as a template, the next call reads in full
  // too.
  last_.clear();
  HardwareBridgeStats stats = HardwareBridgeStats::fromText(text, source);
  // counterRuns takes every quote as the start or end of a string, which an escaped quote would
  // break.
  if (!text.contains('\\')) {
    const auto [polls, dropped] = counterRuns(text);
    if (polls >= 0 && dropped >= 0) {
      last_ = text;
      attached_ = stats.attached;
      pollsRun_ = polls;
      droppedRun_ = dropped;
    }
  }
  return stats;
}

std::optional<HardwareBridgeStats> HardwareBridgeStatsReader::readLikeLast(const QByteArray& text) const {
  const char* a = last_.constData();
  const char* const aEnd = a + last_.size();
  const char* b = text.constData();
  const char* const bEnd = b + text.size();
  const char* const bBegin = b;
  std::optional<std::int64_t> polls;
  std::optional<std::int64_t> dropped;
  int run = 0;
  while (a != aEnd && b != bEnd) {
    // Outside digit runs the texts must match byte for byte. A change of attached from true to
    // false therefore ends the quick read, which is why attached_ can be reused below.
    if (!isDigit(*a) || !isDigit(*b)) {
      if (*a != *b) return std::nullopt;
      ++a;
      ++b;
      continue;
    }
    // The runs may differ in length: 9 against 10 takes one byte from the template and two from
    // the new text.
    const char* const start = b;
    while (a != aEnd && isDigit(*a)) ++a;
    while (b != bEnd && isDigit(*b)) ++b;
    // Digits for digits keep the document sound, unless a leading zero would spoil a number.
    if (b - start > 1 && *start == '0') return std::nullopt;
    // Other runs are skipped without being parsed, but they still count towards the numbering.
    if (run == pollsRun_ || run == droppedRun_) {
      std::uint64_t magnitude = 0;
      const auto [end, error] = std::from_chars(start, b, magnitude);
      if (error != std::errc() || end != b) return std::nullopt;  // beyond an integer: read in full
      const bool negative = start != bBegin && start[-1] == '-';
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      // The lowest signed value has the magnitude kMax + 1, so exactly that much is allowed after
      // a minus.
      if (negative && magnitude > kMax + 1) return std::nullopt;
      // Subtracting in unsigned arithmetic avoids overflow for the lowest value: 5 becomes 2^64 -
      // 5, which converts to -5. A positive magnitude above kMax wraps, as in number_unsigned.
      const std::int64_t value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
      (run == pollsRun_ ? polls : dropped) = value;
    }
    ++run;
  }
  // Both texts must end together; a longer or cut-off one goes to the full read.
  if (a != aEnd || b != bEnd || !polls || !dropped) return std::nullopt;
  HardwareBridgeStats stats;
  stats.attached = attached_;
  stats.polls = *polls;
  stats.appRingDropped = *dropped;
  return stats;
}

QVariantMap HardwareBridgeStats::all() const {
  // Statistics made by fromJson hold the map and no text. Those read from text are decoded anew on
  // each call, so callers should keep the result if they need it repeatedly.
  if (text_.isEmpty()) return map_;
  // The text was read as an object once already.
  return decodeJsonObject(text_).value_or(QVariantMap{});
}

}  // namespace kavrel::app
