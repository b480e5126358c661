#pragma once
// The common frame of the track analysis exports: read the path, decode the start of the file as
// mono, run the analysis, hand the reply over as text. Included by the analysis exports only.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "ffi/guard.h"
#include "ffi/reply_helpers.h"
#include "io/audio_decode.h"

namespace kavrel::engine::ffi {

inline constexpr std::uint32_t kAnalysisRate = 22050;

// Null for a null path or one that is not UTF-8; {"error": <decoder's text>, "ok": false} when the
// file cannot be decoded; else the reply of `analyse(audio, path)`. A fault anywhere answers
// {"error": "internal panic in <export_name>", "ok": false}. Freed memory goes back to the system
// on every path but a null path.
template <typename Analyse>
char* run_analysis_export(const char* path_arg, double span_s, const char* export_name,
                          Analyse&& analyse) noexcept {
  if (path_arg == nullptr) return nullptr;
  char* result = nullptr;
  try {
    if (const auto path = read_text_arg(path_arg)) {
      nlohmann::json reply;
      {
        auto decoded = io::decode_audio_for_analysis(std::string(*path), kAnalysisRate, span_s);
        if (!decoded) {
          reply = {{"ok", false}, {"error", decoded.error().display()}};
        } else {
          const io::AnalysisAudio audio = std::move(decoded).value();
          reply = analyse(audio, std::string(*path));
        }
      }
      result = json_to_c_char(reply);
    }
  } catch (...) {
    result = internal_panic_object(export_name);
  }
  release_free_memory();
  return result;
}

}  // namespace kavrel::engine::ffi
