/*
 * Makes synthetic audio and track metadata, runs them through the waveform and file builders, and
 * reads the resulting bytes back with the parser. The tone supplies the audio, the sample inputs
 * supply beats, cues, loops and sections, and the computed waveforms join them by raw pointer, so
 * they must stay alive until the build returns. The last test starts from one valid DAT image and
 * damages a fresh copy per case, expecting a refusal with a matching message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "device_formats/anlz.h"
#include "device_formats/byte_io.h"

namespace kavrel::engine::device_formats {
namespace anlz_test {

// The frame count is seconds times rate, cut to a whole number: 10 s at 44100 gives 441000 frames.
// The rate must be at least 2, because the tick takes a remainder by rate / 2.
io::DecodedAudio tone(double seconds, std::uint32_t rate = 44100) {
  io::DecodedAudio a;
  a.sample_rate = rate;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  a.left.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // A bass note that swells over the track, with a hi-hat tick every half second.
    const double t = static_cast<double>(i) / rate;
    // The bass peaks at 0.6 and the tick at 0.3, so their sum stays within 0.9 and cannot clip. At
    // 44100 the tick fills 200 of each 22050 frames, about 4.5 ms.
    a.left[i] = static_cast<float>(0.6 * (t / seconds) * std::sin(2 * M_PI * 60 * t) +
                                   ((i % (rate / 2)) < 200 ? 0.3 * std::sin(2 * M_PI * 8000 * t) : 0.0));
  }
  a.right = a.left;
  a.duration_s = seconds;
  return a;
}

// The pointer is stored without a copy; null stands for a track without audio. The values are
// chosen so that the expected results below can be worked out by hand.
AnlzInputs sample_inputs(const AnlzWaveforms* waves) {
  AnlzInputs in;
  in.audio_path = "/Contents/Ärtist/Album/Tïtle 🎧.mp3";
  // Beats run from 0.25 to 31.75 s, half a second apart, which agrees with 120 bpm and a 32 s
  // track.
  for (int i = 0; i < 64; ++i) in.beats_s.push_back(0.25 + 0.5 * i);
  in.hot_cues = {{0, 1.0, std::string("Drop"), std::string("#ff0000")}, {3, 2.5, std::nullopt, std::nullopt},
                 {8, 3.0, std::nullopt, std::nullopt}};  // slot 8 has no place on the players
  in.bpm = 120.0;
  in.duration_s = 32.0;
  in.memory_cues = {{"m1", 4.0, std::string("Intro"), std::nullopt}};
  // One colour here lacks the leading '#' that the hot cue colour has, so both spellings are
  // exercised. The second loop runs backwards on purpose, from 16 s to 14 s.
  in.saved_loops = {{"l1", 8.0, 12.0, 8.0f, std::nullopt, std::string("00ff00")},
                    {"l2", 16.0, 14.0, 4.0f, std::nullopt, std::nullopt}};
  in.sections = {{"Intro", 0.0, 8.0, 0.5, std::nullopt}, {"Chorus", 8.0, 24.0, 0.9, std::nullopt},
                 {"Outro", 24.0, 32.0, 0.3, std::nullopt}};
  in.waveforms = waves;
  return in;
}

TEST(AnlzWaveformsTest, ColumnsFollowTheAudioAndNoAudioGivesZeroPreviews) {
  // The previews have a fixed column count whatever the duration, so they exist even without
  // audio. The scrolling data grows with the track and is therefore empty.
  const auto none = compute_anlz_waveforms(nullptr);
  EXPECT_EQ(none.preview, std::vector<std::uint8_t>(400, 0));
  EXPECT_EQ(none.tiny_preview.size(), 100u);
  EXPECT_EQ(none.color_preview.size(), 1200u * 6);
  EXPECT_EQ(none.three_band_preview.size(), 1200u * 3);
  EXPECT_TRUE(none.scroll.empty());
  EXPECT_TRUE(none.three_band_detail.empty());
  EXPECT_TRUE(none.detail.empty());

  const io::DecodedAudio audio = tone(10.0);
  const auto w = compute_anlz_waveforms(&audio);
  // At 150 columns per second, 10 s gives 1500 columns, stored as one byte each here, two in
  // detail and three in the three-band detail.
  EXPECT_EQ(w.scroll.size(), 1500u);
  EXPECT_EQ(w.detail.size(), 3000u);
  EXPECT_EQ(w.three_band_detail.size(), 4500u);
  EXPECT_EQ(w.preview.size(), 400u);
  // The swell shows: the last preview column is taller than the first, and the loudest reaches the top.
  EXPECT_LT(w.preview[5] & 0x1F, w.preview[395] & 0x1F);
  // The mask 0x1F keeps the low five bits, where the column height lies, so 31 is the tallest
  // possible value.
  std::uint8_t top = 0;
  for (auto v : w.scroll) top = std::max<std::uint8_t>(top, v & 0x1F);
  EXPECT_EQ(top, 31);
  // The bass dominates the three-band detail at the end (low band is the third byte).
  EXPECT_GT(w.three_band_detail[3 * 1490 + 2], w.three_band_detail[3 * 1490 + 1]);

  // Overwriting the samples keeps the frame count, so 1 s of silence still gives 150 columns,
  // unlike the null input above, which gives none.
  io::DecodedAudio silent = tone(1.0);
  std::fill(silent.left.begin(), silent.left.end(), 0.0f);
  silent.right = silent.left;
  const auto quiet = compute_anlz_waveforms(&silent);
  EXPECT_EQ(quiet.scroll, std::vector<std::uint8_t>(150, 0));
}

TEST(AnlzFiles, ReaderGetsBackWhatTheBuildersWrote) {
  const io::DecodedAudio audio = tone(32.0);
  const auto waves = compute_anlz_waveforms(&audio);
  const AnlzInputs in = sample_inputs(&waves);

  auto dat = parse_anlz_activation(build_anlz_dat_with_active_loop(in, std::string("l1")));
  ASSERT_TRUE(dat) << dat.error().display();
  // Comparing whole vectors fixes the order of the sections as well as their presence.
  EXPECT_EQ(dat->tags, (std::vector<std::string>{"PPTH", "PVBR", "PQTZ", "PWAV", "PWV2", "PCOB", "PCOB"}));
  EXPECT_EQ(dat->path, in.audio_path);
  EXPECT_EQ(dat->beat_count, 64u);
  EXPECT_EQ(dat->pwav, 400u);
  EXPECT_EQ(dat->pwv2, 100u);
  // Slots 0 and 3 come back as numbers 1 and 4, and seconds as milliseconds. A cue that is no loop
  // has 0xFFFFFFFF as its end. The label "Drop" is absent here and is checked in the PCO2 list of
  // the EXT file.
  EXPECT_EQ(dat->pcob_hot_cues, (std::vector<AnlzCue>{{1, 1000, 0xFFFFFFFF, 0, ""}, {4, 2500, 0xFFFFFFFF, 0, ""}}));
  EXPECT_EQ(dat->pcob_memory_cues, (std::vector<AnlzCue>{{0, 4000, 0xFFFFFFFF, 0, ""}}));
  // A loop whose end lies before its start is stored as a zero-length loop.
  EXPECT_EQ(dat->pcob_loops, (std::vector<AnlzCue>{{0, 8000, 12000, 0, ""}, {0, 16000, 16000, 0, ""}}));
  ASSERT_TRUE(dat->active_loop);
  EXPECT_EQ(dat->active_loop->start_ms, 8000u);
  EXPECT_EQ(dat->active_loop->end_ms, 12000u);

  auto ext = parse_anlz_activation(build_anlz_ext_with_active_loop(in, std::nullopt));
  ASSERT_TRUE(ext) << ext.error().display();
  EXPECT_EQ(ext->tags, (std::vector<std::string>{"PPTH", "PCO2", "PCO2", "PWV3", "PWV4", "PWV5", "PSSI"}));
  ASSERT_EQ(ext->pco2_hot_cues.size(), 2u);
  EXPECT_EQ(ext->pco2_hot_cues[0].label, "Drop");
  EXPECT_EQ(ext->pco2_hot_cues[0].color_id, 2);  // red
  EXPECT_EQ(ext->pco2_memory_cues[0].label, "Intro");
  ASSERT_EQ(ext->pco2_loops.size(), 2u);
  EXPECT_EQ(ext->pco2_loops[0].color_id, 5);  // green
  EXPECT_FALSE(ext->active_loop);
  // The reader reports columns, not bytes: 32 s at 150 per second is 4800, for the two-byte PWV5
  // columns too.
  EXPECT_EQ(ext->pwv3, 32u * 150);
  EXPECT_EQ(ext->pwv4, 1200u);
  EXPECT_EQ(ext->pwv5, 32u * 150);
  EXPECT_EQ(ext->phrase_count, 3u);

  auto two = parse_anlz_activation(build_anlz_2ex(in));
  ASSERT_TRUE(two) << two.error().display();
  EXPECT_EQ(two->tags, (std::vector<std::string>{"PPTH", "PWV7", "PWV6"}));
  EXPECT_EQ(two->pwv6, 1200u);
  EXPECT_EQ(two->pwv7, 32u * 150);
}

TEST(AnlzFiles, ActiveLoopMarksOnlyAKnownLoopAndNoAudioStillBuilds) {
  AnlzInputs in = sample_inputs(nullptr);
  in.beats_s.clear();
  // An id that matches no loop is not an error: the file builds and no loop is marked.
  auto unknown = parse_anlz_activation(build_anlz_dat_with_active_loop(in, std::string("no-such-loop")));
  ASSERT_TRUE(unknown) << unknown.error().display();
  EXPECT_FALSE(unknown->active_loop);
  EXPECT_EQ(unknown->beat_count, 0u);
  auto ext = parse_anlz_activation(build_anlz_ext_with_active_loop(in, std::string("l2")));
  ASSERT_TRUE(ext) << ext.error().display();
  EXPECT_EQ(ext->pwv3, 0u);
  EXPECT_EQ(ext->pwv4, 1200u);
}

TEST(AnlzReader, RefusesDamagedFiles) {
  const io::DecodedAudio audio = tone(4.0);
  const auto waves = compute_anlz_waveforms(&audio);
  const std::string dat = build_anlz_dat_with_active_loop(sample_inputs(&waves), std::string("l1"));
  // Walks the sections from the header length at byte 4, stepping by the length at offset 8 of
  // each. The counter drops only on a tag match, so nth = 1 finds the second such section. A zero
  // length would stop the walk from advancing, so the cases look up positions before they write.
  auto section_at = [&](const std::string& b, std::string_view tag, int nth = 0) {
    std::size_t pos = get_u32be(b, 4);
    while (pos + 12 <= b.size()) {
      if (b.compare(pos, 4, tag) == 0 && nth-- == 0) return pos;
      pos += get_u32be(b, pos + 8);
    }
    return std::string::npos;
  };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    const char* message_part;
  };
  // Offsets count from the start of a section: 4 is its header length, 8 its total length, 20 the
  // PQTZ beat count and 24 the first PCOB entry. An entry repeats the pattern with its tag at 0,
  // its length at 8 and the hot cue number at 12.
  const Case cases[] = {
      {"no magic", [](std::string b) { b[0] = 'X'; return b; }, "PMAI"},
      {"truncated file", [](std::string b) { return b.substr(0, b.size() - 10); }, "truncated"},
      {"truncated file with its length mended",
       [](std::string b) {
         b.resize(b.size() - 10);
         // With the stored file length corrected, the whole-file check passes and the cut has to
         // be caught by the bounds of the last section.
         set_u32be(b, 8, static_cast<std::uint32_t>(b.size()));
         return b;
       },
       "out of bounds"},
      {"section longer than the file",
       [&](std::string b) { set_u32be(b, section_at(b, "PQTZ") + 8, 0x7FFFFFF0); return b; }, "out of bounds"},
      {"header longer than the section",
       [&](std::string b) { set_u32be(b, section_at(b, "PWAV") + 4, 0x100000); return b; }, "out of bounds"},
      {"beat count beyond the section",
       [&](std::string b) { set_u32be(b, section_at(b, "PQTZ") + 20, 100000); return b; }, "beats"},
      {"preview longer than its section",
       [&](std::string b) { set_u32be(b, section_at(b, "PWV2") + 12, 5000); return b; }, "preview"},
      {"cue entry without its tag",
       [&](std::string b) { b[section_at(b, "PCOB") + 24] = 'X'; return b; }, "PCPT"},
      {"cue entry length past the section",
       [&](std::string b) { set_u32be(b, section_at(b, "PCOB") + 24 + 8, 100000); return b; }, "out of bounds"},
      {"hot cue number 9",
       [&](std::string b) { set_u32be(b, section_at(b, "PCOB") + 24 + 12, 9); return b; }, "hot cue number"},
      {"second active loop",
       [&](std::string b) {
         // The memory list holds the memory cue, then loops l1 (active) and l2.
         set_u32be(b, section_at(b, "PCOB", 1) + 24 + 2 * 56 + 16, 4);
         // The write lands 24 + 2 * 56 + 16 = 152 bytes into the second PCOB section, inside its
         // third entry. Loop l1 was made active when the image was built, so l2 becomes the
         // second.
         return b;
       },
       "second active loop"},
  };
  // The image is passed by value, so damage never adds up between cases. Matching the message
  // shows that the intended check refused the file, not an earlier one.
  for (const auto& c : cases) {
    auto parsed = parse_anlz_activation(c.damage(dat));
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_NE(parsed.error().display().find(c.message_part), std::string::npos) << c.name << ": " << parsed.error().display();
  }
}

}  // namespace anlz_test
}  // namespace kavrel::engine::device_formats
