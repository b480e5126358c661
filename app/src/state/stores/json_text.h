#pragma once
// JSON values as Qt variants for the UI's own files: strict decoding of a whole document, two
// writers (compact, and indented by two spaces with every map's keys sorted) and the deep
// equality of decoded values. Null is an invalid QVariant, integers are qint64, reals double,
// lists QVariantList and maps QVariantMap.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace kavrel::app {

// The document's value, or none for bytes that are not one JSON value in well-formed UTF-8 or
// that nest deeper than kMaxJsonNesting (state/json_nesting.h). `error` receives the parser's
// message. A "\uXXXX" escape of a lone surrogate (which earlier versions wrote) reads as U+FFFD.
std::optional<QVariant> decodeJsonDocument(const QByteArray& bytes, QString* error = nullptr);

// The JSON text with every "\uXXXX" escape of an unpaired surrogate inside a string replaced by
// "\ufffd" (same length: the offsets of the text stay); anything else byte for byte.
QByteArray withLoneSurrogatesReplaced(const QByteArray& bytes);

// A text as a JSON string: the double quote, the backslash and control characters escaped, an
// unpaired surrogate as U+FFFD, every other character in UTF-8.
QByteArray encodeJsonString(const QString& text);

// The value as compact JSON, keys of every map sorted by UTF-16 code units.
QByteArray encodeJsonCompact(const QVariant& value);
// The value as JSON indented by two spaces per level, keys of every map sorted by UTF-16 code
// units; empty lists and maps as "[]" and "{}".
QByteArray encodeJsonIndented(const QVariant& value);

// Deep equality: lists element by element, maps key by key; anything else by QVariant equality
// with numbers compared by value.
bool jsonValuesEqual(const QVariant& a, const QVariant& b);

// Ordering of texts by their UTF-16 code units.
bool utf16Less(const QString& a, const QString& b);

}  // namespace kavrel::app
