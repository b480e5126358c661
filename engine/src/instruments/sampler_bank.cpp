/*
 * Generates the built-in pad audio and plays pads by mixing active voices into main and cue
 * buffers. New audio enters through a ring that is drained at the start of a non-empty render and
 * before an immediate trigger, and replaced audio goes back through a second ring to be freed by
 * the control end. A trigger claims a voice, or waits until the beat clock sees a new beat, and
 * rendering then moves that voice on until it ends or fades out. Each voice has one general frame
 * loop, which handles wraps, seams, ends and fades. Frames that need none of these may go through
 * faster runs that must repeat its arithmetic exactly and leave the position where it would have.
 */
#include "instruments/sampler_bank.h"

#include <algorithm>
#include <cmath>
#include "core/numeric.h"
#include "dsp/avx2_region.h"
#include "dsp/fast_paths.h"

#include <immintrin.h>

namespace kavrel::engine {

namespace {


// Negative input gives 0, and so does NaN, because std::max keeps its first argument when the
// comparison is false.
std::uint64_t round_frames(double v) { return static_cast<std::uint64_t>(std::llround(std::max(0.0, v))); }

// The level of frame j of an n-frame block as the general path works it out.
inline float ramp_level(std::size_t j, std::size_t n, float level_start, float level_end) {
  // Counting from j + 1 makes the last frame land on level_end, so the next block carries on
  // without repeating a value. From 0 to 1 over 4 frames the levels are 0.25, 0.5, 0.75 and 1.
  return level_start + (level_end - level_start) * static_cast<float>(j + 1) / static_cast<float>(n);
}


}  // namespace

// ---- control end ----

SamplerBankHandle& SamplerBankHandle::operator=(SamplerBankHandle&& other) noexcept {
  if (this != &other) {
    // The ring about to be replaced may still hold owning raw pointers, which nothing else would
    // delete.
    free_retired();
    uploads_ = std::move(other.uploads_);
    retired_ = std::move(other.retired_);
  }
  return *this;
}

SamplerBankHandle::~SamplerBankHandle() { free_retired(); }

bool SamplerBankHandle::upload(std::uint8_t pad, std::unique_ptr<StereoPcmLayer>& layer) {
  if (!layer) return false;
  // Ownership passes only once the push has succeeded, so after a full ring the caller's pointer
  // is still valid and the upload can be tried again.
  if (!uploads_.try_push(SamplerUpload{pad, layer.get()})) return false;
  (void)layer.release();
  return true;
}

// Deleting happens here, at the control end, so the bank itself only has to push a pointer.
std::size_t SamplerBankHandle::free_retired() {
  std::size_t count = 0;
  StereoPcmLayer* layer = nullptr;
  while (retired_.try_pop(layer)) {
    delete layer;
    ++count;
  }
  return count;
}

// ---- built-in content ----

std::unique_ptr<StereoPcmLayer> builtin_sampler_pad(std::uint8_t pad, double rate) {
  const bool tone = pad < 8;
  const bool groove = pad >= 32 && pad <= 39;
  auto layer = std::make_unique<StereoPcmLayer>();
  // Other pads get a layer with no frames, which create_pair does not install.
  if (!tone && !groove) return layer;
  // A tone lasts 0.15 s and a groove four beats at 126 BPM. At 48000 Hz that is 7200 and 91429
  // frames.
  const std::size_t len = tone ? static_cast<std::size_t>(std::llround(0.15 * rate))
                               : static_cast<std::size_t>(std::llround(4.0 * 60.0 / 126.0 * rate));
  layer->left.resize(len);
  layer->right.resize(len);
  // Pads 32..35 and 36..39 run through the same four patterns. Within these, only pad 37 departs
  // from its counterpart, pad 33.
  const int kind = groove ? (pad - 32) % 4 : -1;
  // Each pad is a quarter octave above the one before: pad 0 is 110 Hz and pad 4 is 220 Hz.
  const double tone_hz = 110.0 * std::pow(2.0, pad / 4.0);
  for (std::size_t i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double b = t * 126.0 / 60.0;
    const double phi = frac(b);
    // Phase counted from the middle of the beat, so envelopes using it restart on the off-beat.
    // Adding 1 keeps fmod's argument positive: phi 0.25 gives 0.75 and phi 0.5 gives 0.
    const double psi = std::fmod(phi - 0.5 + 1.0, 1.0);
    // Runs through 0..1 twice per beat, which restarts the envelopes using it every half beat.
    const double phi8 = frac(2.0 * b);
    double l = 0, r;
    switch (kind) {
      case -1: l = 0.4 * std::exp(-22.0 * t) * std::sin(2 * kPi * tone_hz * t); break;
      case 0:
        l = 0.42 * std::exp(-13.0 * phi) * std::sin(2 * kPi * (54.0 + 68.0 * std::exp(-26.0 * phi)) * t) +
            0.14 * std::exp(-38.0 * psi) * std::sin(6200.0 * t) * std::cos(9137.0 * t);
        break;
      case 1: {
        const double f = (pad == 37 && b >= 2.0) ? 65.406 : 55.0;
        l = 0.36 * std::exp(-7.5 * psi) * std::sin(2 * kPi * f * t);
        break;
      }
      case 2:
        l = 0.18 * std::exp(-9.0 * phi8) *
            (std::sin(2 * kPi * 220.0 * t) + std::sin(2 * kPi * 261.63 * t) + std::sin(2 * kPi * 329.63 * t));
        break;
      default: {
        const double f = b < 2.0 ? 440.0 : 523.25;
        l = 0.2 * std::exp(-6.5 * phi8) * (std::sin(2 * kPi * f * t) + 0.5 * std::sin(4 * kPi * f * t));
        break;
      }
    }
    // The chord pattern has its right channel inverted and slightly quieter; the other kinds are
    // the same on both sides.
    r = kind == 2 ? -0.85 * l : l;
    layer->left[i] = static_cast<float>(l);
    layer->right[i] = static_cast<float>(r);
  }
  return layer;
}

// ---- bank ----

SamplerBank::SamplerBank() {
  for (std::size_t p = 0; p < kPads; ++p) {
    // These defaults match the generated grooves: they are four beats long at 126 BPM, so they
    // loop and can follow the master tempo.
    const bool kit = p >= 32 && p <= 47;
    pads_[p].loop = kit;
    pads_[p].sync = kit;
    pads_[p].tempo_bpm = kit ? 126.0f : 120.0f;
  }
  // This pad is kept out of the main output and reaches the cue bus at full send, whatever the cue
  // level is.
  pads_[kCuePad].cue_full = true;
  pads_[kCuePad].cue_only = true;
}

SamplerBank::~SamplerBank() {
  // Destroyed off the render thread: audio still waiting in the upload ring is freed here.
  SamplerUpload up;
  while (uploads_.try_pop(up)) delete up.layer;
}

SamplerBank::Pair SamplerBank::create_pair(double sample_rate) {
  Pair pair;
  // The rate has to be set before the pads are generated, because they are built from the bank's
  // limited rate and not from the raw argument.
  pair.bank.set_sample_rate(sample_rate);
  auto uploads = make_spsc_ring<SamplerUpload>(SamplerBankHandle::kRingEntries);
  auto retired = make_spsc_ring<StereoPcmLayer*>(SamplerBankHandle::kRingEntries);
  // The ring ends are crossed: the bank consumes uploads and produces retired layers, and the
  // handle does the opposite.
  pair.bank.uploads_ = std::move(uploads.consumer);
  pair.bank.retire_ = std::move(retired.producer);
  pair.handle.uploads_ = std::move(uploads.producer);
  pair.handle.retired_ = std::move(retired.consumer);
  for (std::size_t p = 0; p < kPads; ++p) {
    auto layer = builtin_sampler_pad(static_cast<std::uint8_t>(p), pair.bank.sample_rate_);
    if (layer->frames() > 0) pair.bank.layers_[p] = std::move(layer);
  }
  return pair;
}

void SamplerBank::set_sample_rate(double rate) {
  // A non-finite rate becomes 8000 Hz, so later divisions by the rate never meet zero or NaN.
  sample_rate_ = std::isfinite(rate) ? std::max(rate, 8000.0) : 8000.0;
}

// 5 ms for fades and 4 ms for loop seams: 240 and 192 frames at 48000 Hz.
std::uint64_t SamplerBank::fade_frames() const { return std::max<std::uint64_t>(16, round_frames(0.005 * sample_rate_)); }
std::uint64_t SamplerBank::seam_frames() const { return std::max<std::uint64_t>(16, round_frames(0.004 * sample_rate_)); }

bool SamplerBank::pad_playing(std::uint8_t p) const {
  for (const SamplerVoice& v : voices_)
    if (v.active && v.pad == p) return true;
  return false;
}

void SamplerBank::drain_uploads() {
  // Any upload may displace a layer, so a retire slot must be free before the upload is popped.
  // While the retire ring is full, uploads stay queued.
  while (retire_.valid() && retire_.free_slots() > 0) {
    SamplerUpload up;
    if (!uploads_.try_pop(up)) return;
    if (up.pad < kPads) {
      // Voices on this pad stop before the old layer is pushed, since the control end may delete
      // it as soon as it is in the ring.
      for (SamplerVoice& v : voices_)
        if (v.active && v.pad == up.pad) v.active = false;
      StereoPcmLayer* old = layers_[up.pad].release();
      layers_[up.pad].reset(up.layer);
      if (old) (void)retire_.try_push(old);  // a free slot was checked above
    } else {
      (void)retire_.try_push(up.layer);
    }
  }
}

void SamplerBank::trigger(std::uint8_t pad, float velocity) {
  if (std::isnan(velocity)) return;
  // A negative velocity is a stop request; NaN has already been turned away.
  if (velocity < 0) {
    stop_pad(pad);
    return;
  }
  // Waiting needs a beat index from the last clock update; without one the pad starts at once. A
  // second trigger before the beat only replaces the pending velocity, so one voice starts and not
  // two.
  if (pad < kPads && pads_[pad].quantize && last_beat_index_ >= 0) {
    pads_[pad].waiting_for_beat = true;
    pads_[pad].pending_velocity = std::min(velocity, 1.5f);
    return;
  }
  trigger_immediate(pad, velocity);
}

void SamplerBank::fade_voice(SamplerVoice& v) const {
  // A voice already fading keeps its fade. Starting again would throw its gain back up to full.
  if (!v.active || v.fade_length != 0) return;
  v.fade_length = fade_frames();
  v.fade_remaining = v.fade_length;
}

void SamplerBank::trigger_immediate(std::uint8_t pad, float velocity) {
  // Pending uploads go in first, so the trigger plays the newest audio and the empty-pad test sees
  // it.
  drain_uploads();
  if (pad >= kPads || pad_frames(pad) == 0 || std::isnan(velocity)) return;
  // The choke also fades earlier voices of the same pad when it has a group. It runs before the
  // new voice is placed, so the new voice is not faded with them.
  const std::uint8_t group = pads_[pad].choke_group;
  if (group != 0)
    for (SamplerVoice& v : voices_)
      if (v.active && pads_[v.pad].choke_group == group) fade_voice(v);
  SamplerVoice* voice = nullptr;
  for (SamplerVoice& v : voices_)
    if (!v.active) {
      voice = &v;
      break;
    }
  if (!voice) {
    // With all 16 voices busy, the slot is taken in rotation and not by age or loudness, and its
    // voice is overwritten.
    voice = &voices_[steal_index_];
    steal_index_ = (steal_index_ + 1) % kVoices;
  }
  *voice = SamplerVoice{0.0, 0, 0, std::clamp(velocity, 0.0f, 1.5f), pad, true};
}

void SamplerBank::stop_pad(std::uint8_t pad) {
  if (pad >= kPads) return;
  for (SamplerVoice& v : voices_)
    if (v.pad == pad) fade_voice(v);
}

void SamplerBank::stop_all() {
  for (SamplerVoice& v : voices_) fade_voice(v);
}

void SamplerBank::configure_slot_extended(std::uint8_t pad, bool loop, bool cue_full, float beats, float bpm) {
  if (pad >= kPads) return;
  SamplerPad& p = pads_[pad];
  p.loop = loop;
  p.cue_full = cue_full;
  // Beats become frames at the present sample rate: 4 beats at 120 BPM and 48000 Hz give 96000. A
  // tempo above 240 counts as 240 and the result is at least 64 frames. Unusable beats or tempo
  // select the whole sample.
  if (std::isfinite(bpm) && bpm >= 40.0f && std::isfinite(beats) && beats > 0.0f)
    p.sync_length = std::max<std::uint64_t>(
        64, round_frames(static_cast<double>(beats) * 60.0 / std::min(static_cast<double>(bpm), 240.0) * sample_rate_));
  else
    p.sync_length = 0;
}

void SamplerBank::set_pad_config(std::uint8_t pad, float gain, std::uint8_t choke_group, bool loop) {
  if (pad >= kPads) return;
  // A non-finite gain leaves the old one in place, while the choke group and loop flag still
  // change.
  if (std::isfinite(gain)) pads_[pad].gain = std::clamp(gain, 0.0f, 2.0f);
  pads_[pad].choke_group = choke_group;
  pads_[pad].loop = loop;
}

void SamplerBank::set_pad_loop(std::uint8_t pad, bool loop) {
  if (pad < kPads) pads_[pad].loop = loop;
}

void SamplerBank::set_pad_sync_quantize(std::uint8_t pad, float bpm, bool sync, bool quantize) {
  if (pad >= kPads) return;
  SamplerPad& p = pads_[pad];
  if (std::isfinite(bpm) && bpm >= 40.0f && bpm <= 240.0f) p.tempo_bpm = bpm;
  p.sync = sync;
  p.quantize = quantize;
  // Turning quantize off also drops a trigger that was still waiting for its beat.
  if (!quantize) p.waiting_for_beat = false;
}

void SamplerBank::set_level(float target) {
  // Only the target changes here; the audible level moves towards it during rendering.
  if (std::isfinite(target)) level_target_ = std::clamp(target, 0.0f, 2.0f);
}

void SamplerBank::advance_beat_clock(bool clock_running, double master_beat) {
  const bool fire_all = !clock_running || !std::isfinite(master_beat);
  // Stays -1 without a usable clock, which makes later quantised triggers start at once.
  std::int64_t index = -1;
  bool fire = fire_all;
  if (!fire_all) {
    index = static_cast<std::int64_t>(std::floor(master_beat));
    // Any change of whole beat fires, including a jump backwards. Going from index 7 to beat 8.02
    // fires, whereas the first block after the clock starts only records its index.
    fire = last_beat_index_ >= 0 && index != last_beat_index_;
  }
  if (fire)
    for (std::size_t p = 0; p < kPads; ++p)
      if (pads_[p].waiting_for_beat) {
        pads_[p].waiting_for_beat = false;
        trigger_immediate(static_cast<std::uint8_t>(p), pads_[p].pending_velocity);
      }
  last_beat_index_ = index;
}

void SamplerBank::render_add_routed_with_sync(std::span<float> main_l, std::span<float> main_r,
                                              std::span<float> cue_l, std::span<float> cue_r, float cue_level,
                                              double master_bpm, bool clock_running) {
  const std::size_t n = std::min(main_l.size(), main_r.size());
  if (n == 0) return;
  drain_uploads();

  const float target = std::isfinite(level_target_) ? level_target_ : level_;
  // The share of the remaining distance covered in this block, on a 5 ms scale. At 48000 Hz a
  // 120-frame block covers half, and 240 frames or more reach the target.
  const double coeff = std::min(1.0, static_cast<double>(n) / (0.005 * sample_rate_));
  float end = level_ + static_cast<float>((target - level_) * coeff);
  // Short blocks only ever close part of the gap, so the last tiny remainder is snapped away.
  if (std::fabs(end - target) <= 1e-7f) end = target;
  const float start = level_;
  // Stored before the early return below, so the level keeps moving while no voice is playing.
  level_ = end;

  const float c = std::clamp(std::isfinite(cue_level) ? cue_level : 0.0f, 0.0f, 1.0f);
  const bool with_cue = !cue_l.empty() && !cue_r.empty() && cue_l.size() >= n && cue_r.size() >= n;
  bool any_active = false;
  for (const SamplerVoice& v : voices_) any_active = any_active || v.active;
  if (!any_active) return;
  // The fast form works the level ramp out once for all voices.
  const float* levels = nullptr;
  // Blocks longer than the ramp buffer leave levels null, which sends every frame through the
  // general path.
  if (dsp::fast_instrument_paths() && n <= level_ramp_.size()) {
    for (std::size_t j = 0; j < n; ++j) level_ramp_[j] = ramp_level(j, n, start, end);
    levels = level_ramp_.data();
  }
  for (SamplerVoice& v : voices_)
    if (v.active)
      render_voice(v, main_l, main_r, with_cue ? cue_l.data() : nullptr, with_cue ? cue_r.data() : nullptr, c,
                   master_bpm, clock_running, n, start, end, levels);
}

namespace {


// The multiplication order is part of the contract: gain first, then send. The vector version
// follows it, and regrouping either one could change the rounding.
inline void add_frame(float l, float r, float gain, std::size_t j, float* main_l, float* main_r, float* cue_l,
                      float* cue_r, bool to_main, bool to_cue, float send) {
  if (to_main) {
    main_l[j] += l * gain;
    main_r[j] += r * gain;
  }
  if (to_cue) {
    cue_l[j] += l * gain * send;
    cue_r[j] += r * gain * send;
  }
}

bool sampler_cpu_has_avx2() {
  // Called explicitly because the check runs during static initialisation, possibly before the
  // runtime has set up its own CPU data.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
const bool g_sampler_avx2 = sampler_cpu_has_avx2();

// Whether two output runs of n frames are the same run or do not touch: then the eight-frame
// steps below, which finish one output before the next, meet every sample in the order of the
// frame-by-frame loop.
bool same_or_apart(const float* a, const float* b, std::size_t n) {
  // Compared as integers because ordering pointers into unrelated arrays is not defined by the
  // language. Eight floats at 1000 and at 1032 are apart; at 1000 and 1016 they overlap.
  const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
  return x == y || x + n * sizeof(float) <= y || y + n * sizeof(float) <= x;
}

bool outputs_safe(const float* main_l, const float* main_r, const float* cue_l, const float* cue_r, bool to_main,
                  bool to_cue, std::size_t n) {
  // Only buffers that will be written count, so null cue pointers do no harm when to_cue is false.
  if (to_main && !same_or_apart(main_l, main_r, n)) return false;
  if (to_cue && !same_or_apart(cue_l, cue_r, n)) return false;
  if (to_main && to_cue)
    for (const float* m : {main_l, main_r})
      for (const float* c : {cue_l, cue_r})
        if (!same_or_apart(m, c, n)) return false;
  return true;
}

// Eight frames at a time with AVX2 (no fused multiply-adds): each lane does the operations of
// add_frame in its order, so the values are the same bits. The frames' values come from `read`,
// which fills l and r for the eight frames from frame i on. (Compiled for AVX2 as a region, so
// that its lambdas are too.)
KAVREL_AVX2_REGION_BEGIN
template <typename Read>
[[gnu::always_inline]] inline std::size_t add_frames_avx2(
    Read read, std::size_t count, const float* gains, float base_gain, float send, float* main_l, float* main_r,
    float* cue_l, float* cue_r, bool to_main, bool to_cue) {
  const __m256 bg = _mm256_set1_ps(base_gain), sd = _mm256_set1_ps(send);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 l, r;
    read(i, l, r);
    const __m256 g = _mm256_mul_ps(bg, _mm256_loadu_ps(gains + i));
    const __m256 lg = _mm256_mul_ps(l, g), rg = _mm256_mul_ps(r, g);
    if (to_main) {
      // The right side is loaded after the left is stored, so if both are the same buffer it
      // collects both sums.
      _mm256_storeu_ps(main_l + i, _mm256_add_ps(_mm256_loadu_ps(main_l + i), lg));
      _mm256_storeu_ps(main_r + i, _mm256_add_ps(_mm256_loadu_ps(main_r + i), rg));
    }
    if (to_cue) {
      _mm256_storeu_ps(cue_l + i, _mm256_add_ps(_mm256_loadu_ps(cue_l + i), _mm256_mul_ps(lg, sd)));
      _mm256_storeu_ps(cue_r + i, _mm256_add_ps(_mm256_loadu_ps(cue_r + i), _mm256_mul_ps(rg, sd)));
    }
  }
  // A multiple of eight; the caller must render the remaining frames itself.
  return i;
}

std::size_t straight_avx2(const float* sl, const float* sr, std::size_t count,
                                                          const float* gains, float base_gain, float send,
                                                          float* main_l, float* main_r, float* cue_l, float* cue_r,
                                                          bool to_main, bool to_cue) {
  return add_frames_avx2(
      [&](std::size_t i, __m256& l, __m256& r) {
        l = _mm256_loadu_ps(sl + i);
        r = _mm256_loadu_ps(sr + i);
      },
      count, gains, base_gain, send, main_l, main_r, cue_l, cue_r, to_main, to_cue);
}

// Linear reads at the frames' positions, taken apart beforehand into whole frames and fractions.
// Eight frames at a speed up to 2 reach over at most 16 samples: those are loaded as two vectors
// and each frame's pair picked out of them (the same values a gather would fetch); a wider reach,
// or one that would pass the loop's end, gathers.
std::size_t varispeed_avx2(const float* sl, const float* sr, std::uint64_t L, const std::int32_t* at,
                           const float* frac, std::size_t count, const float* gains, float base_gain, float send,
                           float* main_l, float* main_r, float* cue_l, float* cue_r, bool to_main, bool to_cue) {
  const __m256i one = _mm256_set1_epi32(1), seven = _mm256_set1_epi32(7);
  const auto pick = [seven](__m256 lo, __m256 hi, __m256i o) {
    // The permute looks only at the low three bits of an index, so both halves are looked up and
    // the comparison chooses. Offset 10 reads lane 2 of each and keeps the one from hi.
    const __m256 a = _mm256_permutevar8x32_ps(lo, o), b = _mm256_permutevar8x32_ps(hi, o);
    return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_cmpgt_epi32(o, seven)));
  };
  return add_frames_avx2(
      [&](std::size_t i, __m256& l, __m256& r) {
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i));
        const __m256 t = _mm256_loadu_ps(frac + i);
        const std::int32_t b0 = at[i];
        __m256 l0, l1, r0, r1;
        // Positions ascend, so the first and last bound the other six. An offset of at most 14
        // leaves its neighbour at 15, the last of the 16 loaded samples, and the second test keeps
        // both loads inside the length.
        if (at[i + 7] - b0 <= 14 && static_cast<std::uint64_t>(b0) + 16 <= L) {
          const __m256i o = _mm256_sub_epi32(k, _mm256_set1_epi32(b0)), o1 = _mm256_add_epi32(o, one);
          const __m256 llo = _mm256_loadu_ps(sl + b0), lhi = _mm256_loadu_ps(sl + b0 + 8);
          const __m256 rlo = _mm256_loadu_ps(sr + b0), rhi = _mm256_loadu_ps(sr + b0 + 8);
          l0 = pick(llo, lhi, o);
          l1 = pick(llo, lhi, o1);
          r0 = pick(rlo, rhi, o);
          r1 = pick(rlo, rhi, o1);
        } else {
          l0 = _mm256_i32gather_ps(sl, k, 4);
          l1 = _mm256_i32gather_ps(sl + 1, k, 4);
          r0 = _mm256_i32gather_ps(sr, k, 4);
          r1 = _mm256_i32gather_ps(sr + 1, k, 4);
        }
        l = _mm256_add_ps(l0, _mm256_mul_ps(_mm256_sub_ps(l1, l0), t));
        r = _mm256_add_ps(r0, _mm256_mul_ps(_mm256_sub_ps(r1, r0), t));
      },
      count, gains, base_gain, send, main_l, main_r, cue_l, cue_r, to_main, to_cue);
}
KAVREL_AVX2_REGION_END

}  // namespace

// Frames from j on at normal speed that stay clear of the loop seam's edges (W frames at each
// end, 0 without a seam) and of the last frame. Returns how many it rendered.
std::size_t SamplerBank::straight_run(SamplerVoice& v, const float* sl, const float* sr, std::uint64_t W,
                                      std::uint64_t L, float* main_l, float* main_r, float* cue_l, float* cue_r,
                                      bool to_main, bool to_cue, float send, float base_gain, std::size_t j,
                                      std::size_t n, const float* levels) {
  const auto k0 = static_cast<std::uint64_t>(v.position);
  // Returning 0 hands the frame to the general path. The last test also keeps the unsigned
  // subtraction below from wrapping round.
  if (k0 >= L || k0 < W || k0 + W + 1 >= L) return 0;
  // With L 1000, W 100 and k0 100, room is 799: frames 100..898 run here and 899 goes to the
  // general path. With W 0 the last frame, L - 1, is left over, because it must wrap or end.
  const std::uint64_t room = L - W - 1 - k0;  // frames before the one that reaches a seam edge or the end
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(room, n - j));
  std::size_t i = 0;
  if (g_sampler_avx2 && outputs_safe(main_l + j, main_r + j, cue_l ? cue_l + j : nullptr, cue_r ? cue_r + j : nullptr, to_main,
                             to_cue, count))
    i = straight_avx2(sl + k0, sr + k0, count, levels + j, base_gain, send, main_l + j, main_r + j,
                      cue_l ? cue_l + j : nullptr, cue_r ? cue_r + j : nullptr, to_main, to_cue);
  // Finishes what the vector loop left, or the whole run when it was not used.
  for (; i < count; ++i)
    add_frame(sl[k0 + i], sr[k0 + i], base_gain * levels[j + i], j + i, main_l, main_r, cue_l, cue_r, to_main, to_cue,
              send);
  v.position = static_cast<double>(k0 + count);
  return count;
}

// Frames from j on at a synced speed whose read and next position stay inside the loop length.
std::size_t SamplerBank::varispeed_run(SamplerVoice& v, const float* sl, const float* sr, std::uint64_t L, double Ld,
                                       double rate, float* main_l, float* main_r, float* cue_l, float* cue_r,
                                       bool to_main, bool to_cue, float send, float base_gain, std::size_t j,
                                       std::size_t n, const float* levels) {
  std::size_t count = 0;
  double pos = v.position;
  // Whole positions are held as signed 32-bit values, hence the limit on L. A rate above zero
  // keeps them ascending, which the vector reads rely on.
  if (g_sampler_avx2 && L < (std::uint64_t{1} << 31) && pos >= 0.0 && rate > 0.0 &&
      outputs_safe(main_l + j, main_r + j, cue_l ? cue_l + j : nullptr, cue_r ? cue_r + j : nullptr, to_main, to_cue,
                   n - j)) {
    // The positions first (their sum is the one serial chain), then the reads and sums eight
    // frames at a time; the frames left over after the last eight go on below.
    constexpr std::size_t kStep = 256;
    std::int32_t at[kStep];
    float frac[kStep];
    // Each frame's exact starting position is kept, so that the scalar loop can resume at any
    // frame.
    double from[kStep];
    for (;;) {
      const std::size_t room = std::min(kStep, n - j - count);
      std::size_t m = 0;
      double p = pos;
      // With the speed above zero a next position inside the length means this one is too; both
      // are at least zero here, so the whole frame fits 32 bits.
      while (m < room) {
        const double q = p + rate;
        // The frame whose next position reaches the end is left out, because the general path must
        // wrap it or end the voice.
        if (!(q < Ld)) break;
        const auto i = static_cast<std::int32_t>(p);
        if (static_cast<std::uint64_t>(i) + 1 >= L) break;
        from[m] = p;
        at[m] = i;
        frac[m] = static_cast<float>(p - static_cast<double>(i));
        p = q;
        ++m;
      }
      const std::size_t done =
          varispeed_avx2(sl, sr, L, at, frac, m, levels + j + count, base_gain, send, main_l + j + count,
                         main_r + j + count, cue_l ? cue_l + j + count : nullptr,
                         cue_r ? cue_r + j + count : nullptr, to_main, to_cue);
      // Resuming from the stored sum and not from a multiplication keeps the rounding of the
      // frame-by-frame chain. If m is 250, 248 frames are done and the scalar loop starts at
      // from[248].
      pos = done < m ? from[done] : p;
      count += done;
      // Goes round again only after a full batch of 256 with frames still to render.
      if (done < m || m < room || j + count >= n) break;
    }
  }
  while (j + count < n) {
    if (!(pos < Ld) || !(pos + rate < Ld)) break;
    const auto i = static_cast<std::uint64_t>(pos);
    if (i + 1 >= L) break;
    const float t = static_cast<float>(pos - static_cast<double>(i));
    const float l = sl[i] + (sl[i + 1] - sl[i]) * t;
    const float r = sr[i] + (sr[i + 1] - sr[i]) * t;
    add_frame(l, r, base_gain * levels[j + count], j + count, main_l, main_r, cue_l, cue_r, to_main, to_cue, send);
    pos += rate;
    ++count;
  }
  v.position = pos;
  return count;
}

void SamplerBank::render_voice(SamplerVoice& v, std::span<float> main_l, std::span<float> main_r, float* cue_l,
                               float* cue_r, float c, double master_bpm, bool clock_running, std::size_t n,
                               float level_start, float level_end, const float* levels) {
  const SamplerPad& pad = pads_[v.pad];
  const StereoPcmLayer* layer = layers_[v.pad].get();
  const std::size_t m = layer ? layer->frames() : 0;
  if (m == 0) {
    v.active = false;
    return;
  }
  const float* sl = layer->left.data();
  const float* sr = layer->right.data();
  // A sync length longer than the audio is cut to it, so reads stay within the layer.
  const std::uint64_t L = pad.sync_length == 0 ? m : std::min<std::uint64_t>(pad.sync_length, m);
  const std::uint64_t W = seam_frames();
  // The loop must be longer than both windows together, so that no frame lies in the two at once.
  const bool seam = pad.loop && L > 2 * W;
  double rate = 1.0;
  if (clock_running && pad.sync && std::isfinite(master_bpm))
    rate = std::clamp(master_bpm / std::clamp(static_cast<double>(pad.tempo_bpm), 40.0, 240.0), 0.5, 2.0);
  // Speeds within 0.0001 of normal read whole samples without interpolation.
  const bool varispeed = std::fabs(rate - 1.0) > 0.0001;
  const float send = pad.cue_full ? 1.0f : c;
  const bool to_cue = cue_l && send > 0.00001f;
  const bool to_main = !pad.cue_only;
  // Half the jump from the loop's first sample to its last. With 0.2 at the start and 0.6 at the
  // end it is 0.2; the start is raised and the end lowered by it, so both meet at 0.4.
  const float delta_l = seam ? (sl[L - 1] - sl[0]) * 0.5f : 0.0f;
  const float delta_r = seam ? (sr[L - 1] - sr[0]) * 0.5f : 0.0f;
  const double Ld = static_cast<double>(L);
  // A fading voice needs a new gain each frame, so it stays on the general path.
  const bool runs = levels != nullptr && v.fade_length == 0;
  // Grouped as in the general gain below, where velocity and pad gain are also multiplied first.
  // With a fade of 1 the results are therefore identical.
  const float base_gain = v.velocity * pad.gain;

  for (std::size_t j = 0; j < n; ++j) {
    if (runs) {
      // Frames that need no end, wrap, seam or fade handling go in a tight loop, each with the
      // same operations as below; the frame after the run (if any) takes the general path.
      j += varispeed ? varispeed_run(v, sl, sr, L, Ld, rate, main_l.data(), main_r.data(), cue_l, cue_r, to_main,
                                     to_cue, send, base_gain, j, n, levels)
                     : straight_run(v, sl, sr, seam ? W : 0, L, main_l.data(), main_r.data(), cue_l, cue_r, to_main,
                                    to_cue, send, base_gain, j, n, levels);
      // The run may have used up the block; otherwise j is now the first frame it could not
      // handle.
      if (j >= n) break;
    }
    float fade = 1.0f;
    if (v.fade_length != 0) {
      if (v.fade_remaining == 0) {
        v.active = false;
        return;
      }
      // The first faded frame still has full gain and the last has 1 / fade_length.
      fade = static_cast<float>(v.fade_remaining) / static_cast<float>(v.fade_length);
    }
    const float level = ramp_level(j, n, level_start, level_end);
    const float gain = v.velocity * pad.gain * level * fade;
    float l, r;
    bool ends = false;
    if (varispeed) {
      // The position can already be past the end here, for instance when the sync length was
      // shortened between blocks.
      if (v.position >= Ld) {
        if (!pad.loop) {
          v.active = false;
          return;
        }
        v.position = std::fmod(v.position, Ld);
      }
      std::uint64_t i = static_cast<std::uint64_t>(v.position);
      if (i > L - 1) i = L - 1;
      // At the last sample a loop interpolates towards its first one, while a one-shot holds its
      // value.
      const std::uint64_t next = i + 1 < L ? i + 1 : (pad.loop ? 0 : i);
      const float t = static_cast<float>(v.position - static_cast<double>(i));
      l = sl[i] + (sl[next] - sl[i]) * t;
      r = sr[i] + (sr[next] - sr[i]) * t;
      v.position += rate;
      // The remainder keeps the overshoot, so a loop does not drift: with a length of 1000,
      // position 1001.25 becomes 1.25.
      if (v.position >= Ld) {
        if (pad.loop)
          v.position = std::fmod(v.position, Ld);
        else
          ends = true;
      }
    } else {
      std::uint64_t k = static_cast<std::uint64_t>(v.position);
      if (k >= L) {
        if (!pad.loop) {
          v.active = false;
          return;
        }
        k %= L;
      }
      l = sl[k];
      r = sr[k];
      if (seam) {
        // The weight is 1 at the loop point and falls along a half cosine to nearly 0 at the
        // window's inner edge, so the correction fades smoothly into the untouched audio.
        if (k < W) {
          const float w = static_cast<float>((1.0 + std::cos(kPi * static_cast<double>(k) / static_cast<double>(W))) * 0.5);
          l += delta_l * w;
          r += delta_r * w;
        } else if (k >= L - W) {
          const float w =
              static_cast<float>((1.0 + std::cos(kPi * static_cast<double>(L - 1 - k) / static_cast<double>(W))) * 0.5);
          l -= delta_l * w;
          r -= delta_r * w;
        }
      }
      ++k;
      if (k >= L) {
        if (pad.loop)
          k = 0;
        else
          ends = true;
      }
      v.position = static_cast<double>(k);
    }
    if (to_main) {
      main_l[j] += l * gain;
      main_r[j] += r * gain;
    }
    if (to_cue) {
      cue_l[j] += l * gain * send;
      cue_r[j] += r * gain * send;
    }
    // Counted down after mixing, so the frame with the smallest gain is still heard.
    if (v.fade_length != 0 && --v.fade_remaining == 0) ends = true;
    // The end is only flagged above and acted on here, so the voice's final frame reaches the
    // outputs before its slot is released.
    if (ends) {
      v.active = false;
      return;
    }
  }
}

}  // namespace kavrel::engine
