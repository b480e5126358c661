#pragma once
// The pair lab: plan a transition of a requested move between two tracks, render it offline,
// let the critic judge it (replanning with fallback moves up to three attempts), write the kept
// attempt as an audition WAV file and append its record to a JSON-lines store. Also the store's
// lookup and the strict readers of the request and record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/reader.h"
#include "io/io_error.h"
#include "transition/critic/critic_findings.h"
#include "transition/moves.h"

namespace kavrel::engine::transition {

struct PairVetRequest {
  std::string from_track_id;
  std::string to_track_id;
  std::string from_path;  // empty: no file
  std::string to_path;
  double from_bpm = 126.0;
  double to_bpm = 126.0;
  std::optional<std::string> from_key;  // accepted, unused
  std::optional<std::string> to_key;
  std::string preferred_move = "bass_swap";
  std::uint8_t overlap_bars = 8;
  std::optional<std::string> pair_lab_path;
  std::optional<std::string> audition_output_path;
  std::uint32_t sample_rate = 22050;
};

struct PairLabRecord {
  std::string schema = "kavrel-pair-lab/1";
  std::string from_track_id;
  std::string to_track_id;
  std::string requested_move;
  std::string chosen_move;
  bool replanned = false;
  std::uint64_t attempts = 0;
  bool passed = false;
  double score = 0.0;
  std::vector<std::string> hard_findings;
  std::vector<std::string> soft_findings;
  CriticMetrics metrics;
  std::optional<std::string> audition_wav_path;
  double duration_s = 0.0;
  std::uint64_t timestamp_s = 0;
};

std::string_view default_move();

json::Result<PairVetRequest> read_pair_vet_request(std::string_view text);
json::Result<PairLabRecord> read_pair_lab_record(std::string_view text);
json::Result<CriticMetrics> read_pair_critic_metrics(std::string_view text);
// Compact JSON, keys in declaration order, non-finite numbers as null; no line feed.
std::string write_pair_lab_record(const PairLabRecord& record);

// A move and exit effect as the pair lab names them.
struct PairCandidate {
  TransitionMove move = TransitionMove::bass_swap;
  ExitFX exit_fx = ExitFX::none;
  friend bool operator==(const PairCandidate&, const PairCandidate&) = default;
};
// Trimmed and ASCII-lowered; anything unknown (the empty text too) reads as bass_swap.
PairCandidate read_pair_move(std::string_view text);
std::string_view pair_move_name(PairCandidate c);
// The requested candidate, then bass swap, filter blend and echo out as fallbacks; three entries.
std::vector<PairCandidate> pair_candidates(PairCandidate requested);

// Whether a later attempt takes the place of the best so far: it passes where the best does not,
// or it scores strictly higher (so the earliest of equal scores stays).
bool attempt_replaces_best(bool passed, double score, bool best_passed, double best_score);

struct TrackAudio {
  std::vector<float> left, right;
};
// The file's first 45 s at the given rate (a file at a lower rate is resampled up to it), or,
// when there is no file or it yields under 8 s, 36 s of a kick under a steady tone.
TrackAudio load_or_synthesize_pcm(const std::string& path, std::uint32_t sample_rate, double tempo_bpm,
                                  double tone_hz);

// Fails only on the audition file ("io error: ..." or "wav codec error: ..."); a failed vet
// leaves any earlier audition file and the store untouched.
io::IoResult<PairLabRecord> vet_and_audition_pair(const PairVetRequest& request);

// Appends one line under an exclusive lock, in a single write on an append-only descriptor.
// False when the store cannot be opened or written.
bool append_pair_lab_line(const std::string& path, std::string_view line);

// Records of the store, filtered by track ids, one per pair (its last line, at the place of its
// first), highest score first; limit 0 counts as 1, above 200 as 200.
std::vector<PairLabRecord> lookup_pair_lab(const std::string& path, const std::optional<std::string>& from_track_id,
                                           const std::optional<std::string>& to_track_id, std::uint32_t limit);

}  // namespace kavrel::engine::transition
