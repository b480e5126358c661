// How a deck reads its track: interpolation kernels for any fractional position and speed, the
// layer sums over the shared track buffer, and the read head's state (loops, holds, slip,
// reverse, brake, de-click cross-fades). Render thread only; nothing allocates after
// construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "decks/track_buffer.h"
#include "decks/transport_command.h"

namespace kavrel::engine {

struct StereoSample;

// Storage that starts on a cache line, for the kernel tables: a row read in eight-tap groups
// then never splits a load across two lines.
template <class T>
struct CacheLineAllocator {
  using value_type = T;
  CacheLineAllocator() = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{64}); }
  friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};
using TableFloats = std::vector<float, CacheLineAllocator<float>>;

struct Kernel {
  std::array<float, 128> weights{};
  std::int64_t first = 0;
  std::uint32_t taps = 1;
};

// Windowed-sinc kernels: 128 taps (quality 0) or 48 taps (quality 1), cut off at 0.94 of the
// source Nyquist frequency, lowered further when reading faster than real time.
class Resampler {
 public:
  static constexpr std::size_t kSincEntries = 65537;
  static constexpr std::size_t kWindowEntries = 1025;
  static constexpr std::size_t kPhases = 1025;

  Resampler();
  void kernel(std::uint8_t quality, double pos, double step, Kernel& out) const;
  Kernel kernel(std::uint8_t quality, double pos, double step) const {
    Kernel k;
    kernel(quality, pos, step, k);
    return k;
  }
  // kernel() without making a table kernel's weights: true when the kernel is row + t (next row -
  // row) per tap, with k's first tap and tap count set (kernel_from_rows then makes the weights);
  // false with k made as kernel() makes it. The same state changes as kernel().
  bool kernel_rows(std::uint8_t quality, double pos, double step, Kernel& k, const float*& row, float& t) const;
  static void kernel_from_rows(const float* row, float t, Kernel& k);
  // One read of a layer: the same value as kernel() followed by InMemorySource::read_layer(),
  // with a table kernel's weights made inside the sum instead of stored first. `k` is scratch
  // for the other kernels.
  StereoSample read(std::uint8_t quality, double pos, double step, const StereoPcmLayer& layer, Kernel& k) const;
  // n reads of one layer, out[i] = read(quality, pos[i], step[i], layer, k), bit for bit; table
  // reads go two at a time so that their sums overlap.
  void read_many(std::uint8_t quality, const double* pos, const double* step, std::size_t n,
                 const StereoPcmLayer& layer, StereoSample* out, Kernel& k) const;
  // Faster than real time, the kernel straight from the sinc and window tables, tap by tap (the
  // slow form the per-read evaluation is checked against).
  void reference_kernel(std::uint8_t quality, double pos, double step, Kernel& out) const;
  // Rows of the faster-than-real-time table of a quality filled so far (kPhases when in use).
  std::uint32_t steady_table_rows(std::uint8_t quality) const { return cutoff_tables_[quality == 1 ? 0 : 1].built; }

 private:
  // Faster than real time the kernel is evaluated per read: sin(pi c d) and the window's cosine
  // come from angle sums of per-tap constants and one sincos per read, so each tap costs a few
  // multiplies and one division. The per-tap sines and cosines of the cut-off are cached for the
  // last cut-off of each tap count (render thread only: each deck owns its resampler).
  struct TapAngles {
    double cutoff = -1;
    std::array<double, 128> sin_c{}, cos_c{};  // of pi*c*j' for j' = tap offset from the centre
    std::array<double, 128> offset{}, sin_w{}, cos_w{};  // j', and sin/cos of pi*j'/(taps/2)
  };
  void fast_kernel(std::uint32_t taps, double cutoff, double pos, Kernel& k) const;
  // The weights for the fraction f in [0, 1] (1: the last row of a table).
  void weights_at(std::uint32_t taps, double cutoff, double f, float* out) const;

  // Faster than real time at a steady speed, the kernels of the current cut-off come from a
  // phase table like the one below real time (1025 rows, linear between rows). After
  // kSteadyReads reads at one cut-off the table is filled one row per read; until it is full,
  // and whenever the cut-off moves, reads are evaluated as above. True when the table served.
  static constexpr std::uint32_t kSteadyReads = 2048;
  struct CutoffTable {
    double cutoff = -1;      // the cut-off of the rows built so far
    std::uint32_t built = 0;  // rows built, 0 .. kPhases
    double candidate = -1;   // the cut-off of the last reads, and how many in a row
    std::uint32_t steady = 0;
    TableFloats rows;  // kPhases x taps, allocated at construction
  };
  bool cutoff_table_kernel(std::uint32_t taps, double cutoff, double pos, Kernel& k) const;
  // cutoff_table_kernel without making the weights: the row and the weight between it and the next.
  bool cutoff_table_row(std::uint32_t taps, double cutoff, double pos, double floor_pos, const float*& row,
                        float& w) const;
  mutable std::array<CutoffTable, 2> cutoff_tables_{};  // 48 taps, 128 taps

  float sinc_at(double x) const;
  float window_at(double x) const;
  mutable std::array<TapAngles, 2> angles_{};  // 48 taps, 128 taps
  // The sinc and window tables and the below-real-time phase tables depend on nothing but the
  // constants above: one copy serves every deck (built on first use, read-only after), so four
  // decks reading at once share it in cache.
  struct Tables {
    Tables();
    std::vector<float> sinc;
    std::vector<float> window;
    TableFloats phases128;
    TableFloats phases48;
  };
  static const Tables& shared_tables();
  const Tables* tables_;
};

struct StereoSample {
  float left = 0;
  float right = 0;
};

struct InMemorySource {
  const TrackAudioBuffer* track = nullptr;

  // The kernel's weighted sum of a layer's two channels. Whole eight-tap groups are summed as
  // eight running sums; taps outside the layer clamp to its ends and skip non-finite samples.
  static StereoSample read_layer(const StereoPcmLayer& layer, const Kernel& k);
  // The same sum tap after tap: the reference the vector form is held to (equal within float
  // rounding).
  static StereoSample read_layer_plain(const StereoPcmLayer& layer, const Kernel& k);
  // Layer order: full mix, six stems, five extra layers. stem_heard tells whether a stem layer
  // was read.
  StereoSample mixed_sample(const Kernel& k, const std::array<float, 12>& gains, double pos,
                            bool& stem_heard) const;
  // resampler.kernel() then mixed_sample(), bit for bit, where every gain not listed in `heard` is
  // 0; a table kernel read from one layer goes straight from the table rows into the sums, and k's
  // weights are then left unmade.
  StereoSample mixed_read(const Resampler& resampler, std::uint8_t quality, double pos, double step, Kernel& k,
                          const std::array<float, 12>& gains, const std::uint8_t* heard, std::size_t heard_count,
                          bool& stem_heard) const;
  // Layer i in the order above; null when the track has none there.
  const StereoPcmLayer* layer(std::size_t i) const;
};

struct LoopRegion {
  bool active = false;
  double start_s = 0;
  double end_s = 0;
  float beats = 0;
  float extra = 0;
};

enum HoldBits : std::uint8_t {
  kHoldLoop = 1,
  kHoldRoll = 2,
  kHoldScratch = 4,
  kHoldCue = 8,
  kHoldReverse = 16,
  kHoldBrake = 32,
};

struct CrossFade {
  std::uint8_t mode = 2;  // 0 linear, 1 raised cosine, 2 idle
  double old_direction = 1;
  double old_position = 0;
  std::uint64_t progress = 0;
  std::uint64_t length = 0;
  double dc_left = 0, dc_right = 0;
  float old_gain = 1;
  bool capture_offset = false;
  std::uint8_t old_quality = 255;
};

// A region that becomes the loop when the playhead enters it (seconds).
struct ArmedRegion {
  bool set = false;
  double start_s = 0;
  double end_s = 0;
  float beats = 4;
  bool entered = false;
};

// A beat-quantised command waiting for the playhead to reach its grid line.
struct PendingCommand {
  TransportCommand command{TransportCommand::kNone};
  double target = 0;     // track frames
  double direction = 1;  // +1 forward, -1 in reverse
  double distance = 0;   // frames still to travel along the direction
  bool active() const { return command.code != TransportCommand::kNone; }
};

struct ReadState {
  static constexpr std::size_t kHistory = 1024;

  LoopRegion loop;
  LoopRegion saved_loop;
  LoopRegion roll_stash;  // the loop a roll put aside
  LoopRegion cue_stash;   // the loop a cue hold put aside
  std::optional<double> loop_in;  // seconds
  ArmedRegion armed;
  PendingCommand pending;
  double cue_press_position = 0;  // playhead and slip position when a held cue was pressed
  double cue_press_slip = 0;
  bool end_guard_installed = false;
  bool end_guard_disarmed = false;
  double quantize_beats = 0;
  bool slip_enabled = false;
  bool slip_running = false;
  double slip_position = 0;
  bool reverse = false;
  bool brake = false;
  double brake_elapsed = 0;
  double brake_seconds = 0.8;
  double spin_up_seconds = 0;
  bool spin_up = false;
  double spin_up_elapsed = 0;
  bool end_guard = false;
  bool other_deck_audible = false;
  std::uint8_t holds = 0;
  float scratch_fade = 0;
  CrossFade fade;
  std::uint8_t quality = 0;
  std::array<double, kHistory> history{};
  std::size_t history_write = 0;
  std::size_t history_fill = 0;
  StereoSample last_output;
  float last_gain = 1;
  bool last_read_valid = false;
  bool fade_in_next = false;

  // Back to defaults for a new track, keeping the settings (quantise grid, slip mode, end guard,
  // brake and spin-up times).
  void reset_for_track(double position);
  // Installs a loop in seconds; refused unless 0 <= start < end <= duration.
  bool install_loop(const LoopRegion& l, double pos, double duration);
  // Starts the 4 ms de-click cross-fade from `from`.
  void jump(double from, double rate);
  // Moves the read head; playing decks cross-fade from the old position.
  void move_to(double& pos, bool playing, double new_pos, double rate);
  // Sets or clears one hold bit; the last hold released with slip running returns to the slip
  // position.
  void hold(std::uint8_t bit, bool on, double& pos, bool playing, double rate);
  void start_brake() { brake = true; brake_elapsed = 0; }
  void start_spin_up() { spin_up = spin_up_seconds > 0; spin_up_elapsed = 0; }
  void push_history(double pos);
  // Cross-fade idle and no valid last read: the next audible frame fades in.
  void reset_crossfade() {
    fade.mode = 2;
    last_read_valid = false;
  }

  // Runs one transport command on the read head (read_state_commands.cpp). `pos` is the playhead
  // in track frames; `at`, when given, is the grid line the command acts from instead of it.
  void execute(const TransportCommand& cmd, double& pos, const TrackAudioBuffer* track, bool playing,
               std::optional<double> at, double rate);
  // Per-frame duties of a playing read head before it reads: a due pending command, the armed
  // region and the end guard. Returns true when a pending cue jump (code 9) ran.
  bool before_frame(double& pos, const TrackAudioBuffer& track, double length, double rate);
};

struct PullParams {
  bool has_loop = false;
  double loop_start = 0, loop_end = 0;  // source frames
  double position = 0;                  // source frames
  double step = 1;                      // source frames per output frame, signed
  double slip_step = 1;
  double output_rate = 48000;
  std::array<std::array<float, 2>, 12> layer_gains{};  // start, end per layer
  bool playing = true;
  std::uint8_t quality = 0;
  bool scratching = false;
};

struct PullResult {
  double position = 0;
  std::size_t frames = 0;
  std::size_t stem_frames = 0;
  bool ended = false;
  std::optional<std::size_t> cue_jump_frame;  // frame at which a pending cue jump (code 9) fired
};

struct SourceReader {
  // Reads min(left, right) frames (zeroed first) from the track through the resampler.
  static PullResult pull(const InMemorySource& src, ReadState& rs, const Resampler& resampler,
                         const PullParams& p, std::span<float> left, std::span<float> right);
};

// Frames of the 4 ms de-click cross-fade at an output rate.
std::uint64_t declick_frames(double rate);

}  // namespace kavrel::engine
