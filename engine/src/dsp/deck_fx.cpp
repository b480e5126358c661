/*
 * Runs a deck's effects on stereo frames: an echo fed in parallel from the input, then an insert
 * delay, reverb, phaser and flanger in series. deck_fx_prepare sizes lines and designs filters for
 * a rate, deck_fx_reset empties them, and deck_fx_update turns block parameters into settings that
 * deck_fx_frame or deck_fx_frames then apply. Positions, filter memories and envelopes live in
 * DeckFxState, the samples in DeckFxBuffers, and the two are only meaningful together. Once input
 * is silent and the effects have died away, deck_fx_silent_input_is_quiet allows
 * deck_fx_skip_silence to move the lines on without running frames.
 */
#include "dsp/deck_fx.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/biquad_pair.h"
#include "dsp/deck_dsp.h"
#include "dsp/silent_blocks.h"
#include "core/numeric.h"

namespace kavrel::engine::dsp {
namespace {

constexpr double kButterworthQ = std::numbers::sqrt2 / 2.0;
constexpr double kOn = 0.00001;                // an effect counts as on above this mix
constexpr double kTailFloor = 0.000031622778;  // -90 dB
// Applied once per frame: an envelope halves in about 1386 frames (29 ms at 48000 Hz) and falls
// from 1.0 to kTailFloor in about 20,700.
constexpr double kEnvelopeDecay = 0.9995;
// The reverb's wet output gain of the Freeverb design, which pairs it with the 0.015 input gain:
// without it the reverb sounds some 10 dB too quiet for its mix.
constexpr double kReverbWetScale = 3.0;
// Freeverb's line lengths in samples at 44100 Hz; allocate and deck_fx_prepare scale them to the
// actual rate. The right channel's lines are longer by kStereoSpread, which is what makes the two
// sides differ although both are fed the same mono input.
constexpr uint32_t kCombBase[kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr uint32_t kAllpassBase[kAllpasses] = {556, 441, 341, 225};
constexpr uint32_t kStereoSpread = 23;

// The finite test has to come first, because a NaN fails both comparisons of std::clamp and would
// come out unchanged. A non-finite value counts as 0 and then lands in the range, so a NaN time
// with limits 0.005..2.0 gives 0.005.
double clamp_finite(double v, double lo, double hi) {
  return std::clamp(finite_or_zero(v), lo, hi);
}

// The spare samples leave room for the interpolation neighbour; 2.5 s at 48000 Hz gives 120008.
// The minimum of 16 keeps len - 2 above the lower delay limit of 1 in line_read.
size_t line_size(double capacity, double seconds) {
  return std::max<size_t>(16, static_cast<size_t>(std::ceil(seconds * capacity)) + 8);
}

// Reads a line d samples back with linear interpolation; positions not written since the last
// reset read as 0.
void line_read(const DelayLineState& st, const std::vector<float>* buf, double d, double out[2]) {
  const uint32_t len = st.len;
  // pos is the slot about to be written, so 1 is the newest sample, and the upper limit keeps the
  // older neighbour n + 1 from wrapping round to pos. With pos 10 and d 2.25, n is 2 and f is
  // 0.25: the result is 0.75 of slot 8 plus 0.25 of slot 7.
  d = std::clamp(d, 1.0, static_cast<double>(len - 2));
  const auto n = static_cast<uint32_t>(d);
  const double f = d - n;
  const uint32_t first = (st.pos + len - n) % len;
  // Adds len - 1 instead of subtracting 1, since an unsigned 0 - 1 would wrap to a huge number
  // before the remainder is taken.
  const uint32_t second = (first + len - 1) % len;
  for (int ch = 0; ch < 2; ++ch) {
    const double a = st.valid >= n ? buf[ch][first] : 0.0;
    const double b = st.valid >= n + 1 ? buf[ch][second] : 0.0;
    out[ch] = finite_or_zero(a + (b - a) * f);
  }
}

void line_write(DelayLineState& st, std::vector<float>* buf, double l, double r) {
  // The test follows the narrowing because a finite double can be too large for a float and turn
  // infinite. One such sample in a feedback line would otherwise keep coming back.
  const auto fl = finite_or_zero(static_cast<float>(l));
  const auto fr = finite_or_zero(static_cast<float>(r));
  buf[0][st.pos] = fl;
  buf[1][st.pos] = fr;
  // Counting starts at the first non-zero sample, so a line fed nothing but silence since its
  // reset stays at valid 0 and line_silent holds at once. After that, silent samples count as
  // well, up to max_valid.
  if ((fl != 0.0f || fr != 0.0f || st.valid != 0) && st.valid < st.max_valid) ++st.valid;
  st.zero_run = fl == 0.0f && fr == 0.0f ? std::min(st.zero_run + 1, st.len) : 0;
  st.pos = (st.pos + 1) % st.len;
}

// n silent writes at once, as n line_write(0, 0) calls. `cleared` counts the positions before the
// write position known to hold +0; once it covers the line the stores change nothing and only
// the position moves.
void line_write_silence(DelayLineState& st, std::vector<float>* buf, uint32_t n, uint32_t& cleared) {
  // `cleared` is held by the caller, and line_write does not lower it. After ordinary writes it
  // must be set back to 0, or this branch would step over old audio as if it were zeros.
  if (cleared >= st.len) {
    st.pos = static_cast<uint32_t>((uint64_t{st.pos} + n) % st.len);
  } else {
    for (uint32_t left = n; left > 0;) {
      // A chunk ends at the end of the buffer: with 30 slots left and n = 100, it clears 30 and
      // then 70 from slot 0.
      const uint32_t chunk = std::min(left, st.len - st.pos);
      clear_samples(buf[0].data() + st.pos, chunk);
      clear_samples(buf[1].data() + st.pos, chunk);
      st.pos = (st.pos + chunk) % st.len;
      left -= chunk;
    }
    cleared = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{cleared} + n, st.len));
  }
  // A line at valid 0 stays there, as it would under line_write with zeros.
  if (st.valid != 0 && st.valid < st.max_valid) st.valid = std::min(st.valid + n, st.max_valid);
  st.zero_run = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{st.zero_run} + n, st.len));
}

// Every read of the line gives 0: nothing valid, or the latest max_valid writes were silent (a
// read reaches back at most the line's longest delay and one more sample, which max_valid covers).
bool line_silent(const DelayLineState& st) { return st.valid == 0 || st.zero_run >= st.max_valid; }

// Compares with exact zero, not a threshold: a section with any state left would still put out a
// non-zero sample on silent input, and skipping it would change the sound.
bool section_quiet(const KavrelBiquad& b) {
  return b.z1[0] == 0.0 && b.z1[1] == 0.0 && b.z2[0] == 0.0 && b.z2[1] == 0.0;
}

// Low-pass feedback comb: the slot at pos is read and then overwritten, so the delay is len
// frames. On the first lap pos equals valid and the output is 0, which hides samples from before a
// reset. With the constants of deck_fx_prepare, an input of 1 comes out len frames later as 1,
// sets memory to 0.75 and is written back as 0.63.
double comb_step(CombState& c, std::vector<float>& buf, double input) {
  const double out = c.pos < c.valid ? finite_or_zero(double(buf[c.pos])) : 0.0;
  c.memory = finite_or_zero(c.memory * c.damp1 + out * c.damp2);
  buf[c.pos] = finite_or_zero(static_cast<float>(input + c.memory * c.feedback));
  if (c.valid < c.len) ++c.valid;
  c.pos = (c.pos + 1) % c.len;
  return out;
}

// Uses the same first-lap rule as comb_step. With feedback 0.5 and an empty line, an input of 1
// gives -1 at once and stores 1; len frames later that gives 1 and stores 0.5.
double allpass_step(AllpassState& a, std::vector<float>& buf, double in) {
  const double b = a.pos < a.valid ? finite_or_zero(double(buf[a.pos])) : 0.0;
  buf[a.pos] = finite_or_zero(static_cast<float>(in + b * a.feedback));
  if (a.valid < a.len) ++a.valid;
  a.pos = (a.pos + 1) % a.len;
  return finite_or_zero(b - in);
}

// The limit is the allocated buffer size, so a rate above the capacity shortens the reverb lines
// instead of running past their end. At 48000 Hz a base of 1116 becomes 1215.
uint32_t scaled_len(double k, uint32_t base, size_t limit) {
  const auto len = std::max<long>(4, std::lround(k * base));
  return static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(len), limit));
}

// The line uses its whole buffer at any rate; the rate affects max_valid and the filter. For 2 s
// at 48000 Hz max_valid is 96001: the longest delay of 96000 plus the interpolation neighbour. The
// cutoff is held below half the rate, where a digital low-pass must stay. Position and counters
// are left to reset_line.
void prepare_line(DelayLineState& st, size_t size, double max_seconds, double lp_hz, double rate) {
  st.len = static_cast<uint32_t>(size);
  st.max_valid =
      std::min<uint32_t>(static_cast<uint32_t>(std::ceil(max_seconds * rate)) + 1, st.len - 1);
  set_coeffs(st.feedback_lp,
             BiquadCoeffs::make_lowpass(std::min(lp_hz, 0.495 * rate), rate, kButterworthQ));
}

// The samples stay in the buffer: with valid at 0 line_read returns 0 for them, so the cost of a
// reset does not grow with the line.
void reset_line(DelayLineState& st) {
  st.pos = 0;
  st.valid = 0;
  st.zero_run = 0;
  clear_state(st.feedback_lp);
}

// The reverb of one frame: y is the strip signal going in and coming out, out.tail its tail.
inline void reverb_frame(DeckFxState& st, DeckFxBuffers& buf, const DeckFxSettings& set, double P, double y[2],
                         DeckFxFrame& out) {
  out.tail[0] = out.tail[1] = 0.0;
  const bool reverb_on = set.reverb_mix > kOn;
  // reverb_active keeps the reverb running after its mix is turned off, so the tail can ring out.
  if (reverb_on || st.reverb_active) {
    if (reverb_on && P > 0.05) {
      st.reverb_active = true;
      st.reverb_latched_mix = static_cast<float>(set.reverb_mix);
      // Rises to P at once and falls slowly. At P of 0.05 or less, or with the mix off, it is not
      // updated, so it remembers the level from before the fade.
      st.reverb_env = static_cast<float>(std::max(P, kEnvelopeDecay * st.reverb_env));
    }
    // With the envelope at 1.0, a P of 0.4 scales the input by 0.4, while 0.6 leaves it at full
    // level because it is not below half.
    const double q = st.reverb_active && P < 0.5 * st.reverb_env ? P : 1.0;
    const double input = finite_or_zero((y[0] * q + y[1] * q) * 0.015);
    double rev[2];
    for (int ch = 0; ch < 2; ++ch) {
      double sum = 0.0;
      // The combs run in parallel on the same input and are summed; the all-passes then run in
      // series on that sum.
      for (int i = 0; i < kCombs; ++i) sum += comb_step(st.comb[ch][i], buf.comb[ch][i], input);
      double v = finite_or_zero(sum);
      for (int i = 0; i < kAllpasses; ++i)
        v = allpass_step(st.allpass[ch][i], buf.allpass[ch][i], v);
      rev[ch] = v * kReverbWetScale;
    }
    // With the mix off, the latched mix stands in for it, so the tail keeps the level it had. y
    // then stays dry and the reverb leaves through out.tail alone.
    const double wet = reverb_on ? set.reverb_mix : st.reverb_latched_mix;
    st.reverb_tail = static_cast<float>(std::max(
        std::max(std::fabs(rev[0]), std::fabs(rev[1])) * wet, kEnvelopeDecay * st.reverb_tail));
    if (reverb_on) {
      for (int ch = 0; ch < 2; ++ch)
        y[ch] = (1.0 - set.reverb_mix) * y[ch] + set.reverb_mix * rev[ch];
    }
    if (st.reverb_active) {
      // Both conditions are needed: while P is above 0.0001 an active reverb keeps running,
      // however faint its tail.
      if (st.reverb_tail < kTailFloor && P <= 0.0001) {
        st.reverb_latched_mix = st.reverb_tail = st.reverb_env = 0.0f;
        st.reverb_active = false;
      } else {
        // The tail opens as P falls below the envelope: 1.0 against 0.2 gives 0.8, and equal
        // values give 0, so it takes over what the faded main signal loses.
        const double open = std::clamp(st.reverb_env - P, 0.0, 1.0);
        for (int ch = 0; ch < 2; ++ch) out.tail[ch] = rev[ch] * wet * open;
      }
    }
  }
}

// The phaser of one frame, on y in place.
inline void phaser_frame(DeckFxState& st, const DeckFxSettings& set, double y[2]) {
  // While the mix is off the memories are neither run nor cleared, and they carry on from the same
  // values when it returns.
  if (set.phaser_mix > kOn) {
    const double a = st.phaser_a;
    // Full mix means equal parts dry and filtered, the blend in which opposite phases cancel most
    // deeply.
    const double half = set.phaser_mix / 2.0;
    for (int ch = 0; ch < 2; ++ch) {
      double v = y[ch] + 0.5 * st.phaser_feedback[ch];
      // Each memory is one first-order all-pass: it passes every frequency at equal level and
      // shifts its phase by an amount set by a. The notches appear when the result is mixed with
      // the dry signal.
      for (auto& mem : st.phaser_mem[ch]) {
        const double o6 = finite_or_zero(mem - a * v);
        mem = finite_or_zero(v + a * o6);
        v = o6;
      }
      // Bounds what the next frame feeds back, so a loud input cannot make the loop grow without
      // limit.
      st.phaser_feedback[ch] = std::clamp(v, -2.0, 2.0);
      y[ch] = finite_or_zero((1.0 - half) * y[ch] + half * v);
    }
  }
}

using biquad_pair::finite_lanes;
using biquad_pair::Pair;
using biquad_pair::PairMask;
using biquad_pair::PairSection;
// ANDs each lane with its mask, which turns a non-finite lane into +0 without a branch and leaves
// the other lane alone.
inline Pair finite_or_zero_pair(Pair v) {
  return reinterpret_cast<Pair>(reinterpret_cast<PairMask>(v) & finite_lanes(v));
}


// line_read at a delay that holds for a run of frames: its whole and fractional parts once.
struct LineTap {
  uint32_t n;
  double f;
  // The limits must match those of line_read, so that deck_fx_frame and deck_fx_frames read the
  // same samples for the same delay.
  LineTap(const DelayLineState& st, double d) {
    d = std::clamp(d, 1.0, static_cast<double>(st.len - 2));
    n = static_cast<uint32_t>(d);
    f = d - n;
  }
};

// line_read with a LineTap: 1 <= n <= len - 2 and pos < len, so the positions need no division.
inline Pair line_read_pair(const DelayLineState& st, const float* l, const float* r, const LineTap& tap) {
  const uint32_t len = st.len;
  uint32_t first = st.pos + len - tap.n;
  if (first >= len) first -= len;
  const uint32_t second = first == 0 ? len - 1 : first - 1;
  const bool has_a = st.valid >= tap.n, has_b = st.valid >= tap.n + 1;
  const Pair a = {has_a ? double(l[first]) : 0.0, has_a ? double(r[first]) : 0.0};
  const Pair b = {has_b ? double(l[second]) : 0.0, has_b ? double(r[second]) : 0.0};
  return finite_or_zero_pair(a + (b - a) * tap.f);
}

// line_write, the position stepped without a division.
inline void line_write_pair(DelayLineState& st, float* l, float* r, Pair v) {
  const auto fl = finite_or_zero(static_cast<float>(v[0]));
  const auto fr = finite_or_zero(static_cast<float>(v[1]));
  l[st.pos] = fl;
  r[st.pos] = fr;
  // These counters follow the rules of line_write exactly, since line_silent and the state copy
  // rely on them whichever function wrote the line.
  if ((fl != 0.0f || fr != 0.0f || st.valid != 0) && st.valid < st.max_valid) ++st.valid;
  st.zero_run = fl == 0.0f && fr == 0.0f ? std::min(st.zero_run + 1, st.len) : 0;
  st.pos = st.pos + 1 == st.len ? 0 : st.pos + 1;
}

}  // namespace

// The stages get equal coefficients. Three second-order stages in series fall 36 dB per octave,
// and as each is 3 dB down at the cutoff, the whole is about 9 dB down there.
void EchoHPF36::design(double cutoff_hz, double rate) {
  const BiquadCoeffs c = BiquadCoeffs::make_highpass(cutoff_hz, rate, kButterworthQ);
  for (auto& s : stage) set_coeffs(s, c);
}

void EchoHPF36::clear() {
  for (auto& s : stage) clear_state(s);
}

// Allocates for the highest rate to be prepared; the frame functions then index these buffers
// without resizing them. Both channels include the stereo spread: at 48000 Hz the first comb gets
// 1215 + 26 + 4 = 1245 samples, while the right line uses 1240. assign may throw std::bad_alloc,
// which is not caught here.
void DeckFxBuffers::allocate(double capacity) {
  for (int ch = 0; ch < 2; ++ch) {
    echo[ch].assign(line_size(capacity, 2.5), 0.0f);
    insert[ch].assign(line_size(capacity, 2.5), 0.0f);
    flanger[ch].assign(line_size(capacity, 0.05), 0.0f);
  }
  const double c = capacity / 44100.0;
  const auto spread = static_cast<size_t>(std::ceil(c * kStereoSpread));
  for (int ch = 0; ch < 2; ++ch) {
    for (int i = 0; i < kCombs; ++i) {
      comb[ch][i].assign(static_cast<size_t>(std::ceil(c * kCombBase[i])) + spread + 4, 0.0f);
    }
    for (int i = 0; i < kAllpasses; ++i) {
      allpass[ch][i].assign(static_cast<size_t>(std::ceil(c * kAllpassBase[i])) + spread + 4, 0.0f);
    }
  }
}

// Needs allocated buffers, because their sizes set and limit the line lengths. The delay lines'
// positions and counters are not touched here; deck_fx_reset clears them.
void deck_fx_prepare(DeckFxState& st, const DeckFxBuffers& buf, double rate) {
  const double k = rate / 44100.0;
  const auto spread = std::lround(k * kStereoSpread);
  auto right_len = [&](uint32_t left, size_t limit) {
    const auto sum = static_cast<size_t>(left + spread);
    return sum == 0 ? 1u : static_cast<uint32_t>(std::min(sum, limit));
  };
  for (int i = 0; i < kCombs; ++i) {
    const uint32_t left = scaled_len(k, kCombBase[i], buf.comb[0][i].size());
    st.comb[0][i].len = left;
    st.comb[1][i].len = right_len(left, buf.comb[1][i].size());
    for (auto& c : {&st.comb[0][i], &st.comb[1][i]}) {
      c->pos = c->valid = 0;
      c->memory = 0.0;
      // damp1 and damp2 add up to 1, so the damping filter passes low frequencies at full level
      // and a lap of the comb multiplies them by 0.84, a loss of about 1.5 dB. High frequencies
      // lose more and die first.
      c->damp1 = 0.25f;
      c->damp2 = 0.75f;
      c->feedback = 0.84f;
    }
  }
  for (int i = 0; i < kAllpasses; ++i) {
    const uint32_t left = scaled_len(k, kAllpassBase[i], buf.allpass[0][i].size());
    st.allpass[0][i].len = left;
    st.allpass[1][i].len = right_len(left, buf.allpass[1][i].size());
    for (auto& a : {&st.allpass[0][i], &st.allpass[1][i]}) {
      a->pos = a->valid = 0;
      a->feedback = 0.5f;
    }
  }
  st.echo_hpf.design(std::min(320.0, 0.495 * rate), rate);
  st.echo_hpf_last = 320.0f;
  prepare_line(st.echo, buf.echo[0].size(), 2.0, 12500.0, rate);
  prepare_line(st.insert, buf.insert[0].size(), 2.0, 12500.0, rate);
  prepare_line(st.flanger, buf.flanger[0].size(), 0.02, 16000.0, rate);
  for (auto& ch : st.phaser_mem) std::fill(std::begin(ch), std::end(ch), 0.0);
  st.phaser_feedback[0] = st.phaser_feedback[1] = 0.0;
  // Makes the next deck_fx_update compute phaser_a afresh for any phase from 0 up; an unchanged
  // phase would otherwise keep a coefficient made for the old rate.
  st.phaser_last_phase = -1.0;
  st.phaser_rate = rate;
}

// Clears what the signal left behind and keeps lengths, filter designs and the phaser coefficient,
// so no new prepare is needed at the same rate.
void deck_fx_reset(DeckFxState& st) {
  reset_line(st.echo);
  reset_line(st.insert);
  reset_line(st.flanger);
  st.echo_hpf.clear();
  st.echo_tail = st.echo_env = 0.0f;
  st.echo_active = false;
  st.echo_latched_feedback = 0.45f;
  for (auto& ch : st.comb) {
    for (auto& c : ch) {
      c.pos = c.valid = 0;
      c.memory = 0.0;
    }
  }
  for (auto& ch : st.allpass) {
    for (auto& a : ch) a.pos = a.valid = 0;
  }
  st.reverb_latched_mix = st.reverb_tail = st.reverb_env = 0.0f;
  st.reverb_active = false;
  for (auto& ch : st.phaser_mem) std::fill(std::begin(ch), std::end(ch), 0.0);
  st.phaser_feedback[0] = st.phaser_feedback[1] = 0.0;
}

// Converts percentages to fractions and seconds to samples, and refreshes the filters held in st,
// so it has to run before the frames of a block. At 48000 Hz an echo time of 0.5 s gives 24000
// samples and a time of 0 gives 240.
DeckFxSettings deck_fx_update(DeckFxState& st, const KavrelDeckParams& p, double rate) {
  DeckFxSettings s{};
  s.echo_send = static_cast<float>(clamp_finite(p.echo_wet, 0.0, 1.0));
  s.echo_delay = clamp_finite(p.echo_time_s, 0.005, 2.0) * rate;
  // The limit of 0.9 keeps the loop gain below 1, so repeats fade out even when 100 % or more is
  // asked for.
  s.echo_feedback = static_cast<float>(clamp_finite(double(p.echo_feedback_pct) * 0.01, 0.0, 0.9));
  // Latched only while the send is on: the repeats left after it closes go on fading at the
  // feedback they were made with, whatever the parameter does then.
  if (s.echo_send > kOn) st.echo_latched_feedback = s.echo_feedback;
  s.delay_mix = clamp_finite(double(p.delay_mix_pct) * 0.01, 0.0, 1.0);
  s.delay_samples = clamp_finite(p.delay_time_s, 0.005, 2.0) * rate;
  s.delay_feedback = clamp_finite(double(p.delay_feedback_pct) * 0.01, 0.0, 0.9);
  s.reverb_mix = clamp_finite(double(p.reverb_mix_pct) * 0.01, 0.0, 1.0);
  s.phaser_mix = clamp_finite(double(p.phaser_mix_pct) * 0.01, 0.0, 1.0);
  s.flanger_mix = clamp_finite(double(p.flanger_mix_pct) * 0.01, 0.0, 1.0);
  s.flanger_samples = clamp_finite(p.flanger_delay_s, 0.0005, 0.02) * rate;

  const auto hpf = static_cast<float>(clamp_finite(p.echo_hpf_hz, 40.0, 2000.0));
  // Compares with the cutoff last designed, not last requested, so a slow drift still triggers a
  // redesign once it adds up to more than 0.5 Hz. After 320, a request of 320.3 changes nothing.
  if (std::fabs(hpf - st.echo_hpf_last) > 0.5f) {
    st.echo_hpf_last = hpf;
    st.echo_hpf.design(hpf, rate);
  }
  const double phase = finite_or_zero(double(p.phaser_phase));
  if (std::fabs(phase - st.phaser_last_phase) >= 0.000001) {
    st.phaser_last_phase = phase;
    st.phaser_rate = rate;
    // Phase counts in cycles and sweeps the frequency evenly in pitch from 300 to 3600 Hz: phase 0
    // gives about 1039 Hz, 0.25 gives 3600 and 0.75 gives 300. The 0.45 limit keeps the tangent
    // below finite and positive. At 48000 Hz, phase 0 gives a phaser_a of about 0.872.
    const double f =
        std::min(0.45 * rate, 300.0 * std::pow(12.0, 0.5 + 0.5 * std::sin(2.0 * kPi * phase)));
    const double t = std::tan(kPi * f / rate);
    st.phaser_a = (1.0 - t) / (1.0 + t);
  }
  return s;
}

// Reads each delay line before writing it, which line_read's count of samples back depends on.
// deck_fx_frames repeats these steps on the same state, so a change to the processing here has to
// be made there too.
void deck_fx_frame(DeckFxState& st, DeckFxBuffers& buf, const DeckFxSettings& set,
                   const double x[2], double P, double N, DeckFxFrame& out) {
  const double s[2] = {finite_or_zero(static_cast<float>(x[0])),
                       finite_or_zero(static_cast<float>(x[1]))};
  const double w = set.echo_send;

  // Echo: the send follows a fader that is pulled below half of its remembered level, so nothing
  // new enters while the repeats keep sounding at the remembered level.
  if (w > kOn && P > 0.05) {
    st.echo_active = true;
    st.echo_env = static_cast<float>(std::max(P, kEnvelopeDecay * st.echo_env));
  }
  // With the envelope at 1.0 and P at 0.3, the send is scaled by 0.3 while the echo levels stay at
  // 1.0. With the send on and P above 0.05 the envelope still decays, so a fader resting at 0.3
  // stops being followed after about 1021 frames, when the envelope reaches 0.6.
  const bool follows = st.echo_active && P < 0.5 * st.echo_env;
  const double o = follows ? P : 1.0;
  double h[2] = {s[0] * o * w, s[1] * o * w};
  st.echo_hpf.process_sample(h[0], h[1]);
  double t[2];
  line_read(st.echo, buf.echo, set.echo_delay, t);
  st.echo_tail = static_cast<float>(std::max({std::fabs(h[0]), std::fabs(h[1]), std::fabs(t[0]),
                                              std::fabs(t[1]), kEnvelopeDecay * st.echo_tail}));
  // Cuts the echo once nothing noticeable enters and the tail is under the floor. Zeros are still
  // written, so the old repeats are overwritten and zero_run can grow until line_silent holds. The
  // feedback filter does not run in this branch.
  if (o * w <= 0.000001 && st.echo_tail < kTailFloor) {
    st.echo_active = false;
    st.echo_tail = st.echo_env = 0.0f;
    line_write(st.echo, buf.echo, 0.0, 0.0);
    out.echo[0] = out.echo[1] = 0.0;
  } else {
    const double fb = w > kOn ? set.echo_feedback : st.echo_latched_feedback;
    double f[2] = {fb * t[0], fb * t[1]};
    process_frame(st.echo.feedback_lp, f[0], f[1]);
    line_write(st.echo, buf.echo, h[0] + f[0], h[1] + f[1]);
    out.echo[0] = t[0];
    out.echo[1] = t[1];
  }
  out.echo_main_level = follows ? st.echo_env : P;
  out.echo_post_level = follows ? st.echo_env : N;

  // Insert delay.
  double u[2];
  line_read(st.insert, buf.insert, set.delay_samples, u);
  double fu[2] = {u[0] * set.delay_feedback, u[1] * set.delay_feedback};
  process_frame(st.insert.feedback_lp, fu[0], fu[1]);
  // Written with the mix off too, so turning the mix up brings in the delayed signal at once
  // instead of after a full delay time.
  line_write(st.insert, buf.insert, s[0] + fu[0], s[1] + fu[1]);
  double y[2] = {s[0], s[1]};
  if (set.delay_mix > kOn) {
    for (int ch = 0; ch < 2; ++ch) y[ch] = (1.0 - set.delay_mix) * s[ch] + set.delay_mix * u[ch];
  }

  reverb_frame(st, buf, set, P, y, out);
  phaser_frame(st, set, y);

  // Flanger: its line runs every frame, on or off.
  double g[2];
  line_read(st.flanger, buf.flanger, set.flanger_samples, g);
  double fg[2] = {0.62 * g[0], 0.62 * g[1]};
  process_frame(st.flanger.feedback_lp, fg[0], fg[1]);
  // Stores the signal after the phaser plus filtered feedback. The fixed 0.62 makes each pass
  // weaker than the one before.
  line_write(st.flanger, buf.flanger, y[0] + fg[0], y[1] + fg[1]);
  if (set.flanger_mix > kOn) {
    for (int ch = 0; ch < 2; ++ch)
      y[ch] = (1.0 - set.flanger_mix) * y[ch] + set.flanger_mix * g[ch];
  }
  out.y[0] = y[0];
  out.y[1] = y[1];
}

// Does the work of n deck_fx_frame calls with settings that hold for the whole run. Filter states
// are kept in local sections and the delays are split once, so the set must not change partway.
void deck_fx_frames(DeckFxState& st, DeckFxBuffers& buf, const DeckFxSettings& set, const double (*x)[2],
                    const double* P, const double* N, DeckFxFrame* out, uint32_t n) {
  PairSection hpf0(st.echo_hpf.stage[0]), hpf1(st.echo_hpf.stage[1]), hpf2(st.echo_hpf.stage[2]);
  PairSection echo_lp(st.echo.feedback_lp), insert_lp(st.insert.feedback_lp), flanger_lp(st.flanger.feedback_lp);
  const LineTap echo_tap(st.echo, set.echo_delay), insert_tap(st.insert, set.delay_samples),
      flanger_tap(st.flanger, set.flanger_samples);
  float* echo_l = buf.echo[0].data();
  float* echo_r = buf.echo[1].data();
  float* insert_l = buf.insert[0].data();
  float* insert_r = buf.insert[1].data();
  float* flanger_l = buf.flanger[0].data();
  float* flanger_r = buf.flanger[1].data();
  const double w = set.echo_send;
  const bool echo_send_on = w > kOn;
  const double fb_send = set.echo_feedback;
  const bool delay_on = set.delay_mix > kOn;
  const bool reverb_runs = set.reverb_mix > kOn;
  const bool flanger_on = set.flanger_mix > kOn;

  for (uint32_t i = 0; i < n; ++i) {
    DeckFxFrame& o_frame = out[i];
    const double p = P[i];
    const Pair s = {finite_or_zero(static_cast<float>(x[i][0])), finite_or_zero(static_cast<float>(x[i][1]))};

    // Echo.
    if (echo_send_on && p > 0.05) {
      st.echo_active = true;
      st.echo_env = static_cast<float>(std::max(p, kEnvelopeDecay * st.echo_env));
    }
    const bool follows = st.echo_active && p < 0.5 * st.echo_env;
    const double o = follows ? p : 1.0;
    Pair h = s * o * w;
    h = hpf2.run(hpf1.run(hpf0.run(h)));
    const Pair t = line_read_pair(st.echo, echo_l, echo_r, echo_tap);
    st.echo_tail = static_cast<float>(std::max({std::fabs(h[0]), std::fabs(h[1]), std::fabs(t[0]),
                                                std::fabs(t[1]), kEnvelopeDecay * st.echo_tail}));
    if (o * w <= 0.000001 && st.echo_tail < kTailFloor) {
      st.echo_active = false;
      st.echo_tail = st.echo_env = 0.0f;
      line_write_pair(st.echo, echo_l, echo_r, Pair{0.0, 0.0});
      o_frame.echo[0] = o_frame.echo[1] = 0.0;
    } else {
      const double fb = echo_send_on ? fb_send : st.echo_latched_feedback;
      const Pair f = echo_lp.run(fb * t);
      line_write_pair(st.echo, echo_l, echo_r, h + f);
      o_frame.echo[0] = t[0];
      o_frame.echo[1] = t[1];
    }
    o_frame.echo_main_level = follows ? st.echo_env : p;
    o_frame.echo_post_level = follows ? st.echo_env : N[i];

    // Insert delay.
    const Pair u = line_read_pair(st.insert, insert_l, insert_r, insert_tap);
    const Pair fu = insert_lp.run(u * set.delay_feedback);
    line_write_pair(st.insert, insert_l, insert_r, s + fu);
    Pair yv = delay_on ? (1.0 - set.delay_mix) * s + set.delay_mix * u : s;

    double y[2] = {yv[0], yv[1]};
    if (reverb_runs || st.reverb_active) {
      reverb_frame(st, buf, set, p, y, o_frame);
    } else {
      // reverb_frame would have set these to 0; without it the caller's array would keep its
      // earlier tails.
      o_frame.tail[0] = o_frame.tail[1] = 0.0;
    }
    phaser_frame(st, set, y);
    yv = Pair{y[0], y[1]};

    // Flanger.
    const Pair g = line_read_pair(st.flanger, flanger_l, flanger_r, flanger_tap);
    const Pair fg = flanger_lp.run(0.62 * g);
    line_write_pair(st.flanger, flanger_l, flanger_r, yv + fg);
    if (flanger_on) yv = (1.0 - set.flanger_mix) * yv + set.flanger_mix * g;
    o_frame.y[0] = yv[0];
    o_frame.y[1] = yv[1];
  }

  // The sections are working copies, so without these stores the next run would start from the
  // filter states this one began with.
  hpf0.store(st.echo_hpf.stage[0]);
  hpf1.store(st.echo_hpf.stage[1]);
  hpf2.store(st.echo_hpf.stage[2]);
  echo_lp.store(st.echo.feedback_lp);
  insert_lp.store(st.insert.feedback_lp);
  flanger_lp.store(st.flanger.feedback_lp);
}

bool deck_fx_silent_input_is_quiet(const DeckFxState& st, const DeckFxSettings& set) {
  // Echo: nothing is sent and nothing rings, so each frame writes 0 and leaves the tail at 0.
  if (!(set.echo_send <= 0.000001f) || st.echo_active || st.echo_tail != 0.0f || st.echo_env != 0.0f) return false;
  for (const auto& stage : st.echo_hpf.stage)
    if (!section_quiet(stage)) return false;
  // Takes max_valid silent writes after the last sound, just over 2 s at 48000 Hz. The echo's
  // feedback filter needs no check, since frames in this state take the branch that does not run
  // it.
  if (!line_silent(st.echo)) return false;
  // The insert delay may still ring while its mix is off (the skip then runs its loop alone); the
  // flanger line runs every frame into the signal: it and its feedback filter must be silent.
  if (set.delay_mix > kOn && (!line_silent(st.insert) || !section_quiet(st.insert.feedback_lp))) return false;
  if (!line_silent(st.flanger) || !section_quiet(st.flanger.feedback_lp)) return false;
  // The reverb runs only while on or ringing.
  if (set.reverb_mix > kOn || st.reverb_active) return false;
  if (set.phaser_mix > kOn) {
    for (const auto& ch : st.phaser_mem)
      for (double m : ch)
        if (m != 0.0) return false;
    if (st.phaser_feedback[0] != 0.0 || st.phaser_feedback[1] != 0.0) return false;
  }
  return true;
}

// Valid only after deck_fx_silent_input_is_quiet returned true for the same settings: the echo and
// flanger lines get zeros here without a further test of what they hold. Reverb, phaser and send
// filters are left as they are.
void deck_fx_skip_silence(DeckFxState& st, DeckFxBuffers& buf, const DeckFxSettings& set, uint32_t n,
                          SilentLineRuns& runs) {
  st.echo_active = false;
  st.echo_tail = st.echo_env = 0.0f;
  line_write_silence(st.echo, buf.echo, n, runs.cleared[0]);
  if (line_silent(st.insert) && section_quiet(st.insert.feedback_lp)) {
    line_write_silence(st.insert, buf.insert, n, runs.cleared[1]);
  } else {
    // Its repeats keep circling, unheard while the mix is off, as deck_fx_frame runs them.
    for (uint32_t i = 0; i < n; ++i) {
      double u[2];
      line_read(st.insert, buf.insert, set.delay_samples, u);
      double fu[2] = {u[0] * set.delay_feedback, u[1] * set.delay_feedback};
      process_frame(st.insert.feedback_lp, fu[0], fu[1]);
      line_write(st.insert, buf.insert, fu[0], fu[1]);
    }
    // The loop may have written non-zero samples, so the run of cleared positions has to start
    // again.
    runs.cleared[1] = 0;
  }
  line_write_silence(st.flanger, buf.flanger, n, runs.cleared[2]);
}

namespace {

// Copies the `valid` samples written before `pos` (a delay line) of both channels.
uint64_t copy_recent(const std::vector<float>* from, std::vector<float>* to, uint32_t len,
                     uint32_t pos, uint32_t valid) {
  // Walks back from the newest sample and leaves older slots of the target alone; the copied valid
  // count hides them from line_read.
  for (uint32_t i = 1; i <= valid; ++i) {
    const uint32_t at = (pos + len - i) % len;
    to[0][at] = from[0][at];
    to[1][at] = from[1][at];
  }
  return 2ull * valid;
}

}  // namespace

// st is the source's state, and the target needs a copy of it too, since pos and valid say which
// samples may be read. Both buffer sets must have the same sizes, because nothing is resized.
// Cleared counts kept for the target's lines no longer hold afterwards. Returns samples, not
// bytes: 1000 valid echo frames count as 2000.
uint64_t deck_fx_copy_samples(const DeckFxState& st, const DeckFxBuffers& from, DeckFxBuffers& to) {
  uint64_t samples = 0;
  samples += copy_recent(from.echo, to.echo, st.echo.len, st.echo.pos, st.echo.valid);
  samples += copy_recent(from.insert, to.insert, st.insert.len, st.insert.pos, st.insert.valid);
  samples +=
      copy_recent(from.flanger, to.flanger, st.flanger.len, st.flanger.pos, st.flanger.valid);
  // Comb and all-pass lines fill from position 0 after a reset, so their valid samples are the
  // first `valid` positions.
  for (int ch = 0; ch < 2; ++ch) {
    for (int i = 0; i < kCombs; ++i) {
      const uint32_t n = st.comb[ch][i].valid;
      std::copy_n(from.comb[ch][i].begin(), n, to.comb[ch][i].begin());
      samples += n;
    }
    for (int i = 0; i < kAllpasses; ++i) {
      const uint32_t n = st.allpass[ch][i].valid;
      std::copy_n(from.allpass[ch][i].begin(), n, to.allpass[ch][i].begin());
      samples += n;
    }
  }
  return samples;
}

}  // namespace kavrel::engine::dsp
