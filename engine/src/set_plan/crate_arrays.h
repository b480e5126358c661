// The crate as columns: one entry per graded track, read by the gates, scores and directors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "set_plan/style_lane.h"

namespace kavrel::engine::set_plan {

// A forward declaration is enough here, because sound_or_proxy takes the config by reference only;
// code that reads its fields needs the full definition.
struct ScoreConfig;

// 0 none, 1 light, 2 vocal, 3 lead, 4 unknown.
enum class VocalClass : std::uint8_t { None = 0, Light = 1, Vocal = 2, Lead = 3, Unknown = 4 };

// Measured sound: twelve shape values, the centre (index 12), three balance values and one more.
struct SoundProfile {
  // Indexes 0 to 11 hold the shape, 12 the centre, 13 to 15 the balance and 16 the last value. The
  // centre is raw here but log2 in CrateArrays::sound, so the two must not be mixed in one
  // distance.
  std::array<float, 17> values{};
};

// One track's half of the link sketcher's input.
struct SketchSides {
  // Each track carries both directions: it is the candidate at one link and the track being left
  // at the next. The guided director passes the placed track's sides first and the candidate's
  // second.
  float out_tonal = 0.0f;
  float in_tonal = 0.0f;
  float out_melody = 0.0f;
  float in_melody = 0.0f;
  std::array<float, 3> further{};
  bool short_only = false;
  bool drop_out = false;
  bool drop_in = false;
};

// Track flag bits.
namespace track_flag {
// Each flag is its own power of two, so flags combine with | and are tested with &; 0x0200 is the
// next free bit.
inline constexpr std::uint16_t kLoved = 0x0001;
inline constexpr std::uint16_t kDiscovery = 0x0002;
inline constexpr std::uint16_t kSignature = 0x0004;
inline constexpr std::uint16_t kSpecial = 0x0008;
inline constexpr std::uint16_t kRefused = 0x0010;
inline constexpr std::uint16_t kRefusedUnlessAllowed = 0x0020;
inline constexpr std::uint16_t kCleanVersion = 0x0040;
inline constexpr std::uint16_t kOriginalVersion = 0x0080;
// grade_track sets this exactly when identity_known is false, so the two must change together.
inline constexpr std::uint16_t kIdentityUnknown = 0x0100;
}  // namespace track_flag

// One graded track.
struct CrateRow {
  std::string id;
  // grade_track adds at most one hash, of "artist|family"; the column has three slots per track.
  std::vector<std::uint32_t> song_hashes;
  std::vector<std::uint32_t> artist_hashes;
  // Empty means not measured, which differs from a profile of zeros; grade_track leaves it empty.
  std::optional<SoundProfile> sound;
  std::optional<SketchSides> sides;
  std::int32_t family_key = 0;
  std::int32_t primary_artist = 0;
  std::int32_t group_key = 0;
  // 0 means unknown. grade_track writes the same tempo to all three fields, and the guided
  // director skips a candidate whose bpm_in is not above 0.
  float bpm = 0.0f;
  float bpm_in = 0.0f;
  float bpm_out = 0.0f;
  float energy = 0.0f;
  float energy_confidence = 0.0f;
  float key_confidence = 0.0f;
  float peak_fit = 0.0f;
  float hook_strength = 0.0f;
  float base_score = 0.0f;
  float familiarity = 0.0f;
  float lane_energy = 0.0f;
  float vocal_amount = 0.0f;
  float vocal_confidence = 0.0f;
  float opener_fit = 0.0f;
  float role_fit_b = 0.0f;
  float role_fit_d = 0.0f;
  float role_fit_e = 0.0f;
  float closer_fit = 0.0f;
  float outro_tonal = 0.0f;
  float intro_tonal = 0.0f;
  float outro_melody = 0.0f;
  float intro_melody = 0.0f;
  // 0 means unknown; SetDirector::play_length then falls back to the arc point's length.
  float duration_s = 0.0f;
  std::uint16_t flags = 0;
  bool identity_known = false;
  std::uint8_t key_mode = 0;  // 1 for an A key, 0 for a B key
  bool is_preview = false;
  bool preview_ok = false;
  bool pinned = false;
  bool requested = false;
  bool excluded = false;
  VocalClass vocal_class = VocalClass::Unknown;
  StyleLane lane = StyleLane::Unknown;
  std::uint8_t key_number = 0;  // 1..12, 0 unknown
  std::int8_t pitch_offset = -128;
  std::uint8_t rating = 0;
  std::int8_t preview_flag_a = -1;
  std::int8_t preview_flag_b = -1;
};

// Upper bound of the dense song numbers. The guided director looks a number up in the path's used
// songs only when it lies in 0..2047; outside that range its own repeat check rests on the raw
// song hashes.
inline constexpr std::size_t kMaxDenseSongs = 2048;

// Parallel columns: index t means the same track in each, and the columns marked "per track" hold
// several entries for it in a row. A new CrateRow field reaches the readers only once it has a
// column here and from_rows fills it.
struct CrateArrays {
  std::vector<std::string> ids;
  std::vector<std::uint64_t> id_hashes;
  // A negative number marks a slot without a song, so readers test for >= 0 before using it as an
  // index.
  std::vector<std::int16_t> song_ids;        // 3 per track
  std::vector<std::int32_t> family_key;
  std::vector<std::int32_t> primary_artist;
  std::vector<std::int32_t> group_key;
  std::vector<std::int32_t> artist_slots;    // 4 per track
  // vector<bool> packs its entries into bits: there is no bool& to an element, and writing two
  // different tracks from two threads can race.
  std::vector<bool> identity_known;
  std::vector<StyleLane> lane;
  std::vector<float> bpm;
  std::vector<float> bpm_in;
  std::vector<float> bpm_out;
  std::vector<float> energy;
  std::vector<float> energy_confidence;
  std::vector<VocalClass> vocal_class;
  std::vector<std::uint8_t> key_number;
  std::vector<std::uint8_t> key_mode;
  std::vector<float> key_confidence;
  std::vector<std::int8_t> pitch_offset;
  std::vector<bool> is_preview;
  std::vector<bool> preview_ok;
  std::vector<std::uint16_t> flags;
  std::vector<std::uint8_t> rating;
  std::vector<bool> pinned;
  std::vector<bool> requested;
  std::vector<float> peak_fit;
  std::vector<float> hook_strength;
  std::vector<bool> excluded;
  std::vector<bool> has_sound;
  // Track t starts at t * 17, so the centre of track 2 is at 2 * 17 + 12 = 46.
  std::vector<float> sound;                  // 17 per track, the centre as log2
  std::vector<float> base_score;
  std::vector<float> familiarity;
  std::vector<float> lane_energy;
  std::vector<float> vocal_amount;
  std::vector<float> vocal_confidence;
  std::vector<float> opener_fit;
  std::vector<float> role_fit_b;
  std::vector<float> role_fit_d;
  std::vector<float> role_fit_e;
  std::vector<float> closer_fit;
  std::vector<float> outro_tonal;
  std::vector<float> intro_tonal;
  std::vector<float> outro_melody;
  std::vector<float> intro_melody;
  std::vector<std::int8_t> preview_flag_a;
  std::vector<std::int8_t> preview_flag_b;
  std::vector<SketchSides> sides;
  std::vector<float> duration_s;
  // Signed storage of 32-bit hashes, so a valid hash can be negative. Test an entry against 0, not
  // by its sign.
  std::vector<std::int32_t> song_hashes;     // 3 per track, raw
  std::unordered_map<std::string, std::uint32_t> index_of;
  // Loops over the crate run to this number and index the columns unchecked, so a column shorter
  // than count (times its stride) would be read past its end.
  std::size_t count = 0;
  std::size_t distinct_songs = 0;
  std::size_t low_energy_count = 0;

  static CrateArrays from_rows(const std::vector<CrateRow>& rows);

  // Distance of two measured sounds; none unless both tracks have a profile.
  std::optional<float> sound_distance(std::size_t a, std::size_t b) const;
  // The measured distance (true), or the energy/lane proxy (false).
  std::pair<bool, float> sound_or_proxy(std::size_t a, std::size_t b,
                                        const ScoreConfig& config) const;
  std::uint8_t distance(std::size_t a, std::size_t b) const;

  // Unchecked: track must be below count and slot below 3. Track 4, slot 2 reads entry 4 * 3 + 2 =
  // 14.
  std::int16_t song_id(std::size_t track, std::size_t slot) const { return song_ids[track * 3 + slot]; }
};

}  // namespace kavrel::engine::set_plan
