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

void OrderedJsonWriter::open(char bracket) {
  beforeValue();
  out_ += bracket;
  filled_.push_back(false);
}

void OrderedJsonWriter::close(char bracket) {
  out_ += bracket;
  filled_.pop_back();
}

void OrderedJsonWriter::key(std::string_view name) {
  beforeValue();
  string(name);
  out_ += ':';
  afterKey_ = true;
}

void OrderedJsonWriter::key(const QString& name) {
  beforeValue();
  string(name);
  out_ += ':';
  afterKey_ = true;
}

namespace {

bool plainJsonChar(char16_t c) { return c >= 0x20 && c <= 0x7e && c != u'"' && c != u'\\'; }

}  // namespace

void OrderedJsonWriter::string(std::string_view text) {
  // Printable ASCII without a quote or a backslash is copied as it is; anything else (escapes,
  // other characters, invalid UTF-8) takes nlohmann's own escaping, so the bytes stay its bytes.
  const qsizetype at = out_.size();
  out_.resize(at + qsizetype(text.size()) + 2);
  char* to = out_.data() + at;
  *to++ = '"';
  for (const char c : text) {
    if (!plainJsonChar(static_cast<unsigned char>(c))) {
      out_.resize(at);
      const std::string escaped =
          nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      out_.append(escaped.data(), qsizetype(escaped.size()));
      return;
    }
    *to++ = c;
  }
  *to = '"';
}

void OrderedJsonWriter::value(std::string_view text) {
  beforeValue();
  string(text);
}

void OrderedJsonWriter::value(const QString& text) {
  beforeValue();
  string(text);
}

void OrderedJsonWriter::string(const QString& text) {
  // Most texts are printable ASCII: copied from the UTF-16 units in one pass, without a UTF-8
  // copy first.
  const QChar* units = text.constData();
  const auto count = std::size_t(text.size());
  const qsizetype at = out_.size();
  out_.resize(at + qsizetype(count) + 2);
  char* to = out_.data() + at;
  *to++ = '"';
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t c = units[i].unicode();
    if (!plainJsonChar(c)) {
      out_.resize(at);
      const QByteArray bytes = text.toUtf8();
      string(std::string_view(bytes.constData(), std::size_t(bytes.size())));
      return;
    }
    *to++ = static_cast<char>(c);
  }
  *to = '"';
}

void OrderedJsonWriter::value(double number) {
  beforeValue();
  if (!std::isfinite(number)) {
    out_ += "null";
    return;
  }
  char buffer[64];
  // A whole number below 10^15 is its digits and ".0" in nlohmann's form too.
  if (std::trunc(number) == number && std::fabs(number) < 1e15) {
    if (std::signbit(number)) out_ += '-';
    const auto digits = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(std::fabs(number)));
    out_.append(buffer, qsizetype(digits.ptr - buffer));
    out_ += ".0";
    return;
  }
  // Otherwise nlohmann's own shortest form, as its dump writes reals.
  const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, qsizetype(end - buffer));
}

void OrderedJsonWriter::value(std::int64_t number) {
  beforeValue();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, qsizetype(result.ptr - buffer));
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
  out_.append(json.data(), qsizetype(json.size()));
}

}  // namespace kavrel::app
