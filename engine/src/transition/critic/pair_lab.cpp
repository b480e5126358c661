/*
 * Vets a pair of tracks by trial: both are decoded or synthesized once, then up to three candidate
 * moves are planned, rendered and scored in turn until one is accepted. The best attempt so far is
 * held with its audio, so the record, the audition WAV and the score describe the same render. The
 * WAV is written before the store line, and a failed WAV ends the vet with no line appended. The
 * store is plain text with one JSON record a line; the lookup parses it again on each call and
 * lets later lines of a pair replace earlier ones. The readers and the writer share field names,
 * which have to stay in step.
 */
#include "transition/critic/pair_lab.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "contracts/json/writer.h"
#include "contracts/text_util.h"
#include "io/atomic_file.h"
#include "io/audio_decode.h"
#include "io/audio_writers.h"
#include "io/resample.h"
#include "transition/critic/executor_critic.h"
#include "transition/move_shapes.h"

namespace kavrel::engine::transition {

namespace {

using json::Error;
using json::Value;

// Null clears the target, so an explicit null and an absent key both end as an unset optional.
std::optional<Error> read_opt_text(Value v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return json::assign(out, v.to_string());
}

// Clears the target first, since a default or earlier content must not mix with the elements read.
// The first element that is not text ends the reading with its error.
std::optional<Error> read_text_list(Value v, std::vector<std::string>& out) {
  out.clear();
  return json::read_elements(v, [&](std::size_t, Value e) -> std::optional<Error> {
    std::string s;
    if (auto failure = json::assign(s, e.to_string())) return failure;
    out.push_back(std::move(s));
    return std::nullopt;
  });
}

// The position of a name is the case number in read_request_value and its place in the array form.
// The first four are required, so a new field belongs at the end, with a case of its own.
constexpr std::array<std::string_view, 13> kRequestFields{
    "fromTrackId", "toTrackId", "fromPath",      "toPath",    "fromBpm",
    "toBpm",       "fromKey",   "toKey",         "preferredMove", "overlapBars",
    "pairLabPath", "auditionOutputPath", "sampleRate"};
constexpr std::size_t kRequiredRequestFields = 4;

// Positions match the cases of read_record_value, and the names match the keys written by
// write_pair_lab_record. A key renamed in one place alone makes stored lines unreadable to the
// lookup.
constexpr std::array<std::string_view, 15> kRecordFields{
    "schema", "fromTrackId", "toTrackId",    "requestedMove",   "chosenMove",
    "replanned", "attempts", "passed",       "score",           "hardFindings",
    "softFindings", "metrics", "auditionWavPath", "durationS", "timestampS"};

// Bit i of optional stands for fields[i]; the default of 0 leaves no field optional. The shape
// refers to the caller's name table, so pass one that outlives the read.
json::Shape record_shape(std::span<const std::string_view> fields, std::string_view description,
                         std::uint64_t optional = 0) {
  json::Shape shape;
  shape.fields = fields;
  shape.description = description;
  shape.optional = optional;
  return shape;
}

// The pointers from fields() run parallel to CriticMetrics::names, so index f picks the name and
// its target alike.
std::optional<Error> read_metrics_value(Value v, CriticMetrics& m) {
  auto fields = m.fields();
  return json::read_fields(v, record_shape(CriticMetrics::names, "struct PairCriticMetricsJson"),
                           [&](std::size_t f, Value x) { return json::assign(*fields[f], x.to_f64()); });
}

// Fills a request that already holds its defaults: a field left out keeps its initial value, such
// as 22050 for the sample rate. Ranges are not checked here; vet_and_audition_pair clamps the
// numbers.
std::optional<Error> read_request_value(Value v, PairVetRequest& r) {
  auto field = [&](std::size_t f, Value x) -> std::optional<Error> {
    switch (f) {
      case 0: return json::assign(r.from_track_id, x.to_string());
      case 1: return json::assign(r.to_track_id, x.to_string());
      case 2: return json::assign(r.from_path, x.to_string());
      case 3: return json::assign(r.to_path, x.to_string());
      case 4: return json::assign(r.from_bpm, x.to_f64());
      case 5: return json::assign(r.to_bpm, x.to_f64());
      case 6: return read_opt_text(x, r.from_key);
      case 7: return read_opt_text(x, r.to_key);
      case 8: return json::assign(r.preferred_move, x.to_string());
      case 9: return json::assign(r.overlap_bars, x.to_u8());
      case 10: return read_opt_text(x, r.pair_lab_path);
      case 11: return read_opt_text(x, r.audition_output_path);
      default: return json::assign(r.sample_rate, x.to_u32());
    }
  };
  // Thirteen low bits less the four lowest: 0x1FFF & ~0xF gives 0x1FF0, so fields 4 to 12 are
  // optional.
  constexpr std::uint64_t optional = ((std::uint64_t{1} << kRequestFields.size()) - 1) &
                                     ~((std::uint64_t{1} << kRequiredRequestFields) - 1);
  json::Shape shape = record_shape(kRequestFields, "struct PairVetRequest", optional);
  // The array form may leave off defaulted fields at its end; below the required ones it is short.
  if (v.kind() == json::Kind::array && v.size() >= kRequiredRequestFields && v.size() < kRequestFields.size())
    shape.fields = std::span(kRequestFields).first(v.size());
  // An array of six values is read against the first six names, up to toBpm; one of three keeps
  // the full shape and so counts as too short.
  return json::read_fields(v, shape, field);
}

std::optional<Error> read_record_value(Value v, PairLabRecord& r) {
  auto field = [&](std::size_t f, Value x) -> std::optional<Error> {
    switch (f) {
      case 0: return json::assign(r.schema, x.to_string());
      case 1: return json::assign(r.from_track_id, x.to_string());
      case 2: return json::assign(r.to_track_id, x.to_string());
      case 3: return json::assign(r.requested_move, x.to_string());
      case 4: return json::assign(r.chosen_move, x.to_string());
      case 5: return json::assign(r.replanned, x.to_bool());
      case 6: return json::assign(r.attempts, x.to_u64());
      case 7: return json::assign(r.passed, x.to_bool());
      case 8: return json::assign(r.score, x.to_f64());
      case 9: return read_text_list(x, r.hard_findings);
      case 10: return read_text_list(x, r.soft_findings);
      case 11: return read_metrics_value(x, r.metrics);
      case 12: return read_opt_text(x, r.audition_wav_path);
      case 13: return json::assign(r.duration_s, x.to_f64());
      default: return json::assign(r.timestamp_s, x.to_u64());
    }
  };
  // Bit 12 is auditionWavPath, the one record field that may be missing.
  return json::read_fields(v, record_shape(kRecordFields, "struct PairLabRecord", std::uint64_t{1} << 12), field);
}

// Starts from a default-built T, which is where the values of omitted fields come from. On failure
// the half-filled object is dropped and the error alone is returned.
template <class T, class F>
json::Result<T> read_with(std::string_view text, F reader) {
  return json::read(text, [&](Value root) -> json::Result<T> {
    T out;
    if (auto failure = reader(root, out)) return contracts::unexpected(std::move(*failure));
    return out;
  });
}

// The finite test is needed because std::clamp passes NaN through. Infinity goes to the low end
// too: with limits 60 and 200 it gives 60, not 200.
double clamp_finite(double x, double lo, double hi) { return std::isfinite(x) ? std::clamp(x, lo, hi) : lo; }

}  // namespace

std::string_view default_move() { return "bass_swap"; }

json::Result<PairVetRequest> read_pair_vet_request(std::string_view text) {
  return read_with<PairVetRequest>(text, read_request_value);
}
json::Result<PairLabRecord> read_pair_lab_record(std::string_view text) {
  return read_with<PairLabRecord>(text, read_record_value);
}
json::Result<CriticMetrics> read_pair_critic_metrics(std::string_view text) {
  return read_with<CriticMetrics>(text, read_metrics_value);
}

// Keys are written by hand in the order of kRecordFields. The text has to stay on one line,
// because the store is split at line feeds.
std::string write_pair_lab_record(const PairLabRecord& r) {
  json::Writer w;
  w.begin_object();
  w.key("schema").string(r.schema);
  w.key("fromTrackId").string(r.from_track_id);
  w.key("toTrackId").string(r.to_track_id);
  w.key("requestedMove").string(r.requested_move);
  w.key("chosenMove").string(r.chosen_move);
  w.key("replanned").boolean(r.replanned);
  w.key("attempts").unsigned_integer(r.attempts);
  w.key("passed").boolean(r.passed);
  w.key("score").f64(r.score);
  w.key("hardFindings").begin_array();
  for (const auto& s : r.hard_findings) w.string(s);
  w.end_array();
  w.key("softFindings").begin_array();
  for (const auto& s : r.soft_findings) w.string(s);
  w.end_array();
  w.key("metrics").begin_object();
  const auto values = r.metrics.values();
  // values() and names are paired by index, as in read_metrics_value.
  for (std::size_t i = 0; i < values.size(); ++i) w.key(CriticMetrics::names[i]).f64(values[i]);
  w.end_object();
  // The key is written without a path too, as null, which read_opt_text turns back into an unset
  // optional.
  w.key("auditionWavPath");
  if (r.audition_wav_path) w.string(*r.audition_wav_path);
  else w.null();
  w.key("durationS").f64(r.duration_s);
  w.key("timestampS").unsigned_integer(r.timestamp_s);
  w.end_object();
  return w.take();
}

// ---- moves ----

PairCandidate read_pair_move(std::string_view text) {
  // Only ASCII letters are lowered, which is enough for the table: " Echo_Out " becomes "echo_out"
  // and finds the echo exit.
  const std::string t = contracts::ascii_lower(contracts::trim_unicode(text));
  using M = TransitionMove;
  struct Entry {
    std::string_view name;
    PairCandidate c;
  };
  // Several names share one candidate, so reading and naming is not a round trip: "wash" reads as
  // the wash exit and pair_move_name gives it back as "signature_wash".
  static constexpr std::array<Entry, 20> table{{
      {"fade", {M::fade, ExitFX::none}},
      {"blend", {M::phrase_blend, ExitFX::none}},
      {"phrase_blend", {M::phrase_blend, ExitFX::none}},
      {"eq_swap", {M::eq_swap, ExitFX::none}},
      {"bass_swap", {M::bass_swap, ExitFX::none}},
      {"filter_blend", {M::filter_blend, ExitFX::none}},
      {"cut", {M::cut, ExitFX::none}},
      {"drop_mix", {M::drop_mix, ExitFX::echo}},
      {"drop_swap", {M::drop_swap, ExitFX::echo}},
      {"double_drop", {M::double_drop, ExitFX::none}},
      {"filter_exit", {M::fx_exit, ExitFX::none}},
      {"echo_out", {M::fx_exit, ExitFX::echo}},
      {"wash", {M::fx_exit, ExitFX::wash}},
      {"signature_wash", {M::fx_exit, ExitFX::wash}},
      {"brake", {M::fx_exit, ExitFX::brake}},
      {"vinyl_brake", {M::fx_exit, ExitFX::brake}},
      {"stem_build", {M::stem_build, ExitFX::none}},
      {"tease", {M::tease, ExitFX::none}},
      {"acapella_tease", {M::tease, ExitFX::none}},
      {"acappella_tease", {M::tease, ExitFX::none}},
  }};
  for (const Entry& e : table)
    if (e.name == t) return e.c;
  return {};
}

// For moves other than fx_exit the exit effect is left out of the name, so drop_mix with its echo
// is named by the move alone.
std::string_view pair_move_name(PairCandidate c) {
  if (c.move == TransitionMove::fx_exit) {
    // Indexed by the effect's code, so the order has to follow the codes: none, echo, wash, brake.
    // A new effect needs an entry here or the index runs past the end.
    static constexpr std::array<std::string_view, 4> exits{"filter_exit", "echo_out", "signature_wash", "vinyl_brake"};
    return exits[c.exit_fx.code()];
  }
  if (c.move == TransitionMove::tease) return "acappella_tease";
  return c.move.name();
}

// Duplicates are left out, yet the result has three entries for every request: bass swap gives
// bass, filter, echo; filter blend gives filter, bass, echo; a wash gives wash, bass, filter. The
// attempt count in the record relies on that length.
std::vector<PairCandidate> pair_candidates(PairCandidate requested) {
  std::vector<PairCandidate> list{requested};
  const PairCandidate bass{TransitionMove::bass_swap, ExitFX::none};
  const PairCandidate filter{TransitionMove::filter_blend, ExitFX::none};
  const PairCandidate echo{TransitionMove::fx_exit, ExitFX::echo};
  auto holds = [&](PairCandidate c) { return std::find(list.begin(), list.end(), c) != list.end(); };
  if (!(requested == bass)) list.push_back(bass);
  if (!holds(filter)) list.push_back(filter);
  if (!holds(echo) && list.size() < 3) list.push_back(echo);
  return list;
}

// A pass with score 40 replaces a failed best with 55 by the first clause. Equal scores with equal
// verdicts change nothing, so the move nearer the request stays.
bool attempt_replaces_best(bool passed, double score, bool best_passed, double best_score) {
  return (passed && !best_passed) || score > best_score;
}

// ---- audio ----

TrackAudio load_or_synthesize_pcm(const std::string& path, std::uint32_t sample_rate, double tempo_bpm,
                                  double tone_hz) {
  // The error-code form keeps the file test from throwing; an unreadable path then counts as no
  // file.
  std::error_code ec;
  if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
    auto decoded = io::decode_audio_for_analysis(path, sample_rate, 45.0);
    if (decoded) {
      // Moving the samples out leaves the decoded rate in place, so it can still be read on the
      // next line.
      std::vector<float> mono = std::move(decoded.value().mono);
      const std::uint32_t got = decoded.value().sample_rate;
      // The decoder never raises the rate: a file below the vet's rate comes back at its own.
      if (got != 0 && got < sample_rate) mono = io::resample_windowed_sinc(mono, got, sample_rate);
      // Eight seconds at 22050 Hz is 176400 samples. The length is tested after resampling, so it
      // is counted at the requested rate.
      if (mono.size() >= static_cast<std::size_t>(sample_rate) * 8) {
        TrackAudio a;
        // The copy has to come before the move, which empties mono. Both channels carry the same
        // signal.
        a.right = mono;
        a.left = std::move(mono);
        return a;
      }
    }
  }
  // Reached for a missing, undecodable or too short file alike, so a vet still runs on bare ids
  // and tempos.
  const std::size_t frames = static_cast<std::size_t>(sample_rate) * 36;
  // The vet passes the incoming tempo as requested, so it is clamped here before the division. At
  // 120 BPM the period is 0.5 s.
  const double period = 60.0 / clamp_finite(tempo_bpm, 60.0, 200.0);
  TrackAudio a;
  a.left.resize(frames);
  constexpr double two_pi = 2.0 * std::numbers::pi;
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / sample_rate;
    // Seconds since the last beat; the wrap to zero restarts the kick's envelope.
    const double phi = std::fmod(t, period);
    // The amplitudes add up to at most 0.12 + 0.35 = 0.47, well inside full scale. The kick's
    // envelope falls by exp(-14) over one beat, so hardly any of it is left when the next starts.
    const double v = 0.12 * std::sin(two_pi * tone_hz * t) +
                     0.35 * std::exp(-14.0 * phi / period) * std::sin(two_pi * (52.0 + 70.0 * std::exp(-25.0 * phi / period)) * t);
    a.left[n] = static_cast<float>(v);
  }
  a.right = a.left;
  return a;
}

// ---- vet ----

namespace {

// Stands in for an analysed track: the beat positions are fixed and just the id and tempo differ,
// so the plan does not depend on what the audio contains.
TrackStructure vet_structure(const std::string& id, double bpm) {
  TrackStructure s;
  s.intel = TrackIntel::unknown(id, 1);
  s.intel.title = id;
  s.structure_bpm = bpm;
  s.last_beat = 60.0;
  s.current_beat = 64.0;
  s.rest_beat = 0.0;
  return s;
}

// Report, candidate and audio travel together, so replacing the best swaps all three at once.
struct Attempt {
  CriticReport report;
  PairCandidate candidate;
  RenderedTransition render;
};

// Checks the target before handing it to the writer, so that path problems come back as system
// errors. The render itself is left unchanged, because limiting works on copies.
io::IoStatus write_audition(const std::string& path, std::uint32_t sr, const RenderedTransition& r) {
  if (path.empty()) return io::IoError::os(std::make_error_code(std::errc::no_such_file_or_directory));
  if (auto ec = io::create_parent_folders(path)) return io::IoError::os(ec);
  // A folder we cannot create the file in is the system's error, as is a target that is a folder.
  const std::filesystem::path target(path);
  // A bare file name has no parent, so the current folder is tested instead.
  const std::string parent = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  // Creating a file in a folder takes both write and search permission on it. errno is read at
  // once, before another call can change it.
  if (::access(parent.c_str(), W_OK | X_OK) != 0) return io::IoError::os(std::error_code(errno, std::generic_category()));
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec))
    return io::IoError::os(std::make_error_code(std::errc::is_a_directory));
  auto limited = [](const std::vector<float>& in) {
    std::vector<float> out(in.size());
    // NaN is tested first because std::clamp would let it through. A sample of 1.3 becomes 0.98,
    // and an infinite one is held at the same limit.
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = std::isnan(in[i]) ? 0.0f : std::clamp(in[i], -0.98f, 0.98f);
    return out;
  };
  // The writer fills a temporary file beside the target and renames it over the target on success.
  return io::write_wav_16_or_24(path, sr, limited(r.mix_left), limited(r.mix_right), 16);
}

}  // namespace

io::IoResult<PairLabRecord> vet_and_audition_pair(const PairVetRequest& req) {
  // The lower limit also keeps a zero rate out of the divisions by sr.
  const auto sr = std::clamp<std::uint32_t>(req.sample_rate, 11025, 48000);
  const double out_bpm = clamp_finite(req.from_bpm, 60.0, 200.0);
  const double in_bpm = clamp_finite(req.to_bpm, 60.0, 200.0);
  const int bars = std::clamp<int>(req.overlap_bars, 2, 16);
  // Four beats a bar: 2 bars give 8 beats, 8 bars give 32, and longer requests stay at 32.
  const double overlap = std::clamp(4.0 * bars, 4.0, 32.0);
  // Speed at which the incoming track meets the outgoing tempo: 126 over 120 is 1.05. The
  // extremes, 200 over 60, would give 3.33 and are held at 2.
  const double ratio = std::clamp(out_bpm / in_bpm, 0.5, 2.0);

  const TrackAudio out_audio = load_or_synthesize_pcm(req.from_path, sr, out_bpm, 220.0);
  const TrackAudio in_audio = load_or_synthesize_pcm(req.to_path, sr, req.to_bpm, 261.63);
  // These are views into out_audio and in_audio, which therefore have to live until the last
  // render.
  const RenderSources sources{out_audio.left, out_audio.right, in_audio.left, in_audio.right};

  const PairCandidate requested = read_pair_move(req.preferred_move);
  const auto candidates = pair_candidates(requested);
  std::optional<Attempt> best;
  // Zero means that no attempt was accepted; otherwise it is the attempt's number counted from 1.
  std::uint64_t accepted_at = 0;
  const std::atomic<bool> never{false};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const PairCandidate c = candidates[i];
    // The build input holds pointers to these two, so they must stay alive until the plan is
    // built.
    const TrackStructure out_s = vet_structure(req.from_track_id, out_bpm);
    const TrackStructure in_s = vet_structure(req.to_track_id, in_bpm);
    ShapeBuildInput in;
    in.tempo.out_bpm = out_bpm;
    in.tempo.in_rate = ratio;
    in.tempo.landing_bpm = in_bpm;
    in.tempo.glide_steps = 4.0;
    in.tempo.reset = false;
    in.tempo.held_target = true;
    in.fingerprint = 1;
    in.move = c.move;
    in.exit_fx = c.exit_fx;
    in.out = &out_s;
    in.in = &in_s;
    in.out_start_beat = 8.0;
    in.arrival_in_beat = 4.0;
    in.overlap_beats = overlap;
    in.exit_label = "outro";
    in.arrival_label = "intro";
    in.origin = "pair_lab_vet";
    in.caps = {true, true, true, false, true, true};
    in.wash_ok = true;
    in.vocal_safe = true;
    // A fixed seed, like the fixed fingerprint above, brings no variation between runs of the same
    // request.
    in.seed = 0;
    const TransitionPlan plan = MoveShapes::build(in);

    // The 4 beats of pre-roll are passed to the critic again below; the two values have to agree
    // or it measures at shifted beats.
    auto render = render_transition_audio_cancellable(plan, sources, never, nullptr, nullptr, sr, 4.0, 4.0);
    if (!render) continue;  // never raised; kept for the shape of the call
    const LinkFeatures features = LinkFeatures::compute(*render, out_bpm);
    // No vocal maps are given and both vocal switches are off, so the verdict rests on the
    // rendered audio and the plan.
    CriticReport report = TransitionCritic::evaluate(plan, features, nullptr, nullptr, false, 4.0, 0.0, false);
    // Stricter than a pass: a passing attempt with 55 can be kept as best, yet the next candidate
    // is still tried. It is worked out before the report may be moved into best.
    const bool accepted = report.passed && report.score >= 60.0 && report.hard.empty();
    if (!best || attempt_replaces_best(report.passed, report.score, best->report.passed, best->report.score))
      best = Attempt{std::move(report), c, std::move(*render)};
    if (accepted) {
      accepted_at = i + 1;
      break;
    }
  }

  PairLabRecord rec;
  rec.from_track_id = req.from_track_id;
  rec.to_track_id = req.to_track_id;
  rec.requested_move = req.preferred_move;
  // best is set by now: the list is not empty and the cancel flag stays down, so the first render
  // fills it.
  rec.chosen_move = std::string(pair_move_name(best->candidate));
  // Candidates are compared, not names, so a request for "wash" kept as "signature_wash" does not
  // count as replanned.
  rec.replanned = !(best->candidate == requested);
  // Without an accepted attempt the whole list was tried, and it has three entries.
  rec.attempts = accepted_at != 0 ? accepted_at : 3;
  rec.passed = best->report.passed;
  rec.score = best->report.score;
  rec.hard_findings = best->report.hard_texts;
  rec.soft_findings = best->report.soft_texts;
  rec.metrics = best->report.metrics;

  // Comes before the store on purpose of order: the path enters the record after the file is
  // complete, and a failure returns before a line is appended.
  if (req.audition_output_path) {
    auto written = write_audition(*req.audition_output_path, sr, best->render);
    if (!written) return written.take_error();
    rec.audition_wav_path = *req.audition_output_path;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The field is unsigned, so a clock set before the epoch is stored as 0 instead of wrapping.
  rec.timestamp_s = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  rec.duration_s = static_cast<double>(best->render.mix_left.size()) / sr;

  // The result is dropped, so a store that cannot be written does not fail the vet.
  if (req.pair_lab_path) append_pair_lab_line(*req.pair_lab_path, write_pair_lab_record(rec) + "\n");
  return rec;
}

bool append_pair_lab_line(const std::string& path, std::string_view line) {
  if (path.empty() || io::create_parent_folders(path)) return false;
  // O_APPEND places each write at the current end of the file, even when another process has made
  // it longer since the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Waits until other holders let go. The lock is advisory, so it orders those writers that take
  // it too.
  bool ok = ::flock(fd, LOCK_EX) == 0;
  std::size_t done = 0;
  // A short write is continued from where it stopped; the lock keeps other locking writers from
  // getting in between the pieces.
  while (ok && done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, otherwise the loop could spin without progress.
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

// ---- lookup ----

std::vector<PairLabRecord> lookup_pair_lab(const std::string& path, const std::optional<std::string>& from_track_id,
                                           const std::optional<std::string>& to_track_id, std::uint32_t limit) {
  std::vector<PairLabRecord> out;
  std::error_code ec;
  if (path.empty() || std::filesystem::is_directory(path, ec)) return out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that is not UTF-8 ends the reading and what was gathered so far is returned, whereas
    // a line that merely fails to parse is skipped.
    if (!contracts::is_valid_utf8(line)) break;
    const std::string_view t = contracts::trim_unicode(line);
    if (t.empty()) continue;
    auto rec = read_pair_lab_record(t);
    if (!rec) continue;
    if (from_track_id && rec->from_track_id != *from_track_id) continue;
    if (to_track_id && rec->to_track_id != *to_track_id) continue;
    auto same = std::find_if(out.begin(), out.end(), [&](const PairLabRecord& r) {
      return r.from_track_id == rec->from_track_id && r.to_track_id == rec->to_track_id;
    });
    // Replacing in place keeps the pair's first position. Lines A-B 70, C-D 80, A-B 60 leave A-B
    // 60 ahead of C-D 80 until the sort, even though the newer score is lower.
    if (same != out.end()) *same = std::move(*rec);
    else out.push_back(std::move(*rec));
  }
  // Stability keeps pairs of equal score in the order in which they first appear in the store.
  std::stable_sort(out.begin(), out.end(), [](const PairLabRecord& a, const PairLabRecord& b) { return a.score > b.score; });
  // The minimum with the present size matters, since resize would otherwise fill up with blank
  // records.
  out.resize(std::min<std::size_t>(out.size(), std::clamp<std::uint32_t>(limit, 1, 200)));
  return out;
}

}  // namespace kavrel::engine::transition
