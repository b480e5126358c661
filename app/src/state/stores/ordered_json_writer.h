#pragma once
// A compact JSON document written straight into a byte buffer in the order of the calls, for
// large documents whose tree would cost more to build than to write. The bytes are those of
// nlohmann's compact dump of the equal ordered tree (invalid UTF-8 replaced): reals in its shortest
// round-trip form ("10.0", "1e-05"), non-finite reals as null, strings escaped alike.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::app {

class OrderedJsonWriter {
 public:
  OrderedJsonWriter();

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // The next member's key (inside an object, before its value).
  void key(std::string_view name);
  void key(const char* name) { key(std::string_view(name)); }
  void key(const std::string& name) { key(std::string_view(name)); }
  void key(const QString& name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const QString& text);
  void value(double number);
  void value(int number) { value(static_cast<std::int64_t>(number)); }
  void value(std::int64_t number);
  void value(bool flag);
  void null();
  // A value given as JSON text already (a nlohmann compact dump).
  void raw(std::string_view json);

  // `key` then `value`.
  template <class T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }
  // A record as an object of the fields its `forEachField` gives, in that order.
  template <class Record>
  void object(const Record& record) {
    beginObject();
    record.forEachField([this](const char* name, const auto& v) { member(name, v); });
    endObject();
  }

  // The document so far (a copy).
  QByteArray text() const;
  // The document, leaving the writer empty.
  QByteArray take();
  // Room for `bytes` bytes of document before the buffer grows.
  void reserve(qsizetype bytes);

 private:
  // A comma before every element of a container but its first; none right after a key.
  void beforeValue();
  // Room for `bytes` more bytes at the write position.
  char* room(qsizetype bytes);
  void put(char c);
  void put(std::string_view bytes);
  void open(char bracket);
  void close(char bracket);
  void string(std::string_view text);
  void string(const QString& text);

  // Sized ahead; the document is its first `used_` bytes.
  QByteArray out_;
  qsizetype used_ = 0;
  // Per open container: it holds an element already.
  std::vector<bool> filled_;
  bool afterKey_ = false;
};

}  // namespace kavrel::app
