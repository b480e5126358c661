#pragma once
// JSON traffic with the engine library: request texts handed over as NUL-terminated UTF-8 copies,
// reply texts taken and released exactly once with the free function of the library that made
// them, replies decoded into string-keyed maps, and the error maps the UI makes itself.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <string_view>

namespace kavrel::app {

using NativeFreeString = void (*)(char*);

// The one reply that stands for an engine, export or table that is not there:
// {"ok": false, "error": "engine_unavailable"}.
const QVariantMap& engineUnavailableMap();
// {"ok": false, "error": text}.
QVariantMap ffiErrorMap(const QString& text);

// A path the engine may be asked about: not blank after trimming and without a NUL character
// (the engine would read a NUL as the end of the path and name another file).
bool isUsableNativePath(const QString& path);

// Decodes a reply text: the object as a map; any other JSON value gives the error map
// "Invalid <label> JSON response: expected object"; text that is not JSON gives
// "Malformed <label> JSON response: <parser message>" (text nested deeper than kMaxJsonNesting
// counts as no JSON).
QVariantMap decodeFfiJsonMap(const QByteArray& text, const QString& label);

// Parses a reply text as JSON and answers its object as a map; none for anything else (text
// nested deeper than kMaxJsonNesting included).
std::optional<QVariantMap> decodeJsonObject(const QByteArray& text);

// True for a variant holding a number of any width (integer or real), as decoded replies carry.
bool isNumberVariant(const QVariant& value);

// Encodes a request map as compact JSON text (UTF-8).
QByteArray encodeFfiJson(const QVariantMap& request);

// Owns one reply text of the engine and releases it with `release` when it goes out of scope,
// also when reading it throws. A null reply owns nothing and releases nothing.
class NativeReply {
 public:
  NativeReply(char* text, NativeFreeString release) : text_(text), release_(release) {}
  ~NativeReply() { reset(); }
  NativeReply(const NativeReply&) = delete;
  NativeReply& operator=(const NativeReply&) = delete;

  bool isNull() const { return text_ == nullptr; }
  // The reply's bytes up to its NUL (empty for a null reply).
  QByteArray bytes() const;
  void reset();

 private:
  char* text_;
  NativeFreeString release_;
};

}  // namespace kavrel::app
