/*
 * Checks how a pair of tracks is vetted: a JSON request is read, the requested move becomes a
 * short list of candidates, audio is decoded or synthesised, and the result may be written as a
 * WAV and as one JSON line in a store. The first tests take these steps singly, the later ones run
 * vet_and_audition_pair as a whole and then exercise the store and its lookup. Tests that touch
 * the disk work in their own TempDir and judge the WAV with outside tools such as soxi and
 * ffprobe.
 */
#include "transition/critic/pair_lab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/run_process.h"
#include "../support/temp_dir.h"

namespace kavrel::engine::transition {
namespace pair_lab_test {

using test_support::run;
using test_support::TempDir;

std::string slurp(const std::string& path) {
  // A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& text) {
  // The temporary stream truncates an existing file and closes at the end of this statement, so
  // the next one sees the full text.
  std::ofstream(path, std::ios::binary) << text;
}

std::string sox_track(const TempDir& dir, const std::string& name, const std::string& rate, const std::string& seconds,
                      const std::string& hz) {
  const std::string path = (dir / name).string();
  // synth takes one type and frequency per channel: the left gets hz and the right 55 Hz, so the
  // two channels differ.
  const auto r = run({"sox", "-n", "-r", rate, "-c", "2", "-b", "16", path, "synth", seconds, "sine", hz, "sine", "55",
                      "vol", "0.5"});
  // ASSERT_ macros need a void function, so a sox failure is only recorded and the path is
  // returned anyway.
  EXPECT_EQ(r.status, 0) << r.output;
  return path;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(PairVetRequestReader, DefaultsFormsAndErrors) {
  auto r = read_pair_vet_request(R"({"fromTrackId":"a","toTrackId":"b","fromPath":"","toPath":"/x.wav"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->from_bpm, 126.0);
  EXPECT_EQ(r->to_bpm, 126.0);
  EXPECT_FALSE(r->from_key);
  EXPECT_EQ(r->preferred_move, "bass_swap");
  EXPECT_EQ(r->overlap_bars, 8);
  EXPECT_FALSE(r->pair_lab_path);
  EXPECT_FALSE(r->audition_output_path);
  EXPECT_EQ(r->sample_rate, 22050u);

  // The array form is positional: ten of thirteen values are given, and the missing tail takes its
  // defaults, such as 22050 for the rate.
  r = read_pair_vet_request(R"(["a","b","","",120,128,null,"8A","fade",4])");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->to_bpm, 128.0);
  EXPECT_EQ(*r->to_key, "8A");
  EXPECT_EQ(r->overlap_bars, 4);
  EXPECT_EQ(r->sample_rate, 22050u);

  // An explicit null counts as absent for this optional path, whereas null for preferredMove is an
  // error in the table below.
  r = read_pair_vet_request(R"({"fromTrackId":"a","toTrackId":"b","fromPath":"","toPath":"","renderAudition":true,"pairLabPath":null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->pair_lab_path);

  const std::string base = R"("fromTrackId":"a","toTrackId":"b","fromPath":"","toPath":"")";
  // overlapBars must be an integer from 0 to 255: 300 and -1 are out of range, and 8.0 is refused
  // for being written as a float.
  const struct {
    std::string text;
    std::string message_part;
  } bad[] = {
      {R"(["a","b"])", "struct PairVetRequest with 13 elements"},
      {R"({"fromTrackId":"a","toTrackId":"b","toPath":""})", "missing field `fromPath`"},
      {"{" + base + R"(,"overlapBars":300})", "u8"},
      {"{" + base + R"(,"overlapBars":-1})", "u8"},
      {"{" + base + R"(,"overlapBars":8.0})", "u8"},
      {"{" + base + R"(,"preferredMove":null})", "invalid type: null"},
      {"{" + base + R"(,"fromBpm":1,"fromBpm":2})", "duplicate field `fromBpm`"},
      {"\"text\"", "struct PairVetRequest"},
      {"{" + base + "} x", "trailing characters"},
  };
  for (const auto& c : bad) {
    const auto e = read_pair_vet_request(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_NE(e.error().text().find(c.message_part), std::string::npos) << e.error().text();
  }
}

// The timestamp is fixed and the audition path left unset, so equal arguments give equal text.
// 12.5 and 20.25 are exact in binary and print without rounding digits.
PairLabRecord sample_record(const std::string& from, const std::string& to, double score) {
  PairLabRecord r;
  r.from_track_id = from;
  r.to_track_id = to;
  r.requested_move = " Fade ";
  r.chosen_move = "fade";
  r.attempts = 2;
  r.score = score;
  r.hard_findings = {"double bass"};
  r.metrics.flam_ms = 12.5;
  r.duration_s = 20.25;
  r.timestamp_s = 1700000000;
  return r;
}

TEST(PairLabRecordJson, RoundTripOrderAndNulls) {
  PairLabRecord r = sample_record("x", "y\"z", 55.5);
  const std::string line = write_pair_lab_record(r);
  EXPECT_EQ(line.rfind(R"({"schema":"kavrel-pair-lab/1","fromTrackId":"x",)", 0), 0u) << line;
  EXPECT_NE(line.find(R"("metrics":{"doubleBassBeats":0.0,"knownVocalBeats")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("auditionWavPath":null,"durationS":20.25,"timestampS":1700000000})"), std::string::npos);
  auto back = read_pair_lab_record(line);
  ASSERT_TRUE(back) << back.error().text();
  // Text is compared instead of members, so the value, order and number format of each written
  // field must survive the round trip.
  EXPECT_EQ(write_pair_lab_record(*back), line);

  // auditionWavPath may be left out; a null number is not a record.
  std::string without = line;
  // 23 is the length of the removed text with its comma, so the object stays valid JSON.
  without.replace(without.find(R"("auditionWavPath":null,)"), 23, "");
  EXPECT_TRUE(read_pair_lab_record(without));
  // NaN has no JSON form; the writer emits null, which the reader then refuses.
  r.score = NAN;
  const std::string nulled = write_pair_lab_record(r);
  EXPECT_NE(nulled.find(R"("score":null)"), std::string::npos);
  EXPECT_FALSE(read_pair_lab_record(nulled));

  const auto short_metrics = read_pair_critic_metrics("[1,2,3]");
  ASSERT_FALSE(short_metrics);
  EXPECT_NE(short_metrics.error().text().find("struct PairCriticMetricsJson with 12 elements"), std::string::npos);
  const auto short_record = read_pair_lab_record(R"(["kavrel-pair-lab/1"])");
  ASSERT_FALSE(short_record);
  EXPECT_NE(short_record.error().text().find("struct PairLabRecord with 15 elements"), std::string::npos);
}

// Reading ignores outer spaces and letter case, treats a space like an underscore, and turns empty
// text into bass_swap.
TEST(PairLabMoves, VocabularyNamesAndCandidates) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"  Echo_Out ", "echo_out"}, {"bass swap", "bass_swap"}, {"", "bass_swap"},
      {"blend", "phrase_blend"},  {"drop_mix", "drop_mix"},    {"WASH", "signature_wash"},
      {"brake", "vinyl_brake"},   {"filter_exit", "filter_exit"}, {"acapella_tease", "acappella_tease"},
      {"tease", "acappella_tease"},
  };
  for (const auto& c : cases) EXPECT_EQ(pair_move_name(read_pair_move(c.text)), c.name) << c.text;
  EXPECT_EQ(read_pair_move("drop_swap").exit_fx, ExitFX::echo);

  auto names = [](std::string_view requested) {
    std::vector<std::string> out;
    for (PairCandidate c : pair_candidates(read_pair_move(requested))) out.emplace_back(pair_move_name(c));
    return out;
  };
  using V = std::vector<std::string>;
  // The requested move comes first, then bass_swap, filter_blend and echo_out in that order,
  // skipping a repeat and stopping at three. For fade, echo_out therefore drops off the end.
  EXPECT_EQ(names("bass_swap"), (V{"bass_swap", "filter_blend", "echo_out"}));
  EXPECT_EQ(names("filter_blend"), (V{"filter_blend", "bass_swap", "echo_out"}));
  EXPECT_EQ(names(" Echo_Out "), (V{"echo_out", "bass_swap", "filter_blend"}));
  EXPECT_EQ(names("fade"), (V{"fade", "bass_swap", "filter_blend"}));
}

TEST(PairLabMoves, BestAttemptKeepsTheEarliestOfEqualScores) {
  // The rows fit one rule: an attempt replaces the best if its score is strictly higher, or if it
  // passed and the best did not. NaN is not higher than any number, so the last row keeps the
  // best.
  const struct {
    bool passed;
    double score;
    bool best_passed;
    double best_score;
    bool replaces;
  } cases[] = {
      {false, 50, false, 50, false},  // equal scores: the earlier attempt stays
      {false, 51, false, 50, true},
      {true, 60, false, 90, true},    // a pass beats any failure
      {true, 60, true, 70, false},
      {false, 95, true, 70, true},    // a higher score wins even without passing
      {false, NAN, false, 10, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attempt_replaces_best(c.passed, c.score, c.best_passed, c.best_score), c.replaces)
        << c.score << " vs " << c.best_score;
}

TEST(PairLabAudio, DecodedSynthesisedAndResampled) {
  TempDir dir("pairlab");
  const std::string long_file = sox_track(dir, "long.wav", "22050", "50", "330");
  const std::string clip = sox_track(dir, "clip.wav", "22050", "5", "330");
  const std::string slow = sox_track(dir, "slow.wav", "11025", "20", "330");
  spit((dir / "text.wav").string(), "not audio at all, just words");

  // Decoding stops at 45 s: of the 50 s in the file, 45 * 22050 = 992250 samples remain.
  const TrackAudio decoded = load_or_synthesize_pcm(long_file, 22050, 126, 220);
  EXPECT_EQ(decoded.left.size(), 45u * 22050);
  // The file's channels hold different tones, so equal sides show that the loader hands out one
  // signal for both.
  EXPECT_EQ(decoded.left, decoded.right);

  const TrackAudio synth = load_or_synthesize_pcm("", 22050, 126, 220);
  ASSERT_EQ(synth.left.size(), 36u * 22050);
  // A clip of 5 s, a missing file, a folder and a text file all fall back to the synthesis used
  // for an empty path. Comparing whole sample vectors also requires that synthesis to be
  // repeatable.
  for (const std::string& p : {clip, (dir / "missing.wav").string(), dir.path.string(), (dir / "text.wav").string()})
    EXPECT_EQ(load_or_synthesize_pcm(p, 22050, 126, 220).left, synth.left) << p;

  // A file below the vet's rate comes up to it: 20 s stay 20 s (not 10 s of double-speed audio).
  const TrackAudio up = load_or_synthesize_pcm(slow, 22050, 126, 220);
  // 220500 frames at 11025 Hz must become about 441000; the margin of 64 samples is near 3 ms.
  EXPECT_NEAR(static_cast<double>(up.left.size()), 20.0 * 22050, 64.0);
}

TEST(PairLabVet, WritesAuditionAndStoreReadByOutsideTools) {
  TempDir dir("pairlab");
  const std::string a = sox_track(dir, "a.wav", "22050", "30", "220");
  const std::string b = sox_track(dir, "b.wav", "22050", "30", "262");
  PairVetRequest req;
  req.from_track_id = "a";
  req.to_track_id = "b";
  req.from_path = a;
  req.to_path = b;
  req.preferred_move = "bass swap";
  // Neither lab nor new/folder exists yet, so the call has to create the parent folders of both
  // outputs.
  req.pair_lab_path = (dir / "lab" / "pairs-v1.jsonl").string();
  req.audition_output_path = (dir / "new" / "folder" / "audition_a_to_b.wav").string();
  const auto rec = vet_and_audition_pair(req);
  ASSERT_TRUE(rec) << rec.error().display();
  EXPECT_EQ(rec.value().requested_move, "bass swap");
  EXPECT_GE(rec.value().attempts, 1u);
  EXPECT_LE(rec.value().attempts, 3u);
  // Which move wins depends on the scores, so the flag is checked only if the requested move won.
  if (rec.value().chosen_move == "bass_swap") EXPECT_FALSE(rec.value().replanned);
  // Both conditions are needed: a score of 75 with one hard finding fails, and so does 59.9
  // without findings.
  EXPECT_EQ(rec.value().passed, rec.value().hard_findings.empty() && rec.value().score >= 60);

  const std::string wav = *req.audition_output_path;
  EXPECT_EQ(trimmed(run({"soxi", "-c", wav}).output), "2");
  EXPECT_EQ(trimmed(run({"soxi", "-r", wav}).output), "22050");
  EXPECT_EQ(trimmed(run({"soxi", "-b", wav}).output), "16");
  const double frames = std::stod(run({"soxi", "-s", wav}).output);
  EXPECT_DOUBLE_EQ(frames, rec.value().duration_s * 22050);
  const auto probe = run({"ffprobe", "-v", "error", "-show_entries", "stream=channels,sample_rate,codec_name",
                          "-of", "default=nw=1", wav});
  EXPECT_NE(probe.output.find("codec_name=pcm_s16le"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("sample_rate=22050"), std::string::npos);
  EXPECT_NE(probe.output.find("channels=2"), std::string::npos);
  const auto stats = run({"sox", wav, "-n", "stats"});
  const auto at = stats.output.find("Pk lev dB");
  ASSERT_NE(at, std::string::npos) << stats.output;
  // The label has nine characters; from ten past its start, stod skips blanks and reads the first
  // column, the overall peak. The limit is about -0.18 dB, with 0.01 added because sox prints two
  // decimals.
  EXPECT_LE(std::stod(stats.output.substr(at + 10)), 20 * std::log10(0.98) + 0.01);

  const auto jq = run({"jq", "-c", "[.schema,.fromTrackId,.chosenMove,.auditionWavPath,(.metrics|keys|length)]",
                       *req.pair_lab_path});
  EXPECT_EQ(trimmed(jq.output), "[\"kavrel-pair-lab/1\",\"a\",\"" + rec.value().chosen_move + "\",\"" + wav + "\",12]");
  const auto looked = lookup_pair_lab(*req.pair_lab_path, std::string("a"), std::nullopt, 32);
  ASSERT_EQ(looked.size(), 1u);
  EXPECT_EQ(write_pair_lab_record(looked[0]), write_pair_lab_record(rec.value()));
}

TEST(PairLabVet, ClampsRateAndOverlap) {
  TempDir dir("pairlab");
  PairVetRequest req;
  req.from_track_id = "a";
  req.to_track_id = "b";
  req.preferred_move = "fade";
  // Each call leaves its settings in the shared req, so a soxi check reads the file of the latest
  // call. A failed vet is reported here and gives -1.
  auto duration = [&](std::uint32_t rate, std::uint8_t bars) {
    req.sample_rate = rate;
    req.overlap_bars = bars;
    req.audition_output_path = (dir / ("r" + std::to_string(rate) + "_" + std::to_string(bars) + ".wav")).string();
    const auto rec = vet_and_audition_pair(req);
    EXPECT_TRUE(rec);
    return rec ? rec.value().duration_s : -1.0;
  };
  // Rate 0 is raised to 11025, just as 96000 is lowered to 48000 at the end.
  const double low = duration(0, 0);
  EXPECT_EQ(trimmed(run({"soxi", "-r", *req.audition_output_path}).output), "11025");
  EXPECT_EQ(duration(0, 2), low);  // 0 bars count as 2
  const double wide = duration(0, 12);
  EXPECT_GT(wide, low);
  EXPECT_EQ(duration(0, 200), wide);  // 12 bars already reach the 32-beat cap
  duration(96000, 8);
  EXPECT_EQ(trimmed(run({"soxi", "-r", *req.audition_output_path}).output), "48000");
}

TEST(PairLabVet, FailedAuditionStoresNothingAndKeepsEarlierFiles) {
  TempDir dir("pairlab");
  PairVetRequest req;
  req.from_track_id = "a";
  req.to_track_id = "b";
  req.pair_lab_path = (dir / "pairs-v1.jsonl").string();
  spit(*req.pair_lab_path, "earlier line\n");

  // A path that is set but empty is a failed write, unlike the reset optional further down, which
  // asks for no audition.
  req.audition_output_path = "";
  auto rec = vet_and_audition_pair(req);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().display().rfind("io error: ", 0), 0u) << rec.error().display();

  // A regular file in place of a folder makes the write fail for every user, root included, so no
  // permissions need changing.
  spit((dir / "file").string(), "x");
  req.audition_output_path = (dir / "file" / "under_a_file.wav").string();
  rec = vet_and_audition_pair(req);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().display().rfind("io error: ", 0), 0u) << rec.error().display();
  // The store is unchanged after both failures, so a record is appended only once its audition has
  // been written.
  EXPECT_EQ(slurp(*req.pair_lab_path), "earlier line\n");

  // An unwritable store still gives the record.
  req.audition_output_path.reset();
  req.pair_lab_path = (dir / "file" / "pairs.jsonl").string();
  EXPECT_TRUE(vet_and_audition_pair(req));
}

TEST(PairLabStore, ConcurrentAppendsKeepWholeLines) {
  TempDir dir("pairlab");
  const std::string store = (dir / "pairs.jsonl").string();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is copied because the loop goes on changing it while the threads run; store outlives them
    // thanks to the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        PairLabRecord r = sample_record("f" + std::to_string(t), "t" + std::to_string(i), i);
        r.requested_move.assign(3000, 'm');  // long lines make torn writes likely
        // The newline travels in the same call as the record; sent separately, another thread's
        // line could land between them.
        EXPECT_TRUE(append_pair_lab_line(store, write_pair_lab_record(r) + "\n"));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(slurp(store));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(read_pair_lab_record(line)) << line.substr(0, 80);
    ++count;
  }
  EXPECT_EQ(count, 300);
  // The 6 * 50 pairs are distinct, so deduplication removes none of the 300; the 200 comes from a
  // ceiling on the requested limit.
  EXPECT_EQ(lookup_pair_lab(store, std::nullopt, std::nullopt, 1000).size(), 200u);
}

TEST(PairLabLookup, FilterDedupeSortAndLimit) {
  TempDir dir("pairlab");
  const std::string store = (dir / "pairs.jsonl").string();
  EXPECT_TRUE(lookup_pair_lab(store, std::nullopt, std::nullopt, 32).empty());

  const std::string l40 = write_pair_lab_record(sample_record("a", "b", 40));
  const std::string l80 = write_pair_lab_record(sample_record("a", "b", 80));
  const std::string c50 = write_pair_lab_record(sample_record("a", "c", 50));
  const std::string d50 = write_pair_lab_record(sample_record("d", "c", 50));
  // The store holds a record cut at 40 bytes, a blank line and a CRLF ending. The first two are
  // skipped and the last is read, which leaves three pairs, highest score first.
  spit(store, l40 + "\n" + l80.substr(0, 40) + "\n   \n" + c50 + "\r\n" + d50 + "\n" + l80 + "\n");
  auto got = lookup_pair_lab(store, std::nullopt, std::nullopt, 32);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].score, 80);
  EXPECT_EQ(got[1].to_track_id, "c");  // equal scores keep store order
  EXPECT_EQ(got[1].from_track_id, "a");
  EXPECT_EQ(got[2].from_track_id, "d");

  spit(store, l80 + "\n" + l40 + "\n");
  got = lookup_pair_lab(store, std::string("a"), std::string("b"), 32);
  ASSERT_EQ(got.size(), 1u);
  // The later 40 beats the earlier 80: for one pair the last line in the store counts, not the
  // best score.
  EXPECT_EQ(got[0].score, 40);

  spit(store, c50 + "\n" + d50 + "\n" + l80 + "\n");
  // A limit of 0 is raised to 1.
  EXPECT_EQ(lookup_pair_lab(store, std::nullopt, std::nullopt, 0).size(), 1u);
  EXPECT_EQ(lookup_pair_lab(store, std::nullopt, std::string("c"), 32).size(), 2u);

  // Text that is not UTF-8 ends the reading; what came before stays.
  spit(store, c50 + "\n\xff\xfe\n" + d50 + "\n");
  EXPECT_EQ(lookup_pair_lab(store, std::nullopt, std::nullopt, 32).size(), 1u);
}

}  // namespace pair_lab_test
}  // namespace kavrel::engine::transition
