// The local account service's request reader on arbitrary bytes: the input fed whole and fed in
// pieces (the first byte picks their size) must end the same way, with the same request or the
// same refusal; a request read has a path from the root and exactly the body its length gave.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account_service/account_request.h"

using kavrel::account_service::AccountRequestReader;

namespace {

std::string outcome(AccountRequestReader::Step step, const AccountRequestReader& reader) {
  switch (step) {
    case AccountRequestReader::Step::more: return "more";
    case AccountRequestReader::Step::refused: {
      const int status = reader.refusal().status;
      if (status != 400 && status != 411 && status != 413 && status != 431) std::abort();
      if (reader.refusal().code.empty() || reader.refusal().text.empty() || !reader.headComplete()) std::abort();
      return "refused " + std::to_string(status);
    }
    case AccountRequestReader::Step::request: {
      const auto& r = reader.request();
      if (r.path.empty() || r.path.front() != '/' || !reader.headComplete()) std::abort();
      const std::string length = r.header("content-length");
      if (r.body.size() != (length.empty() ? 0 : std::stoull(length))) std::abort();
      std::string text = r.method + ' ' + r.path;
      for (const auto& [name, value] : r.query) text += '&' + name + '=' + value;
      for (const auto& [name, value] : r.headers) text += '\n' + name + ':' + value;
      return text + "\n\n" + r.body;
    }
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  AccountRequestReader whole;
  const std::string wholeOutcome = outcome(whole.feed(stream), whole);

  AccountRequestReader pieces;
  AccountRequestReader::Step step = AccountRequestReader::Step::more;
  for (std::size_t at = 0; at < stream.size() && step == AccountRequestReader::Step::more; at += piece)
    step = pieces.feed(stream.substr(at, piece));
  if (outcome(step, pieces) != wholeOutcome) std::abort();
  // Bytes after the end change nothing.
  if (step != AccountRequestReader::Step::more && outcome(pieces.feed("GET / HTTP/1.1\r\n\r\n"), pieces) != wholeOutcome)
    std::abort();
  return 0;
}
