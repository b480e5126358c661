/*
 * Pins down how a link receipt is filled and written as JSON. Small builders make tracks, attempts
 * and plans; the first tests compare exact strings, outcome equality and the beats that choose
 * works out from a plan's cues. The last test writes eight receipts, one for each sticky status,
 * and has Python's JSON parser read them back. The script repeats the builders' values, so a
 * change to a builder needs the same change there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "../support/run_process.h"
#include "../support/temp_dir.h"
#include "transition/guards/link_receipt.h"

namespace kavrel::engine::transition {
namespace link_receipt_test {

using O = LinkAttemptOutcome;

TrackStructure record(const char* id, std::uint64_t revision) {
  TrackStructure s;
  s.intel.track_id = id;
  s.intel.revision = revision;
  return s;
}

LinkAttempt attempt(O outcome, double exit_beat = 64.25) {
  LinkAttempt a;
  a.move = TransitionMove::bass_swap;
  a.exit_fx = ExitFX::echo;
  a.exit_beat = exit_beat;
  a.arrival_beat = 32;
  a.overlap_beats = 16;
  a.outcome = std::move(outcome);
  return a;
}

TEST(LinkReceiptTest, FreshReceiptWritesNothingChosen) {
  const LinkReceipt r = LinkReceipt::make(record("out", 3), record("in", 4));
  // Keys come out in alphabetical order. compute_ms is a real and keeps its decimal as 0.0, while
  // builds and fingerprint are integers and have none.
  EXPECT_EQ(r.to_json(),
            R"({"attempts":[],"budget_reason":"","builds":0,"call":{"kind":"none"},)"
            R"("chosen":{"kind":"none","reason":"no_exit"},"compute_ms":0.0,)"
            R"("critic":{"findings":[],"outcome":"skipped","reason":"not_vetted","renders":0,"score":null},)"
            R"("fingerprint":0,"in_revision":4,"in_track":"in","out_revision":3,"out_track":"out",)"
            R"("sticky":{"kind":"not_planned"},"via":null,"vocal_safe":false})");
}

TEST(LinkReceiptTest, CodeStringsAndOutcomeEquality) {
  EXPECT_EQ(attempt(O::with_code(O::refused, "no_room")).code_string(),
            "bass_swap/echo@64.25:refused");
  // The code string names only the kind of outcome, so the no_room code above does not show. Beats
  // are written as briefly as possible: 128 here, not 128.0 as in the JSON.
  EXPECT_EQ(attempt(O::of(O::built_and_accepted), 128).code_string(),
            "bass_swap/echo@128:built_and_accepted");
  EXPECT_EQ(attempt(O::keys("t3", 4), 96.5).code_string(), "bass_swap/echo@96.5:keys_clash");
  EXPECT_EQ(attempt(O::of(O::tempo_gap), 0.1).code_string(), "bass_swap/echo@0.1:tempo_gap");

  EXPECT_EQ(O::with_code(O::refused, "a"), O::with_code(O::refused, "a"));
  EXPECT_NE(O::with_code(O::refused, "a"), O::with_code(O::refused, "b"));
  EXPECT_NE(O::with_code(O::refused, "a"), O::with_code(O::critic_failed, "a"));
  EXPECT_EQ(O::keys("t2", 16), O::keys("t2", 16));
  EXPECT_NE(O::keys("t2", 16), O::keys("t3", 16));
  // NaN is unequal to itself, and the outcome's comparison keeps that rule, so two outcomes built
  // alike with a NaN limit or cost still differ.
  EXPECT_NE(O::keys("t2", NAN), O::keys("t2", NAN));
  EXPECT_NE(O::hold("crowds_the_room", NAN), O::hold("crowds_the_room", NAN));
  EXPECT_EQ(O::hold("crowds_the_room", 2), O::hold("crowds_the_room", 2));
  EXPECT_EQ(O::gates({"dip", "bulge"}), O::gates({"dip", "bulge"}));
  EXPECT_NE(O::gates({"dip", "bulge"}), O::gates({"bulge", "dip"}));
  EXPECT_EQ(O::of(O::build_budget), O::of(O::build_budget));
}

TransitionPlan chosen_plan(TransitionMove move, double handover, std::vector<Cue> cues) {
  TransitionPlan p;
  p.move = move;
  p.exit_fx = ExitFX::wash;
  p.out_start_beat = 192;
  p.arrival_beat = handover;
  p.end_beat = 32;
  p.cues = std::move(cues);
  p.fingerprint = 77;
  p.vocal_safe = true;
  return p;
}

TEST(LinkReceiptTest, ChooseTakesArrivalAndOverlapFromTheCues) {
  // Arrival is measured from the last cue at or before the handover, overlap from the first cue.
  // For one cue {4, 100} and handover 16 that is 100 + (16 - 4) = 112 and 16 - 4 = 12. With three
  // cues, {16, 300} gives the arrival 300 and {0, 100} the overlap 16. A handover before the first
  // cue counts backwards, 100 + (2 - 4) = 98, and the overlap stays negative. Without cues both
  // equal the handover, and a cut has overlap 0.
  const struct {
    const char* what;
    TransitionMove move;
    double handover;
    std::vector<Cue> cues;
    double arrival, overlap;
  } cases[] = {
      {"one cue", TransitionMove::phrase_blend, 16, {{4, 100}}, 112, 12},
      {"last cue at or before", TransitionMove::phrase_blend, 16, {{0, 100}, {16, 300}, {20, 0}},
       300, 16},
      {"before the first cue", TransitionMove::eq_swap, 2, {{4, 100}, {8, 200}}, 98, -2},
      {"no cues", TransitionMove::fade, 8, {}, 8, 8},
      {"cut", TransitionMove::cut, 16, {{4, 100}}, 112, 0},
  };
  for (const auto& c : cases) {
    LinkReceipt r;
    r.choose(chosen_plan(c.move, c.handover, c.cues), "words", LinkVia::search, 0.5);
    ASSERT_TRUE(r.chosen.chosen) << c.what;
    EXPECT_EQ(r.chosen.arrival_beat, c.arrival) << c.what;
    EXPECT_EQ(r.chosen.overlap_beats, c.overlap) << c.what;
    EXPECT_EQ(r.chosen.out_start_beat, 192) << c.what;
    EXPECT_EQ(r.chosen.end_beat, 32) << c.what;
    EXPECT_EQ(r.fingerprint, 77u);
    EXPECT_TRUE(r.vocal_safe);
    EXPECT_EQ(r.via, LinkVia::search);
  }
}

// Every outcome and status variant, numbers above 2^53 and a non-finite real.
std::vector<LinkReceipt> every_variant() {
  std::vector<LinkReceipt> receipts;
  // A double has 53 bits of precision and would round this to 2^60, so an integer that passed
  // through a double on its way to the text would be caught.
  const std::uint64_t big = (1ull << 60) + 1;
  // The loop number is cast straight to the enums, so the order of StickyStatus::Kind must match
  // the list of names at the end of the script.
  for (int sticky = 0; sticky < 8; ++sticky) {
    LinkReceipt r = LinkReceipt::make(record("out \"a\"", big), record("in\\b", big + 2));
    r.fingerprint = ~0ull;
    r.budget_reason = "Club · ×1.00";
    r.attempts = {attempt(O::of(O::built_and_accepted)),
                  attempt(O::with_code(O::refused, "no_room")),
                  attempt(O::of(O::no_tease_region)),
                  attempt(O::of(O::protected_region)),
                  attempt(O::of(O::tempo_gap)),
                  attempt(O::keys("t4", 1.0)),
                  attempt(O::of(O::no_counted_downbeat)),
                  attempt(O::gates({"dip", "bulge"})),
                  attempt(O::with_code(O::critic_failed, "smear")),
                  attempt(O::hold("crowds_the_room", INFINITY)),
                  attempt(O::of(O::build_budget))};
    r.attempts[3].situation_index = big;
    // by_move, delta_points and code are filled for every kind, so the script can tell that the
    // writer puts them out only for the kinds that use them.
    r.sticky.kind = static_cast<StickyStatus::Kind>(sticky);
    r.sticky.by_move = TransitionMove::tease;
    r.sticky.delta_points = 2.0;
    r.sticky.code = "ruled";
    r.call.kind = static_cast<CallStatus::Kind>(sticky % 3);
    r.call.code = "busy";
    r.critic.outcome = static_cast<CriticReceipt::Outcome>(sticky % 4);
    r.critic.renders = 2;
    r.critic.score = sticky % 2 ? std::optional<double>(0.75) : std::nullopt;
    r.critic.findings = {"late low swap"};
    r.builds = big;
    // A whole number is used on purpose: written as 2 instead of 2.0 it would reach Python as an
    // int and fail the type check.
    r.compute_ms = 2.0;
    if (sticky % 2) {
      // Odd rounds hold a chosen plan. choose replaces the fingerprint set above with the plan's
      // 77, which is why the script accepts either value. The cue {0, 32} and handover 16 give the
      // arrival 48 and overlap 16 it expects, and the NaN score must be written as null.
      r.choose(chosen_plan(TransitionMove::bass_swap, 16, {{0, 32}}), "bass swap",
               static_cast<LinkVia>(sticky % 6), NAN);
    } else {
      r.chosen.reason = NoLinkReason::grid_unmeasured;
    }
    receipts.push_back(std::move(r));
  }
  return receipts;
}

TEST(LinkReceiptTest, PythonReadsEveryVariantSortedAndExact) {
  test_support::TempDir dir;
  const std::string path = (dir / "receipts.jsonl").string();
  {
    // The stream has its own block so that it is flushed and closed before Python opens the file.
    // The script parses line by line, so each receipt must stay on one line.
    std::ofstream out(path, std::ios::binary);
    for (const LinkReceipt& r : every_variant()) out << r.to_json() << "\n";
  }
  // Keys sorted at every level, big integers exact, reals still reals, nulls where expected.
  const std::string script = R"(
import json, sys
def sorted_everywhere(pairs):
    keys = [k for k, _ in pairs]
    assert keys == sorted(keys, key=lambda k: k.encode()), keys
    return dict(pairs)
stickies = []
for line in open(sys.argv[1], encoding='utf-8'):
    r = json.loads(line, object_pairs_hook=sorted_everywhere)
    assert r['out_revision'] == 2**60 + 1 and r['in_revision'] == 2**60 + 3
    assert r['fingerprint'] == 2**64 - 1 or r['fingerprint'] == 77
    assert r['builds'] == 2**60 + 1
    assert isinstance(r['compute_ms'], float) and r['compute_ms'] == 2.0
    assert r['out_track'] == 'out "a"' and r['in_track'] == 'in\\b'
    kinds = [a['outcome']['kind'] for a in r['attempts']]
    assert kinds == ['built_and_accepted', 'refused', 'no_tease_region', 'protected_region',
                     'tempo_gap', 'keys_clash', 'no_counted_downbeat', 'gate_failed',
                     'critic_failed', 'hold_failed', 'build_budget'], kinds
    a = r['attempts']
    assert a[1]['outcome'] == {'kind': 'refused', 'code': 'no_room'}
    assert a[5]['outcome'] == {'kind': 'keys_clash', 'tier': 't4', 'limit_beats': 1.0}
    assert isinstance(a[5]['outcome']['limit_beats'], float)
    assert a[7]['outcome']['codes'] == ['dip', 'bulge']
    assert a[9]['outcome'] == {'kind': 'hold_failed', 'code': 'crowds_the_room', 'cost': None}
    assert a[0]['situation_index'] is None and a[3]['situation_index'] == 2**60 + 1
    assert a[0]['move'] == 'bass_swap' and a[0]['exit_fx'] == 'echo'
    assert a[0]['exit_beat'] == 64.25
    s = r['sticky']
    stickies.append(s['kind'])
    if s['kind'] == 'replaced':
        assert s == {'kind': 'replaced', 'by_move': 'tease', 'delta_points': 2.0}
    elif s['kind'] == 'not_offered':
        assert s == {'kind': 'not_offered', 'code': 'ruled'}
    else:
        assert list(s) == ['kind']
    c = r['call']
    assert c == ({'kind': 'unavailable', 'code': 'busy'} if c['kind'] == 'unavailable' else {'kind': c['kind']})
    ch = r['chosen']
    if ch['kind'] == 'none':
        assert ch == {'kind': 'none', 'reason': 'grid_unmeasured'} and r['via'] is None
    else:
        assert ch['move'] == 'bass_swap' and ch['exit_fx'] == 'wash' and ch['score'] is None
        assert ch['out_start_beat'] == 192.0 and ch['arrival_beat'] == 48.0
        assert ch['overlap_beats'] == 16.0 and ch['end_beat'] == 32.0 and ch['words'] == 'bass swap'
        assert r['via'] in ['call', 'sticky', 'search', 'cut_family', 'fallback', 'safe_echo']
        assert r['vocal_safe'] is True
    cr = r['critic']
    assert cr['outcome'] in ['passed', 'failed_replanned', 'skipped', 'not_rendered']
    assert cr['score'] in (None, 0.75) and cr['renders'] == 2 and cr['findings'] == ['late low swap']
assert stickies == ['not_planned', 'kept', 'replaced', 'ruled_out', 'call',
                    'outside_airtime_window', 'not_offered', 'no_way_in'], stickies
print('ok')
)";
  // With -c the path becomes sys.argv[1]. A failed assert ends Python with a non-zero status, and
  // ok is printed only after the last check, so both the status and the output are compared.
  const auto result = test_support::run({"/usr/bin/python3", "-c", script, path});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "ok\n");
}

}  // namespace link_receipt_test
}  // namespace kavrel::engine::transition
