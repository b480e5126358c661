// The arrangement document: strict reading, writing in the document's key order, phrase
// alignment, the harmonic order and the hand-off to the live decks.
#include "timeline/arrangement.h"
#include "timeline_support.h"

namespace kavrel::timeline_test {
namespace timeline_document_test {

using engine::timeline::TimelineArrangement;

// A refused document fails the calling test without stopping it: EXPECT_TRUE records the error
// text and the caller goes on with an empty arrangement. An index into `tracks` is therefore valid
// only when the reading succeeded.
TimelineArrangement read_doc(const nlohmann::json& doc) {
  auto parsed = TimelineArrangement::from_json(doc.dump());
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().text());
  return parsed ? *parsed : TimelineArrangement{};
}

std::vector<std::string> order_of(const TimelineArrangement& a) {
  std::vector<std::string> ids;
  for (const auto& t : a.tracks) ids.push_back(t.track_id);
  return ids;
}

// The equality below holds only if `doc` carries exactly the keys the writer emits, which is why
// the automation points and the sample clip are spelled out in full. A key added to the writer
// must be added to this input too.
TEST(TimelineDocument, WritesWhatItReadsInTheDocumentsKeyOrder) {
  auto doc = arrangement({track_block("a", "/m/a.flac", 0, 240, "8A", 4), track_block("b", "/m/b.flac", 200, 300, "9A", 6)});
  doc["automation"] = nlohmann::json::array({{{"param", "volume"}, {"targetTrackId", "a"},
                                              {"points", {{{"timeS", 0.0}, {"value", 0.5}, {"inHandleDt", 0.0},
                                                           {"inHandleDv", 0.0}, {"outHandleDt", 0.0}, {"outHandleDv", 0.0}}}}}});
  doc["sampleClips"] = nlohmann::json::array({{{"id", "s1"}, {"label", "Horn"}, {"sourcePath", "/m/h.wav"},
                                               {"startS", 10.0}, {"durationS", 2.0}, {"muted", false}, {"lane", 1}}});
  const auto a = read_doc(doc);
  const std::string text = a.to_json_text();
  // Same content, and the keys in the document's order (not sorted).
  EXPECT_EQ(nlohmann::json::parse(text), doc);
  // nlohmann::json sorts object keys, so the equality above cannot see their order and the raw
  // text is searched instead. In both pairs the sorted order would be the reverse: masterBpm
  // before projectName, title before trackId.
  EXPECT_LT(text.find("\"projectName\""), text.find("\"masterBpm\""));
  EXPECT_LT(text.find("\"trackId\""), text.find("\"title\""));
  // The comma matters: it rules out "4.0", which the JSON comparison would accept as equal to 4.
  EXPECT_NE(text.find("\"energy\":4,"), std::string::npos);
  // The parsed text has its keys sorted again, so getting the same text back shows that the order
  // comes from the writer and not from the input.
  EXPECT_EQ(read_doc(nlohmann::json::parse(text)).to_json_text(), text);
}

TEST(TimelineDocument, StrictReadingRefusesBadDocuments) {
  const std::string good = arrangement({track_block("a", "/m/a.flac", 0, 60)}).dump();
  // Edits the first match in the compact dump. If `from` is no longer in the text, find gives npos
  // and replace throws, so a changed fixture cannot turn a case into an unedited document
  // unnoticed.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The cases are raw text because some cannot exist as a JSON value: an nlohmann object holds one
  // value per key, so a repeated key would be gone before the reader saw it.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"bare number", "42"},
      {"bare string", "\"tracks\""},
      {"repeated key", with("\"masterBpm\":120.0", "\"masterBpm\":120.0,\"masterBpm\":121.0")},
      {"missing tracks", with("\"tracks\":", "\"tracksX\":")},
      {"missing trackId", with("\"trackId\":", "\"trackIdX\":")},
      {"bpm as text", with("\"bpm\":120.0", "\"bpm\":\"120\"")},
      {"negative duration", with("\"durationS\":60.0", "\"durationS\":-1.0")},
      {"three stem gains", with("\"stemGains\":[1.0,1.0,1.0,1.0]", "\"stemGains\":[1.0,1.0,1.0]")},
      {"trailing text", good + " x"},
  };
  // The unedited text has to be accepted first, or the refusals below would prove nothing about
  // the edits.
  ASSERT_TRUE(TimelineArrangement::from_json(good));
  for (const auto& [name, text] : cases) EXPECT_FALSE(TimelineArrangement::from_json(text)) << name;
  // Unknown keys are skipped; an unparseable key text reads as no key.
  auto lenient = read_doc(nlohmann::json::parse(with("\"camelotKey\":\"8A\"", "\"camelotKey\":\"zz\",\"extra\":1")));
  ASSERT_EQ(lenient.tracks.size(), 1u);
  EXPECT_FALSE(lenient.tracks[0].camelot);
}

TEST(TimelineDocument, PhraseAlignmentPutsEntriesOnSixteenBeatBoundaries) {
  // 120 BPM: a 16-beat phrase is 8 s. Mix-out points 48 s and 37 s into their blocks.
  auto a = read_doc(arrangement({track_block("a", "/a", 3.1, 60, "8A"), track_block("b", "/b", 100, 49, "9A"),
                                 track_block("c", "/c", 0, 60, "")}));
  // Moves b's mix-out point so that its hand-over at 48 + 37 = 85 s falls between two boundaries
  // and has to be rounded.
  a.tracks[1].mix_out_offset_s = 37;
  a.auto_align_phrases(16);
  EXPECT_DOUBLE_EQ(a.tracks[0].start_s, 0.0);
  EXPECT_DOUBLE_EQ(a.tracks[1].start_s, 48.0);
  // c has the earliest start in the input and still comes third: the order is that of the list,
  // not of the start times.
  EXPECT_DOUBLE_EQ(a.tracks[2].start_s, 88.0);  // 48 + 37 = 85, nearest boundary 88
  ASSERT_EQ(a.transitions.size(), 2u);
  EXPECT_EQ(a.transitions[0].from_track_id, "a");
  EXPECT_EQ(a.transitions[0].to_track_id, "b");
  EXPECT_EQ(a.transitions[0].relation, "adjacent_key");
  EXPECT_EQ(a.transitions[0].move, "phrase_blend");
  // At 120 BPM a beat lasts 0.5 s, so 48 s into the block is beat 96.
  EXPECT_DOUBLE_EQ(a.transitions[0].mix_out_beat, 96.0);
  // a ends at 60 s and b enters at 48 s: 12 s, or 24 beats.
  EXPECT_DOUBLE_EQ(a.transitions[0].overlap_beats, 24.0);
  EXPECT_EQ(a.transitions[1].relation, "unknown_key");
  // 97 - 88 = 9 s, or 18 beats.
  EXPECT_DOUBLE_EQ(a.transitions[1].overlap_beats, 18.0);  // b ends at 97
  // A block shorter than its mix-out point hands over at its end, with no overlap.
  auto short_doc = read_doc(arrangement({track_block("a", "/a", 0, 5), track_block("b", "/b", 0, 5)}));
  short_doc.auto_align_phrases(16);
  // 5 s is not on the 8-second grid: the end of the short block wins over the boundary.
  EXPECT_DOUBLE_EQ(short_doc.tracks[1].start_s, 5.0);
  EXPECT_EQ(short_doc.transitions[0].move, "cut");
}

TEST(TimelineDocument, HarmonizeOrdersByEnergyAndKeyAndScores) {
  // Lowest energy first (tie broken by the lower tempo), then the best key and energy match.
  auto a = read_doc(arrangement({track_block("loud", "/1", 0, 60, "3B", 9, 128),
                                 track_block("calm-fast", "/2", 60, 60, "8A", 2, 126),
                                 track_block("calm-slow", "/3", 120, 60, "8A", 2, 122),
                                 track_block("next-key", "/4", 180, 60, "9A", 4, 124)}));
  const float score = a.harmonize_sequence();
  // Both calm tracks have energy 2, so 122 BPM opens before 126. Then come the same key 8A, the
  // neighbouring 9A at energy 4, and 3B at energy 9.
  EXPECT_EQ(order_of(a), (std::vector<std::string>{"calm-slow", "calm-fast", "next-key", "loud"}));
  ASSERT_EQ(a.transitions.size(), 3u);
  EXPECT_EQ(a.transitions[0].relation, "same_key");
  EXPECT_GT(score, 0.0f);
  EXPECT_LT(score, 1.0f);
  EXPECT_FLOAT_EQ(score, a.harmonic_score());

  // Fewer than three tracks keep their order; a missing key counts 0.325.
  auto two = read_doc(arrangement({track_block("x", "/x", 0, 60, "", 9), track_block("y", "/y", 10, 60, "", 9)}));
  // 0.75 * 0.325 + 0.25 = 0.49375, with both tracks at energy 9.
  EXPECT_FLOAT_EQ(two.harmonize_sequence(), static_cast<float>(0.75 * 0.325 + 0.25));
  EXPECT_EQ(order_of(two), (std::vector<std::string>{"x", "y"}));
  // y was given at 10 s: harmonizing also realigns the blocks, even when the order stays.
  EXPECT_DOUBLE_EQ(two.tracks[1].start_s, 48.0);

  auto one = read_doc(arrangement({track_block("x", "/x", 0, 60)}));
  // With one track or none there is no pair to judge, and the score is the full 1.
  EXPECT_FLOAT_EQ(one.harmonize_sequence(), 1.0f);
  auto none = read_doc(arrangement({}));
  EXPECT_FLOAT_EQ(none.harmonize_sequence(), 1.0f);
}

TEST(TimelineDocument, HandoffNamesTheDecksAndTheFirstTransition) {
  auto doc = arrangement({track_block("a", "/a", 0, 60), track_block("b", "/b", 48, 60), track_block("c", "/c", 96, 60)});
  // The muted clip comes first in the list and is passed over, so s1 and s2 take decks C and D.
  // Those two leave "muted" out, which reads as not muted.
  doc["sampleClips"] = nlohmann::json::array(
      {{{"id", "muted"}, {"sourcePath", "/s0"}, {"startS", 0.0}, {"durationS", 1.0}, {"muted", true}},
       {{"id", "s1"}, {"sourcePath", "/s1"}, {"startS", 0.0}, {"durationS", 1.0}},
       {{"id", "s2"}, {"sourcePath", "/s2"}, {"startS", 0.0}, {"durationS", 1.0}}});
  auto a = read_doc(doc);
  a.auto_align_phrases(16);
  const auto h = a.build_perform_live_bridge().to_json();
  EXPECT_EQ(h["deckATrackId"], "a");
  EXPECT_EQ(h["deckBTrackId"], "b");
  EXPECT_EQ(h["deckCSampleId"], "s1");
  EXPECT_EQ(h["deckDSampleId"], "s2");
  EXPECT_EQ(h["queuedTrackIds"], nlohmann::json::array({"c"}));
  EXPECT_EQ(h["mixOutBeatA"], 96.0);
  EXPECT_EQ(h["transitionMove"], "phrase_blend");
  const auto empty = read_doc(arrangement({})).build_perform_live_bridge().to_json();
  // The key has to be present with a null value: operator[] on a const JSON object requires that
  // the key exists.
  EXPECT_TRUE(empty["deckATrackId"].is_null());
  EXPECT_EQ(empty["transitionMove"], "none");
}

}  // namespace timeline_document_test
}  // namespace kavrel::timeline_test
