/*
 * Turns JSON text into a checked request, then renders that request to an audio file and a report.
 * Parsing goes through one positional field table that serves both the object and the array form,
 * and rejections travel as a private exception that becomes an error value at the parser's edge.
 * Rendering is one long pass over a pair of float channels whose working length is set early and
 * changed by the stretch, so later steps must use the current length. Loudness and peak are
 * measured on the final samples, and registration comes last because it copies values out of the
 * finished report.
 */
#include "stems/remix_bounce.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "analysis/loudness.h"
#include "contracts/text_util.h"
#include "crate_db/crate_db.h"
#include "crate_db/records.h"
#include "dsp/wsola_stretch.h"
#include "imports/import_model.h"
#include "io/audio_decode.h"
#include "io/audio_writers.h"
#include "stems/stem_pipeline.h"
#include "core/numeric.h"

namespace kavrel::engine::stems {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Decoding, synthesis, stretching, metering and writing all use this one rate, so a frame index
// divided by it is a time in seconds. The literal 176400 in the bounce is four seconds at this
// rate and has to change with it.
constexpr std::uint32_t kRate = 44100;
constexpr double kTau = 2.0 * std::numbers::pi;

// ---- Request reader ----

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string type_name(const json& v) { return v.is_null() ? "null" : v.type_name(); }

void read_text(const json& v, std::string_view key, std::string& out) {
  if (!v.is_string()) throw ReadError("invalid type: " + type_name(v) + ", expected a string for `" + std::string(key) + "`");
  out = v.get<std::string>();
}

void read_number(const json& v, std::string_view key, double& out) {
  if (!v.is_number()) throw ReadError("invalid type: " + type_name(v) + ", expected a number for `" + std::string(key) + "`");
  out = v.get<double>();
}

// An explicit null clears the value, the same result as leaving the key out. The plain text and
// number readers refuse null instead, so a null `title` is an error and does not fall back to the
// default.
void read_optional_text(const json& v, std::string_view key, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  std::string text;
  read_text(v, key, text);
  out = std::move(text);
}

// Six numbers are demanded even though the mix reads only the first four. Ranges are not checked
// here; clamp_gain limits each value when it is applied.
void read_gains(const json& v, std::optional<std::array<float, 6>>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  if (!v.is_array()) throw ReadError("invalid type: " + type_name(v) + ", expected an array of 6 numbers for `stemGains`");
  if (v.size() != 6) throw ReadError("invalid length " + std::to_string(v.size()) + ", expected an array of 6 numbers for `stemGains`");
  std::array<float, 6> gains{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (!v[i].is_number()) throw ReadError("invalid type: " + type_name(v[i]) + ", expected a number in `stemGains`");
    gains[i] = static_cast<float>(v[i].get<double>());
  }
  out = gains;
}

// The order is a contract: a name's position is both the case number in read_field and the
// element's place in the array form. Moving an entry means changing both the switch and what array
// callers send.
constexpr std::array<std::string_view, 12> kFields = {
    "sourcePath", "title",      "artist", "grooveTemplate", "sourceBpm",   "targetBpm",
    "camelotKey", "stemGains", "outputDir", "format",        "maxDurationS", "crateDbPath"};

// The index must be below the size of kFields, which both loops in read_request ensure; the
// default case then stands for index 11 alone.
void read_field(StemHouseRemixRequest& r, std::size_t index, const json& v) {
  const std::string_view key = kFields[index];
  switch (index) {
    case 0: return read_text(v, key, r.source_path);
    case 1: return read_text(v, key, r.title);
    case 2: return read_text(v, key, r.artist);
    case 3: return read_text(v, key, r.groove_template);
    case 4: return read_number(v, key, r.source_bpm);
    case 5: return read_number(v, key, r.target_bpm);
    case 6: return read_optional_text(v, key, r.camelot_key);
    case 7: return read_gains(v, r.stem_gains);
    case 8: return read_text(v, key, r.output_dir);
    case 9: return read_text(v, key, r.format);
    case 10: return read_number(v, key, r.max_duration_s);
    default: return read_optional_text(v, key, r.crate_db_path);
  }
}

// Values are laid over a request that already holds its defaults, so an absent key or a short
// array leaves the default in place.
StemHouseRemixRequest read_request(const json& doc) {
  StemHouseRemixRequest r;
  if (doc.is_array()) {
    // Nine is the smallest length that reaches index 8, `outputDir`, so the array form cannot omit
    // the folder. Elements 9 to 11 are optional.
    if (doc.size() < 9 || doc.size() > kFields.size()) {
      throw ReadError("invalid length " + std::to_string(doc.size()) +
                      ", expected struct StemHouseRemixRequest with 12 elements");
    }
    for (std::size_t i = 0; i < doc.size(); ++i) read_field(r, i, doc[i]);
    return r;
  }
  if (!doc.is_object()) throw ReadError("invalid type: " + type_name(doc) + ", expected struct StemHouseRemixRequest");
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const auto it = doc.find(std::string(kFields[i]));
    if (it != doc.end()) read_field(r, i, *it);
  }
  if (const auto it = doc.find("outputPath"); it != doc.end()) read_optional_text(*it, "outputPath", r.output_path);
  // A blank path is dropped before the next check, so `"outputPath": "  "` without `outputDir` is
  // refused just as if neither key had been sent.
  if (r.output_path && contracts::trim_unicode(*r.output_path).empty()) r.output_path.reset();
  if (!doc.contains("outputDir") && !r.output_path) throw ReadError("missing field `outputDir`");
  return r;
}

// ---- Rendering ----


// A non-negative count from a double, saturating; not a number or negative gives 0.
std::size_t to_count(double x) {
  // Written as a negated comparison because every comparison with NaN is false; testing x <= 0
  // would let NaN through to the cast.
  if (!(x > 0.0)) return 0;
  // Converting a double that does not fit the integer type is undefined, so the cap comes before
  // the cast. It also lies below 2^32, which keeps the later 32-bit casts of frame counts
  // lossless.
  return x >= 4.0e9 ? std::size_t{4000000000} : static_cast<std::size_t>(x);
}

// Only the bytes A to Z change, whatever the locale, so multi-byte UTF-8 characters pass through
// intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Stereo {
  std::vector<float> left, right;
};

// Length is 32 beats (32 * 60 = 1920) held between 8 and 24 seconds: at 124 BPM about 15.48 s,
// while at 60 BPM the 32 s result is cut to 24. The tempo must be above zero, which the caller's
// clamp guarantees.
Stereo demo_loop(double src) {
  const std::size_t frames = to_count(std::round(std::clamp(1920.0 / src, 8.0, 24.0) * kRate));
  Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
  const double period = 60.0 / src;
  for (std::size_t j = 0; j < frames; ++j) {
    const double t = static_cast<double>(j) / kRate;
    const double phase = frac(t / period);
    const double kick = std::sin(kTau * 55.0 * t) * std::exp(-5.0 * phase) * 0.3;
    const double pad = (std::sin(kTau * 220.0 * t) + std::sin(kTau * 261.63 * t) + std::sin(kTau * 329.63 * t)) * 0.12;
    // Doubling the phase restarts the decay twice per beat. The right channel takes this voice
    // inverted and the kick unchanged, so the kick sits in the centre. The amplitudes add up to at
    // most 0.36 + 0.3 + 0.16 = 0.82, so the loop stays below full scale.
    const double blip = std::sin(kTau * 440.0 * t) * std::exp(-6.0 * frac(2.0 * phase)) * 0.16;
    out.left[j] = static_cast<float>(pad + kick + blip);
    out.right[j] = static_cast<float>(0.9 * pad + kick - 0.85 * blip);
  }
  return out;
}

// The finite test comes first because clamp would return NaN unchanged; NaN and infinities become
// unity gain.
float clamp_gain(float g) { return std::isfinite(g) ? std::clamp(g, 0.0f, 2.0f) : 1.0f; }

// Mixes synthesised hits into the audio in place on a grid of 16 steps over four beats. Both
// channels must hold at least len samples, as they are indexed without a check. Template words are
// matched as substrings, so "Deep Afro House" sets two flags and "Tech House" sets none.
void overlay_groove(Stereo& audio, std::size_t len, double tgt, std::string_view groove_template) {
  const std::string flags = ascii_lower(groove_template);
  const bool afro = flags.find("afro") != std::string::npos;
  const bool deep = flags.find("deep") != std::string::npos;
  const bool garage = flags.find("garage") != std::string::npos || flags.find("ukg") != std::string::npos;
  const double decay = deep ? 11.0 : 14.5;
  const double period = 60.0 / tgt;
  for (std::size_t j = 0; j < len; ++j) {
    const double t = static_cast<double>(j) / kRate;
    const double b = t / period;
    const double phase = frac(b);
    // Counts quarter-beats from the start. At 120 BPM and t = 1.25 s, b is 2.5, so s and step are
    // 10, phase is 0.5 and psi is 0: a new step begins halfway through the third beat.
    const auto s = static_cast<std::uint64_t>(std::floor(4.0 * b));
    const std::uint64_t step = s % 16;
    const double psi = frac(4.0 * b);
    double hits = 0.0;
    if (!garage || step == 0 || step == 6 || step == 10) {
      hits += std::sin(kTau * (52.0 + 74.0 * std::exp(-28.0 * phase)) * t) * std::exp(-decay * phase) * 0.44;
    }
    if (step == 4 || step == 12) hits += std::sin(1873.0 * t) * std::cos(4391.0 * t) * std::exp(-16.0 * psi) * 0.22;
    // True halfway through each beat (steps 2, 6, 10 and 14). The afro steps 3 and 11 leave
    // remainder 3, so the else never hides one of them.
    if (s % 4 == 2) {
      hits += std::sin(6850.0 * t) * std::cos(9719.0 * t) * std::exp(-14.0 * psi) * 0.18;
    } else if (afro && (step == 3 || step == 11)) {
      hits += std::sin(kTau * 390.0 * t) * std::exp(-20.0 * psi) * 0.2;
    }
    // The existing audio drops to 0.72 of its level on the beat and is back at about 0.98 a
    // quarter of the way through it. The hits are added after the multiplication, so they are not
    // ducked themselves.
    const auto duck = static_cast<float>(1.0 - 0.28 * std::exp(-10.0 * phase));
    const auto add = static_cast<float>(hits);
    audio.left[j] = audio.left[j] * duck + add;
    audio.right[j] = audio.right[j] * duck + add;
  }
}

// Registers the written file as a library track, updating an earlier row of the same id in place
// so that its cues, rating and playlist entries stay. Failures are dropped: the file is written.
void register_in_library(const std::string& db_path, const StemHouseRemixRequest& request,
                         const StemHouseRemixReport& report) {
  auto db = crate_db::CrateDb::open(db_path);
  if (!db) return;
  contracts::TrackSummary summary;
  summary.id = report.track_id;
  summary.uri = report.output_path;
  summary.title = report.title;
  summary.artist = request.artist;
  summary.genre = request.groove_template;
  summary.bpm = report.target_bpm;
  if (request.camelot_key) summary.camelot_key = crate_db::parse_camelot(*request.camelot_key);
  summary.loudness_lufs = report.integrated_lufs;
  summary.duration_s = report.duration_s;
  summary.sample_rate = kRate;
  summary.plays = 0;
  summary.energy = 8;
  summary.rating = 5;
  summary.has_stems = true;
  summary.has_lyrics = false;
  summary.analyzed = true;
  summary.origin = contracts::TrackOrigin::WatchedVault;
  (void)imports::write_track_rows_in_place(*db, {crate_db::TrackInsertRecord::from_summary(std::move(summary))});
}

}  // namespace

std::string default_remix_title() { return "Deck A Groove"; }
std::string default_remix_artist() { return "KavrelDJ Studio"; }
std::string default_remix_format() { return "wav"; }
std::string default_groove_template() { return "Tech House"; }

contracts::Expected<StemHouseRemixRequest, std::string> parse_stem_house_remix_request(std::string_view text) {
  // Keys seen per open object, so that a key given twice is refused rather than overwritten.
  std::vector<std::set<std::string>> seen;
  // Each open object has its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} throws. The
  // exception leaves json::parse and is turned into an error value by the handlers below.
  const json::parser_callback_t check = [&seen](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      seen.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (event == json::parse_event_t::key && !seen.empty()) {
      const auto key = parsed.get<std::string>();
      if (!seen.back().insert(key).second) throw ReadError("duplicate field `" + key + "`");
    }
    return true;
  };
  try {
    const json doc = json::parse(text, check);
    return read_request(doc);
  } catch (const ReadError& e) {
    return contracts::unexpected(std::string(e.what()));
  } catch (const json::exception& e) {
    return contracts::unexpected(std::string(e.what()));
  }
}

std::string sanitize_slug(std::string_view text) {
  const std::string_view trimmed = contracts::trim_unicode(text);
  std::string out;
  out.reserve(trimmed.size());
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    char32_t c = 0;
    const std::size_t taken = contracts::utf8_next(trimmed, pos, c);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // One underscore is written per decoded character, not per byte: "Café 1" becomes "Caf__1".
    // Slashes and dots are replaced too, so the result is always a single path component.
    out.push_back(keep ? static_cast<char>(c) : '_');
    // Moving at least one byte keeps the loop finite when the decoder reports that it consumed
    // nothing.
    pos += taken > 0 ? taken : 1;
  }
  return out.empty() ? "track" : out;
}

io::IoResult<StemHouseRemixReport> bounce_stem_house_remix(const StemHouseRemixRequest& request) {
  // 1. Tempi and length limit.
  const double src = std::clamp(std::isnan(request.source_bpm) ? 124.0 : request.source_bpm, 60.0, 200.0);
  // NaN is replaced before clamping because std::clamp hands it back unchanged. Infinities need no
  // special case and land on a bound.
  const double tgt = std::clamp(std::isnan(request.target_bpm) ? 126.0 : request.target_bpm, 70.0, 190.0);
  const double max_s = std::clamp(std::isnan(request.max_duration_s) ? 24.0 : request.max_duration_s, 4.0, 600.0);
  const std::size_t frame_limit = std::max<std::size_t>(to_count(std::round(max_s * kRate)), 176400);

  // 2-3. Source audio, or the demo loop when no file is named.
  Stereo source;
  const std::string source_path(contracts::trim_unicode(request.source_path));
  std::error_code ec;
  if (!source_path.empty() && fs::is_regular_file(source_path, ec)) {
    // Once a regular file has been found, a decoding failure ends the bounce; the demo loop does
    // not stand in for it.
    auto decoded = io::decode_audio_file(source_path, kRate);
    if (!decoded) return decoded.take_error();
    source.left = std::move(decoded.value().left);
    source.right = std::move(decoded.value().right);
  } else {
    source = demo_loop(src);
  }

  // 4. Working length.
  const std::size_t count = std::min({frame_limit, source.left.size(), source.right.size()});
  source.left.resize(count);
  source.right.resize(count);

  // 5. Output folder: the named file's own when a file is named and no folder is.
  const std::optional<fs::path> named =
      request.output_path ? std::optional<fs::path>(std::string(contracts::trim_unicode(*request.output_path)))
                          : std::nullopt;
  const fs::path folder = named && request.output_dir.empty() ? named->parent_path() : fs::path(request.output_dir);
  // This must run before the stem cache is placed under the folder and before the file is written.
  // The call also overwrites whatever error the file lookup above left in ec, so the next test
  // concerns this step alone.
  fs::create_directories(folder, ec);
  if (ec) return io::IoError::os(ec);

  // 6-7. Four stems and how well they add back to the source.
  AiPipelineConfig config;
  config.stem_count = 4;
  config.beam_width = 8;
  config.live_layer_max_phase_error_ms = 10.0;
  auto pipeline = StemPipeline::create(config, (folder / ".stem_cache").string());
  if (!pipeline) return io::IoError::corrupt("stem pipeline init error: " + pipeline.error().display());
  auto separated = pipeline->separate_stems(request.title, source.left, source.right, kRate);
  if (!separated) return io::IoError::corrupt("stem separation error: " + separated.error().display());
  // Measured while the source and the untouched stems both still exist; they are released after
  // the mix. A peak error of 0.001 is reported as -60 dB, and the -180 floor avoids the logarithm
  // of zero.
  const float peak_err = separated->reconstruction_error(source.left, source.right).max;
  const float err_db = peak_err > 1e-9f ? 20.0f * std::log10(peak_err) : -180.0f;

  // 8. Stem remix.
  const std::array<float, 4> fallback = {1.0f, 0.55f, 1.0f, 0.95f};
  // The order matches both the fallback gains and the first four request gains, so the three must
  // be reordered together.
  const StemKind kinds[4] = {StemKind::Vocals, StemKind::Drums, StemKind::Bass, StemKind::Melody};
  Stereo remix{std::vector<float>(count, 0.0f), std::vector<float>(count, 0.0f)};
  for (std::size_t k = 0; k < 4; ++k) {
    const auto it = separated->stems.find(kinds[k]);
    // A stem that was not returned simply adds nothing, and one shorter than the mix leaves the
    // remaining frames without its contribution.
    if (it == separated->stems.end()) continue;
    const float gain = clamp_gain(request.stem_gains ? (*request.stem_gains)[k] : fallback[k]);
    const std::size_t n = std::min({count, it->second.left.size(), it->second.right.size()});
    for (std::size_t i = 0; i < n; ++i) {
      remix.left[i] += it->second.left[i] * gain;
      remix.right[i] += it->second.right[i] * gain;
    }
  }
  // The stems and the source are no longer needed, and freeing them here keeps them from
  // overlapping in memory with the stretch buffers.
  separated->stems.clear();
  source = Stereo{};

  // 9. Tempo change.
  std::size_t len = count;
  if (std::abs(src - tgt) > 0.05) {
    // Length scales with the inverse of the tempo ratio: 1058400 frames (24 s) from 124 to 126 BPM
    // give 1058400 * 124 / 126 = 1041600. The buffer is never shorter than one second.
    const std::size_t n = std::max<std::size_t>(to_count(std::round(static_cast<double>(count) * src / tgt)), kRate);
    Stereo stretched{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
    const std::uint32_t written =
        dsp::wsola_stretch_stereo(remix.left.data(), remix.right.data(), static_cast<std::uint32_t>(count),
                                  stretched.left.data(), stretched.right.data(), static_cast<std::uint32_t>(n), kRate);
    // The stretcher's returned count becomes the length, bounded so that it stays inside the
    // buffer. The resize below cuts off the unwritten tail, so it does not count towards loudness
    // or duration.
    len = std::clamp<std::size_t>(written, 1, n);
    remix = std::move(stretched);
  }
  remix.left.resize(len);
  remix.right.resize(len);

  // 10. Groove overlay and duck.
  overlay_groove(remix, len, tgt, request.groove_template);

  // 11-12. Loudness to -14 LUFS, then the soft clip.
  const float l0 = analysis::compute_bs1770_integrated_lufs(remix.left, remix.right, kRate);
  // Silence and unusable readings keep unity gain. Otherwise -8 LUFS gives 10^(-6/20), about 0.50.
  // The upper bound of 2 is roughly 6 dB, so a mix quieter than about -20 LUFS stays under the
  // target.
  const float gain = (!std::isfinite(l0) || l0 <= -69.0f) ? 1.0f
                                                          : std::clamp(std::pow(10.0f, (-14.0f - l0) / 20.0f), 0.25f, 2.0f);
  float peak = 0.0f;
  for (auto* channel : {&remix.left, &remix.right}) {
    for (float& x : *channel) {
      // tanh bends peaks smoothly and the factor holds every sample within 0.96, about -0.35 dB; a
      // scaled sample of 1.0 comes out near 0.73. Since this alters the level, loudness is
      // measured again below and may differ from -14.
      x = std::tanh(x * gain) * 0.96f;
      peak = std::max(peak, std::abs(x));
    }
  }
  StemHouseRemixReport report;
  report.peak_db = peak > 1e-6f ? 20.0f * std::log10(peak) : -90.0f;
  report.integrated_lufs = analysis::compute_bs1770_integrated_lufs(remix.left, remix.right, kRate);

  // 13. Naming: the named file, else a slugged base name, so no other part of the request can
  // leave the folder.
  const auto bpm = static_cast<std::uint32_t>(std::lround(tgt));
  // The defaults give "Deck_A_Groove_Tech_House_126bpm_remix". The track id is built from this
  // text even when the caller names the file, so equal title, template and rounded tempo give the
  // same id.
  const std::string base =
      sanitize_slug(request.title + "_" + request.groove_template + "_" + std::to_string(bpm) + "bpm_remix");
  const bool flac = ascii_lower(contracts::trim_unicode(request.format)) == "flac";
  const fs::path path = named ? *named : folder / (base + (flac ? ".flac" : ".wav"));

  // 14. Writing.
  const io::IoStatus written = flac ? io::write_flac_24bit_stereo(path.string(), kRate, remix.left, remix.right)
                                    : io::write_wav_16_or_24(path.string(), kRate, remix.left, remix.right, 24);
  if (!written) return written.error();

  // 15. Report values.
  report.output_path = path.string();
  report.track_id = "remix_" + base;
  // A title that already names this remix (the studio sends its display title) is kept as it is.
  const std::string given(contracts::trim_unicode(request.title));
  const std::string suffix =
      " (" + std::string(contracts::trim_unicode(request.groove_template)) + " " + std::to_string(bpm) + " BPM Remix)";
  // The size test must come first, as the unsigned subtraction would wrap for a title shorter than
  // the suffix. "Deck A Groove" gains " (Tech House 126 BPM Remix)", and sending that result back
  // leaves it unchanged.
  const bool titled = given.size() >= suffix.size() && given.compare(given.size() - suffix.size(), suffix.size(), suffix) == 0;
  report.title = titled ? given : given + suffix;
  report.groove_template = request.groove_template;
  report.target_bpm = tgt;
  report.duration_s = static_cast<double>(len) / kRate;
  report.stem_reconstruction_err_db = err_db;

  // 16. Library registration.
  if (request.crate_db_path) {
    // A path of only whitespace counts as no database, so registration is skipped.
    const std::string db_path(contracts::trim_unicode(*request.crate_db_path));
    if (!db_path.empty()) register_in_library(db_path, request, report);
  }
  return report;
}

}  // namespace kavrel::engine::stems
