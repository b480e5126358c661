#pragma once
// C interface of the library database: open a database file, search its tracks, read one
// track's cues, loops, grid and sections, carry the UI's catalog document in and out, and import
// the library files of other programs.
//
// Every returned text belongs to the caller and is released with kavrel_engine_free_string.
// Failures of the JSON exports are objects {"error": "<sentence>", "ok": false}.

#include <stdint.h>

#include "kavrel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// One open library database; calls on one handle run one after another.
typedef struct KavrelCrateDbHandle KavrelCrateDbHandle;

// Opens (creating folders and file when missing) the database at `path` and stores the new
// handle through `out`. 0 on success; -1 for a null argument; -2 for a path that is not UTF-8
// or blank; -5 when the database cannot be opened or prepared (`*out` is left untouched).
KAVREL_EXPORT int32_t kavrel_engine_crate_open(const char* path, KavrelCrateDbHandle** out) KAVREL_NOEXCEPT;

// Why the last kavrel_engine_crate_open on the calling thread failed, as a sentence that carries
// the operating system's reason when there is one ("sqlite error: unable to open database file
// (Read-only file system)"); null after one that succeeded, or before the first. The status codes
// of kavrel_engine_crate_open stay as they are.
KAVREL_EXPORT char* kavrel_engine_crate_last_open_error(void) KAVREL_NOEXCEPT;

// Closes the handle. Null is ignored. No other call on the handle may be running.
KAVREL_EXPORT void kavrel_engine_crate_close(KavrelCrateDbHandle* handle) KAVREL_NOEXCEPT;

// Searches tracks. `request` is a JSON object with the optional keys "text", "playlistId",
// "stemsOnly", "lyricsOnly", "limit" and "offset" (or an array of those values in that order);
// any other text is searched as plain query text. Answers {"count", "ok", "tracks"} or an error
// object; null for a null argument or a request that is not UTF-8.
KAVREL_EXPORT char* kavrel_engine_crate_search_json(KavrelCrateDbHandle* handle,
                                                    const char* request) KAVREL_NOEXCEPT;

// The track's hot cues, memory cues, saved loops, beat grid and sections:
// {"beatGrid", "hotCues", "memoryCues", "ok", "savedLoops", "sections", "trackId"}, or an error
// object (also when a stored row cannot be read).
KAVREL_EXPORT char* kavrel_engine_crate_load_cues_json(KavrelCrateDbHandle* handle,
                                                       const char* track_id) KAVREL_NOEXCEPT;

// Mirrors the UI's catalog document into the database and stores it:
// {"ok": true, "syncedTracks": n} or an error object. A document without a "tracks" array is
// refused and changes nothing.
KAVREL_EXPORT char* kavrel_engine_crate_sync_catalog_json(KavrelCrateDbHandle* handle,
                                                          const char* catalog_json) KAVREL_NOEXCEPT;

// The stored catalog document (or one built from the track rows); null when there is none, on
// any error, or for a null handle.
KAVREL_EXPORT char* kavrel_engine_crate_load_catalog_json(KavrelCrateDbHandle* handle) KAVREL_NOEXCEPT;

// What the database keeps of the catalog document, which tells apart the null answers of
// kavrel_engine_crate_load_catalog_json: {"ok":true,"stored":false,"tracks":n} when no document
// is stored (n track rows, from which the load builds one when n > 0);
// {"ok":true,"stored":true,"problem":null} when the stored text can be handed over;
// {"ok":true,"stored":true,"problem":"<sentence>"} when it cannot (it is no text or holds a NUL
// byte); an error object when the database cannot be read; null for a null handle. A stored text
// is handed over byte for byte, also when it is not UTF-8.
KAVREL_EXPORT char* kavrel_engine_crate_catalog_state_json(KavrelCrateDbHandle* handle) KAVREL_NOEXCEPT;

// Imports a library file of another program (a collection, crate, playlist or live set) into
// the database. `format` names the format ("m3u", "m3u8", "serato", "serato_crate", "traktor",
// "traktor_nml", "rekordbox", "rekordbox_xml", "virtualdj", "virtualdj_xml", "apple_music",
// "apple_music_xml", "ableton", "ableton_als"; white space and letter case do not matter), or is
// empty or "auto" to choose by the file name. The file is read without holding the handle.
// Answers {"format", "importedValidCount", "missingDriveMarkedOffline", "ok", "playlistCount",
// "skippedInvalidCount", "warnings"} or an error object; null for a null argument or a path or
// format that is not UTF-8.
KAVREL_EXPORT char* kavrel_engine_crate_import_file_json(KavrelCrateDbHandle* handle, const char* path,
                                                         const char* format) KAVREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif
