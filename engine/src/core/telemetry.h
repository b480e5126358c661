// The fixed 1080-byte telemetry frame, its layout record and the sequence-locked publisher that
// the render thread writes once per block and any thread may read without holding it up.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kavrel::engine {

inline constexpr std::size_t kTelemetryFrameBytes = 1080;
inline constexpr std::uint64_t kTelemetryValidMask = 0x7F0000FFFFull;

struct FfiTelemetryLayout {
  std::uint32_t version;
  std::uint32_t size;
  std::uint64_t layout_hash;
};
inline constexpr FfiTelemetryLayout kTelemetryLayout{3, 1080, 0xA5F423A0AFEC8C8Cull};

struct FfiDeckTelemetry {
  std::uint8_t deck_index = 0;
  std::uint8_t loaded = 0;
  std::uint8_t playing = 0;
  std::uint8_t stems_ready = 0;
  std::uint8_t headphone_cue = 0;
  std::uint8_t remaining_warning = 0;
  std::uint8_t eq_mode = 0;
  std::uint8_t phrase_beat = 0;
  std::uint8_t camelot_number = 0;
  std::uint8_t camelot_letter = 0;
  std::uint8_t track_id_len = 0;
  std::array<char, 64> track_id{};
  std::uint32_t phrase_bar = 0;
  double playhead_s = 0;
  double duration_s = 0;
  double track_bpm = 0;
  double tempo_ratio = 1.0;
  float beat_phase = 0;
  float vu_left = 0;
  float vu_right = 0;
  std::array<float, 6> stem_gains{1, 1, 1, 1, 1, 1};
  std::uint8_t loop_active = 0;
  float loop_beats = 0;
  double loop_start_s = 0;
  double loop_end_s = 0;
  double heard_playhead_s = 0;
  double slip_position_s = 0;
  float pre_peak[2] = {0, 0};
  float pre_rms[2] = {0, 0};
  float post_peak[2] = {0, 0};
  float post_rms[2] = {0, 0};
  float key_shift_semitones = 0;
  float trim_gain = 0;
  float fader_gain = 0;
  float auto_gain_db = 0;
  std::uint8_t key_lock = 0;
  std::uint8_t sync_mode = 0;
  std::uint8_t is_master = 0;
  std::uint8_t clip = 0;
  std::uint8_t transport_flags = 0;
  std::uint8_t quantize_index = 0;
  std::uint8_t end_guard = 0;
  std::uint8_t command_status = 0;
};

struct FfiEngineTelemetry {
  std::uint64_t sequence = 0;
  std::array<FfiDeckTelemetry, 4> decks{};
  float master_lufs = -60;
  float true_peak_db = -60;
  float master_vu_left = 0;
  float master_vu_right = 0;
  float crossfader = 0.5f;
  std::uint8_t crossfader_curve = 0;
  std::uint8_t watchdog_state = 0;
  std::uint8_t active_routing = 2;
  std::uint8_t auto_set_active = 0;
  std::uint8_t master_clip = 0;
  float limiter_gr_db = 0;
  float master_peak_hold_db = 0;
  float cue_level[2] = {0, 0};
  float booth_level[2] = {0, 0};
  float mic_level[2] = {0, 0};
  double master_bpm = 0;
  std::uint64_t valid_mask = 0;

  // The frame a reader gets before anything was published.
  static FfiEngineTelemetry empty();
};

using TelemetryImage = std::array<std::uint8_t, kTelemetryFrameBytes>;

// One deck's road into the master as the render thread applied it in a block.
struct RoomMixDeck {
  float master_gain = 0;      // fader_gain × crossfader_gain
  float fader_gain = 0;       // the channel fader through its curve
  float crossfader_gain = 1;  // the crossfader's gain on the deck (1 for thru, and under a flip)
  float channel_fader = 1;    // the channel fader as set, 0..1
  std::uint8_t assign = 0;    // 0 side a, 1 thru, 2 side b
  std::uint8_t fader_curve = 0;
  std::uint8_t reserved[2] = {0, 0};
};

// The mix the room hears as the render thread applied it in one block: each deck's gain into the
// master after its fader and the crossfader, and the crossfader as it was applied. Published
// beside the telemetry frame (the frame's layout does not carry it).
struct RoomMixReport {
  std::uint64_t sequence = 0;  // the block (the telemetry frame's sequence); 0 before the first
  float crossfader = 0.5f;     // the position as set, before reverse
  float contour = 0;
  float cut_in = 0;
  std::uint8_t reverse = 0;
  std::uint8_t fusion = 0;
  std::uint8_t curve = 0;  // the curve preset last set
  std::uint8_t reserved = 0;
  std::array<RoomMixDeck, 4> decks{};
};
static_assert(sizeof(RoomMixReport) % 8 == 0);

TelemetryImage pack_telemetry(const FfiEngineTelemetry& frame);
void pack_telemetry_into(const FfiEngineTelemetry& frame, std::uint8_t* out);
FfiEngineTelemetry unpack_telemetry(const std::uint8_t* image);
double get_f64(const std::uint8_t* image, std::size_t offset);

// One writer (the render thread), any number of readers. The writer never locks or waits:
// each slot's sequence word is odd while its bytes are being written, and a reader validates
// its copy by reading that word before and after. Slot bytes are stored as relaxed atomic
// words so a reader that overlaps a write sees old or new words, never undefined behaviour;
// the sequence check rejects such a copy.
class TelemetryPublisher {
 public:
  static constexpr std::size_t kSlots = 16;
  static constexpr std::size_t kWords = kTelemetryFrameBytes / 8;
  static_assert(kTelemetryFrameBytes % 8 == 0);

  TelemetryPublisher();

  // Render thread: stamps the watchdog state, packs and publishes the frame.
  void publish(FfiEngineTelemetry& frame, std::uint64_t host_time_ns);

  // Any thread: the newest frame (or the last good one, or the empty frame).
  FfiEngineTelemetry poll_ffi();
  // The same as a packed image.
  TelemetryImage poll_image();

  std::uint64_t published() const { return published_.load(std::memory_order_acquire); }
  std::uint8_t watchdog_state() const { return watchdog_state_.load(std::memory_order_relaxed); }
  void set_watchdog_state(std::uint8_t s) { watchdog_state_.store(s, std::memory_order_relaxed); }
  std::uint64_t last_host_time_ns() const { return last_host_time_ns_.load(std::memory_order_relaxed); }

  // Per-deck side values and spectrum, written by the render thread once per block.
  void set_deck_side(std::size_t deck, double shadow_playhead_s, double playback_elapsed_s,
                     std::uint64_t pre_trigger_fired);
  double shadow_playhead_s(std::size_t deck) const;
  double playback_elapsed_s(std::size_t deck) const;
  std::uint64_t pre_trigger_fired(std::size_t deck) const;
  void set_spectrum(const float* bands31);
  void spectrum(float* out31) const;
  // Render thread: the block's room mix. Any thread: the newest one published, read whole (an
  // empty report before the first, or for a reader that keeps overlapping the writes).
  void set_room_mix(const RoomMixReport& report);
  RoomMixReport room_mix() const;

 private:
  struct Slot {
    std::atomic<std::uint64_t> sequence{0};
    std::array<std::atomic<std::uint64_t>, kWords> words{};
  };
  bool try_read(std::uint64_t n, TelemetryImage& out) const;
  TelemetryImage finish_read(const TelemetryImage& fresh);

  std::array<Slot, kSlots> slots_{};
  std::array<std::atomic<double>, 4> shadow_playhead_s_{};
  std::array<std::atomic<double>, 4> playback_elapsed_s_{};
  std::array<std::atomic<std::uint64_t>, 4> pre_trigger_fired_{};
  std::mutex last_lock_;
  bool last_valid_ = false;
  TelemetryImage last_frame_{};
  std::atomic<std::uint64_t> write_count_{0};
  std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint64_t> last_host_time_ns_{0};
  std::array<std::atomic<float>, 31> spectrum_db_{};
  std::atomic<std::uint8_t> watchdog_state_{0};
  TelemetryImage scratch_{};  // writer-only packing buffer
  static constexpr std::size_t kRoomMixWords = sizeof(RoomMixReport) / 8;
  std::atomic<std::uint64_t> room_mix_sequence_{0};  // odd while the words are being written
  std::array<std::atomic<std::uint64_t>, kRoomMixWords> room_mix_words_{};
};

}  // namespace kavrel::engine
