// The C side of recording crash recovery: list, dismiss and finalise the takes left behind.
#include "contracts/json/writer.h"
#include "ffi/guard.h"
#include "kavrel/engine.h"
#include "recording/recovery.h"

namespace {

namespace json = kavrel::contracts::json;
namespace rec = kavrel::engine::recording;
using kavrel::engine::ffi::read_text_arg;
using kavrel::engine::ffi::to_c_string;

// These exports work on paths alone, with no engine handle: one lists the recoverable takes in a
// folder, and two act on a marker path, either dismissing the take or finalising it. The JSON
// replies keep one shape for success and failure, so a failed listing still has an empty
// "recordings" array beside its "error" text, while a path that cannot be read gives no object at
// all.
char* list_json(const char* folder) {
  const auto path = read_text_arg(folder);
  if (!path) return nullptr;
  const auto listed = rec::list_recoverable(std::filesystem::path(std::string(*path)));
  json::Writer w;
  w.begin_object().key("error");
  if (listed)
    w.null();
  else
    w.string(kavrel::contracts::utf8_lossy(listed.error().message));
  w.key("recordings").begin_array();
  if (listed)
    for (const rec::RecoverableRecording& r : listed.value()) r.write_json(w);
  w.end_array().end_object();
  return to_c_string(w.str());
}

// On success "error" is null and "recording" holds the take; on failure it is the reverse, with
// "ok" false.
char* finalize_json(const char* marker) {
  const auto path = read_text_arg(marker);
  if (!path) return nullptr;
  const auto done = rec::finalize_recovered(std::filesystem::path(std::string(*path)));
  json::Writer w;
  w.begin_object().key("error");
  if (done)
    w.null();
  else
    w.string(kavrel::contracts::utf8_lossy(done.error()));
  w.key("ok").boolean(done.has_value()).key("recording");
  if (done)
    done->write_json(w);
  else
    w.null();
  w.end_object();
  return to_c_string(w.str());
}

}  // namespace

extern "C" {

KAVREL_EXPORT char* kavrel_engine_recording_recover_list(const char* folder) noexcept {
  return kavrel::engine::ffi::ffi_json([&] { return list_json(folder); });
}

KAVREL_EXPORT int32_t kavrel_engine_recording_recover_dismiss(const char* marker_path) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kErrBackend, [&]() -> std::int32_t {
    if (!marker_path) return kErrNullPtr;
    const auto path = read_text_arg(marker_path);
    if (!path) return kErrInvalidArg;
    // dismiss_recovered returns a value that tests true when it fails, hence the swapped order of
    // the two statuses.
    return rec::dismiss_recovered(std::filesystem::path(std::string(*path))) ? kErrInvalidArg : kOk;
  });
}

KAVREL_EXPORT char* kavrel_engine_recording_recover_finalize(const char* marker_path) noexcept {
  return kavrel::engine::ffi::ffi_json([&] { return finalize_json(marker_path); });
}
}
