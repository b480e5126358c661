// kavrel-transition: a test program that reads a track structure in its strict JSON form and
// prints the facts the transition module works out for it (never installed or shipped).
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "transition/airtime.h"
#include "transition/guards/guards.h"
#include "transition/mix_points.h"
#include "transition/move_shapes.h"
#include "transition/situations/anchors.h"
#include "transition/situations/mix_situations.h"
#include "transition/situations/pair_facts.h"
#include "transition/track_json.h"

namespace {

namespace tr = kavrel::engine::transition;

// Reads track structures from JSON files and prints what the transition module computes from them,
// as JSON or tab-separated text. The run function picks the command: exits and arrivals take one
// structure and are handled there, shape and guards share run_shape, and solve has run_solve. Each
// handler parses its arguments completely before it opens a file, then hands the loaded structures
// to the module. Results go to standard output and complaints to standard error. Bad arguments
// return 2, and an unreadable or invalid structure returns 1.
constexpr const char* kHelp = R"(usage: kavrel-transition COMMAND [options] STRUCTURE.json
       kavrel-transition shape --move MOVE [shape options] OUT.json IN.json
       kavrel-transition guards --move MOVE [shape options] [pitch options] OUT.json IN.json
       kavrel-transition solve [solve options] OUT.json IN.json

commands:
  exits      the ranked exit points of the track, scored against its airtime window
  arrivals   the ranked arrival points of the track
  shape      the plan of one move from the outgoing to the incoming track, then the texts of
             every rule it breaks, one per line (none for a valid plan)
  guards     the same plan judged by the guards: the heard key tier, the harmonic verdict, the
             vocal risk, the gate report and whether the plan holds the room
  solve      where the outgoing track can hand over to the incoming one: the situations of
             the outgoing exits and the incoming arrivals, each with its pair facts

options:
  --style N    airtime style: 0 long blends, 1 club (default), 2 fast
  --weight N   airtime weight for exits: 0 shorter, 1 as is (default), 2 longer

shape options:
  --move NAME      fade, phrase_blend, eq_swap, bass_swap, filter_blend, cut, drop_mix,
                   drop_swap, double_drop, fx_exit, stem_build or tease
  --fx NAME        exit effect: none (default), echo, wash or brake
  --overlap BEATS  overlap length (default 16)
  --bpm BPM        plan tempo (default: the outgoing structure's)
  --out-start B    outgoing track beat at the plan start (default: 64 beats after its grid origin)
  --in-beat B      incoming track beat where it enters (default: 32 beats after its grid origin)
  --seed N         seed of the ladder and the filter exit length (default 0)
  --vocal-safe     keep the two vocals apart around the arrival

pitch options (guards):
  --out-rate R, --in-rate R     deck playback rate (default 1)
  --out-shift S, --in-shift S   deck key shift in semitones (default 0)
  --key-lock                    both decks keep their track's key

solve options:
  --style N, --weight N   as for exits and arrivals
  --overlaps A,B,...      overlap lengths to try in beats (default 64,32,16,8)
  --max-overlap BEATS     overlap cap (default 128)
  --limit N               most situations (default 8)
  --in-rule N, --out-rule N   In and Out rule codes (default 0, none)
  --hook-care             check the hand-over of the outgoing track's last hook
  --bpm BPM               current tempo (default: the outgoing structure's)

Output: exits prints the airtime text on its first line, then one exit per line as
beat, score, flag, exit kind and label separated by tabs; arrivals prints one point per line
as beat, score, anchor kind, phrase-aligned flag and reason separated by tabs. guards prints
tab-separated lines: "tier" and the tier; "verdict", tier, confidence and limit in beats ("none"
when absent); "vocal", clash beats, risk and the vocal-safe need (0 or 1); "gates", the RMS dip
and bulge in dB; one "problem" line per gate problem with its code and text; and "hold" with
"holds" or the failure code and its cost. solve prints per situation a "situation" line (exit
beat, arrival beat, overlap, score, arrival score, verdict, rule pick 0 or 1, loop bars, label)
and a "facts" line of name=value pairs.
)";

std::string number(double x) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

// Accepts only a complete unsigned number up to max, so "", "-1" and "2x" all fail. max must not
// exceed 255, or the cast would cut the value; out is written only on success.
bool parse_small(std::string_view text, unsigned max, std::uint8_t& out) {
  unsigned v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size() || v > max) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

// Prints its own message on failure, so callers only need to return 1 when they get nullopt.
std::optional<tr::TrackStructure> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Streaming a buffer that yields no characters sets the fail bit, so an empty file is also
  // reported as unreadable.
  if (!in || !(text << in.rdbuf())) {
    std::cerr << "kavrel-transition: cannot read " << path << "\n";
    return std::nullopt;
  }
  auto structure = tr::read_structure(text.str());
  if (!structure) {
    std::cerr << "kavrel-transition: " << path << ": " << structure.error().text() << "\n";
    return std::nullopt;
  }
  return std::move(*structure);
}

// The text must be used up completely, and the isfinite test is needed because from_chars also
// accepts "inf" and "nan". After a failure out may already be changed ("5x" stores 5), so callers
// must not go on with it.
bool parse_number(std::string_view text, double& out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc{} && r.ptr == text.data() + text.size() && std::isfinite(out);
}

std::string optional_number(const std::optional<double>& v) {
  return v ? number(*v) : std::string("none");
}

// Each result feeds the next: the plan's beat ranges go into the harmonic verdict, the verdict
// into the vocal risk and the gate report, and that report into the final hold test. The order of
// the steps therefore matters, not just the order of the printed lines.
int print_guards(const tr::TransitionPlan& plan, const tr::TrackStructure& out,
                 const tr::TrackStructure& in, const tr::DeckPitch& out_pitch,
                 const tr::DeckPitch& in_pitch) {
  const tr::KeyFacts& ok = out.intel.key_facts;
  const tr::KeyFacts& ik = in.intel.key_facts;
  std::cout << "tier\t"
            << tr::tier_text(tr::HarmonicGuard::tier(ok, out_pitch.key_lock, ik, in_pitch.key_lock,
                                                     out_pitch.rate, in_pitch.rate))
            << "\n";
  // The beats of each track that sound while the plan runs.
  const tr::PlanTrackRanges r = tr::VocalGuard::plan_ranges(plan);
  // The same two tracks and pitches as for the tier above, but judged over the beats that are
  // heard, so the two printed tiers come from separate calls and need not agree.
  const tr::HarmonicVerdict verdict = tr::HarmonicGuard::check(
      out.intel, out_pitch, in.intel, in_pitch, false, r.out_from, r.out_to, r.in_from, r.in_to);
  std::cout << "verdict\t" << tr::tier_text(verdict.tier) << '\t'
            << optional_number(verdict.confidence) << '\t' << optional_number(verdict.limit_beats)
            << "\n";
  // Built once and passed by address to both the vocal guard and the gates, so the maps must stay
  // alive until the gate check returns.
  const tr::VocalMap out_map = tr::VocalMap::build(out);
  const tr::VocalMap in_map = tr::VocalMap::build(in);
  // True only for the tiers T0 and T1; any other tier passes false to the vocal risk.
  const bool lead_only =
      verdict.tier == tr::HarmonicTier::T0 || verdict.tier == tr::HarmonicTier::T1;
  const tr::VocalRisk risk = tr::VocalGuard::risk_in_key(plan, &out_map, &in_map, lead_only);
  std::cout << "vocal\t" << number(risk.clash_beats) << '\t' << number(risk.risk) << '\t'
            << (risk.vocal_safe ? 1 : 0) << "\n";
  const tr::GateReport report =
      tr::PlanGates::check(plan, out, in, &out_map, &in_map, verdict, true, true);
  std::cout << "gates\t" << number(report.dip_db) << '\t' << number(report.bulge_db) << "\n";
  for (const tr::GateProblem& p : report.problems)
    std::cout << "problem\t" << tr::code_text(p.kind) << '\t' << p.text << "\n";
  // A returned failure carries the code and cost to print; an empty result means that the plan
  // holds.
  if (const auto failure = tr::PlanGates::holds(plan, report, out, in, {}, false))
    std::cout << "hold\t" << tr::code_text(failure->code) << '\t' << number(failure->cost) << "\n";
  else
    std::cout << "hold\tholds\n";
  // A plan with problems still returns 0, since the findings are the output; a script has to read
  // the lines.
  return 0;
}

// With guards set, the pitch options are accepted and the plan goes to print_guards. Without it
// those options fall through to the unexpected-argument message, so shape refuses them.
int run_shape(int argc, char** argv, bool guards) {
  std::optional<tr::TransitionMove> move;
  tr::DeckPitch out_pitch, in_pitch;
  tr::ExitFX fx;
  double overlap = 16.0;
  std::optional<double> bpm, out_start, in_beat;
  double seed = 0;
  bool vocal_safe = false;
  std::vector<std::string> paths;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but stands last matches none of the value branches, and so ends
    // up as an unexpected argument.
    const bool has_value = i + 1 < argc;
    if (arg == "--move" && has_value) {
      // The quotes turn the bare name into a JSON string, the form deserialize reads; an unknown
      // name comes back as its error.
      auto m = tr::TransitionMove::deserialize("\"" + std::string(argv[++i]) + "\"");
      if (!m) {
        std::cerr << "kavrel-transition: --move: " << m.error().text() << "\n";
        return 2;
      }
      move = *m;
    } else if (arg == "--fx" && has_value) {
      const std::string_view name = argv[++i];
      bool found = false;
      // The index into names is also the code for from_code, so the search finds both at once.
      for (std::uint8_t c = 0; c < tr::ExitFX::count; ++c)
        if (tr::ExitFX::names[c] == name) {
          fx = *tr::ExitFX::from_code(c);
          found = true;
        }
      if (!found) {
        std::cerr << "kavrel-transition: --fx takes none, echo, wash or brake\n";
        return 2;
      }
    } else if ((arg == "--overlap" || arg == "--bpm" || arg == "--out-start" ||
                arg == "--in-beat" || arg == "--seed") && has_value) {
      double v = 0;
      // The index moves on to the value while arg still views the option's name, so the message
      // names the option. The seed is read as a double and must therefore be checked for being
      // whole and not negative: 3 passes, 3.5 and -1 do not.
      if (!parse_number(argv[++i], v) || (arg == "--seed" && (v < 0 || v != std::floor(v)))) {
        std::cerr << "kavrel-transition: " << arg << " takes a number\n";
        return 2;
      }
      if (arg == "--overlap") overlap = v;
      if (arg == "--bpm") bpm = v;
      if (arg == "--out-start") out_start = v;
      if (arg == "--in-beat") in_beat = v;
      if (arg == "--seed") seed = v;
    } else if (guards && (arg == "--out-rate" || arg == "--in-rate" || arg == "--out-shift" ||
                          arg == "--in-shift") && has_value) {
      double v = 0;
      if (!parse_number(argv[++i], v)) {
        std::cerr << "kavrel-transition: " << arg << " takes a number\n";
        return 2;
      }
      if (arg == "--out-rate") out_pitch.rate = v;
      if (arg == "--in-rate") in_pitch.rate = v;
      if (arg == "--out-shift") out_pitch.shift_semitones = v;
      if (arg == "--in-shift") in_pitch.shift_semitones = v;
    } else if (guards && arg == "--key-lock") {
      // One switch sets both decks; there is no option to lock a single one.
      out_pitch.key_lock = in_pitch.key_lock = true;
    } else if (arg == "--vocal-safe") {
      vocal_safe = true;
    } else if (!arg.empty() && arg[0] != '-' && paths.size() < 2) {
      // At most two paths are taken, in the order outgoing then incoming; a third one is reported
      // as unexpected.
      paths.emplace_back(arg);
    } else {
      std::cerr << "kavrel-transition: unexpected argument `" << arg << "`\n" << kHelp;
      return 2;
    }
  }
  if (!move) {
    std::cerr << "kavrel-transition: " << argv[1] << " needs --move\n";
    return 2;
  }
  if (paths.size() != 2) {
    std::cerr << "kavrel-transition: " << argv[1] << " needs the outgoing and the incoming structure\n";
    return 2;
  }
  const auto out = load(paths[0]);
  const auto in = load(paths[1]);
  // Both files are loaded before this test, so one run reports the errors of both.
  if (!out || !in) return 1;

  tr::ShapeBuildInput input;
  input.move = *move;
  input.exit_fx = fx;
  // The input holds plain pointers to the loaded structures, which stay alive in this function
  // until the plan has been built and printed.
  input.out = &*out;
  input.in = &*in;
  // The tempo comes from --bpm, else from the outgoing structure if that value is finite, else it
  // is 120.
  input.tempo.out_bpm = bpm.value_or(std::isfinite(out->structure_bpm) ? out->structure_bpm : 120.0);
  input.tempo.in_rate = 1.0;
  // Landing tempo and outgoing tempo are equal and the incoming rate is 1, so the input asks for
  // no tempo change.
  input.tempo.landing_bpm = input.tempo.out_bpm;
  // A grid origin that is not finite counts as 0. With an origin of 0.5 in both tracks, the
  // default plan start is beat 64.5 and the default arrival beat 32.5.
  const double out_origin = std::isfinite(out->intel.grid_origin) ? out->intel.grid_origin : 0.0;
  const double in_origin = std::isfinite(in->intel.grid_origin) ? in->intel.grid_origin : 0.0;
  input.out_start_beat = out_start.value_or(out_origin + 64.0);
  input.arrival_in_beat = in_beat.value_or(in_origin + 32.0);
  // Cut-style moves get a fixed overlap of 4 beats, whatever --overlap says.
  input.overlap_beats = move->is_cut_style() ? 4.0 : overlap;
  input.seed = static_cast<std::uint64_t>(seed);
  input.vocal_safe = vocal_safe;
  input.exit_label = "exit";
  input.arrival_label = "arrival";
  const tr::TransitionPlan plan = tr::MoveShapes::build(input);
  if (guards) return print_guards(plan, *out, *in, out_pitch, in_pitch);
  std::cout << plan.to_json() << "\n";
  // validate returns one text per broken rule, so a valid plan prints only its JSON line; the exit
  // status is 0 in both cases.
  for (const std::string& text : tr::TransitionPlan::validate(plan, *out, *in))
    std::cout << text << "\n";
  return 0;
}

std::string flag_text(bool b) { return b ? "1" : "0"; }

int run_solve(int argc, char** argv) {
  std::uint8_t style = 1, weight = 1, in_rule = 0, out_rule = 0;
  std::vector<double> overlaps{64, 32, 16, 8};
  // The 0 for bpm is only a placeholder, read solely when bpm_given is set.
  double max_overlap = 128, bpm = 0;
  bool hook_care = false, bpm_given = false;
  std::size_t limit = 8;
  std::vector<std::string> paths;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if ((arg == "--style" || arg == "--weight") && has_value) {
      // The conditional picks the variable to write, so both options share one check with the
      // limit 2.
      if (!parse_small(argv[++i], 2, arg == "--style" ? style : weight)) {
        std::cerr << "kavrel-transition: " << arg << " takes 0, 1 or 2\n";
        return 2;
      }
    } else if ((arg == "--in-rule" || arg == "--out-rule") && has_value) {
      if (!parse_small(argv[++i], 255, arg == "--in-rule" ? in_rule : out_rule)) {
        std::cerr << "kavrel-transition: " << arg << " takes a code from 0 to 255\n";
        return 2;
      }
    } else if (arg == "--limit" && has_value) {
      // Parsed through a byte because parse_small writes one, which is why the count ends at 255.
      std::uint8_t v = 0;
      if (!parse_small(argv[++i], 255, v)) {
        std::cerr << "kavrel-transition: --limit takes a count from 0 to 255\n";
        return 2;
      }
      limit = v;
    } else if ((arg == "--max-overlap" || arg == "--bpm") && has_value) {
      if (!parse_number(argv[++i], arg == "--bpm" ? bpm : max_overlap)) {
        std::cerr << "kavrel-transition: " << arg << " takes a number\n";
        return 2;
      }
      // The "or" keeps an earlier --bpm in force when --max-overlap follows it and passes through
      // this same branch.
      bpm_given = bpm_given || arg == "--bpm";
    } else if (arg == "--overlaps" && has_value) {
      // The given list replaces the default lengths instead of adding to them, and a repeated
      // --overlaps starts again from empty.
      overlaps.clear();
      std::string_view list = argv[++i];
      while (true) {
        const std::size_t comma = list.find(',');
        double v = 0;
        // Without a comma, substr takes the rest of the text. "64,32" gives 64, drops the first
        // three characters, then gives 32 and stops. An empty item, as in "64,,8" or after a
        // trailing comma, is not a number and is refused.
        if (!parse_number(list.substr(0, comma), v)) {
          std::cerr << "kavrel-transition: --overlaps takes numbers separated by commas\n";
          return 2;
        }
        overlaps.push_back(v);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    } else if (arg == "--hook-care") {
      hook_care = true;
    } else if (!arg.empty() && arg[0] != '-') {
      // Takes any number of paths; the count is checked once after the loop.
      paths.emplace_back(arg);
    } else {
      std::cerr << "kavrel-transition: unexpected argument `" << arg << "`\n" << kHelp;
      return 2;
    }
  }
  if (paths.size() != 2) {
    std::cerr << "kavrel-transition: solve needs the outgoing and the incoming structure\n";
    return 2;
  }
  const auto out = load(paths[0]);
  const auto in = load(paths[1]);
  if (!out || !in) return 1;

  tr::SituationRequest rq;
  // The request points at the loaded structures, which must outlive the solve call and are read
  // again for the pair facts.
  rq.outgoing = &*out;
  rq.incoming = &*in;
  // The airtime window depends on the outgoing track and the style; it then limits the exit
  // search, whose results become the anchors of the request.
  const tr::AirtimeWindow window = tr::airtime::make(tr::airtime::request_for(*out, style));
  for (const tr::ScoredExit& e : tr::mix_points::exit_windows(*out, window, style, weight))
    rq.exits.push_back(tr::exit_anchor(e));
  rq.arrivals = tr::mix_points::arrivals(*in, style);
  rq.overlaps = overlaps;
  rq.max_overlap = max_overlap;
  rq.limit = limit;
  rq.in_rule = in_rule;
  rq.out_rule = out_rule;
  rq.hook_care = hook_care;
  // Unlike run_shape, there is no fallback to 120: without --bpm the structure's value is passed
  // on as it is.
  const double current = bpm_given ? bpm : out->structure_bpm;
  for (const tr::Situation& s : tr::mix_situations::solve(rq, false, 0.0)) {
    // int{} makes the verdict print as digits, because a stream writes a byte-sized integer as a
    // character.
    std::cout << "situation\t" << number(s.exit.beat) << '\t' << number(s.arrival.beat) << '\t'
              << number(s.overlap) << '\t' << number(s.score) << '\t' << number(s.arrival_score)
              << '\t' << int{s.verdict} << '\t' << flag_text(s.rule_pick) << '\t' << s.loop_bars
              << '\t' << s.label << "\n";
    tr::PairTermsInput p;
    p.exit_beat = s.exit.beat;
    p.arrival_beat = s.arrival.beat;
    p.current_bpm = current;
    // The target equals the current tempo, so the facts describe a hand-over with no tempo change
    // planned. Fields of p not set here, such as the two decks, keep their defaults.
    p.target_bpm = current;
    const tr::PairFacts f = tr::pair_facts::facts(tr::pair_facts::out_side(*out, p.out_deck, p.exit_beat),
                                                  tr::pair_facts::in_side(*in, p.in_deck, p.arrival_beat),
                                                  tr::pair_facts::pair_terms(*out, *in, p));
    // The lift step count is printed only if the lift flag is set, else 0. The two vocal flags
    // form one pair of digits, outgoing first: "10" means vocals in the outgoing window only.
    std::cout << "facts\tgap=" << number(f.tempo_gap) << "\tnear=" << optional_number(f.near_landing)
              << "\tfar=" << optional_number(f.far_landing) << "\tkey_score=" << f.key_score
              << "\tkey_clash=" << number(f.key_clash) << "\tenergy_step=" << number(f.energy_step)
              << "\tlift=" << (f.lift ? int{f.lift_steps} : 0)
              << "\tvocals=" << int(f.out_vocal_window) << int(f.in_vocal_window)
              << "\tuntrusted=" << flag_text(f.vocals_untrusted)
              << "\thooks_collide=" << flag_text(f.hooks_collide)
              << "\tdrop_arrival=" << flag_text(f.in_drop_arrival)
              << "\ttease=" << flag_text(f.tease_possible) << "\tgrid=" << int{f.grid_state} << "\n";
  }
  return 0;
}

int run(int argc, char** argv) {
  // A call without arguments shows the same help as --help but returns 2, so a script notices the
  // missing command.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::cout << kHelp;
    return argc < 2 ? 2 : 0;
  }
  const std::string_view command = argv[1];
  if (command == "shape" || command == "guards") return run_shape(argc, argv, command == "guards");
  if (command == "solve") return run_solve(argc, argv);
  // Refused before any option is read, so from here on the command is either exits or arrivals.
  if (command != "exits" && command != "arrivals") {
    std::cerr << "kavrel-transition: unknown command `" << command << "`\n" << kHelp;
    return 2;
  }
  std::uint8_t style = 1, weight = 1;
  std::string path;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--style" || arg == "--weight") && i + 1 < argc) {
      // Both options are accepted for both commands, but only exits uses the weight.
      if (!parse_small(argv[++i], 2, arg == "--style" ? style : weight)) {
        std::cerr << "kavrel-transition: " << arg << " takes 0, 1 or 2\n";
        return 2;
      }
    } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
      path = arg;
    } else {
      std::cerr << "kavrel-transition: unexpected argument `" << arg << "`\n" << kHelp;
      return 2;
    }
  }
  if (path.empty()) {
    std::cerr << "kavrel-transition: no structure file given\n" << kHelp;
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // As in load, an empty file fails this test, because copying no characters sets the fail bit.
  if (!in || !(text << in.rdbuf())) {
    std::cerr << "kavrel-transition: cannot read " << path << "\n";
    return 1;
  }
  const auto structure = tr::read_structure(text.str());
  if (!structure) {
    std::cerr << "kavrel-transition: " << path << ": " << structure.error().text() << "\n";
    return 1;
  }
  if (command == "exits") {
    // Only exits needs the airtime window: its text becomes the first output line, and the same
    // window is then used to score the exits.
    const tr::AirtimeWindow window = tr::airtime::make(tr::airtime::request_for(*structure, style));
    std::cout << "airtime: " << window.text << "\n";
    for (const tr::ScoredExit& e : tr::mix_points::exit_windows(*structure, window, style, weight))
      std::cout << number(e.beat) << '\t' << number(e.score) << '\t' << int{e.flag} << '\t'
                << int{e.exit_kind} << '\t' << e.label << "\n";
  } else {
    // Arrivals depend on the structure and the style alone, and no airtime line comes before them.
    for (const tr::MixPointScored& p : tr::mix_points::arrivals(*structure, style))
      std::cout << number(p.anchor.beat) << '\t' << number(p.score) << '\t' << int{p.anchor.kind}
                << '\t' << (p.anchor.phrase_aligned ? 1 : 0) << '\t' << p.reason << "\n";
  }
  return 0;
}

}  // namespace

// Both handlers only print and then fall through to the final return, so an exception gives 1;
// status 2 comes solely from run.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kavrel-transition: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "kavrel-transition: unexpected failure\n";
  }
  return 1;
}
