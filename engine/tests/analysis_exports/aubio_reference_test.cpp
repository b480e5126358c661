// Our tempo of a generated 120 BPM drum track beside aubio's, where the aubio command-line tools
// are installed.
//
// `aubio tempo` prints the mean of the instantaneous tempi between the beats its tracker reports.
// On these synthetic loops the tracker drops beats now and then (a gap of two beats counts as an
// instant at half tempo), so its figure can fall well below the true tempo while the beats it
// does report sit on the 0.5 s grid. Where the printed figure disagrees with ours, the test
// requires such gaps in aubio's own beat list and compares the median beat interval instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "export_fixtures.h"

namespace {

using kavrel::test::drum_wav_120;
using kavrel::test::run_program;
using kavrel::test::take_json;

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

TEST(AubioReference, TempoOfAGenerated120BpmTrack) {
  if (!on_path("aubio")) GTEST_SKIP() << "the aubio program is not installed (Debian package aubio-tools)";
  const std::string path = drum_wav_120(30, 44100);
  const double ours = take_json(kavrel_engine_analyze_track_json(path.c_str()))["bpm"].get<double>();
  EXPECT_NEAR(ours, 120.0, 0.5);

  std::string tempo_text;
  ASSERT_EQ(run_program({"aubio", "tempo", path}, &tempo_text), 0);
  const double aubio_tempo = std::strtod(tempo_text.c_str(), nullptr);
  std::string beat_text;
  ASSERT_EQ(run_program({"aubio", "beat", path}, &beat_text), 0);
  std::vector<double> beats;
  std::istringstream lines(beat_text);
  for (double t = 0; lines >> t;) beats.push_back(t);
  ASSERT_GE(beats.size(), 10u) << beat_text;
  std::vector<double> intervals;
  for (size_t i = 1; i < beats.size(); ++i) intervals.push_back(beats[i] - beats[i - 1]);
  std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
  const double aubio_median_bpm = 60.0 / intervals[intervals.size() / 2];
  const double period = 60.0 / ours;
  const auto gaps = std::count_if(intervals.begin(), intervals.end(), [&](double d) { return d > 1.5 * period; });

  std::cout << "ours " << ours << " BPM; aubio tempo " << aubio_tempo << " BPM; aubio beat median "
            << aubio_median_bpm << " BPM over " << beats.size() << " beats with " << gaps << " gaps\n";
  // The reported beats agree within aubio's hop of 512 samples (about 2 % of a beat interval).
  EXPECT_NEAR(aubio_median_bpm, ours, 0.03 * ours);
  if (std::abs(aubio_tempo - ours) > 2.0) {
    EXPECT_LT(aubio_tempo, ours) << "aubio's mean can only fall through dropped beats";
    EXPECT_GT(gaps, 0) << "aubio tempo disagrees without dropped beats to explain it";
  }
}

}  // namespace
