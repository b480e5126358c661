#pragma once
// The request reader of the local account service: the bytes of one connection, fed as they
// arrive, come out as one request (head and body) or as the refusal that answers it. Plain C++, so
// that it can be read without the service.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::account_service {

struct AccountRequest {
  std::string method;
  // The target's path and query items, percent-decoded.
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  // Names in lower case; a name given twice keeps its last value.
  std::map<std::string, std::string> headers;
  std::string body;

  // The first query item named `key`; empty when there is none.
  std::string queryValue(std::string_view key) const;
  // The value of the header `name` (lower case); empty when there is none.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

// The status, an error code for the client and a sentence saying what was wrong.
struct AccountRefusal {
  int status = 0;
  std::string_view code;
  std::string_view text;
};

class AccountRequestReader {
 public:
  static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
  static constexpr std::int64_t kMaxBodyBytes = 64 * 1024;

  enum class Step {
    // Not whole yet: feed more.
    more,
    // `request()` holds the request.
    request,
    // `refusal()` says what was wrong.
    refused,
  };

  // Takes more bytes and tells how far the request has come; once it is whole or refused, later
  // bytes are ignored.
  Step feed(std::string_view bytes);
  // Whether the whole head has come in.
  bool headComplete() const { return headEnd_ != std::string::npos || step_ != Step::more; }
  const AccountRequest& request() const { return request_; }
  const AccountRefusal& refusal() const { return refusal_; }

 private:
  Step refuse(int status, std::string_view code, std::string_view text);
  Step readHead();

  std::string buffer_;
  std::size_t headEnd_ = std::string::npos;
  std::int64_t length_ = 0;
  Step step_ = Step::more;
  AccountRequest request_;
  AccountRefusal refusal_;
};

}  // namespace kavrel::account_service
