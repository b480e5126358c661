#include "state/ordered_json_writer.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace kavrel::app {

OrderedJsonWriter::OrderedJsonWriter() { filled_.reserve(8); }

void OrderedJsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!filled_.empty()) {
    if (filled_.back()) out_ += ',';
    filled_.back() = true;
  }
}

void OrderedJsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  filled_.push_back(false);
}

void OrderedJsonWriter::endObject() {
  out_ += '}';
  filled_.pop_back();
}

void OrderedJsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  filled_.push_back(false);
}

void OrderedJsonWriter::endArray() {
  out_ += ']';
  filled_.pop_back();
}

void OrderedJsonWriter::key(std::string_view name) {
  beforeValue();
  string(name);
  out_ += ':';
  afterKey_ = true;
}

void OrderedJsonWriter::key(const QString& name) {
  const QByteArray bytes = name.toUtf8();
  key(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

void OrderedJsonWriter::string(std::string_view text) {
  // Printable ASCII without a quote or a backslash is written as it is; anything else (escapes,
  // other characters, invalid UTF-8) takes nlohmann's own escaping, so the bytes stay its bytes.
  bool plain = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out_ += '"';
    out_ += text;
    out_ += '"';
    return;
  }
  out_ += nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void OrderedJsonWriter::value(std::string_view text) {
  beforeValue();
  string(text);
}

void OrderedJsonWriter::value(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  value(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

void OrderedJsonWriter::value(double number) {
  beforeValue();
  if (!std::isfinite(number)) {
    out_ += "null";
    return;
  }
  char buffer[64];
  // nlohmann's own shortest form, as its dump writes reals.
  const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, std::size_t(end - buffer));
}

void OrderedJsonWriter::value(std::int64_t number) {
  beforeValue();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, std::size_t(result.ptr - buffer));
}

void OrderedJsonWriter::value(bool flag) {
  beforeValue();
  out_ += flag ? "true" : "false";
}

void OrderedJsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void OrderedJsonWriter::raw(std::string_view json) {
  beforeValue();
  out_ += json;
}

}  // namespace kavrel::app
