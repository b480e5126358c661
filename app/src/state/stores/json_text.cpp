/*
 * Converts between JSON text and Qt variants. Decoding checks the nesting on the raw bytes, then
 * replaces lone surrogate escapes, and only then parses and converts, so the recursive conversion
 * meets bounded depth. Both writers share one recursive walk that appends to a single buffer, and
 * an indent of 0 selects the compact form.
 */
#include "state/stores/json_text.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "ffi/json_value.h"
#include "state/stores/json_nesting.h"
#include "state/variant_number.h"

namespace kavrel::app {

namespace {

void appendNumber(QByteArray& out, const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = value.toDouble();
      // JSON has no notation for NaN or infinity, so such a value reads back as null.
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      char buffer[64];
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
      // The shortest form of 3.0 is "3", which the next test turns into "3.0". A form such as
      // "1e+30" is left alone, since ".0" after an exponent would not be valid JSON.
      QByteArray text(buffer, static_cast<qsizetype>(result.ptr - buffer));
      // A real stays a real when read back.
      if (!text.contains('.') && !text.contains('e')) text += ".0";
      out += text;
      return;
    }
    // Unsigned values have their own branch because those above 9223372036854775807 do not fit the
    // signed conversion below.
    case QMetaType::ULongLong:
    case QMetaType::UInt:
      out += QByteArray::number(value.toULongLong());
      return;
    default:
      out += QByteArray::number(value.toLongLong());
  }
}

std::vector<QString> sortedKeys(const QVariantMap& map) {
  std::vector<QString> keys(map.keyBegin(), map.keyEnd());
  std::sort(keys.begin(), keys.end(), utf16Less);
  return keys;
}

// `level` is the depth of the value itself: its children are indented at level + 1 and its closing
// bracket at level. With an indent of 2, a list holding 1 at level 0 gives "[", then "  1", then
// "]" on separate lines.
void encode(QByteArray& out, const QVariant& value, int indent, int level) {
  const bool pretty = indent > 0;
  const auto newline = [&](int depth) {
    if (!pretty) return;
    out += '\n';
    out += QByteArray(depth * indent, ' ');
  };
  switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      out += "null";
      return;
    case QMetaType::Bool:
      out += value.toBool() ? "true" : "false";
      return;
    case QMetaType::QString:
      out += encodeJsonString(value.toString());
      return;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      const QVariantList list = value.toList();
      // Returning early keeps the line breaks of the indented form out of an empty list.
      if (list.isEmpty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0) out += ',';
        newline(level + 1);
        encode(out, list[i], indent, level + 1);
      }
      newline(level);
      out += ']';
      return;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap map = value.toMap();
      if (map.isEmpty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const QString& key : sortedKeys(map)) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        out += encodeJsonString(key);
        out += pretty ? ": " : ":";
        encode(out, map.value(key), indent, level + 1);
      }
      newline(level);
      out += '}';
      return;
    }
    default:
      if (variantNumber(value)) {
        appendNumber(out, value);
        return;
      }
      // A type with no case above and no numeric value is written as its text form in quotes.
      out += encodeJsonString(value.toString());
  }
}

}  // namespace

QByteArray withLoneSurrogatesReplaced(const QByteArray& bytes) {
  const auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The code unit of the "\uXXXX" escape at `at` (its backslash), or -1.
  const auto unitAt = [&](const QByteArray& t, qsizetype at) -> int {
    // The length test comes first because the look-ahead for a second escape may ask for a
    // position past the end.
    if (at + 6 > t.size() || t[at] != '\\' || t[at + 1] != 'u') return -1;
    int unit = 0;
    for (qsizetype k = at + 2; k < at + 6; ++k) {
      const int digit = hexValue(t[k]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  };
  // Cheap test first: most documents hold no surrogate escape at all.
  if (!bytes.contains("\\u")) return bytes;
  QByteArray out = bytes;
  // Escapes are looked at only inside strings; a backslash elsewhere is left for the parser to
  // refuse.
  bool inString = false;
  for (qsizetype i = 0; i < out.size(); ++i) {
    // Read without taking a copy of the text: only a replacement makes one.
    const char c = std::as_const(out)[i];
    if (!inString) {
      if (c == '"') inString = true;
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      const int unit = unitAt(out, i);
      if (unit < 0) {
        // Skipping the escaped character matters for an escaped backslash followed by "ud800": the
        // second backslash must not be taken for the start of a unicode escape.
        ++i;  // the escaped character
        continue;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int next = unitAt(out, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          // Eleven here and the loop's own step make twelve, the length of two escapes.
          i += 11;  // a pair, kept
          continue;
        }
      }
      // What arrives here as a surrogate has no partner: a high one without a low one after it, or
      // a low one not consumed by a pair. The replacement is six bytes too, so the index stays
      // valid.
      if (unit >= 0xD800 && unit <= 0xDFFF) out.replace(i, 6, "\\ufffd");
      i += 5;
    }
  }
  return out;
}

std::optional<QVariant> decodeJsonDocument(const QByteArray& bytes, QString* error) {
  if (!jsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())))) {
    // The exception is built only for its text and is not thrown.
    if (error != nullptr) *error = QString::fromUtf8(JsonNestingError().what());
    return std::nullopt;
  }
  try {
    // The parser checks the UTF-8 of every string; bytes outside strings must be JSON anyway. A
    // lone surrogate escape, which earlier writers wrote for a cut character, reads as U+FFFD.
    const QByteArray text = withLoneSurrogatesReplaced(bytes);
    // The last three arguments mean no callback, errors thrown as exceptions, and comments
    // refused.
    const nlohmann::json parsed = nlohmann::json::parse(text.constBegin(), text.constEnd(), nullptr, true, false);
    return jsonToVariant(parsed);
  } catch (const nlohmann::json::exception& e) {
    if (error != nullptr) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

QByteArray encodeJsonString(const QString& text) {
  QByteArray out;
  // Enough for plain ASCII and the two quotes; escapes and longer UTF-8 sequences make the buffer
  // grow.
  out.reserve(text.size() + 2);
  out += '"';
  static const char* hex = "0123456789abcdef";
  const auto escapeUnit = [&](char16_t u) {
    out += "\\u";
    out += hex[(u >> 12) & 0xF];
    out += hex[(u >> 8) & 0xF];
    out += hex[(u >> 4) & 0xF];
    out += hex[u & 0xF];
  };
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = text[i].unicode();
    switch (u) {
      // `continue` in these cases moves on to the next character of the loop, past the UTF-8
      // branches below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // UTF-8 written byte by byte: a string of a large library's catalog is encoded without an
    // allocation per character.
    if (u < 0x20) {
      escapeUnit(u);
    } else if (u < 0x80) {
      out += char(u);
    } else if (u < 0x800) {
      // Two bytes: U+00E9 becomes C3 A9, its upper bits in the first byte and its low six in the
      // second.
      out += char(0xC0 | (u >> 6));
      out += char(0x80 | (u & 0x3F));
    } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
      // Two units make one character of four bytes: D83D DE00 is U+1F600 and is written as F0 9F
      // 98 80. The extra step of the index then passes over the second unit.
      const char32_t c = QChar::surrogateToUcs4(u, text[i + 1].unicode());
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
      ++i;
    } else if (QChar::isSurrogate(u)) {
      // Half of a character (an emoji cut at a tag frame's end) is no text any reader takes:
      // written as U+FFFD.
      out += "\xEF\xBF\xBD";
    } else {
      out += char(0xE0 | (u >> 12));
      out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }
  out += '"';
  return out;
}

QByteArray encodeJsonCompact(const QVariant& value) {
  QByteArray out;
  encode(out, value, 0, 0);
  return out;
}

QByteArray encodeJsonIndented(const QVariant& value) {
  QByteArray out;
  encode(out, value, 2, 0);
  return out;
}

bool jsonValuesEqual(const QVariant& a, const QVariant& b) {
  const int ta = a.typeId();
  const int tb = b.typeId();
  if (ta == QMetaType::QVariantList && tb == QMetaType::QVariantList) {
    const QVariantList la = a.toList();
    const QVariantList lb = b.toList();
    if (la.size() != lb.size()) return false;
    for (qsizetype i = 0; i < la.size(); ++i)
      if (!jsonValuesEqual(la[i], lb[i])) return false;
    return true;
  }
  if (ta == QMetaType::QVariantMap && tb == QMetaType::QVariantMap) {
    const QVariantMap ma = a.toMap();
    const QVariantMap mb = b.toMap();
    // With equal sizes, finding each key of one map in the other is enough; no second pass the
    // other way is needed.
    if (ma.size() != mb.size()) return false;
    for (auto it = ma.cbegin(); it != ma.cend(); ++it) {
      const auto other = mb.constFind(it.key());
      if (other == mb.cend() || !jsonValuesEqual(it.value(), other.value())) return false;
    }
    return true;
  }
  const bool nullA = !a.isValid() || ta == QMetaType::Nullptr;
  const bool nullB = !b.isValid() || tb == QMetaType::Nullptr;
  // Null equals only null, whether it is held as an invalid variant or as a null pointer.
  if (nullA || nullB) return nullA && nullB;
  // Booleans and strings are settled before the numeric comparison, so true does not equal 1 and
  // "1" does not equal 1.
  if (ta == QMetaType::Bool || tb == QMetaType::Bool) return ta == tb && a.toBool() == b.toBool();
  if (ta == QMetaType::QString || tb == QMetaType::QString) return ta == tb && a.toString() == b.toString();
  const auto na = variantNumber(a);
  const auto nb = variantNumber(b);
  if (na && nb) return *na == *nb;
  return a == b;
}

// Compares units, not code points: U+1F600 starts with the unit D83D and so sorts before U+FB01. A
// text that is the beginning of another sorts first.
bool utf16Less(const QString& a, const QString& b) {
  return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

}  // namespace kavrel::app
