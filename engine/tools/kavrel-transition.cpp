// kavrel-transition: a test program that reads a track structure in its strict JSON form and
// prints the facts the transition module works out for it (never installed or shipped).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "transition/airtime.h"
#include "transition/mix_points.h"
#include "transition/track_json.h"

namespace {

namespace tr = kavrel::engine::transition;

constexpr const char* kHelp = R"(usage: kavrel-transition COMMAND [options] STRUCTURE.json

commands:
  exits      the ranked exit points of the track, scored against its airtime window
  arrivals   the ranked arrival points of the track

options:
  --style N    airtime style: 0 long blends, 1 club (default), 2 fast
  --weight N   airtime weight for exits: 0 shorter, 1 as is (default), 2 longer

Output: exits prints the airtime text on its first line, then one exit per line as
beat, score, flag, exit kind and label separated by tabs; arrivals prints one point per line
as beat, score, anchor kind, phrase-aligned flag and reason separated by tabs.
)";

std::string number(double x) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

bool parse_small(std::string_view text, unsigned max, std::uint8_t& out) {
  unsigned v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size() || v > max) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

int run(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::cout << kHelp;
    return argc < 2 ? 2 : 0;
  }
  const std::string_view command = argv[1];
  if (command != "exits" && command != "arrivals") {
    std::cerr << "kavrel-transition: unknown command `" << command << "`\n" << kHelp;
    return 2;
  }
  std::uint8_t style = 1, weight = 1;
  std::string path;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--style" || arg == "--weight") && i + 1 < argc) {
      if (!parse_small(argv[++i], 2, arg == "--style" ? style : weight)) {
        std::cerr << "kavrel-transition: " << arg << " takes 0, 1 or 2\n";
        return 2;
      }
    } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
      path = arg;
    } else {
      std::cerr << "kavrel-transition: unexpected argument `" << arg << "`\n" << kHelp;
      return 2;
    }
  }
  if (path.empty()) {
    std::cerr << "kavrel-transition: no structure file given\n" << kHelp;
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    std::cerr << "kavrel-transition: cannot read " << path << "\n";
    return 1;
  }
  const auto structure = tr::read_structure(text.str());
  if (!structure) {
    std::cerr << "kavrel-transition: " << path << ": " << structure.error().text() << "\n";
    return 1;
  }
  if (command == "exits") {
    const tr::AirtimeWindow window = tr::airtime::make(tr::airtime::request_for(*structure, style));
    std::cout << "airtime: " << window.text << "\n";
    for (const tr::ScoredExit& e : tr::mix_points::exit_windows(*structure, window, style, weight))
      std::cout << number(e.beat) << '\t' << number(e.score) << '\t' << int{e.flag} << '\t'
                << int{e.exit_kind} << '\t' << e.label << "\n";
  } else {
    for (const tr::MixPointScored& p : tr::mix_points::arrivals(*structure, style))
      std::cout << number(p.anchor.beat) << '\t' << number(p.score) << '\t' << int{p.anchor.kind}
                << '\t' << (p.anchor.phrase_aligned ? 1 : 0) << '\t' << p.reason << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kavrel-transition: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "kavrel-transition: unexpected failure\n";
  }
  return 1;
}
