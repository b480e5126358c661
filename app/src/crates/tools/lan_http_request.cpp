/*
 * Cuts a connection's byte stream into HTTP/1.x requests. Bytes are appended by feed, and next is
 * then called until it asks for more; it finds the end of a head, has readHead check it, and
 * discards the body before reporting the request. Several requests fed at once come out one per
 * call, while what is left stays buffered behind a read offset. A refusal is final: it empties the
 * buffer, and later calls to feed do nothing.
 */
#include "crates/tools/lan_http_request.h"

#include "http/http_text.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace kavrel::app {

namespace {

// Whether `token` is an HTTP method name (a token of the grammar's visible characters).
bool isMethodToken(std::string_view token) {
  if (token.empty()) return false;
  for (const char c : token) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The zero byte is tested first because strchr also finds the string's own terminator and
    // would accept it.
    if (!alnum && (c == 0 || !std::strchr("!#$%&'*+-.^_`|~", c))) return false;
  }
  return true;
}

constexpr std::string_view kBadRequestLine = "The request line is not \"METHOD target HTTP/1.1\".";

}  // namespace

void LanRequestReader::feed(std::string_view bytes) {
  if (refused_ || bytes.empty()) return;
  // What has been read lies before `start_`; it goes once it is the larger part.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // Waiting until about half the buffer has been read means the bytes moved down are roughly no
    // more than those dropped, so many small requests do not each shift the whole buffer.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

bool LanRequestReader::inHead() const {
  // While a body is being skipped, the buffered bytes may belong to it and say nothing about a
  // following head.
  if (refused_ || inBody_) return false;
  for (std::size_t i = start_; i < buffer_.size(); ++i)
    if (buffer_[i] != '\r' && buffer_[i] != '\n') return true;
  return false;
}

// The refusal keeps views of both texts, not copies, so they must outlive the reader; the callers
// pass string constants.
LanRequestReader::Step LanRequestReader::refuse(int status, std::string_view reason, std::string_view text) {
  refused_ = true;
  refusal_ = LanRefusal{status, reason, text};
  buffer_.clear();
  start_ = 0;
  return Step::refused;
}

LanRequestReader::Step LanRequestReader::next() {
  if (refused_) return Step::refused;
  if (inBody_) {
    // The body is dropped as it arrives. With 10 bytes left and 4 buffered, 6 remain and more are
    // needed; with 0 left, the request is reported at once.
    const std::int64_t skip = std::min<std::int64_t>(bodyLeft_, std::int64_t(buffered()));
    start_ += std::size_t(skip);
    bodyLeft_ -= skip;
    if (bodyLeft_ > 0) return Step::more;
    inBody_ = false;
    return Step::request;
  }
  // Blank lines before a request line are allowed and skipped.
  while (start_ < buffer_.size() && (buffer_[start_] == '\r' || buffer_[start_] == '\n')) ++start_;
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  std::size_t end = rest.find("\r\n\r\n");
  std::size_t separator = 4;
  const std::size_t bare = rest.find("\n\n");
  // The earlier of the two endings wins. Otherwise a head ending in bare line feeds would swallow
  // a following request that uses CRLF.
  if (bare != std::string_view::npos && (end == std::string_view::npos || bare < end)) end = bare, separator = 2;
  // An unfinished head is measured by all that is buffered, a finished one by its length with the
  // blank line. An end at 8188 plus 4 makes 8192 and passes; 8189 is refused.
  if (end == std::string_view::npos ? rest.size() > kMaxHeadBytes : end + separator > kMaxHeadBytes)
    return refuse(431, "Request Header Fields Too Large", "The request head is larger than 8 KiB.");
  if (end == std::string_view::npos) return Step::more;
  // A copy, so that the views readHead cuts from it do not depend on the buffer, which a refusal
  // clears.
  const std::string head(rest.substr(0, end));
  start_ += end + separator;
  const Step step = readHead(head);
  // From readHead, Step::more means the head was accepted, not that bytes are lacking.
  if (step != Step::more) return step;
  // The head is good: the body (if any) is skipped before the request is answered.
  return next();
}

LanRequestReader::Step LanRequestReader::readHead(std::string_view head) {
  std::vector<std::string_view> lines = http::split(head, '\n');
  for (std::string_view& line : lines)
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> parts = http::split(lines.front(), ' ');
  if (parts.size() != 3 || !isMethodToken(parts[0]) || parts[1].empty()) return refuse(400, "Bad Request", kBadRequestLine);
  const std::string_view version = parts[2];
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    // HTTP/2.0 gets 505, while a third word that does not begin with HTTP/ gets 400.
    if (version.substr(0, 5) == "HTTP/") return refuse(505, "HTTP Version Not Supported", "Only HTTP/1.0 and HTTP/1.1 are served.");
    return refuse(400, "Bad Request", kBadRequestLine);
  }
  bool keepAlive = version == "HTTP/1.1";
  std::optional<std::int64_t> length;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    // Folded lines and blanks in the name are refused. "Content-Length : 5" would otherwise miss
    // the comparison below, and its body would be read as the next request.
    if (colon == 0 || colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t' ||
        line.substr(0, colon).find(' ') != std::string_view::npos)
      return refuse(400, "Bad Request", "A header line is not \"Name: value\".");
    const std::string name = http::lowerAscii(line.substr(0, colon));
    const std::string_view value = http::trimmed(line.substr(colon + 1));
    if (name == "content-length") {
      const std::optional<std::int64_t> n = http::wholeNumber(value);
      // A repeated length is accepted if it agrees: 5 and 5 pass, 5 and 6 do not, because the end
      // of the body would be in doubt.
      if (!n || (length && *length != *n))
        return refuse(400, "Bad Request", "The Content-Length header is not one whole number.");
      length = n;
    } else if (name == "transfer-encoding") {
      return refuse(501, "Not Implemented", "Transfer-Encoding is not supported; send a Content-Length instead.");
    } else if (name == "connection") {
      for (const std::string_view token : http::split(value, ',')) {
        const std::string option = http::lowerAscii(http::trimmed(token));
        // Overrides the default set by the version; if both options appear, the last one counts.
        if (option == "close") keepAlive = false;
        if (option == "keep-alive") keepAlive = true;
      }
    }
  }
  if (length && *length > kMaxBodyBytes) return refuse(413, "Content Too Large", "The request body is larger than 1 MiB.");
  head_ = LanRequestHead{std::string(parts[0]), std::string(parts[1]), keepAlive};
  bodyLeft_ = length.value_or(0);
  // Set even for an empty body, so that next reports requests with and without one from the same
  // place.
  inBody_ = true;
  return Step::more;
}

}  // namespace kavrel::app
