// The shipped catalogue: its counts, its proofs against the test sources, the public view read by
// Python's json module and the revision checked by the npm FNV-1a package.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/run_process.h"
#include "../support/temp_dir.h"
#include "contracts/hw_records.h"
#include "kavrel/engine.h"
#include "repertoire/repertoire.h"

namespace kavrel::engine::repertoire {
namespace catalogue_test {

namespace fs = std::filesystem;

// Three levels above the test source directory. Proof paths such as
// engine/tests/transition/moves_test.cpp are joined to it.
const fs::path kRoot = fs::path(KAVREL_TEST_SOURCE_DIR) / ".." / ".." / "..";

// Binary mode keeps the bytes exact for the comparison with the compiled-in text. A file that
// cannot be opened gives an empty string, not an error, so callers that need it to exist check
// first.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes over a string returned by the engine: copies it, then gives it back through the engine's
// own free function. The pointer must not be used afterwards. Null gives an empty string.
std::string take(char* text) {
  if (text == nullptr) return {};
  std::string s(text);
  kavrel_engine_free_string(text);
  return s;
}

// A failed load is recorded as a test failure, and the static empty catalogue still gives the
// caller a valid reference. The row count check then fails too, without a crash.
const Repertoire& shipped() {
  const auto& cell = Repertoire::get();
  if (!cell) ADD_FAILURE() << int(cell.error().code) << ": " << cell.error().message;
  static const Repertoire empty;
  return cell ? *cell : empty;
}

TEST(RepertoireCatalogue, ShippedDocumentCounts) {
  const Repertoire& r = shipped();
  ASSERT_EQ(r.rows.size(), 131u);
  std::map<Family, int> per_family;
  std::map<Need, int> per_need;
  int delivered = 0, excluded = 0, with_engine = 0, with_policy = 0, constants = 0;
  for (const Row& row : r.rows) {
    ++per_family[row.family];
    delivered += row.state == State::delivered;
    excluded += row.state == State::excluded;
    with_engine += row.engine.has_value();
    with_policy += !row.policy_proof.empty();
    constants += static_cast<int>(row.constants.size());
    for (Need n : row.needs) ++per_need[n];
    // A delivered row carries exactly one proof and a row in another state none. Policy proofs are
    // counted separately because they do not follow this rule.
    EXPECT_EQ(row.proof.size(), row.state == State::delivered ? 1u : 0u) << row.id;
  }
  EXPECT_EQ(delivered, 124);
  // 124 delivered and 7 excluded make up the 131 rows, so the shipped document has no row in any
  // other state.
  EXPECT_EQ(excluded, 7);
  EXPECT_EQ(with_engine, 15);
  EXPECT_EQ(with_policy, 12);
  EXPECT_EQ(constants, 455);
  const std::map<Family, int> families{{Family::transition, 15}, {Family::transition_variant, 13},
                                       {Family::chooser_rule, 8},  {Family::performer_move, 18},
                                       {Family::live_move, 11},    {Family::layer, 19},
                                       {Family::mashup, 8},        {Family::show_control, 32},
                                       {Family::outside, 7}};
  // Comparing whole maps also catches a family that appears unexpectedly. A change to the
  // catalogue has to keep these numbers in step with the totals above: the nine families add up to
  // 131.
  EXPECT_EQ(per_family, families);
  const std::map<Need, int> needs{{Need::stems, 15}, {Need::layer_plan, 9}, {Need::sampler_content, 3},
                                  {Need::hp_echo_send, 2}, {Need::sample_library, 1}};
  EXPECT_EQ(per_need, needs);
  EXPECT_EQ(r.revision, contracts::fnv1a64(contracts::embedded_repertoire_json()));

  // The four effect exits share one move.
  for (const char* id : {"T10", "T11", "T12", "T13"}) {
    auto it = std::find_if(r.rows.begin(), r.rows.end(), [&](const Row& row) { return row.id == id; });
    // Stops the test before the iterator is dereferenced when the row is missing.
    ASSERT_NE(it, r.rows.end());
    EXPECT_EQ(it->engine->move.name(), "fx_exit");
  }
}

TEST(RepertoireCatalogue, EveryProofNamesATestInItsFile) {
  const Repertoire& r = shipped();
  int checked = 0;
  for (const Row& row : r.rows) {
    std::vector<Proof> all = row.proof;
    // Both kinds of proof are joined so that policy proofs have to name real tests too.
    all.insert(all.end(), row.policy_proof.begin(), row.policy_proof.end());
    for (const Proof& p : all) {
      const fs::path file = kRoot / p.file;
      ASSERT_TRUE(fs::is_regular_file(file)) << row.id << ": " << p.file;
      const auto dot = p.test.find('.');
      ASSERT_NE(dot, std::string::npos) << row.id << ": " << p.test;
      // Turns the catalogue's form into the macro's arguments: "T.A" becomes "(T, A)". The search
      // is textual, so a test whose macro is split over two lines or spaced differently is not
      // found, nor is one declared with another macro than TEST or TEST_F.
      const std::string args = "(" + p.test.substr(0, dot) + ", " + p.test.substr(dot + 1) + ")";
      const std::string source = read_file(file);
      EXPECT_TRUE(source.find("TEST" + args) != std::string::npos ||
                  source.find("TEST_F" + args) != std::string::npos)
          << row.id << ": " << p.file << " " << p.test;
      ++checked;
    }
  }
  // 124 delivered rows with one proof each, plus 16 policy proofs spread over 12 rows. The total
  // guards against a loop that passes because it checked too little.
  EXPECT_EQ(checked, 124 + 16);
}

TEST(RepertoireCatalogue, OneParseSharedByConcurrentCallers) {
  // The vector has its full size before the threads start and each thread writes its own slot, so
  // no lock is needed. Addresses are compared because equal contents would not show that the parse
  // is shared.
  std::vector<const void*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &Repertoire::get(); });
  // All threads must have finished before the slots are read.
  for (auto& t : threads) t.join();
  for (const void* p : seen) EXPECT_EQ(p, &Repertoire::get());
}

TEST(RepertoireCatalogue, ExportsAgreeWithEachOther) {
  const std::uint64_t revision = kavrel_engine_repertoire_revision();
  EXPECT_EQ(revision, shipped().revision);
  EXPECT_NE(revision, 0u);
  char* a = kavrel_engine_repertoire_json();
  char* b = kavrel_engine_repertoire_json();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Each call hands out a buffer of its own with the same text, which is why both are freed below.
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, b);
  // Sixteen hex digits and the terminating zero. The padding matters: a revision with leading
  // zeros must still print all sixteen digits.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(revision));
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(std::string(a).rfind(std::string(R"({"revision":")") + hex + "\",\"rows\":[", 0), 0u);
  kavrel_engine_free_string(a);
  kavrel_engine_free_string(b);
}

// Debian's Python reads the view with every object's pairs in their written order.
TEST(RepertoireCatalogue, PythonReadsTheViewSortedWithKindsKept) {
  test_support::TempDir dir("repertoire-view");
  const fs::path view = dir / "view.json";
  {
    // The inner scope closes the stream, so the whole view is on disk before Python opens it.
    std::ofstream out(view, std::ios::binary);
    out << take(kavrel_engine_repertoire_json());
  }
  const fs::path script = dir / "check.py";
  {
    std::ofstream out(script);
    // The pairs hook sees each object's keys in written order with any repeats, which a plain dict
    // would hide. The type checks are strict because Python treats 1 and 1.0 as equal, so a lost
    // number kind would otherwise pass.
    out << R"(import json, sys
def pairs(p):
    keys = [k for k, _ in p]
    assert keys == sorted(keys), keys
    assert len(set(keys)) == len(keys), keys
    return dict(p)
view = json.load(open(sys.argv[1], encoding="utf-8"), object_pairs_hook=pairs)
assert list(view) == ["revision", "rows", "schema"], list(view)
assert view["schema"] == "kavrel-repertoire-view/1"
assert len(view["revision"]) == 16 and int(view["revision"], 16) == int(sys.argv[2])
rows = view["rows"]
assert len(rows) == 131
assert sum("engine" in r for r in rows) == 15
assert sum("excluded_reason" in r for r in rows) == 7
base = ["constants", "family", "hear", "id", "key", "name", "needs", "state"]
for r in rows:
    extra = [k for k in r if k not in base]
    assert [k for k in r if k in base] == base, r["id"]
    assert extra == [k for k in ("engine", "excluded_reason") if k in r], r["id"]
    for k in ("owners", "proof", "policy_proof"):
        assert k not in r
by_id = {r["id"]: r for r in rows}
def is_int(v): return type(v) is int
def is_real(v): return type(v) is float
assert is_real(by_id["V10"]["constants"]["max_bulge_db"]) and by_id["V10"]["constants"]["max_bulge_db"] == 1.0
assert is_real(by_id["A18"]["constants"]["sparse_echo_beats"])
assert is_int(by_id["T01"]["constants"]["overlap_beats"]) and by_id["T01"]["constants"]["overlap_beats"] == 16
assert is_int(by_id["T01"]["constants"]["mid_duck_db"]) and by_id["T01"]["constants"]["mid_duck_db"] == -2
assert by_id["T01"]["constants"]["high_duck_db"] == -1.5
assert by_id["T12"]["constants"]["rate_law"] == "r0*(1-p)^2"
assert by_id["C01"]["constants"]["club"] == [2, 4, 7, 9, 4, 4, 4, 5, 3, 2, 7, 2]
assert all(is_int(v) for v in by_id["C01"]["constants"]["fast"])
assert by_id["T11"]["engine"] == {"exit_fx": "wash", "move": "fx_exit"}
assert by_id["A06"]["needs"] == ["layer_plan", "stems"]
assert by_id["X04"]["excluded_reason"] == "personal_content"
assert by_id["T04"]["hear"] == "The basslines trade in one move on the downbeat \u2014 only one bass at a time"
print("ok")
)";
  }
  // The revision is passed in decimal while the view carries it in hex; the script converts both
  // to integers before comparing.
  const auto r = test_support::run(
      {"/usr/bin/python3", script.string(), view.string(), std::to_string(kavrel_engine_repertoire_revision())});
  EXPECT_EQ(r.status, 0) << r.output;
  // The script prints ok as its last step, so this output shows that it ran to the end.
  EXPECT_EQ(r.output, "ok\n");
}

// The npm FNV-1a package (installed by scripts/fetch-node-tools.sh) over the compiled-in bytes.
TEST(RepertoireCatalogue, NpmFnv1aAgreesWithTheRevision) {
  const fs::path module = kRoot / ".cache" / "node-tools" / "node_modules" / "@sindresorhus" / "fnv1a" / "index.js";
  // A missing package fails the test instead of skipping it, and the message says how to install
  // it.
  ASSERT_TRUE(fs::is_regular_file(module)) << "run scripts/fetch-node-tools.sh (part of the set-up)";
  test_support::TempDir dir("repertoire-fnv");
  const fs::path bytes = dir / "catalogue.json";
  {
    std::ofstream out(bytes, std::ios::binary);
    const std::string_view text = contracts::embedded_repertoire_json();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // The stored file and the compiled-in text are the same bytes.
  EXPECT_EQ(read_file(bytes), read_file(kRoot / "engine" / "src" / "repertoire" / "repertoire.json"));
  // The resolved path removes the ".." parts of the root from the import. With -e there is no
  // script name, so the file is argv[1]. toString is needed because console.log would print a
  // BigInt with a trailing n.
  const std::string program =
      "import fnv1a from " + std::string("'") + fs::canonical(module).string() +
      "'; import {readFileSync} from 'node:fs';"
      " console.log(fnv1a(new Uint8Array(readFileSync(process.argv[1])), {size: 64}).toString());";
  const auto r = test_support::run({"node", "--input-type=module", "-e", program, bytes.string()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, std::to_string(kavrel_engine_repertoire_revision()) + "\n");
}

}  // namespace catalogue_test
}  // namespace kavrel::engine::repertoire
