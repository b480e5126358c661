// C exports around stems: splitting a file into stem WAV files, the stem house-remix bounce, and
// installing, removing and listing model packs.

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/guard.h"
#include "ffi/reply_helpers.h"
#include "kavrel/engine.h"
#include "stems/model_pack.h"
#include "stems/remix_bounce.h"
#include "stems/stem_files.h"

using namespace kavrel::engine;  // NOLINT

namespace {

namespace mp = stems::model_pack;

// Each export here takes text arguments, runs a stem or model-pack operation on the calling thread
// and answers with JSON, without an engine handle. Separation and the remix bounce report errors
// as plain text, while the pack exports pass every argument through pack_argument and answer with
// a code and a message. Text that may hold damaged UTF-8 goes through tag_text, because the JSON
// library throws when it writes invalid UTF-8. Floats go through finite_or_null, since JSON has no
// infinity or NaN.
nlohmann::json finite_or_null(float value) {
  if (!std::isfinite(value)) return nullptr;
  return ffi::f32_for_json(value);
}

// Here "error" holds the readable text itself; in pack_failure it holds a code and the text is
// under "message".
char* failure_text(const std::string& text) {
  return ffi::json_to_c_char(nlohmann::json{{"ok", false}, {"error", ffi::tag_text(text)}});
}

// A model-pack argument: present, valid UTF-8 and not empty, else the invalid-argument error
// naming it.
mp::PackResult<std::string> pack_argument(const char* value, std::string_view name) {
  const std::string n(name);
  // The null check must come first, since building a string_view from a null pointer is undefined.
  // The name goes into the message, as in "id: null pointer", so the caller learns which argument
  // was refused.
  if (value == nullptr) return kavrel::contracts::unexpected(mp::ModelPackError::invalid_argument(n + ": null pointer"));
  const std::string_view text(value);
  if (!ffi::is_valid_utf8(text)) {
    return kavrel::contracts::unexpected(mp::ModelPackError::invalid_argument(n + ": invalid UTF-8"));
  }
  if (text.empty()) return kavrel::contracts::unexpected(mp::ModelPackError::invalid_argument(n + ": empty argument"));
  return std::string(text);
}

char* pack_failure(const mp::ModelPackError& error) {
  return ffi::json_to_c_char(nlohmann::json{
      {"ok", false}, {"error", error.code()}, {"message", ffi::tag_text(error.message())}});
}

// The three measured floats become null when they are not finite, for instance a level of minus
// infinity in decibels.
nlohmann::json report_json(const stems::StemHouseRemixReport& r) {
  return nlohmann::json{
      {"outputPath", ffi::tag_text(r.output_path)},
      {"trackId", ffi::tag_text(r.track_id)},
      {"title", ffi::tag_text(r.title)},
      {"grooveTemplate", r.groove_template},
      {"targetBpm", r.target_bpm},
      {"durationS", r.duration_s},
      {"integratedLufs", finite_or_null(r.integrated_lufs)},
      {"peakDb", finite_or_null(r.peak_db)},
      {"stemReconstructionErrDb", finite_or_null(r.stem_reconstruction_err_db)},
  };
}

// The status serialises itself to text; parsing that text lets it be nested as an object and not
// as a quoted string.
nlohmann::json status_json(const mp::PackStatus& status) { return nlohmann::json::parse(status.to_json()); }

}  // namespace

extern "C" {

KAVREL_EXPORT char* kavrel_engine_ai_separate_stems_json(const char* input_path, const char* output_dir,
                                                         uint8_t stem_count) noexcept {
  try {
    const auto input = ffi::read_text_arg(input_path);
    const auto output = ffi::read_text_arg(output_dir);
    // An unreadable path gives a null pointer and no JSON, unlike a failed separation, which
    // answers with "ok" false.
    if (!input || !output) return nullptr;
    auto outcome = stems::separate_file_to_stems(std::string(*input), std::string(*output), stem_count);
    // Called before the outcome is examined, so memory freed by the decode is handed back after a
    // failure as well.
    ffi::release_free_memory();
    if (!outcome) return failure_text(outcome.error());
    const auto& report = *outcome;
    nlohmann::json stem_paths = nlohmann::json::object();
    // Paths are keyed by role, so a role that occurred twice would keep only its last path.
    for (const auto& [role, path] : report.stems) stem_paths[role] = path;
    return ffi::json_to_c_char(nlohmann::json{
        {"ok", true},
        {"trackId", ffi::tag_text(report.track_id)},
        {"stemCount", report.stem_count},
        {"backend", stems::separation_backend_name(report.backend)},
        {"stems", std::move(stem_paths)},
        {"maxReconstructionError", finite_or_null(report.error.max)},
        {"rmsReconstructionError", finite_or_null(report.error.rms)},
    });
  } catch (...) {
    return ffi::internal_panic_object("kavrel_engine_ai_separate_stems_json");
  }
}

KAVREL_EXPORT char* kavrel_engine_bounce_stem_remix_json(const char* request_json) noexcept {
  try {
    // Unlike the separation export, null and invalid UTF-8 are answered with a JSON failure here.
    if (request_json == nullptr) return failure_text("null remix request JSON");
    const std::string_view text(request_json);
    if (!ffi::is_valid_utf8(text)) return failure_text("invalid remix request UTF-8");
    const auto request = stems::parse_stem_house_remix_request(text);
    if (!request) return failure_text("invalid remix request JSON: " + request.error());
    auto report = stems::bounce_stem_house_remix(*request);
    // As in the separation export, this runs before the error check so that both outcomes pass
    // through it.
    ffi::release_free_memory();
    if (!report) return failure_text(report.error().display());
    return ffi::json_to_c_char(nlohmann::json{{"ok", true}, {"report", report_json(report.value())}});
  } catch (...) {
    return ffi::internal_panic_object("kavrel_engine_bounce_stem_remix_json");
  }
}

KAVREL_EXPORT char* kavrel_engine_stems_model_install_json(const char* models_root,
                                                           const char* source_dir) noexcept {
  return ffi::ffi_json([&]() -> char* {
    // Arguments are checked in parameter order and the first bad one ends the call, so nothing is
    // installed unless both are usable.
    const auto root = pack_argument(models_root, "models_root");
    if (!root) return pack_failure(root.error());
    const auto source = pack_argument(source_dir, "source_dir");
    if (!source) return pack_failure(source.error());
    const auto installed = mp::install(*root, *source, {});
    if (!installed) return pack_failure(installed.error());
    return ffi::json_to_c_char(nlohmann::json{{"ok", true}, {"pack", status_json(*installed)}});
  });
}

KAVREL_EXPORT char* kavrel_engine_stems_model_remove_json(const char* models_root, const char* id,
                                                          const char* version) noexcept {
  return ffi::ffi_json([&]() -> char* {
    const auto root = pack_argument(models_root, "models_root");
    if (!root) return pack_failure(root.error());
    const auto pack_id = pack_argument(id, "id");
    if (!pack_id) return pack_failure(pack_id.error());
    const auto pack_version = pack_argument(version, "version");
    if (!pack_version) return pack_failure(pack_version.error());
    // All three arguments have been found non-empty by now, so a removal is never started with a
    // blank id or version.
    const auto removed = mp::remove(*root, *pack_id, *pack_version);
    if (!removed) return pack_failure(removed.error());
    return ffi::json_to_c_char(nlohmann::json{{"ok", true}});
  });
}

KAVREL_EXPORT char* kavrel_engine_stems_model_status_json(const char* models_root) noexcept {
  return ffi::ffi_json([&]() -> char* {
    const auto root = pack_argument(models_root, "models_root");
    if (!root) return pack_failure(root.error());
    const auto scanned = mp::scan_result(*root, {});
    if (!scanned) return pack_failure(scanned.error());
    nlohmann::json packs = nlohmann::json::array();
    for (const auto& status : *scanned) packs.push_back(status_json(status));
    // Both picks point into the scanned list, which therefore has to outlive the reply built
    // below. A null pointer means no pack was picked for that stem count, 4 or 6, and becomes a
    // JSON null.
    const auto* default4 = mp::pick_default(*scanned, 4);
    const auto* default6 = mp::pick_default(*scanned, 6);
    return ffi::json_to_c_char(nlohmann::json{
        {"ok", true},
        {"packs", std::move(packs)},
        {"default4", default4 != nullptr ? status_json(*default4) : nlohmann::json(nullptr)},
        {"default6", default6 != nullptr ? status_json(*default6) : nlohmann::json(nullptr)},
    });
  });
}

}  // extern "C"
