// The fixed catalogue of 223 performer moves, the closed-form turntablist curves, the frame each
// move asks for at a given progress, and the stepping that turns frames into real-time records.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/rt_command.h"

namespace kavrel::engine::performer {

// ---------------------------------------------------------------------------------------------
// Catalogue

enum class MasterMoveRole : std::uint8_t {
  Foundation,
  GrooveCraft,
  CreativeAccent,
  FlashyPunctuation,
  TurntablistShowcase,
};

enum class MasterMoveWindow : std::uint8_t {
  PreCuePrep,
  Intro,
  Groove,
  Build,
  PreDrop,
  Drop,
  Breakdown,
  OutroTransition,
  ContinuousLayer,
  PhraseBoundary,
};

// Chapter of the catalogue, 0..17; its text form is a two-character code ("1A" .. "4C").
using MasterMoveSection = std::uint8_t;
inline constexpr std::size_t kMasterMoveSections = 18;

// Equipment bits of `gearMask`.
inline constexpr std::uint8_t kGearTransport = 1;
inline constexpr std::uint8_t kGearPads = 2;
inline constexpr std::uint8_t kGearStems = 4;
inline constexpr std::uint8_t kGearFx = 8;
inline constexpr std::uint8_t kGearPlatter = 16;
inline constexpr std::uint8_t kGearExtraDecks = 32;

struct MasterMoveSpec {
  const char* name;
  float flashiness;
  std::uint16_t id;
  std::uint8_t gearMask;
  MasterMoveSection section;
  MasterMoveWindow window;
  MasterMoveRole role;
  std::uint8_t tier;
};

inline constexpr std::uint16_t kMasterMoveCount = 223;
extern const std::array<MasterMoveSpec, kMasterMoveCount> MASTER_MOVES_223;

// The row of a move id, or null outside 1..223.
const MasterMoveSpec* master_move(std::uint16_t id);
bool is_master_move_id(std::uint16_t id);

const char* role_text(MasterMoveRole r);
const char* window_text(MasterMoveWindow w);
const char* section_code(MasterMoveSection s);

// The whole catalogue as one compact JSON text; identical on every call.
std::string master_moves_catalog_json();

// ---------------------------------------------------------------------------------------------
// Turntablist kinematics

struct TurntablistKinematics {
  float speed = 0.0f;  // platter velocity, multiples of normal play, within -3.85..3.85
  float level = 1.0f;  // fader level while the sound passes
  bool gate_open = true;
  bool key_lock = false;
};

float vinyl_cycle_vel(float phase, float forward_share, float amplitude);
float vinyl_tear_1f2b_vel(float phase, float amplitude);
float vinyl_clover_2f2b_vel(float phase, float amplitude);
// A stroke covering `distance` in `duration` with raised-cosine ends: (position, velocity).
// Inline: the scratch routines evaluate it for every frame.
inline std::pair<double, double> analytical_vinyl_stroke(double elapsed, double duration, double distance, double attack,
                                                         double release) {
  constexpr double kPiD = 3.14159265358979323846;
  if (!(duration > 1e-7) || !(std::fabs(distance) > 1e-9)) return {0.0, 0.0};
  const double t = std::min(std::max(elapsed, 0.0), duration);
  if (t >= duration) return {distance, 0.0};
  const double as = std::min(std::max(attack, 0.04), 0.48);
  const double rs = std::min(std::max(release, 0.04), std::max(0.96 - as, 0.04));
  const double ta = as * duration, tr = rs * duration;
  const double h = distance / std::max((ta + tr) / 2.0 + std::max(duration - ta - tr, 0.0), 1e-7);
  auto ramp_area = [&](double u) { return u / 2.0 - std::sin(kPiD * u) / (2.0 * kPiD); };
  if (t < ta) {
    const double u = t / ta;
    return {ta * h * ramp_area(u), h * (1.0 - std::cos(kPiD * u)) / 2.0};
  }
  if (t < duration - tr) return {(ta / 2.0 + t - ta) * h, h};
  const double u = std::min(std::max((duration - t) / tr, 0.0), 1.0);
  return {distance - tr * h * ramp_area(u), h * (1.0 - std::cos(kPiD * u)) / 2.0};
}

// One stroke of analytical_vinyl_stroke with what depends only on the stroke worked out once:
// at(t) gives the same bits as analytical_vinyl_stroke(t, duration, distance, attack, release),
// for a caller that evaluates one stroke at many times.
struct VinylStroke {
  bool still = true;  // no movement at all
  double duration = 0, distance = 0, ta = 0, tr = 0, h = 0;
  double flat_end = 0;     // duration - tr
  double half_ta = 0;      // ta / 2
  double ta_h = 0, tr_h = 0;
  VinylStroke() = default;
  VinylStroke(double duration_, double distance_, double attack, double release) {
    still = !(duration_ > 1e-7) || !(std::fabs(distance_) > 1e-9);
    duration = duration_;
    distance = distance_;
    const double as = std::min(std::max(attack, 0.04), 0.48);
    const double rs = std::min(std::max(release, 0.04), std::max(0.96 - as, 0.04));
    ta = as * duration, tr = rs * duration;
    h = distance / std::max((ta + tr) / 2.0 + std::max(duration - ta - tr, 0.0), 1e-7);
    flat_end = duration - tr;
    half_ta = ta / 2.0;
    ta_h = ta * h;
    tr_h = tr * h;
  }
  // The parts of the stroke by elapsed time t (within 0..duration): the attack ramp below ta,
  // the flat part below flat_end, the release ramp below duration, then the end.
  enum class Part : std::uint8_t { Attack, Flat, Release, End };
  __attribute__((always_inline)) Part part(double t) const {
    if (t >= duration) return Part::End;
    if (t < ta) return Part::Attack;
    if (t < flat_end) return Part::Flat;
    return Part::Release;
  }
  __attribute__((always_inline)) std::pair<double, double> attack(double t) const {
    constexpr double kPiD = 3.14159265358979323846;
    const double u = t / ta;
    const double s = std::sin(kPiD * u), c = std::cos(kPiD * u);
    return {ta_h * (u / 2.0 - s / (2.0 * kPiD)), h * (1.0 - c) / 2.0};
  }
  __attribute__((always_inline)) std::pair<double, double> flat(double t) const { return {(half_ta + t - ta) * h, h}; }
  __attribute__((always_inline)) std::pair<double, double> release(double t) const {
    constexpr double kPiD = 3.14159265358979323846;
    const double u = std::min(std::max((duration - t) / tr, 0.0), 1.0);
    const double s = std::sin(kPiD * u), c = std::cos(kPiD * u);
    return {distance - tr_h * (u / 2.0 - s / (2.0 * kPiD)), h * (1.0 - c) / 2.0};
  }
  __attribute__((always_inline)) std::pair<double, double> end() const { return {distance, 0.0}; }
  __attribute__((always_inline)) std::pair<double, double> in_part(Part p, double t) const {
    switch (p) {
      case Part::Attack: return attack(t);
      case Part::Flat: return flat(t);
      case Part::Release: return release(t);
      default: return end();
    }
  }
  __attribute__((always_inline)) std::pair<double, double> at(double elapsed) const {
    if (still) return {0.0, 0.0};
    const double t = std::min(std::max(elapsed, 0.0), duration);
    return in_part(part(t), t);
  }
};

// The crossfader-flip rhythm of the transition-slicing move; x in beats.
bool evaluate_flip_rhythm_open(double x);
TurntablistKinematics evaluate_turntablist_kinematics(std::uint16_t move_id, float phase, float drive);
bool is_turntablist_move(std::uint16_t move_id);

// ---------------------------------------------------------------------------------------------
// Frames

// Fallback tempo of a deck whose tempo is unknown.
inline constexpr float kDefaultMoveTempoBpm = 126.0f;

struct MasterMoveContext {
  float tempo_a_bpm = kDefaultMoveTempoBpm;
  float tempo_b_bpm = kDefaultMoveTempoBpm;
  float energy = 1.0f;
  std::uint8_t semitones = 0;
  std::uint8_t acid_variant = 0;
  bool hamster = false;
  bool stems_available = true;
  bool extra_decks_available = true;
};

// Band order inside eq_a / eq_b.
inline constexpr int kEqLow = 0, kEqMid = 1, kEqHigh = 2;
// Order inside stems_a / stems_b: deck stems 1 (drums), 2 (bass), 3 (melody), 0 (vocals).
inline constexpr int kStemDrums = 0, kStemBass = 1, kStemMelody = 2, kStemVocals = 3;

struct MasterMoveFrame {
  std::uint32_t loop_active = 0;
  float loop_beats = 0.0f;
  float fader_a = 1.0f, fader_b = 0.0f;
  float crossfader = 0.0f;
  float trim_a = 1.0f, trim_b = 1.0f;
  std::array<float, 3> eq_a{0, 0, 0}, eq_b{0, 0, 0};
  float filter_a = 0.0f, filter_b = 0.0f;
  std::array<float, 4> stems_a{1, 1, 1, 1}, stems_b{1, 1, 1, 1};
  float scratch_speed = 0.0f;
  float tempo_a = 1.0f, tempo_b = 1.0f;
  float pitch_cents_a = 0.0f, pitch_cents_b = 0.0f;
  float tone_cents = 0.0f;
  float beat_jump = 0.0f;
  float fx_amount = 0.0f;
  float fx_division = 0.5f;
  float partner_fx_amount = 0.0f;
  float color_fx_amount = 0.0f;
  float merge_fx_amount = 0.0f;
  float groove_roll_beats = 0.0f;
  float fader_c = 0.0f, fader_d = 0.0f;
  float pattern_level = 0.0f, pattern_swing = 0.0f;
  bool sampler_trigger = false;
  std::uint8_t sampler_pad = 0;
  bool hamster = false;
  std::uint8_t curve = 0;  // 0 club, 1 cut
  bool scratch_active = false;
  bool scratch_on_partner = false;
  bool slip = false;
  bool reverse = false;
  bool brake = false;
  bool key_lock = true;
  bool wide_range = false;
  bool tone_play = false;
  bool clone = false;
  bool pfl_partner = false;
  std::uint8_t talkover = 0;
  std::uint8_t color_fx = 0;
  std::uint8_t fx_type = 0;
  std::uint8_t stem_mask = 15;
  std::uint8_t release_fx = 0;
  std::uint8_t groove_mode = 0;
  // Hot-cue request some pad moves work out; the stepping does not send it.
  bool hot_cue = false;
  std::uint8_t hot_cue_index = 0;
};

MasterMoveFrame evaluate_master_move_frame(std::uint16_t move_id, const MasterMoveContext& ctx, double t);

// Whether stepping the move does anything at all. The pure hot-cue moves (hot cue jumping and
// rearranging, cue drumming and juggling) need a cue path the records do not carry.
bool master_move_available(std::uint16_t move_id);

// ---------------------------------------------------------------------------------------------
// Stepping

// Where a step writes its records.
class RtRecordSink {
 public:
  virtual ~RtRecordSink() = default;
  virtual std::size_t free_slots() = 0;
  virtual bool push(const RtAudioCommand& cmd) = 0;
};

// Room a step needs before it writes anything; covers the largest step (51 records).
inline constexpr std::size_t kMoveStepReserve = 64;

// Writes the fixed sequence of records a frame stands for.
void push_master_move_update(const MasterMoveFrame& frame, const MasterMoveFrame* previous,
                             std::uint8_t deck, std::uint8_t partner, RtRecordSink& sink);

struct MasterMoveSlot {
  double last_t = 0.0;
  std::optional<MasterMoveFrame> frame;
  std::uint16_t move_id = 0;
  std::uint8_t partner = 0;
};

enum class MoveStepError : std::uint8_t {
  UnknownMove,     // id outside 1..223
  BadProgress,     // t not finite
  BadDeck,         // deck or partner above 3
  QueueFull,       // fewer than the reserve free in the ring
  NotAvailable,    // the move has nothing a step can send
  BadEnergy,       // energy is not a number
};
const char* move_step_error_text(MoveStepError e);

struct MoveStepArgs {
  std::uint16_t move_id = 0;
  std::uint8_t deck = 0;
  std::uint8_t partner = 1;
  bool hamster = false;
  double t = 0.0;
  float energy = 1.0f;
  // The decks' tempos in BPM; a value that is not a positive finite number falls back to 126.
  float tempo_a_bpm = 0.0f;
  float tempo_b_bpm = 0.0f;
};

// The four per-deck slots and the stepping over them. Used by one control thread at a time.
class MasterMoveStepper {
 public:
  // Steps one move; nullopt on success. Nothing is pushed and no slot changes on an error.
  std::optional<MoveStepError> step(const MoveStepArgs& args, RtRecordSink& sink);
  // A track load or unload committed on the deck: the next step starts afresh.
  void clear_deck(std::uint8_t deck);
  const MasterMoveSlot& slot(std::uint8_t deck) const { return slots_[deck & 3]; }

 private:
  std::array<MasterMoveSlot, 4> slots_{};
};

}  // namespace kavrel::engine::performer
