#pragma once
// The request reader of the live tracklist server: the bytes of one connection, fed as they
// arrive, come out as request heads (their bodies skipped) or as the refusal that ends the
// connection. It holds at most one head and the bytes fed since; plain C++, so that it can be
// read without the UI.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel::app {

struct LanRequestHead {
  std::string method;
  std::string target;
  bool keepAlive = true;
};

// A status, its reason phrase and a sentence saying what was wrong.
struct LanRefusal {
  int status = 0;
  std::string_view reason;
  std::string_view text;
};

class LanRequestReader {
 public:
  // The largest request head read; a longer one is refused.
  static constexpr std::size_t kMaxHeadBytes = 8 * 1024;
  // The largest request body skipped over; a longer one is refused.
  static constexpr std::int64_t kMaxBodyBytes = 1024 * 1024;

  enum class Step {
    // Nothing whole yet: feed more.
    more,
    // `head()` holds the next request; its body has been skipped.
    request,
    // `refusal()` says what was wrong; the reader takes nothing more.
    refused,
  };

  void feed(std::string_view bytes);
  Step next();
  const LanRequestHead& head() const { return head_; }
  const LanRefusal& refusal() const { return refusal_; }
  // Whether the start of a head has come in and its end has not (blank lines between requests do
  // not count).
  bool inHead() const;
  // The bytes held, not yet read into a request.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  Step refuse(int status, std::string_view reason, std::string_view text);
  Step readHead(std::string_view head);

  std::string buffer_;
  std::size_t start_ = 0;
  std::int64_t bodyLeft_ = 0;
  bool inBody_ = false;
  bool refused_ = false;
  LanRequestHead head_;
  LanRefusal refusal_;
};

}  // namespace kavrel::app
