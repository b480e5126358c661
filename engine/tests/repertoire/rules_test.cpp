// The catalogue document's rules: every refusal code with the fault that raises it, on small
// documents built from one valid transition row and one valid layer row.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "contracts/hw_records.h"
#include "repertoire/repertoire.h"

namespace kavrel::engine::repertoire {
namespace rules_test {

// A row as an ordered list of keys and JSON literals.
struct RowText {
  // The order of insertion is the order in the document. Values are raw JSON, so a test can put
  // any type, or none that fits, under any key.
  std::vector<std::pair<std::string, std::string>> fields;

  // Replaces a value in place or appends a new key, so a row cannot get the same key twice; the
  // duplicate key case has to write its repeat inside a constants literal. Returning the row
  // allows chained calls.
  RowText& set(const std::string& key, const std::string& literal) {
    for (auto& f : fields)
      if (f.first == key) {
        f.second = literal;
        return *this;
      }
    fields.emplace_back(key, literal);
    return *this;
  }
  // Removes the key altogether, which differs from setting it to null. Dropping a key that is not
  // there changes nothing.
  RowText& drop(const std::string& key) {
    std::erase_if(fields, [&](const auto& f) { return f.first == key; });
    return *this;
  }
  // Joins the fields without escaping anything. Callers must write their own quotes and escapes,
  // and a malformed literal makes the whole document malformed.
  std::string str() const {
    std::string s = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) s += ", ";
      s += "\"" + fields[i].first + "\": " + fields[i].second;
    }
    return s + "}";
  }
};

// A well-formed list with one entry, which a delivered row needs. The same literal also serves as
// a policy proof.
const std::string kProof = R"([{"file": "engine/tests/transition/moves_test.cpp", "test": "T.A"}])";

// A row that passes as it stands, so a case that changes one field meets the refusal for that
// field alone. The parameters are the values that must differ when a document holds two
// transitions: the id, the key and the pair of move and exit_fx.
RowText transition(const std::string& id = "T01", const std::string& key = "fade",
                   const std::string& move = "fade", const std::string& fx = "none") {
  RowText r;
  r.set("id", "\"" + id + "\"").set("key", "\"" + key + "\"").set("family", "\"transition\"");
  r.set("name", "\"Fade\"").set("hear", "\"A plain crossfade.\"");
  r.set("constants", R"({"overlap_beats": 16})").set("owners", R"(["autodj-rt-executor"])");
  r.set("needs", "[]").set("state", "\"delivered\"").set("proof", kProof);
  r.set("engine", R"({"move": ")" + move + R"(", "exit_fx": ")" + fx + R"("})");
  return r;
}

// The second valid row. It has no engine key at all, because a layer is refused with code 15 even
// when engine is null.
RowText layer(const std::string& id = "A01", const std::string& key = "breakdown_bed") {
  RowText r;
  r.set("id", "\"" + id + "\"").set("key", "\"" + key + "\"").set("family", "\"layer\"");
  r.set("name", "\"Breakdown bed\"").set("hear", "\"A sustained bed fills a breakdown\"");
  r.set("constants", "{}").set("owners", R"(["ai-live-layer-plan", "ai-live-layer-fit"])");
  r.set("needs", R"(["layer_plan"])").set("state", "\"delivered\"").set("proof", kProof);
  return r;
}

// Wraps the rows in the given order, so a test can break the ordering rule, and takes the schema
// as a parameter so that it can be wrong too. No rows gives an empty list, which is valid.
std::string doc(const std::vector<RowText>& rows, const std::string& schema = "kavrel-repertoire/1") {
  std::string s = R"({"schema": ")" + schema + R"(", "rows": [)";
  for (std::size_t i = 0; i < rows.size(); ++i) s += (i ? ", " : "") + rows[i].str();
  return s + "]}";
}

struct Case {
  const char* what;
  std::string text;
  int code;             // -1: parses
  std::string message;  // exact, or a prefix when it ends in "*"
};

// Checks one entry of a table. With a negative code the text must parse and the message is
// ignored. Otherwise both code and message are compared; the first fault found is the one
// reported, so a case with several faults also tests the order of the rules.
void expect_case(const Case& c) {
  auto r = Repertoire::parse(c.text);
  if (c.code < 0) {
    EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().message);
    return;
  }
  ASSERT_FALSE(r) << c.what;
  EXPECT_EQ(r.error().code, c.code) << c.what << ": " << r.error().message;
  // A trailing star is removed and the rest must match from position 0. "trailing characters*"
  // thus accepts any ending, such as a position, while a message without the star has to match in
  // full.
  if (!c.message.empty() && c.message.back() == '*')
    EXPECT_EQ(r.error().message.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u)
        << c.what << ": " << r.error().message;
  else
    EXPECT_EQ(r.error().message, c.message) << c.what;
}

// n counts copies, not bytes: 28 copies of é are 28 characters but 56 bytes in UTF-8.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RepertoireRules, ValidDocumentsAndKinds) {
  const std::string empty = R"({"schema":"kavrel-repertoire/1","rows":[]})";
  auto r = Repertoire::parse(empty);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->rows.empty());
  EXPECT_EQ(r->revision, contracts::fnv1a64(empty));
  // The revision covers the raw text, not the parsed content. One extra space leaves the rows the
  // same and still changes it.
  EXPECT_NE(Repertoire::parse(empty + " ")->revision, r->revision);
  // The expected view is built in full: the revision as sixteen padded hex digits, and the keys in
  // alphabetical order.
  EXPECT_EQ(public_view_json(*r), R"({"revision":")" + [&] {
              char buf[17];
              std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(r->revision));
              return std::string(buf);
            }() + R"(","rows":[],"schema":"kavrel-repertoire-view/1"})");

  auto t = transition();
  // The names are deliberately out of order, with z first, and the values cover every kind a
  // constant can have here: both integer kinds, a real, a text, a mixed list and an empty list.
  t.set("constants", R"({"z": 1, "b": -2, "c": 2.0, "d": "low", "e": [1, "x", -0.5, 3.0], "f": []})");
  t.set("policy_proof", kProof);
  r = Repertoire::parse(doc({t, layer()}));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->rows.size(), 2u);
  const Row& row = r->rows[0];
  EXPECT_EQ(row.policy_proof.size(), 1u);
  ASSERT_TRUE(row.engine);
  EXPECT_EQ(row.engine->move.name(), "fade");
  std::vector<std::string> names;
  for (const auto& [name, c] : row.constants) names.push_back(name);
  // Constants come back sorted by name, whatever their order in the document.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "d", "e", "f", "z"}));
  // The spelling decides the kind: 1 is an unsigned integer, -2 a negative one, and 2.0 stays a
  // real although its value is whole.
  EXPECT_EQ(row.constants.at("z").values[0].kind, Scalar::Kind::unsigned_integer);
  EXPECT_EQ(row.constants.at("b").values[0].kind, Scalar::Kind::negative_integer);
  EXPECT_EQ(row.constants.at("c").values[0].kind, Scalar::Kind::real);
  EXPECT_EQ(row.constants.at("d").values[0].kind, Scalar::Kind::text);
  // The flag is what separates a list from a single value, since both keep their scalars in the
  // same member. An empty list has no scalars but is still a list.
  EXPECT_TRUE(row.constants.at("f").is_list);
  EXPECT_FALSE(row.constants.at("z").is_list);
  // The view writes the kinds back as they came: 2.0 stays a real, -0.5 and "x" keep their places.
  const std::string view = public_view_json(*r);
  // The constants appear in sorted order, but the list under e keeps its own. The match runs from
  // constants through engine to family, so a key written between them would break it.
  EXPECT_NE(view.find(R"("constants":{"b":-2,"c":2.0,"d":"low","e":[1,"x",-0.5,3.0],"f":[],"z":1},)"
                      R"("engine":{"exit_fx":"none","move":"fade"},"family":"transition")"),
            std::string::npos)
      << view;
  // The layer's object goes straight from constants to family: a row without an engine gets no
  // engine key, not a null one. Owners and proof are in the source row but absent from the view.
  EXPECT_NE(view.find(R"({"constants":{},"family":"layer","hear":"A sustained bed fills a breakdown",)"
                      R"("id":"A01","key":"breakdown_bed","name":"Breakdown bed","needs":["layer_plan"],)"
                      R"("state":"delivered"})"),
            std::string::npos)
      << view;
}

TEST(RepertoireRules, ReaderAndDocumentShape) {
  // Code 0 is for text the JSON reader refuses, 1 for a wrong document shape and 16 for a
  // reference path. The order matters: the document with schema "x" and a tools path reports 16,
  // so the path check comes before the schema check. 1e999 is valid JSON syntax but too large for
  // a double, hence the non-finite number.
  const std::vector<Case> cases = {
      {"duplicate key inside constants", doc({transition().set("constants", R"({"a": 1, "a": 2})")}), 0,
       "duplicate JSON object key at line 1*"},
      {"non-finite number", doc({transition().set("constants", R"({"a": 1e999})")}), 0,
       "non-finite number at line 1*"},
      {"trailing characters", doc({}) + " x", 0, "trailing characters*"},
      {"not JSON", "{", 0, "EOF while parsing an object*"},
      {"other schema", doc({transition()}, "kavrel-repertoire/2"), 1, "unsupported schema"},
      {"third top-level key", R"({"schema": "kavrel-repertoire/1", "rows": [], "extra": 1})", 1,
       "unknown field `extra`*"},
      {"rows missing", R"({"schema": "kavrel-repertoire/1"})", 1, "missing field `rows`*"},
      {"rows not a list", R"({"schema": "kavrel-repertoire/1", "rows": {}})", 1, "invalid type: map*"},
      {"fourteenth key", doc({transition().set("colour", "1")}), 1, "T01: unknown field `colour`*"},
      {"malformed policy proof", doc({transition().set("policy_proof", R"([{"file": "a"}])")}), 1,
       "T01: missing field `test`*"},
      {"reference path before anything else", doc({transition().set("hear", "\"Runs tools/fade.py\"")}, "x"),
       16, "reference path or extension in catalogue"},
      {"reference path in a key", doc({transition().set("constants", R"({"Sources/a": 1})")}), 16,
       "reference path or extension in catalogue"},
  };
  // An ASSERT inside the helper ends that one call and not this loop, so the remaining cases still
  // run after a failure.
  for (const auto& c : cases) expect_case(c);

  // Nesting: 127 levels pass the reader, 128 do not.
  EXPECT_TRUE(unique_value(repeat("[", 127) + repeat("]", 127)));
  // One level more than the line above, which fixes the limit from both sides.
  auto deep = unique_value(repeat("[", 128) + repeat("]", 128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

// The table is grouped by refusal code. Each limit is tried on both sides where it matters: a key
// of 32 bytes parses and one of 33 is refused with 4. Entries with code -1 guard against a rule
// that refuses too much.
TEST(RepertoireRules, RowFieldCodes) {
  // A name may have 28 characters. The accented letter takes two bytes in UTF-8, so a limit
  // counted in bytes would wrongly refuse the shorter name at 56 bytes.
  const std::string name28 = repeat("é", 28), name29 = repeat("é", 29);
  // Some cases hold two faults on purpose. Two rows with id T02 also break the order rule, yet 3
  // is reported. In the last case the transitions are out of order, but the empty owners of a
  // later row win with 10, because order is checked once all rows are valid. The doubled
  // backslashes leave the escape for the JSON reader, so the blank name is a Unicode space and not
  // ASCII text.
  const std::vector<Case> cases = {
      // 2: id
      {"mashup id with T", doc({layer().set("family", "\"mashup\"").set("id", "\"T01\"")}), 2, "T01"},
      {"id of two bytes", doc({transition("T1")}), 2, "T1"},
      {"id of four bytes", doc({transition("T001")}), 2, "T001"},
      {"id missing", doc({transition().drop("id")}), 2, "id: invalid type: null, expected a string"},
      // 3, 5: repeats (the first rule broken wins over the order)
      {"same id, also out of order", doc({transition("T02", "a_1"), transition("T02", "b_1", "cut")}), 3, "T02"},
      {"same key", doc({transition("T01", "fade"), transition("T02", "fade", "cut")}), 5, "fade"},
      // 4: key
      {"upper-case key", doc({transition("T01", "Fade")}), 4, "Fade"},
      {"key of two bytes", doc({transition("T01", "fa")}), 4, "fa"},
      {"key of 32 bytes", doc({transition("T01", "a" + repeat("b", 31))}), -1, ""},
      {"key of 33 bytes", doc({transition("T01", "a" + repeat("b", 32))}), 4, "a" + repeat("b", 32)},
      {"key starting with a digit", doc({transition("T01", "1fade")}), 4, "1fade"},
      // 6: family
      {"family missing", doc({transition().drop("family")}), 6, "family: invalid type: null*"},
      {"unknown family", doc({transition().set("family", "\"dance\"")}), 6, "family: unknown variant `dance`*"},
      {"row not an object", R"({"schema": "kavrel-repertoire/1", "rows": [5]})", 6,
       "family: *"},
      // 7, 8: name and hear
      {"name of 28 characters", doc({transition().set("name", "\"" + name28 + "\"")}), -1, ""},
      {"name of 29 characters", doc({transition().set("name", "\"" + name29 + "\"")}), 7, "T01: invalid name"},
      {"padded name", doc({transition().set("name", "\" Fade\"")}), 7, "T01: invalid name"},
      {"blank name", doc({transition().set("name", "\"\\u2003\"")}), 7, "T01: invalid name"},
      {"control in name", doc({transition().set("name", "\"Fa\\u0085de\"")}), 7, "T01: invalid name"},
      {"name not text", doc({transition().set("name", "3")}), 7, "name: invalid type: integer `3`*"},
      {"two sentences", doc({transition().set("hear", "\"One. Two\"")}), 8, "T01: invalid hear"},
      {"exclamation inside", doc({transition().set("hear", "\"Wow! yes\"")}), 8, "T01: invalid hear"},
      {"hear of 141 characters", doc({transition().set("hear", "\"" + repeat("a", 141) + "\"")}), 8,
       "T01: invalid hear"},
      // 9: constants
      {"constants not a map", doc({transition().set("constants", "[]")}), 9, "constants: invalid type: sequence*"},
      {"boolean constant", doc({transition().set("constants", R"({"a": true})")}), 9,
       "constants: data did not match any variant of untagged enum Constant*"},
      {"list in a list", doc({transition().set("constants", R"({"a": [[1]]})")}), 9,
       "constants: data did not match any variant of untagged enum Constant*"},
      {"null constant", doc({transition().set("constants", R"({"a": null})")}), 9, "constants: *"},
      // 10: owners
      {"four owners", doc({transition().set("owners", R"(["aaa", "bbb", "ccc", "ddd"])")}), 10, "T01"},
      {"no owner", doc({transition().set("owners", "[]")}), 10, "T01"},
      {"upper-case owner", doc({transition().set("owners", R"(["Abc"])")}), 10, "T01"},
      {"owner of two bytes", doc({transition().set("owners", R"(["ab"])")}), 10, "T01"},
      {"owner starting with a dash", doc({transition().set("owners", R"(["-ab"])")}), 10, "T01"},
      {"owners not texts", doc({transition().set("owners", "[1]")}), 10, "owners: invalid type: integer*"},
      // 11: needs
      {"a need twice", doc({layer().set("needs", R"(["stems", "stems"])")}), 11, "A01"},
      {"unknown need", doc({layer().set("needs", R"(["drums"])")}), 11, "needs: unknown variant `drums`*"},
      // 12: state
      {"state missing", doc({transition().drop("state")}), 12, "state: invalid type: null*"},
      {"unknown state", doc({transition().set("state", "\"done\"")}), 12, "state: unknown variant `done`*"},
      // 13: proof
      {"delivered without proof", doc({transition().set("proof", "[]")}), 13, "T01"},
      {"not delivered with proof", doc({transition().set("state", "\"not_delivered\"")}), 13, "T01"},
      {"blank test name", doc({transition().set("proof", R"([{"file": "a.cpp", "test": " \t"}])")}), 13, "T01"},
      {"proof with a third key", doc({transition().set("proof", R"([{"file": "a", "test": "b", "c": 1}])")}),
       13, "proof: unknown field `c`*"},
      {"proof missing", doc({transition().drop("proof")}), 13, "proof: invalid type: null*"},
      // 14: excluded_reason
      {"delivered with a null reason", doc({transition().set("excluded_reason", "null")}), 14, "T01"},
      {"excluded without reason",
       doc({layer().set("state", "\"excluded\"").set("proof", "[]")}), 14, "excluded_reason: invalid type: null*"},
      {"excluded with a reason",
       doc({layer().set("state", "\"excluded\"").set("proof", "[]").set("excluded_reason", "\"studio_tool\"")}),
       -1, ""},
      {"excluded with proof",
       doc({layer().set("state", "\"excluded\"").set("excluded_reason", "\"studio_tool\"")}), 13, "A01"},
      // 15: engine
      {"cut with echo", doc({transition("T01", "cut", "cut", "echo")}), 15, "T01"},
      {"fx exit with brake", doc({transition("T01", "brake", "fx_exit", "brake")}), -1, ""},
      {"drop mix with none", doc({transition("T01", "drop", "drop_mix", "none")}), 15, "T01"},
      {"drop swap with echo", doc({transition("T01", "drop", "drop_swap", "echo")}), -1, ""},
      {"repeated pair",
       doc({transition("T01", "wash_a", "fx_exit", "wash"), transition("T02", "wash_b", "fx_exit", "wash")}), 15,
       "duplicate transition pair"},
      {"layer with a null engine", doc({layer().set("engine", "null")}), 15, "A01"},
      {"transition without engine", doc({transition().drop("engine")}), 15, "engine: invalid type: null*"},
      {"unknown move", doc({transition("T01", "fade", "spin")}), 15, "engine: unknown variant `spin`*"},
      // 17: order, only once every row is valid
      {"higher number first", doc({transition("T02", "b_1", "cut"), transition("T01", "a_1")}), 17,
       "rows must follow family and ID order"},
      {"layer before transition", doc({layer(), transition()}), 17, "rows must follow family and ID order"},
      {"order fault hides behind a later row fault",
       doc({transition("T02", "b_1", "cut"), transition("T01", "a_1"), layer().set("owners", "[]")}), 10, "A01"},
  };
  for (const auto& c : cases) expect_case(c);
}

TEST(RepertoireRules, EarliestRuleWins) {
  // Several faults in one row: the order of the rules decides which one is reported.
  auto row = transition("T1", "Bad").set("name", "\" x\"").set("owners", "[]");
  // The row starts with four faults: a two-byte id, an upper-case key, a padded name and no
  // owners. They are repaired one at a time, so each step shows which rule comes next.
  expect_case({"id before key, name and owners", doc({row}), 2, "T1"});
  row.set("id", "\"T01\"");
  // The id is valid now and the name and owners are still wrong, so code 4 shows that the key is
  // checked before both.
  expect_case({"key before name", doc({row}), 4, "Bad"});
  row.set("key", "\"bad\"");
  // With id and key repaired, the padded name is reported with 7 although the empty owners would
  // give 10.
  expect_case({"name before owners", doc({row}), 7, "T01: invalid name"});
  // The id has not changed since it was accepted, but the family decides which ids are valid. T01
  // suits a transition and not a layer, so the row falls back to code 2 ahead of its name and
  // owners. The family therefore has to be known before the id can be judged.
  row.set("family", "\"layer\"");
  expect_case({"family before id", doc({row}), 2, "T01"});
}

}  // namespace rules_test
}  // namespace kavrel::engine::repertoire
