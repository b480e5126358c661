/*
 * Checks the feature availability document, from the shared registry down to single states, dates
 * and escapes. Documents are built as JSON values by feature and document, changed in one place,
 * turned into text and passed through outcome, which gives an empty string or the error text. A
 * valid base keeps each case down to the fault under test, and where a case has two faults it
 * fixes which one is reported first. The registry test instead starts many threads at once and
 * compares the addresses they receive.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <latch>
#include <thread>
#include <vector>

#include "contracts/availability.h"
#include "contracts/json/reader.h"

namespace kavrel::contracts::availability {
namespace {

using Doc = nlohmann::ordered_json;

// The only test that touches the process-wide registry, so that its threads are the first users.
TEST(FeatureRegistry, ConcurrentFirstUseBuildsOneSharedRegistry) {
  constexpr int kThreads = 16;
  // Holds every thread until all 16 have arrived, so that the first calls to registry() overlap as
  // much as possible. Without it the first thread could finish building before the last one
  // starts.
  std::latch start(kThreads);
  // Sized before the threads start, so each writes its own element and no lock is needed. Growing
  // the vector from the threads would be a data race.
  std::vector<const Expected<Registry, RegistryError>*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes i while the threads run; the rest is
    // captured by reference and outlives them thanks to the joins below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &registry();
    });
  }
  // Joining makes the threads' writes to seen visible here, so the vector may be read only after
  // this loop.
  for (auto& t : threads) t.join();
  // Compares addresses, not contents: two equal registries built side by side would fail.
  for (const auto* r : seen) EXPECT_EQ(r, seen[0]);
  // Stops the test when loading failed, because the next line dereferences twice, first the
  // pointer and then the expected value.
  ASSERT_TRUE(*seen[0]) << seen[0]->error().to_string();
  const Registry& reg = **seen[0];
  EXPECT_EQ(reg.schema, 1u);
  ASSERT_EQ(reg.features.size(), 11u);
  EXPECT_EQ(reg.features.front().id, "ableton_link");
  EXPECT_EQ(reg.features.back().id, "web_demo_tracks");
  EXPECT_EQ(reg.features[1].build_features, (std::vector<std::string>{"asio", "asio-sdk"}));
  EXPECT_EQ(reg.features[2].state, FeatureState::PartnerApprovalPending);
  // Two features may name the same owner card, unlike build features, which belong to one feature.
  EXPECT_EQ(reg.features[4].owner_card, reg.features[9].owner_card);
}

// load_registry puts the document's path in front of the parse error. It also shows what is not a
// fault: an empty feature list, the keys in another order, and the positional form [1,[]].
TEST(FeatureRegistry, ADefectiveDocumentIsAnErrorValue) {
  auto r = load_registry(R"({"schema":2,"features":[]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "release/feature-availability.json: feature-availability entry `registry`: schema must be integer 1");
  EXPECT_FALSE(load_registry("not json"));
  auto empty = load_registry(R"({"features":[],"schema":1})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->features.empty());
  EXPECT_TRUE(load_registry(R"([1,[]])"));
}

// A valid feature that is still waiting: the grant fields must be empty in this state, and the
// owner card may be. Cases change one field of it. The empty array is spelled out because a
// default JSON value would be null, which isn't an array of strings.
Doc feature(const std::string& id) {
  return Doc{{"id", id},           {"state", "licence_pending"}, {"reason", "Waiting for a signed licence."},
             {"owner_card", ""},   {"grant_ref", ""},            {"granted_on", ""},
             {"build_features", Doc::array()}};
}

Doc document(std::vector<Doc> features) {
  return Doc{{"schema", 1}, {"features", features}};
}

// Success gives an empty string, so tests can compare it directly with an expected text that is
// empty for valid documents.
std::string outcome(const std::string& text) {
  auto r = parse(text);
  return r ? std::string() : r.error().to_string();
}
std::string outcome(const Doc& d) { return outcome(d.dump()); }

TEST(FeatureDocument, ParseReportsTheFirstFault) {
  struct Case {
    const char* name;
    Doc doc;
    const char* expected;  // empty: parses; a text ending in '*' is a prefix
  };
  // Takes the features by value, applies the change and only then wraps them, so a case can remove
  // or break fields without touching shared data.
  auto with = [](std::vector<Doc> fs, auto change) {
    change(fs);
    return document(fs);
  };
  const Doc base = document({feature("a"), feature("b")});
  Doc version = base;
  version["version"] = 1;
  Doc real_schema = base;
  // The number is written out as 1.0, and the parser must tell it from the integer 1 even though
  // the two are numerically equal.
  real_schema["schema"] = 1.0;
  Doc text_schema = base;
  text_schema["schema"] = "1";
  Doc features_object = base;
  features_object["features"] = Doc::object();

  // The rows also fix the order of the checks. The shape of all elements is checked before the
  // content of any: `Bad` has an ill-formed id, but the non-text state of the later `x` is what
  // gets reported. An element without a usable id is named by its position, so the third one is
  // `features[2]`.
  const Case cases[] = {
      {"valid", base, ""},
      {"extra top-level key", version, "feature-availability entry `registry`: unknown field `version`*"},
      {"schema 1.0", real_schema, "feature-availability entry `registry`: schema must be integer 1"},
      {"schema text", text_schema, "feature-availability entry `registry`: schema must be integer 1"},
      {"features not an array", features_object, "feature-availability entry `registry`: features must be an array"},
      {"missing text with an id", with(std::vector<Doc>{feature("asio")}, [](auto& fs) { fs[0].erase("owner_card"); }),
       "feature-availability entry `asio`: owner_card must be a string"},
      {"missing id in the third element",
       with(std::vector<Doc>{feature("a"), feature("b"), feature("c")}, [](auto& fs) { fs[2].erase("id"); }),
       "feature-availability entry `features[2]`: id must be a string"},
      {"element not an object", document({feature("a"), Doc(5)}), "feature-availability entry `features[1]`: id must be a string"},
      {"build features not texts", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["build_features"] = {1}; }),
       "feature-availability entry `a`: build_features must be an array of strings"},
      {"extra key", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["note"] = "x"; }),
       "feature-availability entry `a`: state/fields: unknown field `note`*"},
      {"unknown state", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["state"] = "licensed"; }),
       "feature-availability entry `a`: state/fields: unknown variant `licensed`*"},
      {"shape fault of a later element before a content fault",
       with(std::vector<Doc>{feature("Bad"), feature("x")}, [](auto& fs) { fs[1]["state"] = 3; }),
       "feature-availability entry `x`: state must be a string"},
      {"id Spotify", document({feature("Spotify")}), "feature-availability entry `Spotify`: id format must match*"},
      {"id trailing dot", document({feature("streaming.")}), "feature-availability entry `streaming.`: id format*"},
      {"id three parts", document({feature("a.b.c")}), "feature-availability entry `a.b.c`: id format*"},
      {"id digit first", document({feature("9lives")}), "feature-availability entry `9lives`: id format*"},
      {"ids a.b and x_1", document({feature("a.b"), feature("x_1")}), ""},
      {"duplicate id", document({feature("a"), feature("a")}), "feature-availability entry `a`: duplicate id"},
      {"order", document({feature("streaming.tidal"), feature("streaming.spotify")}),
       "feature-availability entry `streaming.spotify`: features must be in id order"},
      {"prefix sorts first", document({feature("ab"), feature("a")}), "feature-availability entry `a`: features must be in id order"},
      {"reason of 10", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["reason"] = "Abcdefghi."; }), ""},
      {"reason of 9", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["reason"] = "Abcdefgh."; }),
       "feature-availability entry `a`: reason must be one plain sentence of 10 to 160 characters ending with a full stop"},
      {"reason of 160", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["reason"] = std::string(159, 'x') + "."; }), ""},
      {"reason of 161", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["reason"] = std::string(160, 'x') + "."; }),
       "feature-availability entry `a`: reason must*"},
      {"reason of 160 two-byte characters", with(std::vector<Doc>{feature("a")}, [](auto& fs) {
         // The length is counted in characters, not bytes: 159 two-byte characters and the full
         // stop make 160 characters but 319 bytes, and this passes.
         std::string r;
         for (int i = 0; i < 159; ++i) r += "\xc3\xa9";
         fs[0]["reason"] = r + ".";
       }), ""},
      {"two sentences", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["reason"] = "Waiting. For approval."; }),
       "feature-availability entry `a`: reason must*"},
      {"version number", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["reason"] = "Version 1.5 is pending."; }), ""},
      {"trailing blank", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["reason"] = "Version 1.5 is pending. "; }),
       "feature-availability entry `a`: reason must*"},
      {"control character", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["reason"] = "Waiting for\x01 approval."; }),
       "feature-availability entry `a`: reason must*"},
      {"blank grant reference while pending", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["grant_ref"] = " "; }),
       "feature-availability entry `a`: grant_ref must be empty unless available"},
      {"grant date while pending", with(std::vector<Doc>{feature("a")}, [](auto& fs) { fs[0]["granted_on"] = "2024-01-01"; }),
       "feature-availability entry `a`: granted_on must be empty unless available"},
      {"available without reference", with(std::vector<Doc>{feature("a")}, [](auto& fs) {
         // When available, a reference of blanks counts as missing. The pending case above treats
         // a single blank as present, so the two states judge blanks differently and each refuses
         // them.
         fs[0]["state"] = "available";
         fs[0]["grant_ref"] = "  ";
         fs[0]["granted_on"] = "2024-02-29";
       }), "feature-availability entry `a`: grant_ref must be non-empty when available"},
      {"build feature claimed twice",
       with(std::vector<Doc>{feature("a"), feature("b")}, [](auto& fs) {
         // The repeat inside `a` is not reported; the fault is that `b` claims a build feature
         // that `a` already holds, and the message names both.
         fs[0]["build_features"] = {"asio", "asio"};
         fs[1]["build_features"] = {"asio"};
       }),
       "feature-availability entry `b`: build_features: `asio` also belongs to `a`"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(c.doc);
    std::string expected = c.expected;
    // The empty check has to come first because back() on an empty string is undefined. An
    // expected text ending in a star is compared as a prefix, for messages whose tail isn't fixed
    // here.
    if (!expected.empty() && expected.back() == '*') {
      expected.pop_back();
      // rfind with position 0 can match at the start alone, so 0 means that the text begins with
      // the expected prefix.
      EXPECT_EQ(got.rfind(expected, 0), 0u) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, expected) << c.name;
    }
  }
}

TEST(FeatureDocument, GrantDatesMustBeRealDates) {
  // The dates follow the Gregorian leap rule: 2000 is divisible by 400 and has a 29 February,
  // while 2100 is divisible by 100 alone and has none. Year 0 is refused, and so is a one-digit
  // month, even though 2024-1-01 could be understood.
  for (const auto& [date, ok] : std::vector<std::pair<const char*, bool>>{
           {"2024-02-29", true}, {"2000-02-29", true}, {"2023-02-29", false}, {"2100-02-29", false},
           {"2024-13-01", false}, {"2024-04-31", false}, {"0000-01-01", false}, {"2024-1-01", false},
           {"9999-12-31", true}}) {
    Doc f = feature("a");
    // State and reference are set to valid values so that the date alone decides the outcome.
    f["state"] = "available";
    f["grant_ref"] = "GR-1";
    f["granted_on"] = date;
    EXPECT_EQ(outcome(document({f})).empty(), ok) << date;
  }
}

TEST(FeatureDocument, RepeatedKeyInAFeatureKeepsItsLastValueAndIdsAreEscaped) {
  // The first state, "licensed", is not a known one, so parsing succeeds only because the later
  // value replaces it before the state is converted.
  const std::string text =
      R"({"schema":1,"features":[{"id":"x","state":"licensed","state":"not_configured","reason":"Waiting for a signed licence.",)"
      R"("owner_card":"","grant_ref":"","granted_on":"","build_features":[]}]})";
  auto r = parse(text);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->features[0].state, FeatureState::NotConfigured);

  // An id is escaped before it goes into the message, so quotes, backslashes and line breaks can't
  // break up the error line.
  EXPECT_EQ(AvailabilityError("a\"b'\\\t\n\r", "m").to_string(),
            "feature-availability entry `a\\\"b\\'\\\\\\t\\n\\r`: m");
  // The length is given because the text contains a NUL, at which a plain C string would end. NUL
  // has a short escape, while 0x7F is written as its code in hex.
  EXPECT_EQ(escape_debug(std::string("x\0y\x7f", 4)), "x\\0y\\u{7f}");
  // Printable characters outside ASCII are kept as they are.
  EXPECT_EQ(escape_debug("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(FeatureDocument, StateReadsFromTextOrSingleKeyObject) {
  // A state may be plain text or an object with the state as its one key and null as its value.
  for (const char* text : {R"("available")", R"({"available":null})"}) {
    auto s = json::read(text, feature_state_from_json);
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(*s, FeatureState::Available);
  }
  // Refused are a different case, an inner value that isn't null, an object without a key, and a
  // number.
  for (const char* text : {R"("Available")", R"({"available":{}})", R"({})", R"(3)"}) {
    EXPECT_FALSE(json::read(text, feature_state_from_json)) << text;
  }
  EXPECT_EQ(to_text(FeatureState::PartnerApprovalPending), "partner_approval_pending");
}

}  // namespace
}  // namespace kavrel::contracts::availability
