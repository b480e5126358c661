/*
 * Calls the C exports for stem separation and model packs as a foreign caller would, with raw
 * pointers in and JSON text out. Answers pass through one helper that copies and frees them, then
 * are compared as exact text where the layout matters or parsed where single fields do. The
 * separation export answers some bad arguments with a null pointer and later failures with a JSON
 * error, while the model pack exports report bad arguments as JSON with a code and a message.
 * Files and folders are checked on disk after the calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kavrel/engine.h"
#include "stems_fixture.h"

namespace {

namespace fs = std::filesystem;
using kavrel::stems_test::must_run;
using kavrel::stems_test::TempDir;

// Takes an export's text; "" for a null answer.
std::string take(char* text) {
  std::unique_ptr<char, decltype(&kavrel_engine_free_string)> owned(text, kavrel_engine_free_string);
  return text == nullptr ? std::string() : std::string(text);
}

// For calls that must answer with JSON; an empty string here means the export returned null.
nlohmann::json reply(char* text) {
  const std::string s = take(text);
  EXPECT_FALSE(s.empty());
  return nlohmann::json::parse(s);
}

TEST(StemExports, SeparationRejectsBadArgumentsBeforeTouchingFiles) {
  TempDir tmp;
  const std::string out = tmp / "out";
  // A null or non-UTF-8 path gives a null answer, not a JSON error, so callers have to test the
  // pointer before parsing.
  EXPECT_EQ(take(kavrel_engine_ai_separate_stems_json(nullptr, out.c_str(), 4)), "");
  EXPECT_EQ(take(kavrel_engine_ai_separate_stems_json("x.wav", nullptr, 4)), "");
  EXPECT_EQ(take(kavrel_engine_ai_separate_stems_json("bad\xff.wav", out.c_str(), 4)), "");

  const std::string missing = tmp / "missing.wav";
  // The input is missing and the count is wrong; the count is the error reported, so the settings
  // are checked before the file is opened.
  EXPECT_EQ(take(kavrel_engine_ai_separate_stems_json(missing.c_str(), out.c_str(), 5)),
            R"({"error":"invalid AI configuration `stemCount`: expected 2, 4, or 6 stems, got 5","ok":false})");
  const auto gone = reply(kavrel_engine_ai_separate_stems_json(missing.c_str(), out.c_str(), 4));
  EXPECT_EQ(gone["ok"], false);
  EXPECT_EQ(gone.size(), 2u);
  EXPECT_NE(gone["error"].get<std::string>().find("missing.wav"), std::string::npos) << gone;
  // Neither failure may leave an output folder behind.
  EXPECT_FALSE(fs::exists(out));
}

TEST(StemExports, SeparationWritesStemFilesThatFfprobeReads) {
  TempDir tmp;
  must_run({"sox", "-n", "-r", "44100", "-c", "2", tmp / "set.wav", "synth", "2", "sine", "220", "sine", "330"});
  for (const std::uint8_t count : {4, 6}) {
    const std::string out = tmp / ("out" + std::to_string(count));
    const std::string input = tmp / "set.wav";
    const std::string text = take(kavrel_engine_ai_separate_stems_json(input.c_str(), out.c_str(), count));
    const auto j = nlohmann::json::parse(text);
    ASSERT_EQ(j["ok"], true) << text;
    // The text must begin with the backend, so this pins the key order and the spelling, which a
    // parsed comparison would not see.
    EXPECT_EQ(text.rfind(R"({"backend":"DspHpssFallback","maxReconstructionError":)", 0), 0u) << text;
    EXPECT_EQ(j["stemCount"], count);
    EXPECT_EQ(j["trackId"], "set");
    EXPECT_LT(j["maxReconstructionError"].get<double>(), 1e-4);
    EXPECT_TRUE(j["rmsReconstructionError"].is_number());
    // Asking for six still writes four files, while stemCount repeats the number requested.
    ASSERT_EQ(j["stems"].size(), 4u);
    for (const char* role : {"vocals", "drums", "bass", "melody"}) {
      const std::string path = j["stems"][role];
      // File names join the input's base name and the role: "set.wav" and "drums" give
      // "set_drums.wav".
      EXPECT_EQ(path, out + "/set_" + role + ".wav");
      const auto probe = kavrel::test_support::run({"ffprobe", "-v", "error", "-show_entries",
                                                     "stream=codec_name,channels,sample_rate", "-of", "csv=p=0", path});
      // ffprobe prints fields in its own order, not in the order asked for, so the rate comes
      // before the channels.
      EXPECT_EQ(probe.output, "pcm_s16le,44100,2\n") << path;
    }
  }
}

TEST(StemExports, ModelPackArgumentsAreCheckedInParameterOrder) {
  TempDir tmp;
  const std::string root = tmp.path.string();
  struct Case {
    std::string text;
    const char* code;
    const char* message;
  };
  // Each row runs its export while the table is built, so all calls are done before the first
  // check. Rows with several bad arguments show which is blamed: root before id, and id before
  // version. A lone \xc3 starts a two-byte sequence that never ends, hence invalid UTF-8. The
  // not_found row checks the code and leaves its message open.
  const Case cases[] = {
      {take(kavrel_engine_stems_model_remove_json(root.c_str(), "", "1.0")), "invalid_argument", "id: empty argument"},
      {take(kavrel_engine_stems_model_remove_json(root.c_str(), nullptr, nullptr)), "invalid_argument",
       "id: null pointer"},
      {take(kavrel_engine_stems_model_remove_json("", "", "")), "invalid_argument", "models_root: empty argument"},
      {take(kavrel_engine_stems_model_remove_json(root.c_str(), "p", "\xc3")), "invalid_argument",
       "version: invalid UTF-8"},
      {take(kavrel_engine_stems_model_remove_json(root.c_str(), "pack", "1.0")), "not_found", nullptr},
      {take(kavrel_engine_stems_model_install_json(root.c_str(), nullptr)), "invalid_argument",
       "source_dir: null pointer"},
      {take(kavrel_engine_stems_model_install_json(nullptr, "")), "invalid_argument", "models_root: null pointer"},
      {take(kavrel_engine_stems_model_status_json(nullptr)), "invalid_argument", "models_root: null pointer"},
  };
  for (const auto& c : cases) {
    const auto j = nlohmann::json::parse(c.text);
    EXPECT_EQ(c.text.rfind(R"({"error":)", 0), 0u) << c.text;
    EXPECT_EQ(j["ok"], false) << c.text;
    EXPECT_EQ(j["error"], c.code) << c.text;
    if (c.message != nullptr) {
      EXPECT_EQ(j["message"], c.message) << c.text;
    }
    // Exactly three keys: error, message and ok. The separation export's errors have two, so the
    // two shapes are not interchangeable.
    EXPECT_EQ(j.size(), 3u) << c.text;
  }
}

TEST(StemExports, ModelPackStatusAndInstallOnRealFolders) {
  TempDir tmp;
  const std::string root = tmp / "models";
  fs::create_directories(root);
  // An empty root is a valid state, answered with ok and null defaults rather than an error.
  EXPECT_EQ(take(kavrel_engine_stems_model_status_json(root.c_str())),
            R"({"default4":null,"default6":null,"ok":true,"packs":[]})");

  // A pack folder without a manifest shows in the listing; nothing qualifies as a default.
  fs::create_directories(fs::path(root) / "demo" / "1.0");
  const auto listed = reply(kavrel_engine_stems_model_status_json(root.c_str()));
  ASSERT_EQ(listed["packs"].size(), 1u) << listed;
  EXPECT_EQ(listed["packs"][0]["state"], "no_pack");
  EXPECT_TRUE(listed["default4"].is_null());

  // No signing key is trusted, so an install is refused with a pack error and installs nothing.
  const std::string source = tmp / "source";
  fs::create_directories(source);
  const auto refused = reply(kavrel_engine_stems_model_install_json(root.c_str(), source.c_str()));
  EXPECT_EQ(refused["ok"], false);
  // Either code is accepted, as the empty source folder may fail on reading or on its content.
  EXPECT_TRUE(refused["error"] == "invalid_pack" || refused["error"] == "io") << refused;
  EXPECT_FALSE(fs::exists(fs::path(root) / "demo" / "1.0" / "manifest.json"));

  // Removal works on a folder that never had a manifest, so a broken or half-made pack can still
  // be cleared through the export.
  const auto removed = reply(kavrel_engine_stems_model_remove_json(root.c_str(), "demo", "1.0"));
  EXPECT_EQ(removed, nlohmann::json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(fs::path(root) / "demo" / "1.0"));
}

}  // namespace
