// The mix recorder's exports: start (the command entry and the full-options entry), stop, the
// fixed status record, the result JSON and the deck track titles; and the two short captures, the
// dry microphone take and the recent master output, as WAV files.
#include <nlohmann/json.hpp>

#include <cstring>
#include <mutex>

#include "contracts/dsp.h"
#include "contracts/enum_text.h"
#include "contracts/json/writer.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"
#include "mixer/master_ring.h"
#include "recording/records.h"

// Recording is controlled here in two ways: one start export and the stop export build engine
// commands for dispatch_command, while the full-options start calls the recorder directly under
// the maintenance mutex. Progress is then read as a fixed binary record or as JSON, both taken
// from the recorder's status under that same mutex. The two capture exports follow another
// pattern: they check handle and path, write a WAV file and answer with a JSON object whose "ok"
// tells success from refusal.
static_assert(sizeof(FfiRecordingStatus) == 48, "FfiRecordingStatus is a 48-byte record");
// kavrel_engine_recording_poll copies this record out byte for byte, so a field that moved would
// be misread by callers built against the old layout. The last field starts at 40 and fills the
// remaining 8 of the 48 bytes.
static_assert(offsetof(FfiRecordingStatus, sample_rate) == 4 && offsetof(FfiRecordingStatus, peak_linear) == 12 &&
              offsetof(FfiRecordingStatus, frames) == 16 && offsetof(FfiRecordingStatus, dropped_frames) == 24 &&
              offsetof(FfiRecordingStatus, bytes) == 32 && offsetof(FfiRecordingStatus, duration_s) == 40);

namespace kavrel::engine::ffi {

namespace {

namespace rec = recording;
namespace json = contracts::json;

// Depths 0 and 24 both give Pcm24, so 0 works as the default. Any other number would also end
// there, which is why kavrel_engine_recording_start refuses those.
rec::SampleFormat sample_format_for_depth(std::uint8_t depth) {
  return depth == 16 ? rec::SampleFormat::Pcm16 : depth == 32 ? rec::SampleFormat::Float32 : rec::SampleFormat::Pcm24;
}

std::string state_name(rec::RecordingState s) { return std::string(contracts::to_text(s)); }

char* result_json(KavrelEngineHandle* h) {
  if (h == nullptr) return nullptr;
  // Held over all the recorder reads below, so status, result and start error are not separated by
  // another holder of the mutex, such as a start.
  std::lock_guard<std::mutex> lock(h->maintenance);
  RecordingController& recorder = h->engine->recorder();
  const rec::RecordingStatus st = recorder.status();
  nlohmann::json out;
  // A finished take supplies its own JSON. Without a result the object is built from the current
  // status, so the call can also be made before or during a take.
  if (const auto result = recorder.result()) {
    out = nlohmann::json::parse(result->to_json());
  } else {
    out = nlohmann::json::object();
    out["path"] = st.path;
    out["sampleRate"] = st.sample_rate;
    out["bitDepth"] = st.bit_depth;
    out["bitrateKbps"] = st.bitrate_kbps;
    out["durationS"] = st.duration_s;
    out["frames"] = st.frames;
    out["droppedFrames"] = st.dropped_frames;
    // The number is written by the contract writer and parsed back, so the reply carries the value
    // the writer prints and not the float widened to double: 0.1f widened would read
    // 0.10000000149011612.
    out["peakLinear"] = nlohmann::json::parse(json::Writer().f32(st.peak_linear).str());
    out["bytes"] = st.bytes;
    out["error"] = st.error ? nlohmann::json(*st.error) : nlohmann::json(nullptr);
  }
  // Set after both branches, so it is present either way and replaces any "state" the result's own
  // JSON may hold.
  out["state"] = state_name(st.state);
  const auto& start_error = recorder.start_error();
  out["startError"] = start_error ? nlohmann::json(*start_error) : nlohmann::json(nullptr);
  return json_to_c_char(out);
}

// {"ok":false,"error":<text>}
char* failure_object(std::string_view error) {
  json::Writer w;
  w.begin_object().key("error").string(error).key("ok").boolean(false).end_object();
  return to_c_string(w.str());
}

// A capture export's checks on its handle and path, in order; the path when they pass.
std::optional<std::string> capture_path(KavrelEngineHandle* h, const char* wav_path, char*& refusal) {
  // refusal is set only on the paths that return nullopt, and the caller must then return it as
  // its reply. The null check comes first because the path is read next.
  if (h == nullptr || wav_path == nullptr) {
    refusal = failure_object("null engine handle or wavPath");
    return std::nullopt;
  }
  const auto text = read_text_arg(wav_path);
  if (!text) {
    refusal = failure_object("invalid wavPath UTF-8");
    return std::nullopt;
  }
  return std::string(*text);
}

// Runs a capture export's body. A null from the body, like an exception, is answered with the
// panic object naming the export.
template <typename Body>
char* guarded_capture(const char* export_name, Body&& body) noexcept {
  try {
    char* out = body();
    return out ? out : internal_panic_object(export_name);
  } catch (...) {
    return internal_panic_object(export_name);
  }
}

}  // namespace
}  // namespace kavrel::engine::ffi

using namespace kavrel::engine::ffi;
namespace rec = kavrel::engine::recording;

extern "C" {

KAVREL_EXPORT int32_t kavrel_engine_start_recording(KavrelEngineHandle* h, const char* output_path,
                                                    uint8_t format) noexcept {
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr || output_path == nullptr) return kErrNullPtr;
    // Checked before the cast below, so only 0, 1 and 2 are ever turned into a RecordingFormat.
    if (format > 2) return kErrInvalidArg;
    const auto path = read_text_arg(output_path);
    if (!path) return kErrInvalidArg;
    using E = kavrel::contracts::EngineCommand;
    E::StartRecording start{std::string(*path), static_cast<kavrel::contracts::RecordingFormat>(format)};
    // Only the engine's own full-queue texts answer -3; a refusal that merely mentions "full"
    // (a path, a full disk) is a refusal like any other.
    return dispatch_command(h, E(std::move(start)));
  });
}

KAVREL_EXPORT int32_t kavrel_engine_stop_recording(KavrelEngineHandle* h) noexcept {
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    // The status of the dispatch is dropped: kOk says that the handle was there, not that a
    // recording was running or has ended. The outcome is read through the poll or the result JSON.
    if (h == nullptr) return kErrNullPtr;
    (void)dispatch_command(h, kavrel::contracts::EngineCommand(kavrel::contracts::EngineCommand::StopRecording{}));
    return kOk;
  });
}

KAVREL_EXPORT int32_t kavrel_engine_recording_start(KavrelEngineHandle* h, const char* output_path, uint8_t format,
                                                    uint8_t bit_depth, uint32_t mp3_bitrate_kbps) noexcept {
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr || output_path == nullptr) return kErrNullPtr;
    // Bad values are refused in two steps around the path check, all with the same status: a depth
    // of 40 stops here, a depth of 20 only at the list of accepted depths further down.
    if (bit_depth > 32 || format > 2) return kErrInvalidArg;
    const auto path = read_text_arg(output_path);
    if (!path) return kErrInvalidArg;
    if (bit_depth != 0 && bit_depth != 16 && bit_depth != 24 && bit_depth != 32) return kErrInvalidArg;
    rec::RecordingOptions options;
    options.output_path = std::string(*path);
    options.format = static_cast<rec::RecordingFormat>(format);
    options.sample_format = sample_format_for_depth(bit_depth);
    // Zero asks for the default of 320 kbps; any other rate is passed on for validate() to judge.
    options.mp3_bitrate_kbps = mp3_bitrate_kbps == 0 ? 320 : mp3_bitrate_kbps;
    // validate() gives back the problem, so a value that tests true means refusal. The mutex is
    // taken only afterwards, and a refused call never waits for it.
    if (options.validate()) return kErrInvalidArg;
    std::lock_guard<std::mutex> lock(h->maintenance);
    return h->engine->recorder().start(options) ? kOk : kErrBackend;
  });
}

KAVREL_EXPORT int32_t kavrel_engine_recording_poll(KavrelEngineHandle* h, FfiRecordingStatus* out) noexcept {
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr || out == nullptr) return kErrNullPtr;
    rec::RecordingStatus st;
    {
      // Only the copy of the status is made under the mutex; the record is filled from that copy
      // after it is released.
      std::lock_guard<std::mutex> lock(h->maintenance);
      st = h->engine->recorder().status();
    }
    FfiRecordingStatus r{};
    r.state = static_cast<uint8_t>(st.state);
    r.format = st.format;
    // Capped before narrowing, since a plain cast keeps only the low byte: 256 would become 0.
    r.bit_depth = static_cast<uint8_t>(std::min<std::uint16_t>(st.bit_depth, 255));
    r.has_error = st.error ? 1 : 0;
    r.sample_rate = st.sample_rate;
    r.mp3_bitrate_kbps = st.bitrate_kbps;
    r.peak_linear = st.peak_linear;
    r.frames = st.frames;
    r.dropped_frames = st.dropped_frames;
    r.bytes = st.bytes;
    r.duration_s = st.duration_s;
    std::memcpy(out, &r, sizeof r);
    return kOk;
  });
}

KAVREL_EXPORT char* kavrel_engine_recording_result_json(KavrelEngineHandle* h) noexcept {
  try {
    return result_json(h);
  } catch (...) {
    return nullptr;
  }
}

KAVREL_EXPORT int32_t kavrel_engine_recording_set_deck_track_meta(KavrelEngineHandle* h, uint8_t deck,
                                                                  const char* title, const char* artist) noexcept {
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr || title == nullptr) return kErrNullPtr;
    const auto t = read_text_arg(title);
    if (!t) return kErrInvalidArg;
    // The artist is optional: null leaves this view empty, whereas a title is required. An artist
    // that is given but unreadable still refuses the whole call.
    std::string_view a;
    if (artist != nullptr) {
      const auto given = read_text_arg(artist);
      if (!given) return kErrInvalidArg;
      a = *given;
    }
    // The deck number is not checked here; a false from the recorder, whatever its reason, becomes
    // kErrInvalidArg.
    return h->engine->recorder().set_deck_track_meta(deck, *t, a) ? kOk : kErrInvalidArg;
  });
}

KAVREL_EXPORT int32_t kavrel_engine_mic_dry_take_start(KavrelEngineHandle* h) noexcept {
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr) return kErrNullPtr;
    // Begins the take that kavrel_engine_mic_dry_take_stop_json ends and writes out.
    h->engine->dry_mic_take().start();
    return kOk;
  });
}

KAVREL_EXPORT char* kavrel_engine_mic_dry_take_stop_json(KavrelEngineHandle* h, const char* wav_path) noexcept {
  return guarded_capture("kavrel_engine_mic_dry_take_stop_json", [&]() -> char* {
    char* refusal = nullptr;
    const auto path = capture_path(h, wav_path, refusal);
    if (!path) return refusal;
    // An empty take is reported as such; no stand-in tone is written.
    const auto take = h->engine->dry_mic_take().stop_and_export_wav(*path);
    if (!take) return failure_object(take.error());
    kavrel::contracts::json::Writer w;
    w.begin_object().key("durationS").f64(take->seconds).key("ok").boolean(true).key("path").string(*path);
    // "peak" is in dBFS here, unlike the linear "peakLinear" of the recording result.
    w.key("peak").f64(take->peak_dbfs).end_object();
    return to_c_string(w.str());
  });
}

KAVREL_EXPORT char* kavrel_engine_export_master_ring_wav_json(KavrelEngineHandle* h, const char* wav_path,
                                                              double seconds) noexcept {
  return guarded_capture("kavrel_engine_export_master_ring_wav_json", [&]() -> char* {
    char* refusal = nullptr;
    const auto path = capture_path(h, wav_path, refusal);
    if (!path) return refusal;
    // A ring that holds nothing yet is reported as such; no stand-in silence is written.
    const auto written = h->engine->master_ring().export_wav(*path, seconds);
    if (!written) return failure_object(written.error());
    kavrel::contracts::json::Writer w;
    // "durationS" is the length export_wav reports as written, which need not equal the seconds
    // asked for.
    w.begin_object().key("durationS").f64(*written).key("ok").boolean(true).key("path").string(*path).end_object();
    return to_c_string(w.str());
  });
}
}
