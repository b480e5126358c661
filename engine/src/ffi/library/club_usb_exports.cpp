// The club USB exports: drive inspection, the transactional and the older Pioneer export, the
// verification of an exported stick and the recovery of interrupted exports.

#include <nlohmann/json.hpp>

#include <mutex>

#include "club_usb/export/driver.h"
#include "club_usb/export/request.h"
#include "club_usb/transaction/recovery.h"
#include "club_usb/verify/verify.h"
#include "contracts/json/reader.h"
#include "ffi/library/club_usb_library.h"
#include "ffi/library/crate_db_handle.h"
#include "ffi/guard.h"
#include "kavrel/club_usb.h"

namespace kavrel::engine::ffi {

namespace {

namespace cu = club_usb;
namespace json = contracts::json;

// The reply for expected failures. It is null when the text is not valid UTF-8, since the JSON
// cannot be written then.
char* usb_error_reply(std::string text) { return json_to_c_char(nlohmann::json{{"ok", false}, {"error", std::move(text)}}); }

// Runs an export body; any fault answers the sentence-form panic object of `name`.
template <typename Body>
char* usb_guarded(std::string_view name, Body&& body) noexcept {
  // Every export below runs inside this barrier, so a C++ exception never crosses into the C
  // caller. The name passed in appears in the reply and should be that of the export itself.
  try {
    return body();
  } catch (...) {
    return internal_panic_object(name);
  }
}

// The order matters: read_usb_txn_request recognises a field by its position here, and position 0
// is the keep count.
constexpr std::string_view kUsbRequestFields[] = {"backupKeepCount", "activeLoopIds"};

// These defaults apply when the request is null or blank: a keep count of 3 and no active loops.
// The count of 3 also stays when the object leaves that field out.
struct UsbTxnRequest {
  std::uint32_t keep_count = 3;
  cu::ActiveLoopMap active_loops;
};

// The second reading of the request: an object only, with the backup policy and the active loops.
json::Result<UsbTxnRequest> read_usb_txn_request(std::string_view text) {
  return json::read(text, [](json::Value v) -> json::Result<UsbTxnRequest> {
    UsbTxnRequest out;
    json::Shape shape;
    shape.fields = kUsbRequestFields;
    shape.description = "struct Request";
    shape.optional = 3;
    shape.allow_array = false;
    auto failure = json::read_fields(v, shape, [&](std::size_t i, json::Value x) -> std::optional<json::Error> {
      if (i == 0) return json::assign(out.keep_count, x.to_u32());
      // activeLoopIds is accepted here without being read. Its value is taken from the whole
      // object by read_active_loop_ids, once the fields have passed.
      return std::nullopt;
    });
    if (failure) return contracts::unexpected(std::move(*failure));
    auto loops = cu::read_active_loop_ids(v);
    if (!loops) return contracts::unexpected(std::move(loops.error()));
    out.active_loops = std::move(loops).value();
    return out;
  });
}

// Text made only of Unicode white space counts as blank, just like empty text.
bool usb_blank(std::string_view text) { return contracts::trim_unicode(text).empty(); }

}  // namespace

}  // namespace kavrel::engine::ffi

extern "C" {

KAVREL_EXPORT char* kavrel_engine_inspect_usb_drive_json(const char* usb_root) noexcept {
  using namespace kavrel::engine::ffi;
  return usb_guarded("kavrel_engine_inspect_usb_drive_json", [&]() -> char* {
    const auto root = read_text_arg(usb_root);
    // A null pointer and a text that is not UTF-8 both answer null. A blank path is readable text,
    // so it gets an error object instead.
    if (!root) return nullptr;
    if (usb_blank(*root)) return usb_error_reply("usb_root must be non-empty");
    auto info = cu::inspect_usb_filesystem(std::filesystem::path(std::string(*root)));
    if (!info) return usb_error_reply(info.error().display());
    nlohmann::json reply = cu::to_json_value(info.value());
    reply["ok"] = true;
    return json_to_c_char(reply);
  });
}

KAVREL_EXPORT char* kavrel_engine_export_club_usb_json(KavrelCrateDbHandle* handle, const char* usb_root,
                                                       const char* request) noexcept {
  using namespace kavrel::engine::ffi;
  return usb_guarded("kavrel_engine_export_club_usb_json", [&]() -> char* {
    if (handle == nullptr || usb_root == nullptr) return nullptr;
    const auto root = read_text_arg(usb_root);
    if (!root) return nullptr;
    // A null request stays an empty view and takes the same path as empty text. A request that is
    // given but is not UTF-8 answers null.
    std::string_view request_text;
    if (request != nullptr) {
      const auto r = read_text_arg(request);
      if (!r) return nullptr;
      request_text = *r;
    }
    // The request text is read twice: here for the export options, and further down for the backup
    // policy and active loops. Each reading has its own error reply.
    auto options = cu::read_export_options(request_text);
    if (!options) return usb_error_reply("invalid club USB options JSON: " + options.error().text());

    // The lambda limits the lock to the loading of tracks and playlists. It is released before the
    // export starts, so other users of this handle do not wait while the drive is written.
    auto library = [&] {
      std::lock_guard<std::mutex> held(handle->lock);
      return load_tracks_and_playlists_for_usb(handle->db);
    }();
    if (!library) return usb_error_reply(library.error());

    UsbTxnRequest txn_request;
    if (!usb_blank(request_text)) {
      auto parsed = read_usb_txn_request(request_text);
      if (!parsed) {
        const std::string why = "invalid club USB backup policy or active-loop request: " + parsed.error().text();
        // Nothing has been written when this reply is made, because run_export comes later. That
        // is what makes driveUnchanged true, so keep this check ahead of the export.
        return json_to_c_char(nlohmann::json{{"ok", false},
                                             {"status", "failed"},
                                             {"phase", "preflight"},
                                             {"driveUnchanged", true},
                                             {"reason", why},
                                             {"error", why}});
      }
      txn_request = std::move(parsed).value();
    }
    const std::filesystem::path root_path{std::string(*root)};
    auto outcome = cu::relative_outcome(
        root_path, cu::run_export(root_path, library->tracks, library->playlists, options.value(),
                                  txn_request.keep_count, txn_request.active_loops));
    auto reply = outcome.to_ffi_json();
    // Writing the outcome as JSON can fail after the export has run, so an error reply from here
    // does not mean that the drive is unchanged.
    if (!reply) return usb_error_reply(reply.error());
    return json_to_c_char(reply.value());
  });
}

KAVREL_EXPORT char* kavrel_engine_export_cdj_usb_json(KavrelCrateDbHandle* handle, const char* usb_root) noexcept {
  using namespace kavrel::engine::ffi;
  return usb_guarded("kavrel_engine_export_cdj_usb_json", [&]() -> char* {
    if (handle == nullptr || usb_root == nullptr) return nullptr;
    const auto root = read_text_arg(usb_root);
    if (!root) return nullptr;
    // This lock is held until the body returns, so it covers the export to the drive as well as
    // the loading. Other users of the handle's lock wait for all of it.
    std::lock_guard<std::mutex> held(handle->lock);
    auto library = load_tracks_and_playlists_for_usb(handle->db);
    if (!library) return usb_error_reply(library.error());
    auto report = cu::export_cdj_usb(std::filesystem::path(std::string(*root)), library->tracks, library->playlists);
    if (!report) return usb_error_reply(report.error().display());
    auto reply = cu::to_json_value(report.value());
    if (!reply) return usb_error_reply(reply.error());
    reply.value()["ok"] = true;
    return json_to_c_char(reply.value());
  });
}

KAVREL_EXPORT char* kavrel_engine_verify_club_usb_json(const char* usb_root, const char* target_profile) noexcept {
  using namespace kavrel::engine::ffi;
  return usb_guarded("kavrel_engine_verify_club_usb_json", [&]() -> char* {
    const auto root = read_text_arg(usb_root);
    if (!root) return nullptr;
    // Used when target_profile is null or blank. A name that is given is trimmed and must then
    // match one of the two spellings of a profile exactly, including case: " pioneer_dual_db " is
    // accepted, "Pioneer_Dual_DB" gets the unknown profile reply.
    cu::UsbTargetProfile profile = cu::UsbTargetProfile::UniversalBoth;
    if (target_profile != nullptr) {
      const auto given = read_text_arg(target_profile);
      if (!given) return nullptr;
      const std::string_view name = kavrel::contracts::trim_unicode(*given);
      if (!name.empty()) {
        if (name == "pioneer_dual_db" || name == "PioneerDualDb") profile = cu::UsbTargetProfile::PioneerDualDb;
        else if (name == "denon_engine_dj" || name == "DenonEngineDj") profile = cu::UsbTargetProfile::DenonEngineDj;
        else if (name == "universal_both" || name == "UniversalBoth") profile = cu::UsbTargetProfile::UniversalBoth;
        else return usb_error_reply("unknown target_profile `" + std::string(name) + "`");
      }
    }
    const std::filesystem::path root_path{std::string(*root)};
    const cu::ClubUsbVerifyReport report = cu::verify_tree(cu::VerifyRoots{root_path, nullptr}, profile);
    // Here ok says only that the verification ran. What it found is in verifyReport, which callers
    // must read to judge the stick.
    return json_to_c_char(nlohmann::json{{"ok", true}, {"verifyReport", cu::to_json_value(report)}});
  });
}

KAVREL_EXPORT char* kavrel_engine_recover_club_usb_json(const char* usb_root) noexcept {
  using namespace kavrel::engine::ffi;
  return usb_guarded("kavrel_engine_recover_club_usb_json", [&]() -> char* {
    const auto given = read_text_arg(usb_root);
    if (!given) return nullptr;
    // The trimmed text is used for the path as well as for the blank check, so white space around
    // the root is dropped.
    const std::string_view root = kavrel::contracts::trim_unicode(*given);
    if (root.empty()) return usb_error_reply("usb_root must be non-empty");
    auto recovered = cu::recover_club_usb_transactions(std::filesystem::path(std::string(root)));
    if (!recovered) return usb_error_reply(recovered.error());
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : recovered.value()) {
      auto value = cu::to_json_value(r);
      // The recovery has already run at this point. One entry that cannot be written as JSON
      // replaces the whole list with an error reply, while no entries at all give an empty array
      // with ok set to true.
      if (!value) return usb_error_reply(value.error());
      list.push_back(std::move(value).value());
    }
    return json_to_c_char(nlohmann::json{{"ok", true}, {"recovered", std::move(list)}});
  });
}

}  // extern "C"
