#pragma once
// C interface of libkavrel_engine.

#include <stddef.h>
#include <stdint.h>

#include "kavrel/export.h"
#include "kavrel/hw_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Version of the contract between the engine library and its hosts.
KAVREL_EXPORT uint32_t kavrel_engine_contract_version(void) KAVREL_NOEXCEPT;

// Frees a string returned by any function of this library. Null is ignored.
KAVREL_EXPORT void kavrel_engine_free_string(char* text) KAVREL_NOEXCEPT;

// Frees a byte buffer of `len` bytes returned by this library. Null data or a zero length is
// ignored (empty results point at a placeholder that owns nothing).
KAVREL_EXPORT void kavrel_engine_free_bytes(uint8_t* data, size_t len) KAVREL_NOEXCEPT;

// Fills `out` with this library's hardware record layout. 0, or -1 for a null pointer.
KAVREL_EXPORT int32_t kavrel_engine_hw_record_layout(KavrelHwRecordLayout* out) KAVREL_NOEXCEPT;

// --- Waveform cache and audio header probe (no engine handle; any thread) ---------------------

// Decodes the audio file at its own rate and writes its KWVF waveform cache to `output_path`
// atomically (folders created; a failed build leaves the target as it was). 0 on success; -1 for
// a null path, -2 for a path that is not UTF-8, -5 when decoding, building or writing fails.
KAVREL_EXPORT int32_t kavrel_engine_kwvf_build(const char* audio_path,
                                               const char* output_path) KAVREL_NOEXCEPT;

// The KWVF cache bytes of the audio file, in a buffer of exactly `*out_len` bytes that the caller
// gives back with kavrel_engine_free_bytes(*out_bytes, *out_len). Codes as kavrel_engine_kwvf_build;
// on failure the out-parameters are left untouched.
KAVREL_EXPORT int32_t kavrel_engine_kwvf_build_bytes(const char* audio_path, uint8_t** out_bytes,
                                                     size_t* out_len) KAVREL_NOEXCEPT;

// Header facts of a KWVF file: {"ok":true,"version","flags","sampleRate","durationMs",
// "referenceAmplitude","overviewBins","bins75hz","bins150hz","bins300hz","totalBytes"}, or
// {"ok":false,"error":<sentence>}. Null for a null or non-UTF-8 path.
KAVREL_EXPORT char* kavrel_engine_kwvf_metadata_json(const char* cache_path) KAVREL_NOEXCEPT;

// Up to `max_bins` bins of one level (0 overview, 1/2/3 the 75/150/300 bins-per-second levels)
// from `start_bin` (clamped to the level's length): {"ok":true,"level","totalBins","startBin",
// "bins":[[6 bytes]...]}, or {"ok":false,"error":<sentence>}. Null for a null or non-UTF-8 path.
KAVREL_EXPORT char* kavrel_engine_kwvf_read_level_json(const char* cache_path, uint8_t level,
                                                       uint32_t start_bin,
                                                       uint32_t max_bins) KAVREL_NOEXCEPT;

// Tags and Mixed In Key facts of an audio file: {"ok":true,"title","artist","album","genre",
// "bpmTag","initialKey","durationS","ratingStars","mixedInKeyDetected","mixedInKeyEnergy",
// "mixedInKeyCamelot"}, absent values null. Null for a null or non-UTF-8 path.
KAVREL_EXPORT char* kavrel_engine_probe_audio_header_json(const char* audio_path) KAVREL_NOEXCEPT;

// --- Track analysis (no engine handle; any thread) ----------------------------------------------
// Each decodes the start of the file as mono at 22050 Hz and answers a JSON object with "ok" true,
// or {"ok":false,"error":<decoder's sentence>} when the file cannot be decoded; null for a null or
// non-UTF-8 path. Texts are released with kavrel_engine_free_string.

// Tempo and beat grid (carried to the end of the file, at most 2400 beats), key, loudness,
// energy, sections, cue points and tags from the first 90 seconds.
KAVREL_EXPORT char* kavrel_engine_analyze_track_json(const char* path) KAVREL_NOEXCEPT;

// The melody riff of the melody pad mode from the first 60 seconds: {"ok":true,"riff":{...}}.
KAVREL_EXPORT char* kavrel_engine_extract_melody_riff_json(const char* path) KAVREL_NOEXCEPT;

// Up to 64 vocal word slices of the word pad mode from the first 60 seconds:
// {"ok":true,"durationS","slices":[{"index","startS","endS","peakEnergy"}...]}.
KAVREL_EXPORT char* kavrel_engine_extract_vocal_slices_json(const char* path) KAVREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif
