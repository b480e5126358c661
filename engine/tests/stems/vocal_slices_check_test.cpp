// Word slices of the word pads checked against an outside silence detector on synthetic speech.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kavrel/engine.h"
#include "stems_fixture.h"

namespace {

using kavrel::stems_test::must_run;
using kavrel::stems_test::TempDir;

// Sounding spans between ffmpeg's silences: [start, end) in seconds.
std::vector<std::pair<double, double>> sounding_spans(const std::string& path, double duration) {
  const auto r = kavrel::test_support::run({"ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af",
                                            "silencedetect=n=-40dB:d=0.05", "-f", "null", "-"});
  std::vector<std::pair<double, double>> spans;
  double open = 0.0;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (const auto at = line.find("silence_start: "); at != std::string::npos) {
      const double start = std::stod(line.substr(at + 15));
      if (start > open) spans.emplace_back(open, start);
    } else if (const auto end = line.find("silence_end: "); end != std::string::npos) {
      open = std::stod(line.substr(end + 13));
    }
  }
  if (open < duration - 0.05) spans.emplace_back(open, duration);
  return spans;
}

TEST(VocalSlices, FiveSpokenWordsMatchTheSilenceDetector) {
  TempDir tmp;
  const std::string path = tmp / "words.wav";
  // Words without stop consonants: the closure of a stop is a real pause inside a word, which the
  // tracker may cut at, as a silence detector would.
  must_run({"espeak-ng", "-g", "20", "-w", path, "yellow morning lemon mellow rolling"});
  std::unique_ptr<char, decltype(&kavrel_engine_free_string)> reply(
      kavrel_engine_extract_vocal_slices_json(path.c_str()), kavrel_engine_free_string);
  ASSERT_NE(reply, nullptr);
  const auto j = nlohmann::json::parse(reply.get());
  ASSERT_EQ(j["ok"], true) << j;
  const auto spans = sounding_spans(path, j["durationS"].get<double>());
  ASSERT_EQ(spans.size(), 5u);
  ASSERT_EQ(j["slices"].size(), spans.size()) << j;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto& s = j["slices"][i];
    EXPECT_EQ(s["index"], i);
    EXPECT_NEAR(s["startS"].get<double>(), spans[i].first, 0.06) << j;
    EXPECT_NEAR(s["endS"].get<double>(), spans[i].second, 0.06) << j;
  }
}

}  // namespace
