// The live tracklist server's request reader on arbitrary bytes: the input fed whole and fed in
// pieces (the first byte picks their size) must give the same requests and the same refusal;
// what it holds never grows past one request head; every request read is a well-formed one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "crates/tools/lan_http_request.h"

using kavrel::app::LanRequestReader;

namespace {

// One line per request or refusal, in order.
void drain(LanRequestReader& reader, std::vector<std::string>& out, bool& refused) {
  for (;;) {
    switch (reader.next()) {
      case LanRequestReader::Step::more:
        if (reader.buffered() > LanRequestReader::kMaxHeadBytes) std::abort();
        return;
      case LanRequestReader::Step::refused: {
        const int status = reader.refusal().status;
        if (status != 400 && status != 413 && status != 431 && status != 501 && status != 505) std::abort();
        if (reader.refusal().text.empty() || reader.refusal().reason.empty()) std::abort();
        out.push_back("refused " + std::to_string(status));
        refused = true;
        return;
      }
      case LanRequestReader::Step::request: {
        const auto& head = reader.head();
        if (head.method.empty() || head.target.empty() || head.target.find(' ') != std::string::npos ||
            head.method.find(' ') != std::string::npos)
          std::abort();
        out.push_back(head.method + ' ' + head.target + (head.keepAlive ? " keep" : " close"));
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  LanRequestReader whole;
  std::vector<std::string> wholeEvents;
  bool wholeRefused = false;
  whole.feed(stream);
  drain(whole, wholeEvents, wholeRefused);

  LanRequestReader pieces;
  std::vector<std::string> pieceEvents;
  bool piecesRefused = false;
  for (std::size_t at = 0; at < stream.size() && !piecesRefused; at += piece) {
    pieces.feed(stream.substr(at, piece));
    drain(pieces, pieceEvents, piecesRefused);
  }
  if (pieceEvents != wholeEvents || piecesRefused != wholeRefused) std::abort();
  return 0;
}
