#pragma once
// The explanation that goes with every link decision: the two records linked (and their
// analysis revisions), every try and what became of it, what was chosen and how, what became of
// the DJ's call and of the link's previous decision, the overlap budget's reason, the build
// count and time, and the critic's verdict. A plain value; written as JSON with sorted keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transition/moves.h"
#include "transition/plan.h"
#include "transition/track.h"

namespace kavrel::engine::transition {

// What happened to one try; `kind` picks the variant, the other fields belong to some variants.
struct LinkAttemptOutcome {
  enum Kind : std::uint8_t {
    built_and_accepted = 0,
    refused,              // code
    no_tease_region,
    protected_region,
    tempo_gap,
    keys_clash,           // tier, limit_beats
    no_counted_downbeat,
    gate_failed,          // codes
    critic_failed,        // code
    hold_failed,          // code, cost
    build_budget,
  };
  static constexpr std::size_t kind_count = 11;

  Kind kind = built_and_accepted;
  std::string code;                // refused, critic_failed, hold_failed
  std::string tier;                // keys_clash
  double number = 0.0;             // keys_clash: limit_beats; hold_failed: cost
  std::vector<std::string> codes;  // gate_failed

  static LinkAttemptOutcome of(Kind kind) { return LinkAttemptOutcome{kind, {}, {}, 0.0, {}}; }
  static LinkAttemptOutcome with_code(Kind kind, std::string code);  // refused, critic_failed
  static LinkAttemptOutcome keys(std::string tier, double limit_beats);
  static LinkAttemptOutcome gates(std::vector<std::string> codes);
  static LinkAttemptOutcome hold(std::string code, double cost);

  // "built_and_accepted", "refused", ...
  std::string_view kind_text() const;
  // Same variant and the same variant data; numbers compare as doubles (NaN never equal).
  friend bool operator==(const LinkAttemptOutcome& a, const LinkAttemptOutcome& b);
};

struct LinkAttempt {
  TransitionMove move;
  ExitFX exit_fx;
  std::optional<std::uint64_t> situation_index;
  double exit_beat = 0.0;
  double arrival_beat = 0.0;
  double overlap_beats = 0.0;
  LinkAttemptOutcome outcome;

  // "move/effect@beat:kind", the beat in its shortest round-trip form ("fade/none@64.25:refused").
  std::string code_string() const;
};

enum class NoLinkReason : std::uint8_t { grid_unmeasured = 0, no_exit };

struct LinkChosen {
  bool chosen = false;  // false: none, for `reason`
  NoLinkReason reason = NoLinkReason::no_exit;
  TransitionMove move;
  ExitFX exit_fx;
  double out_start_beat = 0.0;
  double arrival_beat = 0.0;
  double end_beat = 0.0;
  double overlap_beats = 0.0;
  double score = 0.0;
  std::string words;
};

enum class LinkVia : std::uint8_t { call = 0, sticky, search, cut_family, fallback, safe_echo };

struct StickyStatus {
  enum Kind : std::uint8_t {
    not_planned = 0,
    kept,
    replaced,  // by_move, delta_points
    ruled_out,
    call,
    outside_airtime_window,
    not_offered,  // code
    no_way_in,
  };
  Kind kind = not_planned;
  TransitionMove by_move;
  double delta_points = 0.0;
  std::string code;
};

struct CallStatus {
  enum Kind : std::uint8_t { none = 0, played, unavailable /* code */ };
  Kind kind = none;
  std::string code;
};

struct CriticReceipt {
  enum Outcome : std::uint8_t { passed = 0, failed_replanned, skipped, not_rendered };
  Outcome outcome = skipped;
  std::string reason = "not_vetted";
  std::uint32_t renders = 0;
  std::optional<double> score;
  std::vector<std::string> findings;
};

struct LinkReceipt {
  std::string out_track;
  std::string in_track;
  std::uint64_t out_revision = 0;
  std::uint64_t in_revision = 0;
  std::uint64_t fingerprint = 0;
  std::vector<LinkAttempt> attempts;
  LinkChosen chosen;
  std::optional<LinkVia> via;
  StickyStatus sticky;
  CallStatus call;
  std::string budget_reason;
  bool vocal_safe = false;
  std::uint64_t builds = 0;
  double compute_ms = 0.0;
  CriticReceipt critic;

  // A fresh receipt for the two records: nothing tried, nothing chosen.
  static LinkReceipt make(const TrackStructure& out, const TrackStructure& in);
  // Records the chosen plan: its move, effect, beats, fingerprint and vocal-safe flag.
  void choose(const TransitionPlan& plan, std::string words, LinkVia via, double score);

  // Compact JSON, keys in ascending byte order at every level, non-finite numbers as null.
  std::string to_json() const;
};

}  // namespace kavrel::engine::transition
