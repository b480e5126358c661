// Crossfader side gains, crossfader fusion (one crossfader move shaped into a transition), the
// XY effect pad spread onto every deck, the crossfader flip and the fusion riser noise.
#include <algorithm>
#include <cmath>

#include "core/audio_graph.h"
#include "decks/deck_render_state.h"
#include "mixer/mixer_stages.h"
#include "contracts/gain_law.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {


// std::clamp returns a NaN unchanged, so this bounds finite values and infinities only.
float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Overwrites all fusion fields together, so a deck that leaves fusion keeps none of its earlier
// lane, filter or echo values.
void apply_fusion(DeckMixInputs& in, bool active, const FusionSide& side) {
  in.fusion_active = active;
  in.fusion_lanes = side.lanes;
  in.fusion_filter = side.filter;
  in.fusion_echo = side.echo;
}

}  // namespace

// Turns one crossfader position into both side gains and, for any mode but 0, the lane, filter and
// echo values of each side. Mode 0 hands the position to the gain law as it is; the other modes
// first replace a non-finite one by the centre. The stored position keeps the raw value, which is
// why add_riser_noise() tests it again.
CrossfaderBlock crossfader_block(std::uint8_t mode, float x, float contour, float cut_in) noexcept {
  CrossfaderBlock c;
  c.position = x;
  if (mode == 0) {
    const auto [a, b] = contracts::crossfader_gains(x, contour, cut_in);
    c.gain_a = a;
    c.gain_b = b;
    return c;
  }
  x = std::isfinite(x) ? unit(x) : 0.5f;
  c.fusion_active = true;
  // Equal-power curve: the squares of the two gains add up to 1, and both are about 0.707 at x =
  // 0.5. Modes 2 and 3 replace these gains below; a mode above 5 keeps them and shapes nothing
  // else.
  c.gain_a = static_cast<float>(std::cos(kPi * x / 2.0));
  c.gain_b = static_cast<float>(std::sin(kPi * x / 2.0));
  FusionSide& a = c.side_a;
  FusionSide& b = c.side_b;
  switch (mode) {
    case 1:  // riser
      a.filter = 0.85f * x;
      a.echo = 0.48f * x;
      b.filter = -0.45f * (1.0f - x);
      // Zero at both ends and 0.72 at the centre; x = 0.25 gives 0.72 * 0.5 = 0.36.
      c.riser = static_cast<float>(0.72 * std::pow(std::sin(kPi * x), 2.0));
      break;
    case 2:  // vocal swap
      // Both sides have full gain from x = 0.15 to 0.85, so the lanes do the exchange and the side
      // gains fade only at the outer ends. At x = 0.06 side B has 0.4.
      c.gain_a = std::min(1.0f, (1.0f - x) / 0.15f);
      c.gain_b = std::min(1.0f, x / 0.15f);
      // Lane 0 overlaps: side B starts to rise at 0.45, before side A starts to fall at 0.65. At x
      // = 0.72 side A has 1 - 0.07 / 0.35 = 0.8 and side B has 0.27 / 0.55, about 0.49.
      a.lanes[0] = x < 0.65f ? 1.0f : unit(1.0f - (x - 0.65f) / 0.35f);
      b.lanes[0] = x < 0.45f ? 0.0f : unit((x - 0.45f) / 0.55f);
      for (std::size_t k = 1; k < 6; ++k) {
        // The remaining lanes add up to 1 across the sides and have fully changed over by x = 1 /
        // 1.4, about 0.714.
        a.lanes[k] = unit(1.0f - 1.4f * x);
        b.lanes[k] = std::min(1.0f, 1.4f * x);
      }
      a.filter = std::min(1.0f, 1.4f * x);
      break;
    case 3:  // echo out
      // Side A falls in a line towards 0.15 and is cut to 0 at x = 0.72, while its echo value goes
      // on rising to 0.78 at x = 1.
      c.gain_a = x < 0.72f ? std::max(0.0f, 1.0f - 0.85f * x / 0.72f) : 0.0f;
      c.gain_b = std::min(1.0f, 1.15f * x);
      a.filter = 0.55f * x;
      a.echo = x <= 0.25f ? 0.0f : std::min(0.78f, 0.78f * (x - 0.25f) / 0.75f);
      break;
    case 4:  // bass drop
      // Lane 2 is open on exactly one side at any x; the centre itself already belongs to side B.
      a.lanes[2] = x < 0.5f ? 1.0f : 0.0f;
      if (x > 0.5f) a.filter = std::min(0.6f, 1.2f * (x - 0.5f));
      b.lanes[2] = x >= 0.5f ? 1.0f : 0.0f;
      break;
    case 5:  // drum cut
      a.lanes[1] = x < 0.5f ? 1.0f : 0.0f;
      b.lanes[1] = x >= 0.5f ? 1.0f : 0.0f;
      break;
    default: break;
  }
  for (FusionSide* s : {&a, &b}) {
    s->filter = std::clamp(s->filter, -1.0f, 1.0f);
    s->echo = std::clamp(s->echo, -1.0f, 1.0f);
  }
  return c;
}

float crossfader_side_gain(const CrossfaderBlock& c, std::uint8_t side) noexcept {
  // A deck assigned to neither side, which is any value but 0 and 2, passes at unity whatever the
  // crossfader does.
  return side == 0 ? c.gain_a : side == 2 ? c.gain_b : 1.0f;
}

float crossfader_side_gain_at(std::uint8_t fusion_mode, float position, bool reverse, float contour, float cut_in,
                              std::uint8_t side) noexcept {
  const float x = reverse ? 1.0f - position : position;
  const float gain = crossfader_side_gain(crossfader_block(fusion_mode, x, contour, cut_in), side);
  // Clamping would turn an infinite gain into a plausible one, so a non-finite result is handed on
  // for the caller to notice.
  return std::isfinite(gain) ? unit(gain) : gain;
}

// Stores the block in the graph, where set_deck_crossfader_gains() and add_riser_noise() read it;
// this stage has to run before both, or they use the previous position.
void run_crossfader_stage(AudioGraph& g) {
  const float x = g.crossfader_reverse ? 1.0f - g.crossfader_position : g.crossfader_position;
  g.mixer_stages.crossfader = crossfader_block(g.crossfader_fusion, x, g.crossfader_contour, g.crossfader_cut_in);
  const CrossfaderBlock& c = g.mixer_stages.crossfader;

  float pad_filter = 0, pad_echo = 0;
  if (g.xy_active) {
    // The x axis is centred: 0.5 gives no filter and the ends give -0.85 and 0.85. The y axis
    // never reaches zero while the pad is active: 0 gives 0.15 * 0.65 = 0.0975 and 1 gives 0.65.
    pad_filter = std::clamp((2.0f * g.xy_x - 1.0f) * 0.85f, -1.0f, 1.0f);
    pad_echo = std::clamp((0.15f + 0.85f * unit(g.xy_y)) * 0.65f, -1.0f, 1.0f);
  }
  for (std::size_t d = 0; d < 4; ++d) {
    DeckMixInputs& in = g.decks[d]->mix_in;
    const std::uint8_t side = g.crossfader_assign[d];
    if (c.fusion_active && side == 0) {
      apply_fusion(in, true, c.side_a);
    } else if (c.fusion_active && side == 2) {
      apply_fusion(in, true, c.side_b);
    } else {
      apply_fusion(in, false, FusionSide{});
    }
    in.pad_filter = pad_filter;
    in.pad_echo = pad_echo;
  }
}

// Gives each deck its crossfader gain or its role in a flip. In patterns 1 and 2 the flip deck and
// a partner leave the crossfader at gain 1 and are gated instead; in patterns 3 and 4 only the
// flip deck takes part, and its crossfader gain still applies.
void set_deck_crossfader_gains(AudioGraph& g, double beat, double tempo) {
  const CrossfaderBlock& c = g.mixer_stages.crossfader;
  const std::size_t f = std::min<std::uint8_t>(g.flip_deck, 3);
  const std::uint8_t m = g.flip_pattern;
  // Fallback when no other deck is playing a loaded track: deck 0, or deck 1 when deck 0 is the
  // one that flips.
  std::size_t partner = f == 0 ? 1 : 0;
  for (std::size_t d = 0; d < 4; ++d) {
    if (d != f && g.decks[d]->has_track && g.decks[d]->playing) {
      partner = d;
      break;
    }
  }
  double b = std::fmod(beat, 4.0);
  // fmod keeps the sign of its first argument: a beat of -1.5 stays -1.5, and adding 4 gives 2.5.
  if (b < 0) b += 4.0;
  if (!(b >= 0.0 && b < 4.0)) b = 0.0;  // a non-finite beat or a rounding edge
  // A starting flip opens its gates as the deck render block's rule has them at this beat.
  const float flip_gate = flip_gate_rule(1, m, b), partner_gate = flip_gate_rule(2, m, b);
  const double t = std::isfinite(tempo) ? std::clamp(tempo, 40.0, 240.0) : 120.0;

  for (std::size_t d = 0; d < 4; ++d) {
    DeckTransport& deck = *g.decks[d];
    DeckMixInputs& in = deck.mix_in;
    in.flip_beat = beat;
    in.flip_tempo = t;
    deck.crossfader_gate = true;
    const bool two_deck = m == 1 || m == 2;
    if (two_deck && (d == f || d == partner)) {
      deck.crossfader_gain = 1.0f;
      // Gates and counters are set only when a flip starts from state 0, so calling this again
      // does not restart a running one. The test must come before flip_state is assigned below.
      if (in.flip_state == 0) {
        const float gate = d == f ? flip_gate : partner_gate;
        in.flip_gates = {gate, gate, gate};
        in.flip_counters = {1, 1};
      }
      in.flip_hold = false;
      in.flip_state = d == f ? 1 : 2;
      in.flip_mode = m;
      continue;
    }
    if ((m == 3 || m == 4) && d == f) {
      in.flip_hold = m == 3;
      in.flip_state = m;
      in.flip_mode = m;
    } else {
      in.flip_state = 0;
      in.flip_mode = 0;
    }
    const float gain = crossfader_side_gain(c, g.crossfader_assign[d]);
    // A non-finite gain leaves the deck's previous gain in place.
    if (std::isfinite(gain)) deck.crossfader_gain = unit(gain);
  }
}

void add_riser_noise(AudioGraph& g, std::span<float> main_l, std::span<float> main_r, std::size_t n) {
  const CrossfaderBlock& c = g.mixer_stages.crossfader;
  if (!(c.riser > 0.001f)) return;
  const float level = c.riser * 0.14f;
  const float x = std::isfinite(c.position) ? c.position : 0.5f;
  const float coef = std::clamp(0.42f * x + 0.04f, 0.04f, 0.55f);
  std::uint32_t state = g.noise_state;
  float low = std::isfinite(g.noise_level) ? g.noise_level : 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    // Xorshift generator: a state of zero would stay zero and give silence, so noise_state has to
    // start non-zero.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Scales the signed 32-bit range to about -1..1.
    const float white = static_cast<float>(static_cast<std::int32_t>(state)) * 4.656613e-10f;
    low += (white - low) * coef;
    // Taking away 65 percent of the low-passed noise thins its low end. The filter coefficient
    // grows from 0.04 at x = 0 to 0.46 at x = 1, so the noise changes colour as the crossfader
    // moves.
    const float out = (white - 0.65f * low) * level;
    main_l[i] += out;
    main_r[i] += out;
  }
  g.noise_state = state;
  g.noise_level = low;
}

}  // namespace kavrel::engine
