/*
 * Turns a telemetry frame into a fixed byte image and back, and passes images from one writer to
 * many readers without the writer waiting. publish packs into a private buffer, copies it word by
 * word into the next slot of a ring, and only then announces the frame number. A poll copies the
 * announced slot, checks that it was not overwritten meanwhile, and falls back to the last good
 * frame or the empty one. Readers share a mutex for that last frame, which the writer does not
 * touch. Side values, spectrum and room mix travel outside the image in atomics of their own.
 */
#include "core/telemetry.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kavrel::engine {

namespace {

// The four deck blocks fill bytes 8 to 999, since 8 + 4 * 248 = 1000, and the master values
// follow. The mask takes the last eight bytes, 1072 to 1079.
constexpr std::size_t kDeckBase = 8;
constexpr std::size_t kDeckStride = 248;
constexpr std::size_t kMaster = 1000;
constexpr std::size_t kMaskOffset = 1072;

// memcpy lets a value go to any byte address without alignment or aliasing trouble. Bytes are
// stored in the machine's own order.
template <typename T>
void put(std::uint8_t* img, std::size_t off, T v) {
  std::memcpy(img + off, &v, sizeof(T));
}
template <typename T>
T take(const std::uint8_t* img, std::size_t off) {
  T v;
  std::memcpy(&v, img + off, sizeof(T));
  return v;
}

// Tells an x86 core that it is in a spin loop. On other processors it does nothing, and the caller
// just loops again.
void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Puts the current watchdog state over the one packed with the frame, so a frame published before
// the state changed still reports the new one. Bytes 1024 and 1025 are ones the packer also leaves
// at zero.
void stamp(TelemetryImage& img, std::uint8_t watchdog) {
  img[1021] = watchdog;
  img[1024] = 0;
  img[1025] = 0;
}

}  // namespace

FfiEngineTelemetry FfiEngineTelemetry::empty() {
  FfiEngineTelemetry f;
  for (std::size_t d = 0; d < 4; ++d) {
    f.decks[d] = FfiDeckTelemetry{};
    f.decks[d].deck_index = static_cast<std::uint8_t>(d);
  }
  f.master_lufs = -60;
  f.true_peak_db = -60;
  f.crossfader = 0.5f;
  f.active_routing = 2;
  f.valid_mask = 0;
  return f;
}

// img must have room for all 1080 bytes. Clearing it first gives the gaps between fields, such as
// bytes 153 to 155 of a deck block, a fixed value, so equal frames give equal images. Every offset
// here must match the one in unpack_telemetry.
void pack_telemetry_into(const FfiEngineTelemetry& f, std::uint8_t* img) {
  std::memset(img, 0, kTelemetryFrameBytes);
  put<std::uint64_t>(img, 0, f.sequence);
  for (std::size_t d = 0; d < 4; ++d) {
    const FfiDeckTelemetry& k = f.decks[d];
    std::uint8_t* b = img + kDeckBase + kDeckStride * d;
    b[0] = k.deck_index;
    b[1] = k.loaded;
    b[2] = k.playing;
    b[3] = k.stems_ready;
    b[4] = k.headphone_cue;
    b[5] = k.remaining_warning;
    b[6] = k.eq_mode;
    b[7] = k.phrase_beat;
    b[8] = k.camelot_number;
    b[9] = k.camelot_letter;
    // A length above 64 is cut, so the copy stays inside track_id and ends at the latest at byte
    // 74, before phrase_bar at 76. No terminator is written; the length byte alone tells where the
    // text ends.
    const std::uint8_t len = std::min<std::uint8_t>(k.track_id_len, 64);
    b[10] = len;
    std::memcpy(b + 11, k.track_id.data(), len);
    put<std::uint32_t>(b, 76, k.phrase_bar);
    put<double>(b, 80, k.playhead_s);
    put<double>(b, 88, k.duration_s);
    put<double>(b, 96, k.track_bpm);
    put<double>(b, 104, k.tempo_ratio);
    put<float>(b, 112, k.beat_phase);
    put<float>(b, 116, k.vu_left);
    put<float>(b, 120, k.vu_right);
    for (std::size_t s = 0; s < 6; ++s) put<float>(b, 124 + 4 * s, k.stem_gains[s]);
    b[152] = k.loop_active;
    put<float>(b, 156, k.loop_beats);
    put<double>(b, 160, k.loop_start_s);
    put<double>(b, 168, k.loop_end_s);
    put<double>(b, 176, k.heard_playhead_s);
    put<double>(b, 184, k.slip_position_s);
    put<float>(b, 192, k.pre_peak[0]);
    put<float>(b, 196, k.pre_peak[1]);
    put<float>(b, 200, k.pre_rms[0]);
    put<float>(b, 204, k.pre_rms[1]);
    put<float>(b, 208, k.post_peak[0]);
    put<float>(b, 212, k.post_peak[1]);
    put<float>(b, 216, k.post_rms[0]);
    put<float>(b, 220, k.post_rms[1]);
    put<float>(b, 224, k.key_shift_semitones);
    put<float>(b, 228, k.trim_gain);
    put<float>(b, 232, k.fader_gain);
    put<float>(b, 236, k.auto_gain_db);
    b[240] = k.key_lock;
    b[241] = k.sync_mode;
    b[242] = k.is_master;
    b[243] = k.clip;
    b[244] = k.transport_flags;
    b[245] = k.quantize_index;
    b[246] = k.end_guard;
    b[247] = k.command_status;
  }
  put<float>(img, 1000, f.master_lufs);
  put<float>(img, 1004, f.true_peak_db);
  put<float>(img, 1008, f.master_vu_left);
  put<float>(img, 1012, f.master_vu_right);
  put<float>(img, 1016, f.crossfader);
  img[1020] = f.crossfader_curve;
  img[1021] = f.watchdog_state;
  img[1022] = f.active_routing;
  img[1023] = f.auto_set_active;
  img[1026] = f.master_clip;
  put<float>(img, 1028, f.limiter_gr_db);
  put<float>(img, 1032, f.master_peak_hold_db);
  put<float>(img, 1036, f.cue_level[0]);
  put<float>(img, 1040, f.cue_level[1]);
  put<float>(img, 1044, f.booth_level[0]);
  put<float>(img, 1048, f.booth_level[1]);
  put<float>(img, 1052, f.mic_level[0]);
  put<float>(img, 1056, f.mic_level[1]);
  put<double>(img, 1064, f.master_bpm);
  put<std::uint64_t>(img, kMaskOffset, f.valid_mask);
}

TelemetryImage pack_telemetry(const FfiEngineTelemetry& frame) {
  TelemetryImage img;
  pack_telemetry_into(frame, img.data());
  return img;
}

// The last offset that still yields a value is 1072; from 1073 on the eight bytes would pass the
// end of the image, and the result is 0.0.
double get_f64(const std::uint8_t* image, std::size_t offset) {
  if (offset + 8 > kTelemetryFrameBytes) return 0.0;
  return take<double>(image, offset);
}

FfiEngineTelemetry unpack_telemetry(const std::uint8_t* img) {
  FfiEngineTelemetry f = FfiEngineTelemetry::empty();
  f.sequence = take<std::uint64_t>(img, 0);
  for (std::size_t d = 0; d < 4; ++d) {
    FfiDeckTelemetry& k = f.decks[d];
    const std::size_t base = kDeckBase + kDeckStride * d;
    const std::uint8_t* b = img + base;
    k.deck_index = b[0];
    k.loaded = b[1];
    k.playing = b[2];
    k.stems_ready = b[3];
    k.headphone_cue = b[4];
    k.remaining_warning = b[5];
    k.eq_mode = b[6];
    k.phrase_beat = b[7];
    k.camelot_number = b[8];
    k.camelot_letter = b[9];
    // The length is limited again because it comes from the image: a stored 200 becomes 64.
    // Clearing track_id before the copy leaves zeros behind the text.
    k.track_id_len = std::min<std::uint8_t>(b[10], 64);
    k.track_id.fill(0);
    std::memcpy(k.track_id.data(), b + 11, k.track_id_len);
    k.phrase_bar = take<std::uint32_t>(b, 76);
    // get_f64 counts from the start of the image, while take on b counts from the deck block,
    // hence base + 80. For deck 1 the base is 256 and the playhead lies at 336.
    k.playhead_s = get_f64(img, base + 80);
    k.duration_s = get_f64(img, base + 88);
    k.track_bpm = get_f64(img, base + 96);
    k.tempo_ratio = get_f64(img, base + 104);
    k.beat_phase = take<float>(b, 112);
    k.vu_left = take<float>(b, 116);
    k.vu_right = take<float>(b, 120);
    for (std::size_t s = 0; s < 6; ++s) k.stem_gains[s] = take<float>(b, 124 + 4 * s);
    k.loop_active = b[152];
    k.loop_beats = take<float>(b, 156);
    k.loop_start_s = get_f64(img, base + 160);
    k.loop_end_s = get_f64(img, base + 168);
    k.heard_playhead_s = get_f64(img, base + 176);
    k.slip_position_s = get_f64(img, base + 184);
    k.pre_peak[0] = take<float>(b, 192);
    k.pre_peak[1] = take<float>(b, 196);
    k.pre_rms[0] = take<float>(b, 200);
    k.pre_rms[1] = take<float>(b, 204);
    k.post_peak[0] = take<float>(b, 208);
    k.post_peak[1] = take<float>(b, 212);
    k.post_rms[0] = take<float>(b, 216);
    k.post_rms[1] = take<float>(b, 220);
    k.key_shift_semitones = take<float>(b, 224);
    k.trim_gain = take<float>(b, 228);
    k.fader_gain = take<float>(b, 232);
    k.auto_gain_db = take<float>(b, 236);
    k.key_lock = b[240];
    k.sync_mode = b[241];
    k.is_master = b[242];
    k.clip = b[243];
    k.transport_flags = b[244];
    k.quantize_index = b[245];
    k.end_guard = b[246];
    k.command_status = b[247];
  }
  f.master_lufs = take<float>(img, 1000);
  f.true_peak_db = take<float>(img, 1004);
  f.master_vu_left = take<float>(img, 1008);
  f.master_vu_right = take<float>(img, 1012);
  f.crossfader = take<float>(img, 1016);
  f.crossfader_curve = img[1020];
  f.watchdog_state = img[1021];
  f.active_routing = img[1022];
  f.auto_set_active = img[1023];
  f.master_clip = img[1026];
  f.limiter_gr_db = take<float>(img, 1028);
  f.master_peak_hold_db = take<float>(img, 1032);
  f.cue_level[0] = take<float>(img, 1036);
  f.cue_level[1] = take<float>(img, 1040);
  f.booth_level[0] = take<float>(img, 1044);
  f.booth_level[1] = take<float>(img, 1048);
  f.mic_level[0] = take<float>(img, 1052);
  f.mic_level[1] = take<float>(img, 1056);
  f.master_bpm = get_f64(img, 1064);
  f.valid_mask = take<std::uint64_t>(img, kMaskOffset);
  return f;
}

// Without this the bands would start at 0, and a reader asking before the first set_spectrum would
// see that instead of -90.
TelemetryPublisher::TelemetryPublisher() {
  for (auto& s : spectrum_db_) s.store(-90.0f, std::memory_order_relaxed);
}

// Only one thread may call this, because scratch_ and the step from s to s + 2 have no guard
// against a second writer. The caller's frame is changed too: its watchdog_state is overwritten.
void TelemetryPublisher::publish(FfiEngineTelemetry& frame, std::uint64_t host_time_ns) {
  frame.watchdog_state = watchdog_state_.load(std::memory_order_relaxed);
  last_host_time_ns_.store(host_time_ns, std::memory_order_relaxed);
  pack_telemetry_into(frame, scratch_.data());
  // Numbers start at 1, which leaves 0 in published_ to mean that nothing is there yet. Frames 1
  // and 17 share slot 1.
  const std::uint64_t n = write_count_.fetch_add(1, std::memory_order_relaxed) + 1;
  Slot& slot = slots_[n % kSlots];
  const std::uint64_t s = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(s + 1, std::memory_order_relaxed);
  // Keeps the odd sequence ahead of the word stores. A reader that picks up any new word will then
  // also find the sequence changed on its second look.
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t w = 0; w < kWords; ++w) {
    std::uint64_t v;
    std::memcpy(&v, scratch_.data() + 8 * w, 8);
    slot.words[w].store(v, std::memory_order_relaxed);
  }
  slot.sequence.store(s + 2, std::memory_order_release);
  // Stored last, so a reader that sees n also sees the finished slot behind it.
  published_.store(n, std::memory_order_release);
}

// Copies the slot for frame n and tells whether the copy can be used. On false, out may hold a mix
// of two frames and must be dropped. A sequence of 0 means the slot was never written, an odd one
// that a write is under way.
bool TelemetryPublisher::try_read(std::uint64_t n, TelemetryImage& out) const {
  const Slot& slot = slots_[n % kSlots];
  const std::uint64_t s1 = slot.sequence.load(std::memory_order_acquire);
  if (s1 == 0 || (s1 & 1u) != 0) return false;
  for (std::size_t w = 0; w < kWords; ++w) {
    const std::uint64_t v = slot.words[w].load(std::memory_order_relaxed);
    std::memcpy(out.data() + 8 * w, &v, 8);
  }
  // Keeps the word loads before the second look at the sequence; otherwise a change during the
  // copy could be missed.
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint64_t s2 = slot.sequence.load(std::memory_order_relaxed);
  const std::uint64_t m = published_.load(std::memory_order_acquire);
  // Equal sequences prove a whole copy but not which frame it is, as the slot may have been
  // refilled before the first look. For n = 5, a published count of 20 passes with a distance of
  // 15, while 21 fails because that frame reuses slot 5. The caller took n from published_
  // earlier, so the subtraction does not go below zero.
  return s1 == s2 && m - n <= kSlots - 1;
}

TelemetryImage TelemetryPublisher::finish_read(const TelemetryImage& fresh) {
  // last_lock_ held by the caller.
  const std::uint64_t fresh_seq = take<std::uint64_t>(fresh.data(), 0);
  // Readers may reach the lock in another order than they copied. If 120 is already kept and this
  // reader brings 118, it gets 120, so polls do not step back. This relies on frame sequences that
  // do not restart lower.
  if (last_valid_ && take<std::uint64_t>(last_frame_.data(), 0) > fresh_seq) return last_frame_;
  last_frame_ = fresh;
  last_valid_ = true;
  return fresh;
}

TelemetryImage TelemetryPublisher::poll_image() {
  TelemetryImage result;
  std::uint64_t n = published_.load(std::memory_order_acquire);
  if (n == 0) {
    result = pack_telemetry(FfiEngineTelemetry::empty());
    stamp(result, watchdog_state());
    return result;
  }
  TelemetryImage fresh;
  bool ok = try_read(n, fresh);
  // Each retry reloads n, since the slot may have been reused. Most rounds pause briefly, and
  // every 32nd gives up the time slice so that a preempted writer can finish.
  for (int retry = 1; !ok && retry <= 255; ++retry) {
    if (retry % 32 == 0) {
      std::this_thread::yield();
    } else {
      cpu_pause();
    }
    n = published_.load(std::memory_order_acquire);
    ok = try_read(n, fresh);
  }
  std::unique_lock<std::mutex> lock(last_lock_);
  if (ok) {
    result = finish_read(fresh);
  } else if (last_valid_) {
    result = last_frame_;
  } else {
    // Reached only when no good frame has been kept so far. The lock is released during each copy,
    // so another reader can store a frame meanwhile, and this loop then takes that one.
    bool found = false;
    for (int attempt = 0; attempt < 4096 && !found; ++attempt) {
      lock.unlock();
      n = published_.load(std::memory_order_acquire);
      const bool got = try_read(n, fresh);
      if (!got) std::this_thread::yield();
      lock.lock();
      if (got) {
        result = finish_read(fresh);
        found = true;
      } else if (last_valid_) {
        result = last_frame_;
        found = true;
      }
    }
    if (!found) result = pack_telemetry(FfiEngineTelemetry::empty());
  }
  lock.unlock();
  // Only the returned copy is stamped; last_frame_ keeps the state it was published with.
  stamp(result, watchdog_state());
  return result;
}

FfiEngineTelemetry TelemetryPublisher::poll_ffi() {
  const TelemetryImage img = poll_image();
  return unpack_telemetry(img.data());
}

// The three stores are independent, so a reader may combine values from two blocks. A deck of 4 or
// more is ignored here and reads as zero in the getters.
void TelemetryPublisher::set_deck_side(std::size_t deck, double shadow, double elapsed,
                                       std::uint64_t fired) {
  if (deck >= 4) return;
  shadow_playhead_s_[deck].store(shadow, std::memory_order_relaxed);
  playback_elapsed_s_[deck].store(elapsed, std::memory_order_relaxed);
  pre_trigger_fired_[deck].store(fired, std::memory_order_relaxed);
}
double TelemetryPublisher::shadow_playhead_s(std::size_t deck) const {
  return deck < 4 ? shadow_playhead_s_[deck].load(std::memory_order_relaxed) : 0.0;
}
double TelemetryPublisher::playback_elapsed_s(std::size_t deck) const {
  return deck < 4 ? playback_elapsed_s_[deck].load(std::memory_order_relaxed) : 0.0;
}
std::uint64_t TelemetryPublisher::pre_trigger_fired(std::size_t deck) const {
  return deck < 4 ? pre_trigger_fired_[deck].load(std::memory_order_relaxed) : 0;
}
// bands must point to 31 floats. Each band is atomic by itself, but a reader can get some bands
// from one block and the rest from the next.
void TelemetryPublisher::set_spectrum(const float* bands) {
  for (std::size_t i = 0; i < 31; ++i) spectrum_db_[i].store(bands[i], std::memory_order_relaxed);
}
void TelemetryPublisher::spectrum(float* out) const {
  for (std::size_t i = 0; i < 31; ++i) out[i] = spectrum_db_[i].load(std::memory_order_relaxed);
}

// Uses the same odd and even scheme as publish, but with one record in place of a ring, so each
// new report overwrites the one being read. It too allows only one writer.
void TelemetryPublisher::set_room_mix(const RoomMixReport& report) {
  const auto words = std::bit_cast<std::array<std::uint64_t, kRoomMixWords>>(report);
  const std::uint64_t s = room_mix_sequence_.load(std::memory_order_relaxed);
  room_mix_sequence_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t w = 0; w < kRoomMixWords; ++w) room_mix_words_[w].store(words[w], std::memory_order_relaxed);
  room_mix_sequence_.store(s + 2, std::memory_order_release);
}

RoomMixReport TelemetryPublisher::room_mix() const {
  std::array<std::uint64_t, kRoomMixWords> words;
  for (int attempt = 0; attempt < 4096; ++attempt) {
    const std::uint64_t s1 = room_mix_sequence_.load(std::memory_order_acquire);
    // Zero means no report was ever set, so waiting would bring nothing and the default report is
    // returned at once.
    if (s1 == 0) break;
    if ((s1 & 1u) == 0) {
      for (std::size_t w = 0; w < kRoomMixWords; ++w) words[w] = room_mix_words_[w].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      // The words become a report only if the sequence has not moved during the copy; otherwise
      // the loop tries again, up to 4096 times in all.
      if (room_mix_sequence_.load(std::memory_order_relaxed) == s1) return std::bit_cast<RoomMixReport>(words);
    }
    if (attempt % 32 == 31)
      std::this_thread::yield();
    else
      cpu_pause();
  }
  return RoomMixReport{};
}

}  // namespace kavrel::engine
