#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "engine_fixture.h"
#include "ffi/ai_link.h"
#include "io/audio_writers.h"
#include "../support/run_process.h"
#include "../support/temp_dir.h"
#include "take_text.h"
#include "transition/track_json.h"

namespace ai_link_test {

using kavrel::engine::transition::IntelProvider;
using kavrel::engine::transition::IntelUnavailable;
using kavrel::engine::transition::TrackStructure;

std::string preview(KavrelEngineHandle* h, const char* request) {
  return take(kavrel_engine_ai_link_preview_json(h, request));
}

TEST(AiLinkPreview, RefusesBadRequestsInOrder) {
  EngineFixture e;
  struct Row {
    const char* request;
    const char* message;
    const char* field;  // null: no field key
  };
  const Row rows[] = {
      {"", "request is not JSON: ", "request"},
      {"[1]", "request must be a JSON object", "request"},
      {"{}", "outDeck is required", "outDeck"},
      {R"({"zzz":1})", "unknown field `zzz`", "request"},
      {R"({"outDeck":4,"inDeck":1,"style":0,"seed":1})", "outDeck must be an integer from 0 to 3", "outDeck"},
      {R"({"outDeck":1.0,"inDeck":1,"style":0,"seed":1})", "outDeck must be an integer from 0 to 3", "outDeck"},
      {R"({"outDeck":-1,"inDeck":1,"style":0,"seed":1})", "outDeck must be an integer from 0 to 3", "outDeck"},
      {R"({"outDeck":2,"inDeck":2,"style":0,"seed":1})", "inDeck must differ from outDeck", "inDeck"},
      {R"({"outDeck":0,"inDeck":1,"style":7,"seed":1})", "style must be 0 to 3", "style"},
      {R"({"outDeck":0,"inDeck":1,"style":300,"seed":1})", "style must be an integer from 0 to 255", "style"},
      {R"({"outDeck":0,"inDeck":1,"style":0,"seed":1,"call":5})", "call must be an object", "call"},
      {R"({"outDeck":0,"inDeck":1,"style":0,"seed":1,"call":{"move":3}})", "exitFx is required", "exitFx"},
      {R"({"outDeck":0,"inDeck":1,"style":0,"seed":1,"call":{"move":3,"exitFx":0,"x":1}})", "unknown field `x`", "request"},
      {R"({"outDeck":0,"inDeck":1,"style":0,"seed":1,"call":{"move":12,"exitFx":0}})", "call.move must be 0 to 11", "move"},
      {R"({"outDeck":0,"inDeck":1,"style":0,"seed":1,"call":{"move":1,"exitFx":4}})", "call.exitFx must be 0 to 3", "exitFx"},
      {R"({"outDeck":0,"inDeck":1,"style":0,"seed":1,"capBars":0})", "capBars must be 1 to 32", "capBars"},
      {R"({"outDeck":0,"inDeck":1,"style":0,"seed":1,"capBars":33})", "capBars must be an integer from 0 to 32", "capBars"},
      {R"({"outDeck":0,"inDeck":1,"style":0})", "seed is required", "seed"},
      {R"({"outDeck":0,"inDeck":1,"style":0,"seed":18446744073709551616})", "seed must be an integer from 0 to 18446744073709551615", "seed"},
      {R"({"outDeck":0,"inDeck":1,"style":0,"seed":18446744073709551615,"call":null})", "outDeck has no track loaded", "outDeck"},
  };
  for (const Row& row : rows) {
    const auto j = nlohmann::json::parse(preview(e.h, row.request));
    EXPECT_EQ(j["ok"], false) << row.request;
    EXPECT_EQ(j["error"], std::string(row.message).find("no track") != std::string::npos ? "E_NO_TRACK" : "E_INVALID_REQUEST");
    EXPECT_EQ(j["message"].get<std::string>().rfind(row.message, 0), 0u) << row.request << " -> " << j.dump();
    EXPECT_EQ(j.value("field", std::string("(none)")), row.field) << row.request;
  }
  for (const auto& [handle, request, message, field] :
       {std::tuple{static_cast<KavrelEngineHandle*>(nullptr), static_cast<const char*>(nullptr), "handle is null", "handle"},
        std::tuple{e.h, static_cast<const char*>(nullptr), "request is null", "request"},
        std::tuple{e.h, "\"\xFF\"", "request is not UTF-8", "request"}}) {
    const auto j = nlohmann::json::parse(preview(handle, request));
    EXPECT_EQ(j, (nlohmann::json{{"ok", false}, {"error", "E_INVALID_REQUEST"}, {"message", message}, {"field", field}}));
  }
}

// Serves the planner-ready pair fixtures for two track ids.
class FixtureProvider : public IntelProvider {
 public:
  std::map<std::string, std::shared_ptr<const TrackStructure>, std::less<>> records;
  kavrel::contracts::Expected<std::shared_ptr<const TrackStructure>, IntelUnavailable> structure_for(
      std::string_view id) const override {
    const auto it = records.find(id);
    if (it == records.end()) return kavrel::contracts::unexpected(IntelUnavailable::out_of_date);
    return it->second;
  }
};

std::shared_ptr<const TrackStructure> fixture_record(const std::string& name, std::uint64_t revision) {
  std::ifstream in(std::string(KAVREL_TEST_SOURCE_DIR) + "/../transition/fixtures/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto s = kavrel::engine::transition::read_structure(text.str());
  EXPECT_TRUE(s);
  s->intel.revision = revision;
  s->current_beat = 100.0;
  return std::make_shared<const TrackStructure>(std::move(*s));
}

class AiLinkLoaded : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string wav = (dir_ / "tone.wav").string();
    std::vector<float> tone(44100);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.05f * i);
    ASSERT_TRUE(kavrel::engine::io::write_wav_16_or_24(wav, 44100, tone, tone, 16).ok());
    ASSERT_EQ(kavrel_engine_load_track_with_meta(e_.h, 0, "out-track", wav.c_str(), 126.0, "8A", 0.0), 0);
    ASSERT_EQ(kavrel_engine_load_track_with_meta(e_.h, 2, "in-track", wav.c_str(), 124.0, "8A", 0.0), 0);
    // The preview reads the decks from the telemetry, which only a rendered block fills.
    e_.render_block();
  }
  EngineFixture e_;
  kavrel::test_support::TempDir dir_;
  const char* request_ = R"({"outDeck":0,"inDeck":2,"style":1,"seed":42,"capBars":16})";
};

TEST_F(AiLinkLoaded, WithoutProviderTheIntelIsUnavailable) {
  const auto j = nlohmann::json::parse(preview(e_.h, request_));
  EXPECT_EQ(j, (nlohmann::json{{"ok", false}, {"error", "E_INTEL_UNAVAILABLE"},
                               {"message", "no intel provider is installed"}}));
  // A provider without the incoming record names the deck and the reason.
  auto provider = std::make_shared<FixtureProvider>();
  provider->records["out-track"] = fixture_record("link_out.json", 1);
  e_.h->intel_provider.install(provider);
  const auto k = nlohmann::json::parse(preview(e_.h, request_));
  EXPECT_EQ(k["message"], "inDeck record intel unavailable: out_of_date");
  EXPECT_EQ(k["field"], "inDeck");
}

TEST_F(AiLinkLoaded, DecisionThroughAProviderIsReadableAndRepeatable) {
  auto provider = std::make_shared<FixtureProvider>();
  provider->records["out-track"] = fixture_record("link_out.json", (1ull << 60) + 1);
  provider->records["in-track"] = fixture_record("link_in.json", 18446744073709551557ull);
  e_.h->intel_provider.install(provider);
  const std::string first = preview(e_.h, request_);
  const std::string second = preview(e_.h, request_);
  const std::regex ms("\"compute_ms\":[^,}]*");
  EXPECT_EQ(std::regex_replace(first, ms, "T"), std::regex_replace(second, ms, "T"));

  // The decision the export wrote, made again in the process for its fingerprint.
  auto parsed = kavrel::engine::ffi::ai_link::parse(request_);
  auto decided = kavrel::engine::ffi::ai_link::preview(*e_.h, std::get<0>(parsed));
  const auto& d = std::get<kavrel::engine::transition::LinkDecision>(decided);
  ASSERT_TRUE(d.plan) << first;

  const std::string path = (dir_ / "answer.json").string();
  std::ofstream(path, std::ios::binary) << first;
  const auto jq = kavrel::test_support::run({"jq", "-c", ".plan | keys", path});
  EXPECT_EQ(jq.output,
            "[\"arrivalBeat\",\"endBeat\",\"exitFx\",\"incomingKeys\",\"move\",\"outStartBeat\","
            "\"outgoingKeys\",\"overlapBeats\"]\n");
  const std::string script = R"(
import json, sys
def sorted_everywhere(pairs):
    keys = [k for k, _ in pairs]
    assert keys == sorted(keys, key=lambda k: k.encode()), keys
    return dict(pairs)
a = json.load(open(sys.argv[1], encoding='utf-8'), object_pairs_hook=sorted_everywhere)
r = a['receipt']
assert a['ok'] is True
assert r['out_revision'] == 2**60 + 1 and r['in_revision'] == 18446744073709551557
assert r['fingerprint'] == int(sys.argv[2]), r['fingerprint']
assert r['out_track'] == 'link_out' or isinstance(r['out_track'], str)
assert isinstance(r['compute_ms'], float) and r['compute_ms'] > 0
assert r['critic'] == {'findings': [], 'outcome': 'skipped', 'reason': 'preview', 'renders': 0, 'score': None}
p = a['plan']
assert isinstance(p['move'], int) and 0 <= p['move'] <= 11 and isinstance(p['exitFx'], int)
for k in ('outStartBeat', 'arrivalBeat', 'endBeat', 'overlapBeats'):
    assert isinstance(p[k], float), k
for key in p['outgoingKeys'] + p['incomingKeys']:
    assert list(key) == ['beat', 'delay', 'filter', 'gain', 'high', 'low', 'mid', 'rampMs', 'reverb', 'stems']
    assert isinstance(key['beat'], float) and isinstance(key['gain'], float)
    assert key['stems'] is None or isinstance(key['stems'], int)
assert r['chosen']['kind'] != 'none' and r['via'] is not None
print('ok')
)";
  const auto py = kavrel::test_support::run(
      {"/usr/bin/python3", "-c", script, path, std::to_string(d.receipt.fingerprint)});
  EXPECT_EQ(py.output, "ok\n");
}

}  // namespace ai_link_test
