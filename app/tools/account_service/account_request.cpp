/*
 * Gathers the bytes of one connection until the blank line that ends the head, then checks the
 * head and waits for as many body bytes as it announced. feed() drives everything: it calls
 * readHead() once, when the end of the head is found, and that call fills the request and sets the
 * body length. A failed check goes through refuse(), which ends the reading for good. The helpers
 * at the top check and decode the request target.
 */
#include "account_service/account_request.h"

#include "http/http_text.h"

#include <cstring>
#include <optional>

namespace kavrel::account_service {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with its %XX escapes decoded; none when an escape is broken.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%2F" the digits are 2 and 15, so the byte is 2 * 16 + 15 = 47, a '/'.
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Whether every byte of a request target may stand in an address as it is: visible ASCII, none of
// the characters that must be escaped, every '%' starting an escape.
bool isTargetText(std::string_view target) {
  for (std::size_t i = 0; i < target.size(); ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c)) return false;
    if (c == '%' && (i + 2 >= target.size() || hexValue(target[i + 1]) < 0 || hexValue(target[i + 2]) < 0)) return false;
  }
  return true;
}

}  // namespace

std::string AccountRequest::queryValue(std::string_view key) const {
  for (const auto& [name, value] : query)
    if (name == key) return value;
  return {};
}

std::string AccountRequest::header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// The refusal keeps views, not copies, so `code` and `text` must outlive the reader; the callers
// here pass literals. request_ may be partly filled by then.
AccountRequestReader::Step AccountRequestReader::refuse(int status, std::string_view code, std::string_view text) {
  refusal_ = AccountRefusal{status, code, text};
  buffer_.clear();
  return step_ = Step::refused;
}

AccountRequestReader::Step AccountRequestReader::feed(std::string_view bytes) {
  if (step_ != Step::more) return step_;
  if (headEnd_ == std::string::npos) {
    // Only the part that can still hold the end of the head is searched again.
    const std::size_t from = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
    buffer_.append(bytes);
    // The four-byte mark can be split between two calls: with 100 bytes held that end in "\r\n\r",
    // the search starts at 97 and finds it once "\n" arrives.
    const std::size_t end = buffer_.find("\r\n\r\n", from);
    if (end == std::string::npos) {
      if (buffer_.size() > kMaxHeadBytes) return refuse(431, "headers_too_large", "Request header too large.");
      return Step::more;
    }
    // The end can arrive in the same call that passes the limit, so the head's own size is checked
    // here too.
    if (end > kMaxHeadBytes) return refuse(431, "headers_too_large", "Request header too large.");
    headEnd_ = end;
    if (const Step step = readHead(); step != Step::more) return step;
  } else {
    buffer_.append(bytes);
  }
  const std::size_t bodyStart = headEnd_ + 4;
  // The buffer holds the whole mark, so the subtraction cannot go below zero. With a length of 0
  // the request is complete at once.
  if (std::int64_t(buffer_.size() - bodyStart) < length_) return Step::more;
  // Bytes beyond the announced length are dropped, not kept for a second request.
  request_.body = buffer_.substr(bodyStart, std::size_t(length_));
  buffer_.clear();
  return step_ = Step::request;
}

AccountRequestReader::Step AccountRequestReader::readHead() {
  const std::vector<std::string_view> lines = http::split(std::string_view(buffer_).substr(0, headEnd_), '\n');
  const std::vector<std::string_view> first = http::split(http::trimmed(lines.front()), ' ');
  if (first.size() != 3 || first[2].substr(0, 7) != "HTTP/1.") return refuse(400, "bad_request", "Malformed request line.");
  request_.method = std::string(first[0]);
  const std::string_view target = first[1];
  const std::size_t hash = target.find('#');
  const std::string_view beforeHash = target.substr(0, hash);
  const std::size_t mark = beforeHash.find('?');
  // Decoding comes after the cut at '?', so an escaped one stays in the path: "/a%3Fb?x=1" gives
  // the path "/a?b" and the item x=1.
  std::optional<std::string> path = percentDecoded(beforeHash.substr(0, mark));
  if (target.empty() || target.front() != '/' || !isTargetText(target) || !path)
    return refuse(400, "bad_request", "Malformed request target.");
  request_.path = std::move(*path);
  if (mark != std::string_view::npos) {
    for (const std::string_view item : http::split(beforeHash.substr(mark + 1), '&')) {
      if (item.empty()) continue;
      const std::size_t equals = item.find('=');
      std::optional<std::string> name = percentDecoded(item.substr(0, equals));
      // Only the first '=' separates: "a=b=c" gives "b=c", and a bare "a" gives an empty value.
      std::optional<std::string> value =
          equals == std::string_view::npos ? std::string() : percentDecoded(item.substr(equals + 1));
      if (!name || !value) return refuse(400, "bad_request", "Malformed request target.");
      request_.query.emplace_back(std::move(*name), std::move(*value));
    }
  }
  std::optional<std::int64_t> length;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = http::trimmed(lines[i]);
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return refuse(400, "bad_request", "Malformed header.");
    const std::string name = http::lowerAscii(http::trimmed(line.substr(0, colon)));
    const std::string_view value = http::trimmed(line.substr(colon + 1));
    if (name == "content-length") {
      const std::optional<std::int64_t> n = http::wholeNumber(value);
      // A repeated length passes only if it agrees: 5 and 5 is accepted, 5 and 6 refused.
      if (!n || (length && *length != *n)) return refuse(400, "bad_request", "Malformed Content-Length.");
      length = n;
    }
    request_.headers[name] = std::string(value);
  }
  // The end of the body is known only from Content-Length, so any other framing is refused.
  if (request_.hasHeader("transfer-encoding")) return refuse(411, "length_required", "Send the body with a Content-Length.");
  if (length && *length > kMaxBodyBytes) return refuse(413, "body_too_large", "Request body too large.");
  length_ = length.value_or(0);
  return Step::more;
}

}  // namespace kavrel::account_service
