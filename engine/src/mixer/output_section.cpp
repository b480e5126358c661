/*
 * Packs and checks mixer output commands, applies them to the output stage's state, and supplies
 * the ramps, delay lines and test noise that stage uses. A command's bytes pass is_valid() before
 * OutputSection::set() changes anything. Most settings become targets that Smoothed::advance()
 * approaches block by block, while test tone requests start at once or wait in the pending fields.
 */
#include "mixer/output_section.h"

#include "contracts/mixer.h"
#include "dsp/silent_blocks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kavrel::engine {

float MixerOutputBytes::value(std::size_t at) const {
  float v = 0;
  // Reading past the 16 bytes gives 0; the last offset that fits is 12, the high band of the booth
  // EQ.
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

bool MixerOutputBytes::is_valid() const {
  using M = contracts::MixerOutputCommand;
  const float v = value();
  switch (tag()) {
    case kCueMix: return M(M::CueMix{v}).is_valid();
    case kHeadphoneGain: return M(M::HeadphoneGain{v}).is_valid();
    case kMasterGain: return M(M::MasterGain{v}).is_valid();
    case kLimiterCeiling: return M(M::LimiterCeiling{v}).is_valid();
    case kBoothGain: return M(M::BoothGain{v}).is_valid();
    case kBoothEq: return M(M::BoothEq{value(4), value(8), value(12)}).is_valid();
    case kSplitCue:
    case kSamplerCue:
    case kMasterMono:
    case kBoothMono:
    case kTestTone:
    case kStopTestTone: return true;
    default: return false;  // unknown variant
  }
}

MixerOutputBytes MixerOutputBytes::make_value(std::uint8_t tag, float v) {
  MixerOutputBytes m;
  m.bytes[0] = tag;
  std::memcpy(m.bytes.data() + 4, &v, 4);
  return m;
}
MixerOutputBytes MixerOutputBytes::make_flag(std::uint8_t tag, bool on) {
  MixerOutputBytes m;
  m.bytes[0] = tag;
  m.bytes[1] = on ? 1 : 0;
  return m;
}
MixerOutputBytes MixerOutputBytes::make_booth_eq(float low, float mid, float high) {
  MixerOutputBytes m;
  m.bytes[0] = kBoothEq;
  std::memcpy(m.bytes.data() + 4, &low, 4);
  std::memcpy(m.bytes.data() + 8, &mid, 4);
  std::memcpy(m.bytes.data() + 12, &high, 4);
  return m;
}
MixerOutputBytes MixerOutputBytes::make_test_tone(std::uint8_t output, std::uint8_t kind) {
  MixerOutputBytes m;
  m.bytes[0] = kTestTone;
  m.bytes[1] = output;
  m.bytes[2] = kind;
  return m;
}
MixerOutputBytes MixerOutputBytes::make_stop_test_tone() {
  MixerOutputBytes m;
  m.bytes[0] = kStopTestTone;
  return m;
}

float Smoothed::advance(std::size_t frames, double rate) {
  // The ramp covers a share of the remaining distance set by a 5 ms span. At 48000 Hz that is 240
  // frames, so a 60-frame block moves a quarter of the way and a block of 240 or more arrives.
  const double k = std::min(1.0, static_cast<double>(frames) / (0.005 * rate));
  // A target that is not finite holds the current value, so NaN never enters the ramp.
  const float t = std::isfinite(target) ? target : current;
  float end = static_cast<float>(current + (t - current) * k);
  // Without this snap the ramp would only creep towards its target and might never equal it.
  if (std::fabs(end - t) <= 1e-7f) end = t;
  current = end;
  return end;
}

void DelayLine::reset(std::uint64_t len) {
  // A length of 0 becomes 1, which keeps the modulo in push() valid and means the shortest delay
  // is one frame.
  length = std::clamp<std::uint64_t>(len == 0 ? 1 : len, 1, 512);
  write_index = 0;
  for (auto& f : frames) f = {0.0f, 0.0f};
}

void DelayLine::push(float& l, float& r) {
  auto& slot = frames[write_index];
  // The old frame is read before the slot is overwritten, so a frame comes out exactly length
  // pushes later.
  const float ol = slot[0], orr = slot[1];
  slot[0] = l;
  slot[1] = r;
  write_index = (write_index + 1) % length;
  l = ol;
  r = orr;
}

void DelayLine::push_block(float* l, float* r, std::size_t n) {
  // +0 in, a line of +0: what falls out is +0, what goes in leaves the line as it was.
  if (dsp::silent_block_shortcuts() && dsp::samples_zero_bits(l, n) && dsp::samples_zero_bits(r, n) &&
      dsp::samples_zero_bits(frames[0].data(), 2 * length)) {
    // The position still moves, so the state ends up the same as after the full loop.
    write_index = (write_index + n) % length;
    return;
  }
  // Runs up to the end of the ring at a time, so the position wraps once per run.
  for (std::size_t i = 0; i < n;) {
    // With length 512, position 500 and 64 frames, the runs are 12 and then 52 frames. A block
    // longer than the line also works, since later runs read what earlier ones stored.
    const auto run = static_cast<std::size_t>(std::min<std::uint64_t>(n - i, length - write_index));
    auto* slot = &frames[write_index];
    for (std::size_t j = 0; j < run; ++j) {
      const float ol = slot[j][0], orr = slot[j][1];
      slot[j][0] = l[i + j];
      slot[j][1] = r[i + j];
      l[i + j] = ol;
      r[i + j] = orr;
    }
    write_index = (write_index + run) % length;
    i += run;
  }
}

void OutputSection::prepare(double rate) {
  master_limiter.prepare(2, rate);
  cue_limiter.prepare(2, rate);
  booth_limiter.prepare(2, rate);
  // The limiters are prepared first because their lookahead is read here. The lengths are crossed:
  // the cue line takes the master limiter's lookahead and the master line the cue limiter's, so
  // lookahead plus line gives the same total on both paths while the lengths fit 1..512.
  cue_delay.reset(master_limiter.lookahead_frames());
  master_delay.reset(cue_limiter.lookahead_frames());
  booth_delay.reset(cue_limiter.lookahead_frames());
  booth_eq.low.reset();
  booth_eq.mid.reset();
  booth_eq.high.reset();
  // NaN compares unequal to every number, so no band value can match a designed one after this.
  booth_eq.designed.fill(std::nanf(""));
}

void OutputSection::set(const MixerOutputBytes& c) {
  if (!c.is_valid()) return;
  // make_flag() writes 0 or 1, which becomes a target of 0.0 or 1.0, so switches ramp as gains do.
  const float flag = static_cast<float>(static_cast<std::int8_t>(c.flag()));
  const float v = c.value();
  switch (c.tag()) {
    case kCueMix: cue_mix.target = v; break;
    case kSplitCue: split_cue.target = flag; break;
    case kHeadphoneGain: headphone_gain.target = v; break;
    case kSamplerCue: sampler_cue.target = flag; break;
    case kMasterGain: master_gain.target = v; break;
    case kMasterMono: master_mono.target = flag; break;
    case kLimiterCeiling:
      // Until ceiling_live is set, the ceiling jumps straight to the new value; afterwards it
      // ramps like the others.
      if (!ceiling_live) {
        limiter_ceiling.current = v;
        limiter_ceiling.target = v;
      } else {
        limiter_ceiling.target = v;
      }
      break;
    case kBoothGain: booth_gain.target = v; break;
    case kBoothMono: booth_mono.target = flag; break;
    case kBoothEq:
      for (std::size_t b = 0; b < 3; ++b) booth_eq.bands[b].target = c.value(4 + 4 * b);
      break;
    case kTestTone:
      // Kind 2 means no tone is running, so the new one starts at once from position 0 and any
      // queued request is dropped. Otherwise the request waits, and a later one replaces it.
      if (tone_kind == 2) {
        tone_output = c.bytes[1];
        tone_kind = c.bytes[2];
        tone_position = 0;
        pending_flag = 0;
      } else {
        pending_output = c.bytes[1];
        pending_kind = c.bytes[2];
        pending_flag = 1;
      }
      break;
    case kStopTestTone:
      // A stop only queues kind 2; the running tone's own fields stay untouched here.
      pending_kind = 2;
      pending_flag = 1;
      break;
    default: break;
  }
}

std::vector<float> build_pink_noise_loop() {
  constexpr std::size_t kLen = 65536;
  std::vector<float> table(kLen);
  std::uint32_t x = 0x64A9A397u;
  auto white = [&x]() {
    // The xorshift generator starts from a fixed non-zero state, so each call builds the same
    // table.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<float>(static_cast<std::int32_t>(x)) * 4.656613e-10f;
  };
  float rows[16] = {0.0387832597f, 0.306731313f, 0.897112727f, -0.196425453f, 0.646566689f, -0.835625827f,
                    -0.66186744f,  -0.935146868f, 0.595261693f, -0.306587905f, 0.239879265f, 0.429878473f,
                    0.185185477f,  -0.456618369f, -0.303824693f, 0.786426961f};
  float peak = 0;
  std::size_t peak_index = 0;
  for (std::size_t n = 0; n < kLen; ++n) {
    // Trailing zeros choose the one row to renew: samples 0, 1, 2, 3 renew rows 0, 1, 0, 2. Higher
    // rows change half as often, which tilts the spectrum towards pink. The 0x8000 bit caps the
    // index at 15, the last row.
    const std::uint32_t r = static_cast<std::uint32_t>(std::countr_zero(static_cast<std::uint32_t>((n + 1) | 0x8000u)));
    rows[r] = white();
    float sum = 0;
    for (float v : rows) sum += v;
    // Sixteen rows plus one fresh white value make 17 terms, so the sum is averaged back into the
    // range of a single term.
    const float s = (sum + white()) / 17.0f;
    table[n] = s;
    if (std::fabs(s) > peak) {
      peak = std::fabs(s);
      peak_index = n;
    }
  }
  const float scale = peak > 0 ? kTestToneLevel / peak : 0.0f;
  for (float& v : table) v *= scale;
  // Adding kLen keeps the unsigned subtraction from wrapping. A peak at 100 gives a shift of
  // 64612, and rotating left by that puts it at index 1024.
  const std::size_t shift = (peak_index + kLen - 1024) % kLen;
  std::rotate(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(shift), table.end());
  return table;
}

}  // namespace kavrel::engine
