// The microphone channel: input selection, the dry take feed, the voice chain (clean-up, three
// bands, de-esser, compressor, doubler, reverb) into the microphone buses, and talkover ducking
// of the deck mix.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio_graph.h"
#include "mixer/mixer_stages.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {


// Indices of the graph's microphone chain states.
enum : std::size_t {
  kCleanLow = 0,   // 95 Hz low-pass of the clean-up high-pass
  kLow280 = 1,     // EQ split low-passes
  kLow3200 = 2,
  kLow6200 = 3,    // de-esser detector
  kDeessEnv = 4,
  kCompEnv = 5,
  kDoublerPhase = 6,
};

// Coefficient c for the step state += (input - state) * c, which low-passes at the given
// frequency; 95 Hz at 48 kHz gives about 0.0124.
float one_pole(double hz, double rate) { return static_cast<float>(1.0 - std::exp(-kTwoPi * hz / rate)); }
// The same step expressed as a time: after that many seconds about 63 percent of a jump is
// covered. 5 ms at 48 kHz gives about 0.0042 per sample.
float time_constant(double seconds, double rate) { return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * rate))); }
float db_gain(float db) { return std::pow(10.0f, db / 20.0f); }

struct MicInputs {
  std::span<const float> left, right;
  bool has_left = false, has_right = false;
};

// Without a map the first two inputs are left and right; with one, its entries 0 and 1 choose them
// by id. Presence is judged by the data pointer, so an input that is not there and a map entry
// without a match look the same to the callers.
MicInputs select_inputs(const RenderIo& io, const RoutingPlan& plan) {
  MicInputs in;
  const std::size_t count = std::min<std::uint64_t>(io.input_count, 8);
  if (!plan_has_map(plan)) {
    if (count >= 1) in.left = io.inputs[0];
    if (count >= 2) in.right = io.inputs[1];
  } else {
    in.left = mapped_input(io, plan, 0);
    in.right = mapped_input(io, plan, 1);
  }
  in.has_left = in.left.data() != nullptr;
  in.has_right = in.right.data() != nullptr;
  return in;
}

// An input shorter than the block reads as silence past its end.
float at(std::span<const float> s, std::size_t i) { return i < s.size() ? s[i] : 0.0f; }

// The dry take's mono sample: both channels averaged (a short right repeats the left), the left
// alone, or half the right alone.
float dry_sample(const MicInputs& in, std::size_t i) {
  if (in.has_left && in.has_right) {
    const float l = at(in.left, i);
    const float r = i < in.right.size() ? in.right[i] : l;
    return (l + r) / 2.0f;
  }
  if (in.has_left) return at(in.left, i);
  return at(in.right, i) / 2.0f;
}

}  // namespace

// Each entry takes 4 bytes, a tag and then an id, so the id of entry 1 sits at byte 6; memcpy
// reads them without alignment demands. A tag other than 1, or an id that no input carries, gives
// an empty span with a null pointer, which select_inputs() takes as no input.
std::span<const float> mapped_input(const RenderIo& io, const RoutingPlan& plan, std::size_t entry) {
  std::uint16_t tag, id;
  std::memcpy(&tag, plan.data() + 4 * entry, 2);
  std::memcpy(&id, plan.data() + 4 * entry + 2, 2);
  if (tag != 1) return {};
  for (std::size_t i = 0; i < std::min<std::uint64_t>(io.input_count, 8); ++i)
    if (io.input_ids[i] == id) return io.inputs[i];
  return {};
}


// Works on one block in a fixed order: the dry take gets the input before any processing, the
// voice chain fills the microphone buses and follows their level, and talkover uses that level to
// duck the main buses. Ducking comes last so that it reacts to the voice of the same block.
void run_microphone(AudioGraph& g, const RenderIo& io, std::size_t n) {
  MixerStageState& st = g.mixer_stages;
  const MicInputs in = select_inputs(io, g.routing_plan);
  const bool any_input = in.has_left || in.has_right;
  const double r = std::max(g.sample_rate, 8000.0);

  // Dry take: only real microphone input is taken; without an input nothing is appended.
  DryMicTakeRing& take = *st.dry_mic_ring;
  if (take.recording() && any_input) {
    for (std::size_t i = 0; i < n; ++i) st.dry[i] = dry_sample(in, i);
    take.write_block(std::span<const float>(st.dry.data(), n), r);
  }

  auto mic_l = std::span<float>(g.work_buffers[kBusMicL].data(), n);
  auto mic_r = std::span<float>(g.work_buffers[kBusMicR].data(), n);
  st.mic_peak_l = st.mic_peak_r = 0.0f;
  if (g.mic_level > 1e-4f && any_input) {
    auto& s = g.mic_chain;
    const float c95 = one_pole(95, r), c280 = one_pole(280, r), c3200 = one_pole(3200, r),
                c6200 = one_pole(6200, r);
    const float attack = time_constant(0.005, r), release = time_constant(0.090, r),
                voice = time_constant(0.045, r);
    const float gl = db_gain(g.mic_eq_db[0]), gm = db_gain(g.mic_eq_db[1]), gh = db_gain(g.mic_eq_db[2]);
    const std::uint8_t fx = g.mic_param_5;
    auto& dbl = g.work_buffers[kMicDoublerRing];
    auto& rev = g.work_buffers[kMicReverbRing];
    const std::int64_t dlen = static_cast<std::int64_t>(dbl.size());
    const std::int64_t d1 = std::clamp<std::int64_t>(std::llround(0.014 * r), 32, dlen - 32);
    const std::int64_t d2 = std::clamp<std::int64_t>(std::llround(0.021 * r), 48, dlen - 32);
    const bool doubler = (fx & 8u) && dbl.size() > 256;
    // Flag 4 adds a fixed 0.42 to the reverb amount, and the sum stops at 1: a setting of 0.7
    // gives 1, not 1.12.
    const float amount = std::min(1.0f, g.mic_param_3 + ((fx & 4u) ? 0.42f : 0.0f));
    const bool reverb = amount > 0.001f && rev.size() > 4096;
    const std::size_t rlen = rev.size();

    for (std::size_t i = 0; i < n; ++i) {
      const float left = in.has_left ? at(in.left, i) : 0.0f;
      // A missing right input repeats the left, so a single microphone keeps its full level in the
      // average; a right input alone comes out at half.
      const float right = in.has_right ? at(in.right, i) : left;
      float m = (left + right) / 2.0f;
      if (fx & 16u) {
        // Taking the low-pass away leaves a 95 Hz high-pass. Below 0.005 the gain then shrinks
        // with the level, down to 0.12, which pushes down quiet background noise; a level of 0.002
        // gets a gain of 0.4.
        s[kCleanLow] += (m - s[kCleanLow]) * c95;
        const float h = m - s[kCleanLow];
        m = h * std::clamp(std::fabs(h) / 0.005f, 0.12f, 1.0f);
      }
      // Two low-passes split the voice so that low + mid + high is the input again; with all three
      // gains at 0 dB the equaliser changes nothing.
      s[kLow280] += (m - s[kLow280]) * c280;
      s[kLow3200] += (m - s[kLow3200]) * c3200;
      float high = m - s[kLow3200];
      const float mid = s[kLow3200] - s[kLow280];
      const float low = s[kLow280];
      if (fx & 1u) {
        s[kLow6200] += (m - s[kLow6200]) * c6200;
        // The de-esser follows the level above about 6200 Hz and turns down only the high band. An
        // envelope of 0.16 is 0.1 over the threshold and divides the band by 2.4.
        s[kDeessEnv] += (std::fabs(m - s[kLow6200]) - s[kDeessEnv]) * attack;
        high = high / (1.0f + 14.0f * std::max(s[kDeessEnv] - 0.06f, 0.0f));
      }
      float y = (low * gl + mid * gm + high * gh) * g.mic_level;
      // Stopped here because one non-finite sample would stay in the compressor envelope and
      // circulate in the reverb's feedback.
      if (!std::isfinite(y)) y = 0.0f;
      if (fx & 2u) {
        const float ay = std::fabs(y);
        // The envelope rises with the 5 ms constant and falls with the 90 ms one, so gain drops
        // quickly on a loud sound and recovers slowly.
        s[kCompEnv] += (ay - s[kCompEnv]) * (ay > s[kCompEnv] ? attack : release);
        // The threshold 0.158489 is -16 dB, and the exponent is 1 / 3.5 - 1. At the threshold the
        // power is 1, so both branches meet without a step; an envelope twice as high gives 0.61 *
        // 1.33, about 0.81.
        if (s[kCompEnv] > 0.158489f) {
          // +2.5 dB make-up and a 3.5:1 slope above -16 dB, as one power of the envelope.
          y *= 1.333521f * std::pow(s[kCompEnv] / 0.158489f, -0.71428573f);
        } else {
          y *= 1.333521f;
        }
      }
      float out_l = y, out_r = y;
      if (doubler) {
        const std::int64_t w = static_cast<std::int64_t>(g.mic_doubler_index % dbl.size());
        dbl[static_cast<std::size_t>(w)] = std::clamp(y, -4.0f, 4.0f);
        // The phase counts turns of a 0.85 Hz sweep and is wrapped to 0..1, so it does not lose
        // precision over a long session.
        float phase = s[kDoublerPhase] + static_cast<float>(0.85 / r);
        phase -= std::floor(phase);
        s[kDoublerPhase] = phase;
        const auto o = static_cast<std::int64_t>(std::llround(6.0 * std::sin(kTwoPi * phase)));
        // The sweep of up to 6 samples moves the two taps in opposite directions, so left and
        // right drift apart. The lower bound of 8 keeps both taps behind the write position.
        const std::int64_t t1 = std::max<std::int64_t>(d1 + o, 8), t2 = std::max<std::int64_t>(d2 - o, 8);
        // The length is added before the modulo because % keeps the sign of a negative left
        // operand, which would index before the buffer.
        const float tap1 = dbl[static_cast<std::size_t>((w + dlen - t1) % dlen)];
        const float tap2 = dbl[static_cast<std::size_t>((w + dlen - t2) % dlen)];
        out_l = y + 0.34f * tap1;
        out_r = y + 0.34f * tap2;
        g.mic_doubler_index = static_cast<std::uint64_t>((w + 1) % dlen);
      }
      if (reverb) {
        const std::size_t k = static_cast<std::size_t>(g.mic_reverb_index % rlen);
        // The three weights add up to 1, so with the feedback of 0.48 below each pass through the
        // loop gets quieter and the tail dies away.
        const float w = 0.48f * rev[(k + rlen - 1877) % rlen] + 0.32f * rev[(k + rlen - 3413) % rlen] +
                        0.2f * rev[(k + rlen - 5179) % rlen];
        rev[k] = std::clamp(0.48f * w + (out_l + out_r) / 2.0f, -4.0f, 4.0f);
        g.mic_reverb_index = (k + 1) % rlen;
        const float wet = w * amount * 0.65f;
        out_l += wet;
        out_r += 0.96f * wet;
      }
      // Measured after the doubler and the reverb, so a reverb tail also helps to hold automatic
      // talkover on.
      g.mic_gate_envelope += ((std::fabs(out_l) + std::fabs(out_r)) / 2.0f - g.mic_gate_envelope) * voice;
      mic_l[i] = out_l;
      mic_r[i] = out_r;
      if (!std::isnan(out_l)) st.mic_peak_l = std::max(st.mic_peak_l, std::fabs(out_l));
      if (!std::isnan(out_r)) st.mic_peak_r = std::max(st.mic_peak_r, std::fabs(out_r));
    }
  } else {
    // Decays once per block, not per sample, so that automatic talkover lets go after the
    // microphone is closed; ten blocks leave about a fifth of the level.
    g.mic_gate_envelope *= 0.85f;
  }

  // Talkover: the deck mix (all main holds so far) ducks under the voice.
  const bool automatic = (g.mic_flags & 8u) && g.mic_gate_envelope > std::pow(10.0f, g.mic_gate_db / 20.0f);
  const bool on = g.talkover_mode != 0 || automatic;
  // A depth of 12 dB gives a target of about 0.25.
  const float target = on ? std::pow(10.0f, -g.talkover_depth_db / 20.0f) : 1.0f;
  // Keeps running after talkover ends until the gain is within 1e-4 of unity, so the mix fades
  // back instead of jumping; after that the main buses are left untouched.
  if (on || std::fabs(g.duck_gain - 1.0f) > 1e-4f) {
    const float k = static_cast<float>(1.0 - std::exp(-1.0 / (0.04 * r)));
    float* main_l = g.work_buffers[kBusMainL].data();
    float* main_r = g.work_buffers[kBusMainR].data();
    for (std::size_t i = 0; i < n; ++i) {
      // Moves towards the target with a 40 ms constant, and both channels share the one gain so
      // that the stereo balance holds.
      g.duck_gain += (target - g.duck_gain) * k;
      main_l[i] *= g.duck_gain;
      main_r[i] *= g.duck_gain;
    }
  }
}

}  // namespace kavrel::engine
