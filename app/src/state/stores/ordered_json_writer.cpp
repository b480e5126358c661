#include "state/stores/ordered_json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

namespace kavrel::app {

namespace {

bool plainJsonChar(char16_t c) { return c >= 0x20 && c <= 0x7e && c != u'"' && c != u'\\'; }

}  // namespace

OrderedJsonWriter::OrderedJsonWriter() { filled_.reserve(8); }

void OrderedJsonWriter::reserve(qsizetype bytes) {
  if (bytes > out_.size()) out_.resize(bytes);
}

char* OrderedJsonWriter::room(qsizetype bytes) {
  // The buffer is sized ahead and filled through a write position: appending byte by byte to a
  // QByteArray is a library call each time.
  if (used_ + bytes > out_.size()) out_.resize(std::max(out_.size() * 2, used_ + bytes + 4096));
  return out_.data() + used_;
}

void OrderedJsonWriter::put(char c) {
  *room(1) = c;
  ++used_;
}

void OrderedJsonWriter::put(std::string_view bytes) {
  std::memcpy(room(qsizetype(bytes.size())), bytes.data(), bytes.size());
  used_ += qsizetype(bytes.size());
}

QByteArray OrderedJsonWriter::text() const { return out_.first(used_); }

QByteArray OrderedJsonWriter::take() {
  out_.resize(used_);
  QByteArray out = std::move(out_);
  out_ = QByteArray();
  used_ = 0;
  filled_.clear();
  afterKey_ = false;
  return out;
}

void OrderedJsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!filled_.empty()) {
    if (filled_.back()) put(',');
    filled_.back() = true;
  }
}

void OrderedJsonWriter::open(char bracket) {
  beforeValue();
  put(bracket);
  filled_.push_back(false);
}

void OrderedJsonWriter::close(char bracket) {
  put(bracket);
  filled_.pop_back();
}

void OrderedJsonWriter::key(std::string_view name) {
  beforeValue();
  string(name);
  put(':');
  afterKey_ = true;
}

void OrderedJsonWriter::key(const QString& name) {
  beforeValue();
  string(name);
  put(':');
  afterKey_ = true;
}

void OrderedJsonWriter::string(std::string_view text) {
  // Printable ASCII without a quote or a backslash is copied as it is; anything else (escapes,
  // other characters, invalid UTF-8) takes nlohmann's own escaping, so the bytes stay its bytes.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return plainJsonChar(static_cast<unsigned char>(c)); })) {
    put(nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return;
  }
  char* to = room(qsizetype(text.size()) + 2);
  *to++ = '"';
  std::memcpy(to, text.data(), text.size());
  to[text.size()] = '"';
  used_ += qsizetype(text.size()) + 2;
}

void OrderedJsonWriter::string(const QString& text) {
  // Most texts are printable ASCII: copied from the UTF-16 units, without a UTF-8 copy first.
  const QChar* units = text.constData();
  const auto count = std::size_t(text.size());
  if (!std::all_of(units, units + count, [](QChar c) { return plainJsonChar(c.unicode()); })) {
    const QByteArray bytes = text.toUtf8();
    string(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    return;
  }
  char* to = room(qsizetype(count) + 2);
  *to++ = '"';
  for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<char>(units[i].unicode());
  to[count] = '"';
  used_ += qsizetype(count) + 2;
}

void OrderedJsonWriter::value(std::string_view text) {
  beforeValue();
  string(text);
}

void OrderedJsonWriter::value(const QString& text) {
  beforeValue();
  string(text);
}

void OrderedJsonWriter::value(double number) {
  beforeValue();
  if (!std::isfinite(number)) {
    put("null");
    return;
  }
  char buffer[64];
  // A whole number below 10^15 is its digits and ".0" in nlohmann's form too.
  if (std::trunc(number) == number && std::fabs(number) < 1e15) {
    if (std::signbit(number)) put('-');
    const auto digits = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(std::fabs(number)));
    put(std::string_view(buffer, std::size_t(digits.ptr - buffer)));
    put(".0");
    return;
  }
  // Otherwise nlohmann's own shortest form, as its dump writes reals.
  const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, number);
  put(std::string_view(buffer, std::size_t(end - buffer)));
}

void OrderedJsonWriter::value(std::int64_t number) {
  beforeValue();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  put(std::string_view(buffer, std::size_t(result.ptr - buffer)));
}

void OrderedJsonWriter::value(bool flag) {
  beforeValue();
  put(flag ? std::string_view("true") : std::string_view("false"));
}

void OrderedJsonWriter::null() {
  beforeValue();
  put("null");
}

void OrderedJsonWriter::raw(std::string_view json) {
  beforeValue();
  put(json);
}

}  // namespace kavrel::app
