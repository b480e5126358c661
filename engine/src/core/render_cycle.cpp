// One block of the whole mix, in its fixed step order, and the output stage that turns the
// buses into the six outputs.
#include <algorithm>
#include <cmath>
#include <utility>
#include <cstring>

#include "core/audio_graph.h"
#include "core/numeric.h"
#include "decks/deck_render_state.h"
#include "dsp/silent_blocks.h"

namespace kavrel::engine {

namespace {



// The count is capped at the span's size, so a span shorter than the block is cleared whole and
// not written past its end. add_into has no such cap: both of its spans must hold at least n
// samples.
void zero(std::span<float> s, std::size_t n) { std::fill_n(s.begin(), std::min(n, s.size()), 0.0f); }

void add_into(std::span<float> dst, std::span<const float> src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] += src[i];
}

float abs_peak(std::span<const float> s, std::size_t n) {
  // Zeros of either sign peak at +0, as the scan finds.
  if (dsp::silent_block_shortcuts() && dsp::samples_silent(s.data(), std::min(n, s.size()))) return 0.0f;
  float p = 0.0f;
  // NaN samples are skipped, but an infinity is kept and becomes the peak. Samples of 0.2, -0.7
  // and NaN give 0.7; n of 0 gives 0.
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isnan(s[i])) p = std::max(p, std::fabs(s[i]));
  return p;
}

// A block-law ramp: the value at frame i (0-based) runs from start to end across the block.
struct Ramp {
  float start, end;
  std::size_t n;
  // The i + 1 makes the first frame already one step away from start and the last frame arrive at
  // end, so the next block can carry on from there without repeating a value. From 0 to 1 over 4
  // frames it gives 0.25, 0.5, 0.75, 1. n must not be 0.
  float at(std::size_t i) const { return start + (end - start) * static_cast<float>(i + 1) / static_cast<float>(n); }
  bool moved() const { return start != end; }
};

// Whether the ramp has the same value at every frame: with a step of 0 (either sign) or one that
// is not finite, start + step * (i + 1) / n does not depend on i.
bool flat(const Ramp& r) {
  // This is wider than !moved(): a ramp from 0 to infinity has moved, yet each frame of it
  // evaluates to infinity. That is why the block paths take their constant from at(0) and not from
  // start, which would be 0 here.
  const float d = r.end - r.start;
  return d == 0.0f || !std::isfinite(d);
}

// The gain-and-mono step of a block whose gain and mono ramps are flat, the constants taken out
// of the loop (the same operations in the same order as frame by frame).
void gain_mono_flat(float* __restrict l, float* __restrict r, std::size_t n, float gi, float mi) {
  for (std::size_t i = 0; i < n; ++i) {
    // mi blends each side towards the average of both: 0 leaves the pair alone, 1 makes both sides
    // equal to mid. With l = 1, r = 0, mi = 0.5 and gi = 1, mid is 0.5 and the pair becomes 0.75
    // and 0.25. mid has to be taken before l[i] is overwritten.
    const float mid = (l[i] + r[i]) / 2.0f;
    l[i] = finite_or_zero((l[i] * (1.0f - mi) + mi * mid) * gi);
    r[i] = finite_or_zero((r[i] * (1.0f - mi) + mi * mid) * gi);
  }
}

// The master and cue gains of the headphone mix at cue-mix position c (0 is all cue, 1 all
// master), on a quarter sine between.
std::pair<float, float> cue_mix_gains(float c) {
  // The ends are returned as exact constants because the cosine of a rounded quarter turn is a
  // tiny number and not 0, which would leave a trace of cue in an all-master mix. In the middle, c
  // = 0.5 gives about 0.707 for both, so the squares of the two gains add up to 1.
  if (c == 0.0f) return {0.0f, 1.0f};
  if (c == 1.0f) return {1.0f, 0.0f};
  return {static_cast<float>(std::sin(c * kTwoPi / 4.0)), static_cast<float>(std::cos(c * kTwoPi / 4.0))};
}

// The headphone mix of a block whose cue-mix, split and level ramps are flat: d, e hold the
// aligned cue and become the headphone pair; ml, mr are the master.
void headphone_mix_flat(float* __restrict d, float* __restrict e, const float* __restrict ml,
                        const float* __restrict mr, std::size_t n, float a, float b, float s, float h) {
  for (std::size_t i = 0; i < n; ++i) {
    // All four inputs are read before d[i] and e[i] are written, since each output side uses both
    // cue samples or both master samples. With s at 0 the pair is the stereo mix; with s at 1 the
    // left side is the mono cue and the right side the mono master, whatever a and b are.
    const float di = d[i], ei = e[i], mli = ml[i], mri = mr[i];
    const float mix_l = a * mli + b * di;
    const float mix_r = a * mri + b * ei;
    d[i] = finite_or_zero((((di + ei) / 2.0f - mix_l) * s + mix_l) * h);
    e[i] = finite_or_zero((((mli + mri) / 2.0f - mix_r) * s + mix_r) * h);
  }
}

// Moves the smoother on by a whole block and returns the ramp between its old and new value. Call
// it once per smoother and block, on every path: a second call would move the smoother on by
// another n frames, and a skipped one would hold it back.
Ramp advance(Smoothed& s, std::size_t n, double rate) {
  const float start = s.current;
  const float end = s.advance(n, rate);
  return Ramp{start, end, n};
}

// Gives the one-based position of the beat length in kSteps, so 0.25 gives 3 and 4 gives 7; 0
// means the value is not in the table. The exact comparison works because each step is a power of
// two, which a float holds without rounding.
std::uint8_t quantize_index(float beats) {
  static constexpr float kSteps[7] = {1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1.0f, 2.0f, 4.0f};
  for (std::uint8_t i = 0; i < 7; ++i)
    if (beats == kSteps[i]) return static_cast<std::uint8_t>(i + 1);
  return 0;
}

}  // namespace

// Renders one block and returns the number of frames made. Commands are drained first so that they
// shape this block; the tempo master runs before the crossfader flip, the sampler and the AI
// layer, which use its beat; the buses are complete before render_output_stage reads them. When
// there is nothing to render it returns 0 with io.rendered false, before any command is drained or
// telemetry published.
std::uint64_t AudioGraph::render_io(RenderIo& io) {
  // 1. Size.
  std::size_t n = std::min<std::uint64_t>(io.frames, kMaxBlockFrames);
  for (const auto& o : io.outputs) n = std::min(n, o.size());
  io.rendered = false;
  // Each output is cleared over its full length, not just n frames. If a caller asks for more than
  // kMaxBlockFrames, or one output is shorter than the rest, the frames past n stay silent instead
  // of holding old samples.
  for (auto& o : io.outputs) std::fill(o.begin(), o.end(), 0.0f);
  if (n == 0) return 0;

  // 2. Rate.
  if (io.sample_rate > 0 && std::isfinite(io.sample_rate) && std::fabs(io.sample_rate - sample_rate) > 1.0)
    prepare(static_cast<std::uint32_t>(n), io.sample_rate);
  // Host time in seconds: 1,500,000,000 ns becomes 1.5. It is set before drain_rings and the
  // decks' render_block, which both take it as the time of this block.
  block_time_s = static_cast<double>(io.host_time_ns) * 1e-9;

  // 3. Uploads and commands.
  sampler.drain_uploads();
  drain_rings(block_time_s);

  // 4. Routing out.
  io.routing = routing_plan;

  // 5. Crossfader side gains, fusion and the XY pad.
  run_crossfader_stage(*this);

  // 6. Timecode inputs of decks 0 and 1.
  if (plan_has_map(routing_plan)) {
    for (std::size_t d = 0; d < 2; ++d) {
      // Deck 0 takes input channels 2 and 3, deck 1 takes channels 4 and 5. If the two sides
      // differ in length or are shorter than the block, only the frames that both of them have are
      // processed.
      const auto left = mapped_input(io, routing_plan, 2 + 2 * d);
      const auto right = mapped_input(io, routing_plan, 3 + 2 * d);
      const std::size_t len = std::min({left.size(), right.size(), n});
      if (left.data() && right.data() && len > 0 && decks[d]->dvs_mode != 0)
        decks[d]->process_dvs_input(left.first(len), right.first(len));
    }
  }

  // 7. Tempo master, beat clock, sync followers, stopped-deck pre-triggers and the link.
  beat_clock = run_tempo_master(*this, n);
  const std::optional<std::uint8_t> master =
      beat_clock.valid ? std::optional<std::uint8_t>(beat_clock.deck) : std::nullopt;
  const bool clock_valid = beat_clock.valid;
  const double master_bpm = beat_clock.tempo_bpm;
  const double master_beat = beat_clock.beat;

  // 8. Crossfader flip and channel crossfader gains.
  set_deck_crossfader_gains(*this, master_beat, master_bpm);

  // 9. Decks.
  auto main_l = bus(kBusMainL, n), main_r = bus(kBusMainR, n);
  std::span<float> cue_l(cue_buffers[0].data(), n), cue_r(cue_buffers[1].data(), n);
  zero(main_l, n);
  zero(main_r, n);
  zero(cue_l, n);
  zero(cue_r, n);
  std::array<bool, 4> audible{};
  // All four flags are collected before any deck renders, so what a deck learns about the others
  // does not depend on its place in the loop or on changes made while an earlier deck renders.
  for (std::size_t d = 0; d < 4; ++d) audible[d] = decks[d]->audible();
  for (std::size_t d = 0; d < 4; ++d) {
    bool others = false;
    for (std::size_t j = 0; j < 4; ++j) others = others || (j != d && audible[j]);
    decks[d]->other_deck_audible = others;
    decks[d]->render_block(n, main_l, main_r, block_time_s, cue_l, cue_r);
  }

  // 10. Microphone, dry take and talkover.
  auto mic_l = bus(kBusMicL, n), mic_r = bus(kBusMicR, n);
  zero(mic_l, n);
  zero(mic_r, n);
  run_microphone(*this, io, n);

  // 11. Quantised sampler triggers.
  sampler.advance_beat_clock(clock_valid, master_beat);

  // 12. Sampler.
  auto smp_l = bus(kBusSamplerL, n), smp_r = bus(kBusSamplerR, n);
  zero(smp_l, n);
  zero(smp_r, n);
  const float cue_send = output.sampler_cue.advance(n, sample_rate);
  sampler.render_add_routed_with_sync(smp_l, smp_r, cue_l, cue_r, cue_send, clock_valid ? master_bpm : 0.0,
                                      clock_valid);
  add_into(main_l, smp_l, n);
  add_into(main_r, smp_r, n);

  // 13. Riser noise.
  add_riser_noise(*this, main_l, main_r, n);

  // 14. Pattern player.
  if (pattern_player.on)
    pattern_player.render_add(main_l, main_r, sample_rate, align_pattern_player(pattern_player, beat_clock, sample_rate));

  // 15. AI layer (switched on, or still fading out), in the tempo master's key; without a master
  // it plays in the no-key root.
  if (ai_layer.wants_render()) {
    ai_key_letter = 2;
    ai_key_number = 0;
    if (master) {
      const DeckSnapshot ms = decks[*master]->snapshot();
      ai_key_letter = ms.key_mode;
      ai_key_number = ms.key_number;
    }
    const AiLayerClock clock{clock_valid, master_bpm, master_beat};
    ai_layer.render_add(main_l, main_r, clock, sample_rate, ai_key_letter, ai_key_number);
  }

  // 16. Microphone to master.
  if (mic_level > 1e-4f && (mic_flags & 1u)) {
    // Bit 1 of mic_flags puts the microphone into the master here, ahead of headroom, master EQ
    // and limiting, so it goes through all of them. Bits 2 (booth) and 4 (recording) are handled
    // in render_output_stage, and only while bit 1 is off.
    add_into(main_l, mic_l, n);
    add_into(main_r, mic_r, n);
  }

  // 17. Headroom.
  if (master_headroom_db < -0.0001f) {
    // Decibels to linear gain: -6 dB gives 10^(-0.3), about 0.5. Only negative settings get here,
    // so this step can lower the mix but not raise it.
    const float g = std::pow(10.0f, master_headroom_db / 20.0f);
    for (std::size_t i = 0; i < n; ++i) {
      main_l[i] *= g;
      main_r[i] *= g;
    }
  }

  // 18. Master cue.
  if (master_cue) {
    // Taken after the headroom gain but before the master EQ and maximizer, so the cue carries the
    // master without those two.
    add_into(cue_l, main_l, n);
    add_into(cue_r, main_r, n);
  }

  // 19. Master EQ and maximizer.
  master_eq.process(main_l.data(), main_r.data(), static_cast<std::uint32_t>(n));
  if (club.enabled) club.process_in_place(main_l, main_r, sample_rate);
  // Recording format 1 taps main as it leaves the master chain.
  if (recording_format == 1) {
    // The record buses are filled here and must survive the output stage: its recording step has
    // no branch for format 1 and passes them to the tap as they are.
    auto rec_l = bus(kBusRecordL, n), rec_r = bus(kBusRecordR, n);
    for (std::size_t i = 0; i < n; ++i) {
      rec_l[i] = std::clamp(finite_or_zero(main_l[i] * recording_value), -1.0f, 1.0f);
      rec_r[i] = std::clamp(finite_or_zero(main_r[i] * recording_value), -1.0f, 1.0f);
    }
  }

  // 20. Outputs.
  float gr_db = 0.0f;
  render_output_stage(io, n, &gr_db);

  // 21. Heartbeat.
  ++blocks_rendered;

  // 22. Telemetry.
  last_master_ = master;
  last_clock_valid_ = clock_valid;
  last_master_bpm_ = master_bpm;
  fill_telemetry(n, io, gr_db);
  telemetry->publish(frame_, io.host_time_ns);
  io.rendered = true;
  return n;
}

// Fills the six outputs, then processes them in place as three pairs: 0/1 master, 2/3 headphones,
// 4/5 booth. Each step takes what the one before left in io.outputs, so moving a step changes the
// sound. The gain reduction goes out through gr_out for the telemetry.
void AudioGraph::render_output_stage(RenderIo& io, std::size_t n, float* gr_out) {
  auto& o = io.outputs;
  auto main_l = bus(kBusMainL, n), main_r = bus(kBusMainR, n);
  const double rate = sample_rate;

  // 1. Fill.
  if (external_mixer_mode) {
    // In this mode the decks leave separately for an outside mixer: deck 0 on outputs 0/1, deck 1
    // on 2/3, and decks 2 and 3 summed on 4/5. The main and cue buses are not sent to the outputs,
    // but the later steps still run on all three pairs.
    const auto aux = [&](std::size_t d, std::size_t ch) -> const float* {
      return ch == 0 ? decks[d]->work->strip_aux_l.data() : decks[d]->work->strip_aux_r.data();
    };
    std::copy_n(aux(0, 0), n, o[0].begin());
    std::copy_n(aux(0, 1), n, o[1].begin());
    std::copy_n(aux(1, 0), n, o[2].begin());
    std::copy_n(aux(1, 1), n, o[3].begin());
    for (std::size_t i = 0; i < n; ++i) {
      o[4][i] = aux(2, 0)[i] + aux(3, 0)[i];
      o[5][i] = aux(2, 1)[i] + aux(3, 1)[i];
    }
  } else {
    std::copy_n(main_l.begin(), n, o[0].begin());
    std::copy_n(main_r.begin(), n, o[1].begin());
    std::copy_n(cue_buffers[0].begin(), n, o[2].begin());
    std::copy_n(cue_buffers[1].begin(), n, o[3].begin());
  }

  // 2. Ceiling becomes live; the booth starts as the master.
  output.ceiling_live = true;
  // Non-finite samples are zeroed before the booth copy, because a NaN that enters a recursive
  // filter such as the booth EQ stays in its state and spoils the samples after it.
  for (std::size_t i = 0; i < n; ++i) {
    o[0][i] = finite_or_zero(o[0][i]);
    o[1][i] = finite_or_zero(o[1][i]);
  }
  if (!external_mixer_mode) {
    std::copy_n(o[0].begin(), n, o[4].begin());
    std::copy_n(o[1].begin(), n, o[5].begin());
  }

  // 3. Booth EQ.
  BoothEq& beq = output.booth_eq;
  std::array<Ramp, 3> bands{advance(beq.bands[0], n, rate), advance(beq.bands[1], n, rate),
                            advance(beq.bands[2], n, rate)};
  const auto design = [&](std::size_t b, float gain) {
    // Coefficients are worked out again only when the gain differs from the one last designed. On
    // a steady setting this returns at once; during a ramp it redesigns the moving bands frame by
    // frame and leaves the resting ones.
    if (beq.designed[b] == gain) return;
    beq.designed[b] = gain;
    if (b == 0) beq.low.set_low_shelf(220.0, rate, gain, 0.7071067811865476);
    if (b == 1) beq.mid.set_peaking(1000.0, rate, 2.0, gain);
    if (b == 2) beq.high.set_high_shelf(2800.0, rate, gain, 0.7071067811865476);
  };
  if (bands[0].moved() || bands[1].moved() || bands[2].moved()) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t b = 0; b < 3; ++b) design(b, bands[b].at(i));
      beq.low.process_stereo(&o[4][i], &o[5][i], 1);
      beq.mid.process_stereo(&o[4][i], &o[5][i], 1);
      beq.high.process_stereo(&o[4][i], &o[5][i], 1);
    }
  } else {
    for (std::size_t b = 0; b < 3; ++b) design(b, bands[b].end);
    const auto frames = static_cast<std::uint32_t>(n);
    // Silence through sections at rest passes each of them untouched: one look decides for all
    // three.
    if (!(dsp::silent_block_shortcuts() && beq.low.at_rest() && beq.mid.at_rest() && beq.high.at_rest() &&
          dsp::samples_silent(o[4].data(), n) && dsp::samples_silent(o[5].data(), n))) {
      beq.low.process_stereo(o[4].data(), o[5].data(), frames);
      beq.mid.process_stereo(o[4].data(), o[5].data(), frames);
      beq.high.process_stereo(o[4].data(), o[5].data(), frames);
    }
  }

  // 4. Gain and mono.
  const bool fast = dsp::silent_block_shortcuts();
  const auto gain_mono = [&](std::span<float> l, std::span<float> r, Smoothed& gs, Smoothed& ms) {
    // Both smoothers advance before the paths part, so they end the block at the same value
    // whichever loop runs.
    const Ramp g = advance(gs, n, rate), m = advance(ms, n, rate);
    if (fast && flat(g) && flat(m)) {
      gain_mono_flat(l.data(), r.data(), n, g.at(0), m.at(0));
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float gi = g.at(i), mi = m.at(i);
      const float mid = (l[i] + r[i]) / 2.0f;
      l[i] = finite_or_zero((l[i] * (1.0f - mi) + mi * mid) * gi);
      r[i] = finite_or_zero((r[i] * (1.0f - mi) + mi * mid) * gi);
    }
  };
  gain_mono(o[0], o[1], output.master_gain, output.master_mono);
  gain_mono(o[4], o[5], output.booth_gain, output.booth_mono);

  // 5. Limiters under one ceiling.
  const Ramp ceiling = advance(output.limiter_ceiling, n, rate);
  if (ceiling.moved()) {
    // While the ceiling moves, both limiters are fed one frame at a time, so each frame is limited
    // under its own ceiling and the change does not arrive as a step at the block's edge.
    for (std::size_t i = 0; i < n; ++i) {
      output.master_limiter.set_ceiling_db(ceiling.at(i));
      output.booth_limiter.set_ceiling_db(ceiling.at(i));
      output.master_limiter.process(&o[0][i], &o[1][i], 1);
      output.booth_limiter.process(&o[4][i], &o[5][i], 1);
    }
  } else {
    output.master_limiter.set_ceiling_db(ceiling.end);
    output.booth_limiter.set_ceiling_db(ceiling.end);
    output.master_limiter.process(o[0].data(), o[1].data(), static_cast<std::uint32_t>(n));
    output.booth_limiter.process(o[4].data(), o[5].data(), static_cast<std::uint32_t>(n));
  }

  // 6. Headphone mix and alignment.
  const Ramp cm = advance(output.cue_mix, n, rate), sc = advance(output.split_cue, n, rate),
             hg = advance(output.headphone_gain, n, rate);
  if (fast && flat(cm) && flat(sc) && flat(hg)) {
    // The three delays are independent and the mix reads the master before its delay, so the
    // block runs as passes: cue in and through its delay, the mix, then the master and booth
    // delays.
    for (std::size_t i = 0; i < n; ++i) {
      o[2][i] = finite_or_zero(o[2][i]);
      o[3][i] = finite_or_zero(o[3][i]);
    }
    output.cue_delay.push_block(o[2].data(), o[3].data(), n);
    const float c = cm.at(0), s = sc.at(0), h = hg.at(0);
    const auto [a, b] = cue_mix_gains(c);
    headphone_mix_flat(o[2].data(), o[3].data(), o[0].data(), o[1].data(), n, a, b, s, h);
    output.master_delay.push_block(o[0].data(), o[1].data(), n);
    output.booth_delay.push_block(o[4].data(), o[5].data(), n);
  } else for (std::size_t i = 0; i < n; ++i) {
    // The same order as the block passes, frame by frame: the cue goes through its delay before it
    // is mixed, and ml and mr are copied before master_delay.push changes the master outputs.
    // Pushing the master first would mix a delayed master with the aligned cue.
    float d = finite_or_zero(o[2][i]), e = finite_or_zero(o[3][i]);
    output.cue_delay.push(d, e);
    const float c = cm.at(i), s = sc.at(i), h = hg.at(i);
    const auto [a, b] = cue_mix_gains(c);
    const float ml = o[0][i], mr = o[1][i];
    const float mix_l = a * ml + b * d;
    const float mix_r = a * mr + b * e;
    o[2][i] = finite_or_zero((((d + e) / 2.0f - mix_l) * s + mix_l) * h);
    o[3][i] = finite_or_zero((((ml + mr) / 2.0f - mix_r) * s + mix_r) * h);
    output.master_delay.push(o[0][i], o[1][i]);
    output.booth_delay.push(o[4][i], o[5][i]);
  }

  // 7. Cue limiter.
  output.cue_limiter.process(o[2].data(), o[3].data(), static_cast<std::uint32_t>(n));

  // 8. Test tone.
  if (output.tone_kind != 2) {
    // The tone lasts one second with a 5 ms fade at each end. At 48000 Hz, fade is 240 frames,
    // total 48000 and hold 47760, and step is 1/240 per frame.
    const std::uint64_t fade = static_cast<std::uint64_t>(std::ceil(0.005 * rate));
    const std::uint64_t total = static_cast<std::uint64_t>(std::llround(rate));
    const std::uint64_t hold = total > fade ? total - fade : 0;
    const float step = 1.0f / static_cast<float>(std::max<std::uint64_t>(fade, 1));
    for (std::size_t i = 0; i < n && output.tone_kind != 2; ++i) {
      bool fading_out = false;
      if (output.tone_position < hold && output.pending_flag == 0) {
        output.tone_level = std::min(1.0f, output.tone_level + step);
      } else {
        // Setting the flag makes a started fade-out final: it runs until the level is 0, whether
        // it began because the hold ended or because pending_flag was set from elsewhere.
        output.pending_flag = 1;
        output.tone_level = std::max(0.0f, output.tone_level - step);
        fading_out = true;
      }
      float sample;
      if (output.tone_kind == 1) {
        sample = output.pink_noise[output.tone_position % output.pink_noise.size()];
      } else {
        sample = static_cast<float>(std::sin(static_cast<double>(output.tone_position) * kTwoPi * 440.0 / rate)) *
                 kTestToneLevel;
      }
      output.tone_position += 1;
      sample = finite_or_zero(sample);
      const float level = output.tone_level;
      const float t = std::clamp(sample, -kTestToneLevel, kTestToneLevel) * level;
      // As the tone fades in, all six outputs fade down by the same level, and only tone_output
      // receives the tone. At level 1 the programme is silent and one channel carries the tone.
      // The tone is clamped because it joins after the limiters.
      for (std::size_t k = 0; k < 6; ++k) o[k][i] = o[k][i] * (1.0f - level) + (k == output.tone_output ? t : 0.0f);
      if (fading_out && level <= 0.0f) {
        // The next tone is taken over only at level 0, so a change does not click. pending_kind
        // then goes back to 2, which means no tone, so a tone with no successor ends here and the
        // loop condition stops.
        output.tone_output = output.pending_output;
        output.tone_kind = output.pending_kind;
        output.pending_kind = 2;
        output.pending_flag = 0;
        output.tone_position = 0;
      }
    }
  }

  // 9. Gain reduction for the telemetry.
  *gr_out = output.master_limiter.take_gain_reduction_db();

  // 10. Microphone to booth.
  auto mic_l = bus(kBusMicL, n), mic_r = bus(kBusMicR, n);
  // Needs bit 2 set and bit 1 clear. With bit 1 on, the microphone is already in the master that
  // the booth was copied from, and adding it here would double it.
  if (mic_level > 1e-4f && (mic_flags & 2u) && !(mic_flags & 1u)) {
    for (std::size_t i = 0; i < n; ++i) {
      o[4][i] = std::clamp(o[4][i] + mic_l[i], -1.0f, 1.0f);
      o[5][i] = std::clamp(o[5][i] + mic_r[i], -1.0f, 1.0f);
    }
  }

  // 11. Meter.
  meter.process(o[0].data(), o[1].data(), static_cast<std::uint32_t>(n));

  // 12. Master ring.
  mixer_stages.master_ring->write_block(std::span<const float>(o[0].data(), n), std::span<const float>(o[1].data(), n),
                                        rate);

  // 14. Recording feed (format 1 was taken at the end of the master chain).
  auto rec_l = bus(kBusRecordL, n), rec_r = bus(kBusRecordR, n);
  const auto feed = [&](std::span<const float> l, std::span<const float> r) {
    for (std::size_t i = 0; i < n; ++i) {
      rec_l[i] = std::clamp(finite_or_zero(l[i] * recording_value), -1.0f, 1.0f);
      rec_r[i] = std::clamp(finite_or_zero(r[i] * recording_value), -1.0f, 1.0f);
    }
  };
  if (recording_format == 0) {
    // Format 0 records the finished master outputs. The microphone is added only when bit 4 asks
    // for it and bit 1 has not already put it into the master.
    const bool with_mic = mic_level > 1e-4f && (mic_flags & 4u) && !(mic_flags & 1u);
    for (std::size_t i = 0; i < n; ++i) {
      const float l = o[0][i] + (with_mic ? mic_l[i] : 0.0f);
      const float r = o[1][i] + (with_mic ? mic_r[i] : 0.0f);
      rec_l[i] = std::clamp(finite_or_zero(l * recording_value), -1.0f, 1.0f);
      rec_r[i] = std::clamp(finite_or_zero(r * recording_value), -1.0f, 1.0f);
    }
  } else if (recording_format == 6) {
    // Format 6 is tested before the deck formats because 6 - 2 = 4 would be past the last deck.
    // Formats 2 to 5 select decks 0 to 3.
    feed(mic_l, mic_r);
  } else if (recording_format >= 2) {
    const DeckWorkBuffers& w = *decks[recording_format - 2]->work;
    feed(std::span<const float>(w.strip_aux_l.data(), n), std::span<const float>(w.strip_aux_r.data(), n));
  }
  // 15. The recording tap takes the record buses, with each deck's track id and strip-out pair
  // for its track-start events.
  std::array<TapDeckView, 4> tap_decks{};
  for (std::size_t d = 0; d < 4; ++d) {
    const DeckTransport& k = *decks[d];
    if (!k.track) continue;
    tap_decks[d].loaded = k.has_track;
    tap_decks[d].track_id = {k.track->inline_id.data(), std::min<std::size_t>(k.track->inline_id_len, 64)};
    tap_decks[d].strip_l = {k.work->strip_out_l.data(), n};
    tap_decks[d].strip_r = {k.work->strip_out_r.data(), n};
  }
  recording_tap.feed_block(tap_decks, rec_l, rec_r, sample_rate);
}

// Estimates the track position now leaving the speakers, in seconds, by looking back through the
// read history by the delay of the master path. A deck that is neither playing nor scratching, or
// has no history yet, reports its current position; one without a track or a positive track rate
// reports 0.
double AudioGraph::heard_playhead_s(const DeckTransport& k) const {
  if (!k.has_track || !(k.track_rate > 0)) return 0.0;
  const ReadState& rs = k.read_state;
  double frames = k.position_frames;
  if ((k.playing || k.scratch_active) && rs.history_fill > 0) {
    // What leaves the speakers now was read this many frames ago.
    const std::uint64_t latency = output.master_delay.length + output.master_limiter.lookahead_frames();
    const std::size_t back = static_cast<std::size_t>(std::min<std::uint64_t>(latency, rs.history_fill - 1));
    // back = 0 is the entry just before history_write. Adding kHistory first keeps the unsigned
    // sum from going below zero: with history_write 2 and back 3, the slot is kHistory - 2. back
    // was limited to history_fill - 1, so no unfilled entry is read.
    frames = rs.history[(rs.history_write + ReadState::kHistory - 1 - back) % ReadState::kHistory];
  }
  return frames / k.track_rate;
}

RoomMixReport AudioGraph::room_mix_report() const {
  RoomMixReport r;
  r.sequence = blocks_rendered;
  r.crossfader = crossfader_position;
  r.contour = crossfader_contour;
  r.cut_in = crossfader_cut_in;
  r.reverse = crossfader_reverse;
  r.fusion = crossfader_fusion;
  r.curve = crossfader_curve;
  for (std::size_t d = 0; d < 4; ++d) {
    const DeckTransport& k = *decks[d];
    RoomMixDeck& m = r.decks[d];
    // The targets the block's gain smoothing runs to (step 8 set the crossfader's).
    m.fader_gain = fader_curve_gain(k.channel_fader, k.fader_curve);
    m.crossfader_gain = k.crossfader_gain;
    m.master_gain = m.fader_gain * m.crossfader_gain;
    m.channel_fader = k.channel_fader;
    m.assign = crossfader_assign[d];
    m.fader_curve = k.fader_curve;
  }
  return r;
}

void AudioGraph::fill_telemetry(std::size_t n, RenderIo& io, float gr_db) {
  FfiEngineTelemetry& f = frame_;
  f.sequence = blocks_rendered;
  for (std::size_t d = 0; d < 4; ++d) {
    const DeckTransport& k = *decks[d];
    const DeckSnapshot s = k.snapshot();
    FfiDeckTelemetry& t = f.decks[d];
    // frame_ lives on between blocks, so each deck's record is reset first. Fields set only under
    // a condition, such as the track id and the key, would otherwise keep the values of an earlier
    // track.
    t = FfiDeckTelemetry{};
    t.deck_index = static_cast<std::uint8_t>(d);
    t.loaded = s.loaded;
    t.playing = s.playing;
    t.headphone_cue = k.headphone_cue;
    t.eq_mode = k.eq_mode;
    t.playhead_s = s.position_s;
    t.duration_s = s.duration_s;
    t.track_bpm = s.track_bpm;
    t.tempo_ratio = s.tempo_ratio;
    t.beat_phase = s.beat_phase;
    for (std::size_t g = 0; g < 6; ++g) t.stem_gains[g] = k.stem_gains[g];
    t.heard_playhead_s = heard_playhead_s(k);
    t.remaining_warning = s.near_end ? 1 : 0;
    t.phrase_bar = s.bar_index;
    t.phrase_beat = s.beat_in_bar;
    if (s.key_mode < 2 && s.key_number >= 1 && s.key_number <= 12) {
      t.camelot_number = s.key_number;
      t.camelot_letter = static_cast<std::uint8_t>(s.key_mode + 1);
    }
    t.vu_left = s.cue_peak_linear[0];
    t.vu_right = s.cue_peak_linear[1];
    for (std::size_t c = 0; c < 2; ++c) {
      t.pre_peak[c] = s.peak_db[c];
      t.pre_rms[c] = s.rms_db[c];
      t.post_peak[c] = s.cue_peak_db[c];
      t.post_rms[c] = s.cue_rms_db[c];
    }
    if (k.track) {
      t.track_id_len = k.track->inline_id_len;
      std::memcpy(t.track_id.data(), k.track->inline_id.data(), t.track_id.size());
      t.stems_ready = k.track->stems_ready;
    }
    // 100 cents make a semitone, so 250 cents is reported as 2.5; the result is held within an
    // octave either way.
    t.key_shift_semitones = std::clamp(k.pitch_cents / 100.0f, -12.0f, 12.0f);
    t.trim_gain = k.trim;
    // This is the channel_fader value itself. The gain after the fader curve is reported by
    // room_mix_report.
    t.fader_gain = k.channel_fader;
    t.auto_gain_db = k.auto_gain_db;
    t.key_lock = k.key_lock;
    t.sync_mode = k.sync_mode;
    t.is_master = last_clock_valid_ && last_master_ && *last_master_ == d;
    t.clip = k.clip;
    t.quantize_index = quantize_index(static_cast<float>(k.read_state.quantize_beats));
    t.loop_active = k.commands.published_loop.active ? 1 : 0;
    t.loop_beats = k.commands.published_loop.beats;
    t.loop_start_s = k.commands.published_loop.start_s;
    t.loop_end_s = k.commands.published_loop.end_s;
    t.transport_flags = static_cast<std::uint8_t>((k.read_state.slip_enabled ? 1 : 0) |
                                                  (k.read_state.pending.active() ? 2 : 0));
    t.end_guard = k.read_state.end_guard_installed ? 1 : 0;
    t.slip_position_s = k.has_track && k.track_rate > 0 ? k.read_state.slip_position / k.track_rate : 0.0;
    t.command_status = k.last_command_status;
    // Turns NaN, infinite and negative times into 0 before they are published.
    const auto side = [](double v) { return std::isfinite(v) && v >= 0.0 ? v : 0.0; };
    const double shadow = k.read_state.slip_running ? t.slip_position_s : k.shadow_position_seconds;
    telemetry->set_deck_side(d, side(shadow), side(k.playback_elapsed_seconds), k.pre_triggers_fired);
  }
  const KavrelMeterSnapshot m = meter.snapshot(gr_db);
  f.master_lufs = static_cast<float>(m.momentary_lufs);
  f.true_peak_db = static_cast<float>(m.true_peak_db);
  f.master_vu_left = m.peak_left;
  f.master_vu_right = m.peak_right;
  f.master_clip = m.clipped;
  f.master_peak_hold_db = static_cast<float>(m.max_true_peak_db);
  f.limiter_gr_db = gr_db;
  f.crossfader = crossfader_position;
  f.crossfader_curve = crossfader_curve;
  f.active_routing = routing_mode;
  f.auto_set_active = autoset_running;
  // The levels are read from the finished outputs, so they include limiting, the test tone and any
  // microphone added to the booth.
  f.cue_level[0] = abs_peak(io.outputs[2], n);
  f.cue_level[1] = abs_peak(io.outputs[3], n);
  f.booth_level[0] = abs_peak(io.outputs[4], n);
  f.booth_level[1] = abs_peak(io.outputs[5], n);
  f.mic_level[0] = mixer_stages.mic_peak_l;
  f.mic_level[1] = mixer_stages.mic_peak_r;
  f.master_bpm = last_clock_valid_ ? last_master_bpm_ : 0.0;
  f.valid_mask = kTelemetryValidMask;
  telemetry->set_room_mix(room_mix_report());
  meter.spectrum_bands(spectrum_.data());
  // NaN is tested separately because std::clamp would let it through: its comparisons with the
  // limits are both false.
  for (float& b : spectrum_) b = std::isnan(b) ? -90.0f : std::clamp(b, -90.0f, 12.0f);
  telemetry->set_spectrum(spectrum_.data());
}

}  // namespace kavrel::engine
