// C exports of the waveform cache (build to a file or to bytes, read metadata and levels) and
// the quick tag probe of an audio file. None takes the engine handle or keeps state.

#include <algorithm>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "ffi/guard.h"
#include "ffi/reply_helpers.h"
#include "io/audio_decode.h"
#include "io/audio_tags.h"
#include "imports/mixed_in_key.h"
#include "kavrel/engine.h"
#include "waveform/kwvf.h"

namespace kavrel::engine::ffi {
namespace {

using WaveformJson = nlohmann::json;
using waveform::KwvfBuild;
using waveform::KwvfBuilder;
using waveform::KwvfLevel;
using waveform::KwvfMappedFile;
using waveform::WaveformError;

// Decodes the whole file at its own rate (no resampling); its loudness is not needed.
io::IoResult<io::DecodedAudio> decode_whole(std::string_view path) {
  // The view is copied into a string because the decoder takes an owned path.
  return io::decode_audio_file_unmeasured(std::string(path));
}

char* waveform_error_object(const WaveformError& error) {
  return json_to_c_char(WaveformJson{{"ok", false}, {"error", error.message()}});
}

// Turns an empty optional into JSON null, so a reply keeps the same keys whether or not a value
// was found.
WaveformJson optional_value(const auto& value) {
  if (!value) return nullptr;
  return WaveformJson(*value);
}

// Merges two sources: the file's ordinary tags and its Mixed In Key data. For tempo and key the
// ordinary tags win and the second source fills gaps. ok is true even when nothing was found, in
// which case the fields are null.
WaveformJson probe_reply(const std::string& path) {
  const io::AudioFileTags tags = io::probe_audio_tags(path);
  auto mik_read = imports::mixed_in_key::read_mixed_in_key_from_file(path);
  // A failed Mixed In Key read is not an error of the probe; it becomes an empty record, so the
  // tags are still returned.
  const imports::mixed_in_key::MixedInKeyMetadata mik =
      mik_read ? std::move(mik_read).value() : imports::mixed_in_key::MixedInKeyMetadata{};
  const std::optional<std::string> mik_camelot =
      mik.camelot_key ? std::optional<std::string>(mik.camelot_key->to_string()) : std::nullopt;

  WaveformJson reply = WaveformJson::object();
  reply["ok"] = true;
  reply["title"] = optional_value(optional_tag_text(tags.title));
  reply["artist"] = optional_value(optional_tag_text(tags.artist));
  reply["album"] = optional_value(optional_tag_text(tags.album));
  reply["genre"] = optional_value(optional_tag_text(tags.genre));
  reply["bpmTag"] = optional_value(tags.bpm_tag ? tags.bpm_tag : mik.bpm);
  // Takes the first source present: the key tag, then the Camelot key, then the other key from
  // Mixed In Key. The choice is made on presence, before optional_tag_text looks at the text.
  reply["initialKey"] =
      optional_value(optional_tag_text(tags.initial_key ? tags.initial_key : mik_camelot ? mik_camelot : mik.initial_key));
  reply["durationS"] = optional_value(tags.duration_s);
  reply["ratingStars"] = optional_value(tags.rating_stars);
  // A Camelot key or an energy value counts as detection. Tempo or an initial key alone leaves
  // this false, even though they may have filled bpmTag or initialKey above.
  reply["mixedInKeyDetected"] = mik.camelot_key.has_value() || mik.energy.has_value();
  reply["mixedInKeyEnergy"] = optional_value(mik.energy);
  reply["mixedInKeyCamelot"] = optional_value(mik_camelot);
  return reply;
}

}  // namespace
}  // namespace kavrel::engine::ffi

using namespace kavrel::engine::ffi;  // NOLINT(google-build-using-namespace)
namespace io = kavrel::engine::io;
namespace waveform = kavrel::engine::waveform;

extern "C" {

// Decodes the audio, then builds and writes the cache in one step. Decoding and writing failures
// both return kErrBackend, so the code does not tell them apart.
KAVREL_EXPORT int32_t kavrel_engine_kwvf_build(const char* audio_path,
                                               const char* output_path) noexcept {
  return guard_status(kErrBackend, [&]() -> int32_t {
    // Null is tested before the text is read so that it gets its own code; an argument that
    // read_text_arg cannot accept gives kErrInvalidArg.
    if (audio_path == nullptr || output_path == nullptr) return kErrNullPtr;
    const auto input = read_text_arg(audio_path);
    const auto output = read_text_arg(output_path);
    if (!input || !output) return kErrInvalidArg;
    auto decoded = decode_whole(*input);
    if (!decoded) return kErrBackend;
    // Moves the samples out of the result, which avoids copying two whole channels.
    io::DecodedAudio audio = std::move(decoded).value();
    const auto written = KwvfBuilder::write_from_stereo(std::string(*output), audio.left, audio.right,
                                                        audio.sample_rate);
    return std::holds_alternative<WaveformError>(written) ? kErrBackend : kOk;
  });
}

// Builds the same kind of cache in memory. The two outputs are written only on success, so after
// any error they hold whatever the caller put there. The caller later hands the pointer and the
// same length to kavrel_engine_free_bytes.
KAVREL_EXPORT int32_t kavrel_engine_kwvf_build_bytes(const char* audio_path, uint8_t** out_bytes,
                                                     size_t* out_len) noexcept {
  return guard_status(kErrBackend, [&]() -> int32_t {
    if (audio_path == nullptr || out_bytes == nullptr || out_len == nullptr) return kErrNullPtr;
    const auto input = read_text_arg(audio_path);
    if (!input) return kErrInvalidArg;
    // The result needs some value before the inner block assigns the real one, so it starts as an
    // error that is overwritten when decoding succeeds.
    waveform::WaveformResult<KwvfBuild> built = WaveformError::invalid_audio("not built");
    {
      // The inner block limits the life of the decoded samples: they are destroyed at its end,
      // while the built bytes live on outside it.
      auto decoded = decode_whole(*input);
      if (!decoded) return kErrBackend;
      const io::DecodedAudio audio = std::move(decoded).value();
      built = KwvfBuilder::build_bytes_from_stereo(audio.left, audio.right, audio.sample_rate);
    }
    // Has to follow the inner block; inside it the samples would still be in use and their memory
    // could not be given back.
    release_free_memory();
    auto* build = std::get_if<KwvfBuild>(&built);
    if (build == nullptr) return kErrBackend;
    // The vector inside build dies with this function, so the caller gets a separate buffer. A
    // null result is reported as a failure before either output is touched.
    std::uint8_t* bytes = to_c_bytes(build->bytes);
    if (bytes == nullptr) return kErrBackend;
    *out_bytes = bytes;
    *out_len = build->bytes.size();
    return kOk;
  });
}

// Answers in two ways on failure: a null pointer for an unusable path argument or an exception,
// and an error object when the cache cannot be opened.
KAVREL_EXPORT char* kavrel_engine_kwvf_metadata_json(const char* cache_path) noexcept {
  try {
    const auto path = read_text_arg(cache_path);
    if (!path) return nullptr;
    auto opened = KwvfMappedFile::open(std::string(*path));
    if (auto* error = std::get_if<WaveformError>(&opened)) return waveform_error_object(*error);
    // A reference into opened, which must outlive the reads of the header and bytes below.
    const auto& file = std::get<KwvfMappedFile>(opened);
    const auto& h = file.header();
    return json_to_c_char(WaveformJson{{"ok", true},
                               {"version", h.version},
                               {"flags", h.flags},
                               {"sampleRate", h.sample_rate},
                               {"durationMs", h.duration_ms},
                               {"referenceAmplitude", f32_for_json(h.reference_amplitude)},
                               {"overviewBins", h.overview_bins},
                               {"bins75hz", h.bins_75hz},
                               {"bins150hz", h.bins_150hz},
                               {"bins300hz", h.bins_300hz},
                               {"totalBytes", file.bytes().size()}});
  } catch (...) {
    return nullptr;
  }
}

// Returns a window of bins from one level of the cache. The window is cut to what exists, so
// asking past the end is not an error but gives an empty list. Null and error objects are used as
// in the metadata call.
KAVREL_EXPORT char* kavrel_engine_kwvf_read_level_json(const char* cache_path, uint8_t level,
                                                       uint32_t start_bin,
                                                       uint32_t max_bins) noexcept {
  try {
    const auto path = read_text_arg(cache_path);
    if (!path) return nullptr;
    // Checked before the cast to KwvfLevel and before the file is opened, so a bad level costs no
    // file access.
    if (level > 3) {
      return waveform_error_object(
          WaveformError::invalid_audio("invalid kwvf zoom level " + std::to_string(level)));
    }
    auto opened = KwvfMappedFile::open(std::string(*path));
    if (auto* error = std::get_if<WaveformError>(&opened)) return waveform_error_object(*error);
    const auto& file = std::get<KwvfMappedFile>(opened);
    const auto bytes = file.level_bytes(static_cast<KwvfLevel>(level));
    constexpr std::size_t kBin = kavrel::contracts::KwvfHeader::kBytesPerBin;
    // Integer division ignores a trailing piece shorter than one bin.
    const std::size_t total = bytes.size() / kBin;
    // Clamping the start first keeps total - first from wrapping below zero. With 100 bins, a
    // start of 90 and a limit of 20 give 10 bins; a start of 250 becomes 100 and gives none.
    const std::size_t first = std::min<std::size_t>(start_bin, total);
    const std::size_t count = std::min<std::size_t>(max_bins, total - first);
    WaveformJson bins = WaveformJson::array();
    // first + count is at most total, so the byte index below stays inside the level.
    for (std::size_t i = first; i < first + count; ++i) {
      WaveformJson bin = WaveformJson::array();
      // Each bin becomes its own array of kBin numbers, in the order the bytes are stored.
      for (std::size_t k = 0; k < kBin; ++k) bin.push_back(bytes[i * kBin + k]);
      bins.push_back(std::move(bin));
    }
    // startBin is the clamped start, which may differ from the request, so callers should place
    // the bins by this value and use totalBins to see where the level ends.
    return json_to_c_char(WaveformJson{{"ok", true},
                               {"level", level},
                               {"totalBins", total},
                               {"startBin", first},
                               {"bins", std::move(bins)}});
  } catch (...) {
    return nullptr;
  }
}

KAVREL_EXPORT char* kavrel_engine_probe_audio_header_json(const char* audio_path) noexcept {
  try {
    const auto path = read_text_arg(audio_path);
    if (!path) return nullptr;
    // The view is copied to a string before the probe, which reads the file twice, once for each
    // source.
    return json_to_c_char(probe_reply(std::string(*path)));
  } catch (...) {
    // Unlike the two cache readers, a fault here gives an error object; null from this function's
    // own checks means the path argument was unusable.
    return internal_panic_object("kavrel_engine_probe_audio_header_json");
  }
}
}
