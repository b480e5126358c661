#pragma once
// C interface of the club USB stick: inspect a drive, export the library for stand-alone DJ
// players (transactionally, or the older Pioneer-only way), verify an exported stick, and settle
// exports that an interruption left on a stick.
//
// Every call runs on the calling thread and answers a JSON object text with the boolean "ok",
// released with kavrel_engine_free_string; null for a null required argument or a text that is not
// UTF-8. A fault inside a call answers {"error": "internal panic in <export name>", "ok": false}.

#include "kavrel/crate_db.h"
#include "kavrel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// File system, label, space and compatibility of the drive holding `usb_root`:
// {"compatibility", "filesystem", "freeBytes", "label", "mountPath", "ok", "totalBytes", "warning"}.
KAVREL_EXPORT char* kavrel_engine_inspect_usb_drive_json(const char* usb_root) KAVREL_NOEXCEPT;

// Stages, verifies and installs the library (or the request's playlists) on the stick under a
// journaled transaction. `request` (may be null) holds the export options, "backupKeepCount" and
// "activeLoopIds". The library is held only while it is read. Answers {"backupPath",
// "driveUnchanged", "manifestPath", "ok", "phase", "reason", "status", "transaction"} with
// "report" when committed, else "error".
KAVREL_EXPORT char* kavrel_engine_export_club_usb_json(KavrelCrateDbHandle* handle, const char* usb_root,
                                                       const char* request) KAVREL_NOEXCEPT;

// The Pioneer-only export with fixed options, holding the library for the whole run:
// {"anlzPaths", "ok", "pdbPath", "playlistCount", "trackCount"} or an error object.
KAVREL_EXPORT char* kavrel_engine_export_cdj_usb_json(KavrelCrateDbHandle* handle,
                                                      const char* usb_root) KAVREL_NOEXCEPT;

// Reads an exported stick back for a profile ("pioneer_dual_db", "denon_engine_dj",
// "universal_both"; null or blank means "universal_both"): {"ok": true, "verifyReport": {...}}.
KAVREL_EXPORT char* kavrel_engine_verify_club_usb_json(const char* usb_root,
                                                       const char* target_profile) KAVREL_NOEXCEPT;

// Rolls back or clears every interrupted export on the stick: {"ok": true, "recovered": [...]}.
KAVREL_EXPORT char* kavrel_engine_recover_club_usb_json(const char* usb_root) KAVREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif
