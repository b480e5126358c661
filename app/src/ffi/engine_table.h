/*
 * Describes the engine's C interface as two lists of exports, each entry giving a name, a return
 * type and parameter types. The lists are expanded here into the table's function pointers, and
 * again by the binder into the lookups that fill them, so a pointer and its lookup cannot drift
 * apart. A table is obtained from bind and then called through directly. The pointers are
 * addresses inside the engine library, which the table holds by shared pointer, and they may be
 * called only while that library stays loaded. Replies returned as text go back through
 * free_string of the same library.
 */
#pragma once
// The typed view of the engine library's C exports that the bindings call. Every export is
// resolved once, by name, when the table is built; a missing required export fails the whole
// table, a missing optional one leaves its entry null and is named in the load result.

#include <cstdint>
#include <optional>

#include "ffi/native_loader.h"
#include "ffi/telemetry_layout.h"

namespace kavrel::app {

// The engine's record of where a deck's newest queued load stands (its C layout, 104 bytes).
struct NativeDeckLoadProgress {
  // Held as a plain byte and not as an enum, so a number outside 0 to 4 can still arrive here
  // without breaking the type. Code that switches on it needs a branch for such a value.
  std::uint8_t state;  // 0 none under way, 1 queued, 2 reading, 3 decoded, 4 failed
  // One byte wide, so the largest number it can carry is 255. Widening it would move the three
  // bytes after it and break the match with the engine's record.
  std::uint8_t abandonedReads;
  // A flag kept as a byte, to be tested against zero. Declared as bool it would be undefined to
  // read once the engine wrote anything but 0 or 1, while a std::uint8_t may hold any bit pattern.
  std::uint8_t waitsForRead;
  // A byte can say up to 255 while trackId has room for 64, so a length taken from here must be
  // held to 64 before it is used to read that array. With it the four single bytes end at offset
  // 4.
  std::uint8_t trackIdLen;
  // Fills offsets 4 to 7 so that the 64-bit fields begin at offset 8 without hidden padding. Where
  // std::uint64_t is aligned to 8 the compiler would insert the same gap by itself, but on a
  // target that aligns it to 4, leaving this out would move every later field down by four bytes.
  std::uint32_t reserved;
  // The first of four 64-bit fields, at offset 8. It is separate from loadGeneration, and the two
  // must not be read for one another.
  std::uint64_t generation;
  // At offset 16, with the same type as its neighbours. Swapping it with one of them would still
  // compile and keep the size at 104, yet every reader would then get the other field's number.
  std::uint64_t loadGeneration;
  // At offset 24. It is a 64-bit count in bytes, so it cannot be compared directly with
  // framesDecoded, which counts in another unit.
  std::uint64_t bytesRead;
  // At offset 32, the last of the 64-bit fields. It ends at offset 40, where the id bytes start.
  std::uint64_t framesDecoded;
  // Raw bytes at offsets 40 to 103, stored inside the record, so there is no pointer to follow or
  // release and copying the record copies the id. The type promises no closing NUL: an id that
  // uses all 64 bytes leaves no room for one, so it should be read by length and not as a C
  // string.
  std::uint8_t trackId[64];
};
// The sum is 4 single bytes, 4 reserved, 4 × 8 for the 64-bit fields and 64 for the id, which
// makes 104. The engine writes through a pointer to this struct, so a smaller one would let it
// write past the end. The check sees only the size: two fields of equal width that trade places
// still pass, so their order has to be compared with the engine's layout by hand.
static_assert(sizeof(NativeDeckLoadProgress) == 104);

// Required exports in the order they are looked up (prefix kavrel_engine_ left out): the first
// one missing is the one a broken library reports.
#define KAVREL_ENGINE_REQUIRED_EXPORTS(X)                                                         \
  X(contract_version, std::uint32_t)                                                              \
  X(create, void*, std::uint32_t, std::uint32_t)                                                  \
  X(create_simulated, void*, std::uint32_t, std::uint32_t)                                        \
  X(destroy, void, void*)                                                                         \
  X(start, std::int32_t, void*)                                                                   \
  X(stop, std::int32_t, void*)                                                                    \
  X(push_command_json, std::int32_t, void*, const char*)                                          \
  X(play_pause, std::int32_t, void*, std::uint8_t, bool)                                          \
  X(seek, std::int32_t, void*, std::uint8_t, double)                                              \
  X(cue, std::int32_t, void*, std::uint8_t, double, bool)                                         \
  X(sync, std::int32_t, void*, std::uint8_t, std::int8_t)                                         \
  X(set_tempo, std::int32_t, void*, std::uint8_t, double)                                         \
  X(set_pitch_cents, std::int32_t, void*, std::uint8_t, float)                                    \
  X(set_eq, std::int32_t, void*, std::uint8_t, float, float, float)                               \
  X(set_eq_mode, std::int32_t, void*, std::uint8_t, std::uint8_t)                                 \
  X(set_stem_gain, std::int32_t, void*, std::uint8_t, std::uint8_t, float)                        \
  X(set_deck_gain, std::int32_t, void*, std::uint8_t, float)                                      \
  X(set_crossfader, std::int32_t, void*, float)                                                   \
  X(set_crossfader_curve, std::int32_t, void*, std::uint8_t)                                      \
  X(set_filter, std::int32_t, void*, std::uint8_t, float)                                         \
  X(set_fx, std::int32_t, void*, std::uint8_t, std::uint8_t, std::uint8_t, float, bool)           \
  X(set_headphone_pfl, std::int32_t, void*, std::uint8_t, bool)                                   \
  X(trigger_sampler, std::int32_t, void*, std::uint8_t, float)                                    \
  X(scratch_move, std::int32_t, void*, std::uint8_t, float, bool)                                 \
  X(set_audio_routing, std::int32_t, void*, std::uint8_t)                                         \
  X(unload_deck, std::int32_t, void*, std::uint8_t)                                               \
  X(load_track, std::int32_t, void*, std::uint8_t, const char*, const char*)                      \
  X(select_output_device, std::int32_t, void*, const char*)                                       \
  X(run_auto_set, std::int32_t, void*, std::uint8_t, std::uint16_t)                               \
  X(stop_auto_set, std::int32_t, void*)                                                           \
  X(start_recording, std::int32_t, void*, const char*, std::uint8_t)                              \
  X(stop_recording, std::int32_t, void*)                                                          \
  X(poll_telemetry, std::int32_t, void*, void*)                                                   \
  X(poll_telemetry_json, char*, void*)                                                            \
  X(list_audio_devices_json, char*, void*)                                                        \
  X(watchdog_state, std::uint8_t, void*)                                                          \
  X(free_string, void, char*)                                                                     \
  X(crate_open, std::int32_t, const char*, void**)                                                \
  X(crate_close, void, void*)                                                                     \
  X(crate_search_json, char*, void*, const char*)                                                 \
  X(crate_import_file_json, char*, void*, const char*, const char*)                               \
  X(kwvf_build, std::int32_t, const char*, const char*)                                           \
  X(kwvf_metadata_json, char*, const char*)                                                       \
  X(kwvf_read_level_json, char*, const char*, std::uint8_t, std::uint32_t, std::uint32_t)         \
  X(ai_separate_stems_json, char*, const char*, const char*, std::uint8_t)                        \
  X(export_cdj_usb_json, char*, void*, const char*)

// Optional exports in the order they are tested; an absent one is named in this order.
#define KAVREL_ENGINE_OPTIONAL_EXPORTS(X)                                                         \
  X(inspect_usb_drive_json, char*, const char*)                                                   \
  X(export_club_usb_json, char*, void*, const char*, const char*)                                 \
  X(verify_club_usb_json, char*, const char*, const char*)                                        \
  X(analyze_track_json, char*, const char*)                                                       \
  X(probe_audio_header_json, char*, const char*)                                                  \
  X(extract_vocal_slices_json, char*, const char*)                                                \
  X(extract_melody_riff_json, char*, const char*)                                                 \
  X(load_track_with_meta, std::int32_t, void*, std::uint8_t, const char*, const char*, double,    \
    const char*, double)                                                                          \
  X(load_track_async, std::int32_t, void*, std::uint8_t, const char*, const char*, double,        \
    const char*, double)                                                                          \
  X(poll_spectrum, std::int32_t, void*, float*)                                                   \
  X(sampler_load_wav, std::int32_t, void*, std::uint8_t, const char*)                             \
  X(sampler_stop, std::int32_t, void*, std::uint8_t)                                              \
  X(sampler_set_loop, std::int32_t, void*, std::uint8_t, bool)                                    \
  X(sampler_set_config, std::int32_t, void*, std::uint8_t, float, std::uint8_t, bool)             \
  X(set_key_lock, std::int32_t, void*, std::uint8_t, bool)                                        \
  X(set_sync_lock, std::int32_t, void*, std::uint8_t, bool, std::int8_t)                          \
  X(set_deck_load_point, std::int32_t, void*, std::uint8_t, double)                               \
  X(sampler_set_level, std::int32_t, void*, float)                                                \
  X(set_talkover, std::int32_t, void*, bool, float)                                               \
  X(scratch_capture_deck_json, char*, void*, std::uint8_t)                                        \
  X(scratch_gesture, std::int32_t, void*, std::uint8_t, bool, bool, double, double)               \
  X(plan_transition_json, char*, const char*)                                                     \
  X(set_crossfader_fusion, std::int32_t, void*, std::uint8_t)                                     \
  X(set_pattern_player, std::int32_t, void*, bool, std::uint8_t, float, float)                    \
  X(set_pattern_step, std::int32_t, void*, std::uint8_t, std::uint8_t, float)                     \
  X(set_ai_layer_state, std::int32_t, void*, std::uint8_t, float, std::uint8_t)                   \
  X(set_club_maximizer, std::int32_t, void*, bool, float, float)                                  \
  X(arm_mix_point_link, std::int32_t, void*, std::uint8_t, std::uint8_t, double, double)          \
  X(disarm_mix_point_link, std::int32_t, void*)                                                   \
  X(set_xy_fx_pad, std::int32_t, void*, bool, float, float)                                       \
  X(set_dvs_silent_cue, std::int32_t, void*, std::uint8_t, bool)                                  \
  X(set_sync_mode, std::int32_t, void*, std::uint8_t, std::uint8_t)                               \
  X(set_tempo_range, std::int32_t, void*, std::uint8_t, float)                                    \
  X(queue_pre_trigger, std::int32_t, void*, std::uint8_t, std::uint8_t, std::uint8_t, double,     \
    double, std::uint8_t, bool)                                                                   \
  X(clear_pre_triggers, std::int32_t, void*, std::uint8_t)                                        \
  X(set_fx_owned, std::int32_t, void*, std::uint8_t, std::uint8_t, std::uint8_t, float, bool,     \
    std::uint8_t)                                                                                 \
  X(release_fx_owner, std::int32_t, void*, std::uint8_t, std::uint8_t, std::uint8_t)              \
  X(pattern_set_step_prob, std::int32_t, void*, std::uint8_t, std::uint8_t, float)                \
  X(sampler_configure_slot, std::int32_t, void*, std::uint8_t, bool, bool, float, float)          \
  X(timeline_harmonize_json, char*, const char*)                                                  \
  X(timeline_export_json, char*, const char*)                                                     \
  X(prompt_architect_json, char*, const char*)                                                    \
  X(lighting_frame_json, char*, const char*)                                                      \
  X(vet_transition_json, char*, const char*)                                                      \
  X(pair_lab_lookup_json, char*, const char*)                                                     \
  X(audition_transition_json, char*, const char*)                                                 \
  X(crate_load_cues_json, char*, void*, const char*)                                              \
  X(open_audio_device_json, std::int32_t, void*, const char*)                                     \
  X(set_audio_channel_map_json, std::int32_t, void*, const char*)                                 \
  X(recover_club_usb_json, char*, const char*)                                                    \
  X(deck_shadow_playhead_s, double, void*, std::uint8_t)                                          \
  X(deck_playback_elapsed_s, double, void*, std::uint8_t)                                         \
  X(deck_pre_trigger_fired_count, std::uint64_t, void*, std::uint8_t)                             \
  X(crate_sync_catalog_json, char*, void*, const char*)                                           \
  X(crate_load_catalog_json, char*, void*)                                                        \
  X(crate_catalog_state_json, char*, void*)                                                       \
  X(audition_wav_pfl_start, std::int32_t, void*, const char*)                                     \
  X(audition_wav_pfl_stop, std::int32_t, void*)                                                   \
  X(mic_dry_take_start, std::int32_t, void*)                                                      \
  X(mic_dry_take_stop_json, char*, void*, const char*)                                            \
  X(export_master_ring_wav_json, char*, void*, const char*, double)                               \
  X(bounce_stem_remix_json, char*, const char*)                                                   \
  X(master_moves_catalog_json, char*)                                                             \
  X(step_master_move, std::int32_t, void*, std::uint16_t, double, std::uint8_t, std::uint8_t,     \
    bool, float)                                                                                  \
  X(crate_last_open_error, char*)                                                                 \
  X(poll_room_mix, std::int32_t, void*, void*)                                                    \
  X(room_mix_side_gain, float, const void*, std::uint8_t, float)                                  \
  X(deck_load_progress, std::int32_t, void*, std::uint8_t, NativeDeckLoadProgress*)               \
  X(cancel_track_load, std::int32_t, void*, std::uint8_t)                                         \
  X(poll_mixer_cells, std::int32_t, void*, void*, std::uint32_t)

// Integer arguments reach the engine through these typed pointers, so a wider value is narrowed
// to the C parameter's width by keeping its low bits (the usual integer conversion).
struct NativeEngineTable {
// Turns one list entry into a member. X(seek, std::int32_t, void*, std::uint8_t, double) becomes a
// pointer named seek that takes those three parameters and returns std::int32_t. An entry with no
// parameter types, such as contract_version, becomes a pointer to a function taking none. Symbols
// are found by name alone, so nothing compares these types with the library: a wrong type in a
// list still compiles and binds, and goes wrong only when the export is called.
#define KAVREL_ENGINE_TABLE_ENTRY(name, ret, ...) ret (*name)(__VA_ARGS__) = nullptr;
  // Both lists use the same member form, so the type of an entry does not tell whether it is
  // required. In a table returned by bind the required entries are set, but an optional one has to
  // be tested for null before each call. A table that was only default-constructed has null in all
  // of them. An export moved from one list to the other keeps its member name, yet its callers
  // then gain or lose the need for that test, and both counts asserted beside bind change.
  KAVREL_ENGINE_REQUIRED_EXPORTS(KAVREL_ENGINE_TABLE_ENTRY)
  KAVREL_ENGINE_OPTIONAL_EXPORTS(KAVREL_ENGINE_TABLE_ENTRY)
#undef KAVREL_ENGINE_TABLE_ENTRY

  std::shared_ptr<NativeLibrary> library;
  // The layout the engine reported while the table was built; none without the layout export.
  std::optional<TelemetryLayout> telemetryLayout;

  // The binder for NativeLoader::load("kavrel_engine", …).
  static NativeEngineTable bind(NativeSymbols& symbols);
};

}  // namespace kavrel::app
