// The deck's instrument stages of the render block: scratch routines, the scratch-pad voice, the
// beat clock, pseudo-stems with the groove circuit and extended FX, and scheduled FX starts.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "decks/deck_instruments.h"
#include "decks/deck_transport.h"
#include "dsp/fast_paths.h"
#include "dsp/silent_blocks.h"

namespace kavrel::engine {

void DeckInstrumentsDeleter::operator()(DeckInstruments* p) const { delete p; }

DeckInstrumentsPtr make_deck_instruments(double sample_rate,
                                         std::shared_ptr<std::atomic<std::uint64_t>> reap_overflows) {
  return DeckInstrumentsPtr(new DeckInstruments(sample_rate, std::move(reap_overflows)));
}

namespace {

double usable_rate(double r) { return std::isfinite(r) ? std::max(r, 8000.0) : 8000.0; }

// A layer gain's ramp value at frame i of an n-frame block.
float ramp_at(const std::array<float, 2>& pair, std::size_t i, std::size_t n) {
  return pair[0] + (pair[1] - pair[0]) * static_cast<float>(i + 1) / static_cast<float>(n);
}

// Last readable position of a layer for the routine reads: frames − 2, at least 0.
double routine_max_frames(const TrackAudioBuffer& t) {
  return std::max(static_cast<double>(t.mix.frames()) - 2.0, 0.0);
}

// The FX send level of sample i: silent-cue, crossfader and fader gains, each ramped across the
// block. A silent cue released at frame h falls to its mid value over h frames, then rises.
class SendLevel {
 public:
  SendLevel(const DeckBlockGains& g, std::size_t n) : g_(g), n_(static_cast<float>(n)) {
    h_ = g.silent_cue_release_frame;
    two_segments_ = h_ > 0 && h_ < n;
    mid_ = g.silent_cue_mid;
  }
  float at(std::size_t i) const {
    const float t = static_cast<float>(i + 1) / n_;
    const float fader = g_.fader_start + (g_.fader_end - g_.fader_start) * t;
    const float xf = g_.crossfader_start + (g_.crossfader_end - g_.crossfader_start) * t;
    float cue;
    if (!two_segments_) {
      cue = g_.silent_cue_start + (g_.silent_cue_end - g_.silent_cue_start) * t;
    } else if (i < h_) {
      cue = g_.silent_cue_start + static_cast<float>(i + 1) / static_cast<float>(h_) * (mid_ - g_.silent_cue_start);
    } else {
      cue = mid_ + static_cast<float>(i - h_ + 1) / (n_ - static_cast<float>(h_)) * (g_.silent_cue_end - mid_);
    }
    return cue * xf * fader;
  }

 private:
  const DeckBlockGains& g_;
  float n_;
  std::size_t h_ = 0;
  float mid_ = 0.0f;
  bool two_segments_ = false;
};

struct GrooveStepContext {
  dsp::GrooveCircuit* groove;
  double beat_length_s;
  bool playing;
};

void groove_step(void* ctx, std::array<float, 2>& drums, double beat) {
  auto* c = static_cast<GrooveStepContext*>(ctx);
  drums = c->groove->process(drums[0], drums[1], beat, c->beat_length_s, c->playing);
}

void groove_run(void* ctx, float* drums_l, float* drums_r, const double* beat, std::size_t n) {
  auto* c = static_cast<GrooveStepContext*>(ctx);
  c->groove->process_run(drums_l, drums_r, beat, n, c->beat_length_s, c->playing);
}

}  // namespace

DeckInstruments::DeckInstruments(double sample_rate, std::shared_ptr<std::atomic<std::uint64_t>> reap_overflows)
    : rate(usable_rate(sample_rate)), fx(std::make_unique<dsp::ExtendedDeckFx>(rate)), groove(rate) {
  splitter.prepare(rate);
  auto pad = ScratchPadVoice::with_reap_overflows(std::move(reap_overflows), rate);
  pad_controller.emplace(std::move(pad.first));
  pad_voice = std::move(pad.second);
}

void DeckInstruments::prepare(double sample_rate) {
  rate = usable_rate(sample_rate);
  // The FX keeps its selection; its input filter follows the rate and its audio state is cleared.
  fx->sample_rate = rate;
  const double g = std::tan(std::numbers::pi * 178.0 / rate);
  fx->in_lp_g = static_cast<float>(g);
  fx->in_lp_h = static_cast<float>(1.0 / (1.0 + g * (g + std::numbers::sqrt2)));
  fx->reset();
  groove.prepare(rate);
  splitter.prepare(rate);
  routine.set_rate(rate);
  pad_voice.set_output_rate(rate);
}

bool DeckTransport::scratch_routine_running() {
  DeckInstruments& in = *instruments;
  ScratchRoutineRunner& rt = in.routine;
  const bool wanted = has_track && scratch_routine != 0;
  if (!wanted) {
    if (!rt.running()) return false;
    // Stop: the routine's last sound fades out under the resumed playback, which continues from
    // where the track would have played to. After a track swap there is nothing to resume.
    rt.stop();
    read_state.slip_enabled = in.saved_slip_enabled;
    read_state.holds = static_cast<std::uint8_t>(read_state.holds & ~kHoldScratch);
    read_state.fade.mode = 2;
    if (has_track && track.get() == in.routine_track) {
      in.routine_exit.begin(in.routine_position, in.routine_step, rt.fader(), sample_rate);
      read_state.slip_running = false;
      position_frames = read_state.slip_position;
    }
    in.routine_track = nullptr;
    return false;
  }
  const std::uint8_t option = scratch_hamster ? 1 : 0;
  if (rt.running() && rt.routine() == scratch_routine) {
    rt.set_intensity(std::clamp(scratch_intensity, 0.55f, 1.25f));
    rt.set_option(option);
    return true;
  }
  // Start at the start of the playhead's beat when the track has a grid, and never later than
  // 4096 frames before the track's end.
  const TrackAudioBuffer& t = *track;
  double start = position_frames;
  if (track_bpm > 0 && std::isfinite(track_bpm) && std::isfinite(t.first_beat)) {
    const double beat_s = 60.0 / track_bpm;
    const double index = std::max(std::floor((position_frames / track_rate - t.first_beat) / beat_s), 0.0);
    start = (t.first_beat + index * beat_s) * track_rate;
  }
  start = std::clamp(start, 0.0, std::max(static_cast<double>(t.mix.frames()) - 4096.0, 0.0));
  if (!rt.running()) {
    in.saved_slip_enabled = read_state.slip_enabled;
    read_state.slip_enabled = true;
    read_state.slip_running = true;
    read_state.slip_position = position_frames;
    read_state.holds = static_cast<std::uint8_t>(read_state.holds | kHoldScratch);
    in.routine_exit = ScratchRoutineExit{};
    rt.start(scratch_routine, scratch_intensity, option, start, sample_rate);
  } else {
    rt.switch_to(scratch_routine, scratch_intensity, option, start);
  }
  in.routine_track = track.get();
  in.routine_position = start;
  in.routine_step = 0.0;
  return true;
}

void DeckTransport::render_scratch_routine(std::size_t n, double) {
  if (!track || !instruments->routine.running()) return;
  n = std::min(n, DeckWorkBuffers::kFrames);
  DeckInstruments& in = *instruments;
  const TrackAudioBuffer& t = *track;
  const double max_frames = routine_max_frames(t);
  const double bpm = scratch_routine_bpm(track_bpm, tempo_ratio);
  double normal_step = tempo_ratio * track_rate / sample_rate;
  if (!std::isfinite(normal_step)) normal_step = 1.0;
  const bool stems = stem_mode && t.stems_ready != 0;
  const auto& gains = render_state.layer_pairs;
  Kernel k;
  // The read at the routine's position: the stems with their gains, or the full mix.
  const auto read_routine = [&](const ScratchRoutineRunner::Frame& f, std::size_t i, float x[2]) {
    if (stems) {
      resampler.kernel(0, f.position_frames, f.step, k);
      for (std::size_t s = 0; s < 6; ++s) {
        const float g = ramp_at(gains[1 + s], i, n);
        if (!(g > 1e-5f) || !t.stems[s]) continue;
        const StereoSample v = InMemorySource::read_layer(*t.stems[s], k);
        x[0] += v.left * g;
        x[1] += v.right * g;
      }
    } else {
      const StereoSample v = resampler.read(0, f.position_frames, f.step, t.mix, k);
      const float full_gain = ramp_at(gains[0], i, n);
      x[0] = v.left * full_gain;
      x[1] = v.right * full_gain;
    }
  };
  // Frame by frame: the slip position, the routine's position, its read, the entry fade's
  // normal read and the shaping.
  const auto plain_frame = [&](std::size_t i) {
    if (playing) read_state.slip_position = std::clamp(read_state.slip_position + normal_step, 0.0, max_frames);
    const ScratchRoutineRunner::Frame f = in.routine.locate(bpm, track_rate, max_frames);
    const float full_gain = ramp_at(gains[0], i, n);
    float x[2] = {0.0f, 0.0f};
    read_routine(f, i, x);
    float normal[2] = {0.0f, 0.0f};
    if (in.routine.in_entry_fade()) {
      const StereoSample v = resampler.read(0, std::clamp(read_state.slip_position, 0.0, max_frames), normal_step, t.mix, k);
      normal[0] = v.left * full_gain;
      normal[1] = v.right * full_gain;
    }
    float out[2];
    in.routine.shape(x, normal, bpm, out);
    work->source_l[i] = out[0];
    work->source_r[i] = out[1];
    in.routine_position = f.position_frames;
    in.routine_step = f.step;
  };
  if (!dsp::fast_instrument_paths()) {
    for (std::size_t i = 0; i < n; ++i) plain_frame(i);
  } else {
    // In runs: the positions of the run first (they depend on nothing but the routine clock),
    // then the full-mix reads two at a time, then the shaping. The reads keep their order, so a
    // resampler's state sees the same reads; a run in the entry fade, which interleaves the
    // normal reads, goes frame by frame.
    constexpr std::size_t kRun = 64;
    ScratchRoutineRunner::Planned planned[kRun];
    double at[kRun], steps[kRun];
    StereoSample reads[kRun];
    float xl[kRun], xr[kRun];
    // A full-mix gain that holds over the block is the same at every frame: pair[0] + (+0).
    const bool steady_gain = gains[0][0] == gains[0][1] && std::isfinite(gains[0][0]);
    const float full_steady = gains[0][0] + 0.0f;
    for (std::size_t i0 = 0; i0 < n; i0 += kRun) {
      const std::size_t m = std::min(kRun, n - i0);
      if (in.routine.in_entry_fade()) {
        for (std::size_t i = 0; i < m; ++i) plain_frame(i0 + i);
        continue;
      }
      if (playing)
        for (std::size_t i = 0; i < m; ++i)
          read_state.slip_position = std::clamp(read_state.slip_position + normal_step, 0.0, max_frames);
      in.routine.plan_run(bpm, track_rate, max_frames, m, planned);
      for (std::size_t i = 0; i < m; ++i) {
        at[i] = planned[i].frame.position_frames;
        steps[i] = planned[i].frame.step;
      }
      if (stems) {
        for (std::size_t i = 0; i < m; ++i) {
          float x[2] = {0.0f, 0.0f};
          read_routine(planned[i].frame, i0 + i, x);
          xl[i] = x[0];
          xr[i] = x[1];
        }
      } else {
        resampler.read_many(0, at, steps, m, t.mix, reads, k);
        if (steady_gain) {
          for (std::size_t i = 0; i < m; ++i) {
            xl[i] = reads[i].left * full_steady;
            xr[i] = reads[i].right * full_steady;
          }
        } else {
          for (std::size_t i = 0; i < m; ++i) {
            const float full_gain = ramp_at(gains[0], i0 + i, n);
            xl[i] = reads[i].left * full_gain;
            xr[i] = reads[i].right * full_gain;
          }
        }
      }
      in.routine.shape_run(xl, xr, planned, m, work->source_l.data() + i0, work->source_r.data() + i0);
      in.routine_position = planned[m - 1].frame.position_frames;
      in.routine_step = planned[m - 1].frame.step;
    }
  }
  position_frames = in.routine_position;
  DeckRenderState& rs = render_state;
  rs.frames_rendered += n;
  if (stems) rs.stem_frames_rendered += n;
  // The key-lock shifter hears the routine at ratio 1 so its history is current when it resumes.
  rs.key_lock_shifter.process_block({work->source_l.data(), n}, {work->source_r.data(), n}, 1.0);
}

void DeckTransport::render_scratch_routine_exit(std::size_t n) {
  ScratchRoutineExit& exit = instruments->routine_exit;
  if (!exit.active()) return;
  if (!track) {
    exit = ScratchRoutineExit{};
    return;
  }
  n = std::min(n, DeckWorkBuffers::kFrames);
  work->source_zero_frames = 0;
  const double max_frames = routine_max_frames(*track);
  Kernel k;
  for (std::size_t i = 0; i < n && exit.active(); ++i) {
    const ScratchRoutineExit::Step s = exit.next(max_frames);
    const StereoSample v = resampler.read(0, s.read_position, s.read_step, track->mix, k);
    const float old = ramp_at(render_state.layer_pairs[0], i, n) * s.gain * (1.0f - s.mix);
    work->source_l[i] = work->source_l[i] * s.mix + v.left * old;
    work->source_r[i] = work->source_r[i] * s.mix + v.right * old;
  }
}

void DeckTransport::add_scratch_pad_voice(std::size_t n) {
  n = std::min(n, DeckWorkBuffers::kFrames);
  instruments->pad_voice.render_add(work->source_l.data(), n, work->source_r.data(), n);
  // Without a capture the voice adds nothing.
  if (instruments->pad_voice.has_capture()) work->source_zero_frames = 0;
}

void DeckTransport::advance_block_beat_clock(std::size_t, double) {
  DeckBeatClockInput in;
  in.position_s = position_frames / (has_track && track_rate > 0 ? track_rate : sample_rate);
  in.has_track = has_track && track;
  in.track_bpm = track_bpm;
  in.first_beat_s = track ? track->first_beat : 0.0;
  in.tempo_ratio = tempo_ratio;
  in.live_grid_bpm = live_grid_bpm;
  in.live_anchor_s = live_grid_anchor_s;
  in.sample_rate = sample_rate;
  block_clock = compute_deck_beat_clock(in);
}

void DeckTransport::process_stems_groove_fx(std::size_t n) {
  n = std::min(n, DeckWorkBuffers::kFrames);
  DeckInstruments& in = *instruments;
  dsp::ExtendedDeckFx& fx = *in.fx;
  DeckFxPathInput path_in;
  path_in.stem_mode = stem_mode;
  path_in.stem_gains = stem_gains;
  path_in.groove_active = in.groove.active();
  path_in.fx_on = fx.fx_active && fx.fx_amount > 1e-4f;
  path_in.fx_sounding = fx.needs_processing();
  path_in.fx_stem_mask = fx.stem_mask;
  const DeckFxPathChoice choice = choose_deck_fx_path(path_in);
  block_gains.extended_fx_active = choice.fx_runs;
  if (n == 0) return;

  float* l = work->source_l.data();
  float* r = work->source_r.data();
  float* sl = work->send_l.data();
  float* sr = work->send_r.data();
  const SendLevel send(block_gains, n);
  const DeckBeatClock& clock = block_clock;
  // Only the capture leaves the source and send pairs as they are.
  const bool source_zero = work->source_zero_frames >= n;
  if (choice.path != DeckFxPath::CaptureOnly) work->source_zero_frames = 0;
  switch (choice.path) {
    case DeckFxPath::CaptureOnly:
      if (dsp::silent_block_shortcuts() &&
          (source_zero || (dsp::samples_silent(l, n) && dsp::samples_silent(r, n)))) {
        float open = std::numeric_limits<float>::quiet_NaN();
        for (std::size_t i = n; i-- > 0;) {
          const float level = send.at(i);
          if (std::isfinite(level) && level > 0.05f) {
            open = level;
            break;
          }
        }
        if (fx.feed_capture_silence(n, open)) break;
      }
      for (std::size_t i = 0; i < n; ++i) fx.feed_capture_sample(l[i], r[i], send.at(i));
      break;
    case DeckFxPath::WholeSignal:
      for (std::size_t i = 0; i < n; ++i) {
        const dsp::ExtFxSample o =
            fx.process_extended_fx_with_tail(l[i], r[i], send.at(i), clock.beat_at(i), clock.effective_bpm);
        l[i] = o.main_l;
        r[i] = o.main_r;
        sl[i] = o.tail_l;
        sr[i] = o.tail_r;
      }
      break;
    case DeckFxPath::Split: {
      GrooveStepContext ctx{&in.groove, clock.beat_length_s, playing};
      const DrumStep step = path_in.groove_active ? DrumStep{&groove_step, &ctx, &groove_run} : DrumStep{};
      if (dsp::fast_instrument_paths()) {
        // In runs: the send levels and beats first, then split_block.
        constexpr std::size_t kRun = 256;
        float levels[kRun];
        double beats[kRun];
        for (std::size_t i0 = 0; i0 < n; i0 += kRun) {
          const std::size_t m = std::min(kRun, n - i0);
          for (std::size_t i = 0; i < m; ++i) {
            levels[i] = send.at(i0 + i);
            beats[i] = clock.beat_at(i0 + i);
          }
          split_block(in.splitter, choice, fx.stem_mask, stem_gains, step, &fx, levels, beats, clock.effective_bpm,
                      l + i0, r + i0, sl + i0, sr + i0, m);
        }
        break;
      }
      for (std::size_t i = 0; i < n; ++i)
        split_sample(in.splitter, choice, fx.stem_mask, stem_gains, step, &fx, send.at(i), clock.beat_at(i),
                     clock.effective_bpm, l[i], r[i], sl[i], sr[i]);
      break;
    }
  }
}

void DeckTransport::run_scheduled_fx_starts(std::size_t, double) {
  if (engine::run_scheduled_fx_starts(quantized_fx_starts, fx_slots, fx_owners, playing, read_state.quantize_beats,
                                      block_clock.beat_position))
    transport_command(TransportCommand{15, 1, 0.0, 0.0});
}

}  // namespace kavrel::engine
