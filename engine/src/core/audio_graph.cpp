/*
 * Builds the mix graph and turns queued control records into changes of its state. create makes
 * three command rings, keeps their consumer ends in the graph and passes the producer ends out
 * through GraphHandles, along with the swappers, sampler handle and tap reader the control side
 * works with. drain_rings later empties the rings one after another, and apply_command decodes
 * each record by byte offset and writes to a deck, the sampler, the output or the graph's own
 * fields. Tempo and sync records also go through tempo_follow and align_deck_to_master, which work
 * from deck snapshots. When the rings are empty, the control mirror is refreshed from the result.
 */
#include "core/audio_graph.h"
#include "decks/deck_instruments.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include "core/numeric.h"

namespace kavrel::engine {

namespace {


// Deck-addressed kinds carry the deck index in byte 8.
bool is_deck_kind(std::int32_t k) {
  // The cases are the exceptions, so a new kind counts as deck-addressed until it is listed here.
  // Byte 8 of a listed kind may hold a pad number, a mode or the first byte of a float; if
  // TriggerSampler were missing, a trigger of pad 12 would be dropped as deck 12.
  switch (static_cast<RtKind>(k)) {
    case RtKind::SetCrossfaderReverse:
    case RtKind::SetCrossfaderContour:
    case RtKind::SetCrossfaderCutIn:
    case RtKind::SetCrossfader:
    case RtKind::SetCrossfaderCurve:
    case RtKind::MixerOutput:
    case RtKind::TriggerSampler:
    case RtKind::StopSamplerPad:
    case RtKind::StopAllSamplerPads:
    case RtKind::SetSamplerPadLoop:
    case RtKind::SetSamplerPadConfig:
    case RtKind::SetSamplerLevel:
    case RtKind::SetTalkover:
    case RtKind::SetRoutingPlan:
    case RtKind::SetAudioRouting:
    case RtKind::SetMasterEqBands:
    case RtKind::SetAutoSetRunning:
    case RtKind::SetCrossfaderFusion:
    case RtKind::SetPatternPlayer:
    case RtKind::SetPatternStepProb:
    case RtKind::SetAiLayerState:
    case RtKind::ConfigureSamplerSlot:
    case RtKind::SetPatternStep:
    case RtKind::SetClubMaximizer:
    case RtKind::ArmMixPointLink:
    case RtKind::DisarmMixPointLink:
    case RtKind::SetXyFxPad:
    case RtKind::SetMasterDeckOverride:
    case RtKind::SetMasterHeadroom:
    case RtKind::SetMicControl:
    case RtKind::SetMicParam:
    case RtKind::SetRecordingConfig:
    case RtKind::SetExternalMixerMode:
    case RtKind::SetSamplerPadSyncQuantize:
    case RtKind::SetMasterCue: return false;
    default: return true;
  }
}

// 0 to 3 name a deck; 255 leaves the choice of leader to align_deck_to_master.
bool valid_leader(std::uint8_t v) { return v <= 3 || v == 255; }

}  // namespace

// Throws std::runtime_error when one of the audio processors cannot be allocated; the half-built
// graph is then destroyed through its unique_ptr. The caller must drop the handles in that case,
// since some of them are filled before the last check.
std::unique_ptr<AudioGraph> AudioGraph::create(std::uint32_t block_frames, double sample_rate,
                                               GraphHandles& handles) {
  std::unique_ptr<AudioGraph> g(new AudioGraph());
  auto rt = make_spsc_ring<RtAudioCommand>(kRtCommandRingCapacity);
  auto bridge = make_spsc_ring<RtAudioCommand>(kBridgeRingCapacity);
  auto routing = make_spsc_ring<RtAudioCommand>(kRoutingRingCapacity);
  g->rt_commands_ = std::move(rt.consumer);
  g->bridge_commands_ = std::move(bridge.consumer);
  g->routing_commands_ = std::move(routing.consumer);
  g->control_mirror = std::make_shared<EngineControlMirror>();
  g->routing_discard_mark = std::make_shared<std::atomic<std::uint64_t>>(0);
  // One counter serves all four decks and is also handed out as reap_overflows, so it gives a
  // total and not a count per deck.
  auto overflows = std::make_shared<std::atomic<std::uint64_t>>(0);

  // A rate that is not finite, or is below 8000, becomes 8000; 44100 passes unchanged. Everything
  // built below relies on this range.
  const double rate = finite(sample_rate) ? std::max(sample_rate, 8000.0) : 8000.0;
  g->sample_rate = rate;
  for (std::uint8_t i = 0; i < 4; ++i) {
    g->decks[i] = std::make_unique<DeckTransport>(i, rate, overflows);
    handles.swappers[i] = g->decks[i]->take_swapper();
    handles.scratch_pads[i] = g->decks[i]->take_scratch_pad_controller();
  }

  g->telemetry = std::make_shared<TelemetryPublisher>();
  auto sampler_pair = SamplerBank::create_pair(rate);
  g->sampler = std::move(sampler_pair.bank);
  handles.sampler = std::move(sampler_pair.handle);
  auto tap_pair = RecordingTap::with_capacity(RecordingTap::kGraphCapacity);
  g->recording_tap = std::move(tap_pair.tap);
  handles.tap_reader = std::make_shared<RecordingTapReader>(std::move(tap_pair.reader));

  if (!g->master_eq.create(rate)) throw std::runtime_error("failed to allocate KavrelMasterEq");
  // The limiters are created with a fixed 192000 and not with the graph's rate; output.prepare is
  // given the real rate a few lines down, so it has to come after these calls.
  if (!g->output.master_limiter.create(1, 192000.0) || !g->output.cue_limiter.create(1, 192000.0) ||
      !g->output.booth_limiter.create(1, 192000.0))
    throw std::runtime_error("failed to allocate KavrelLimiter");
  if (!g->output.booth_eq.low.create() || !g->output.booth_eq.mid.create() || !g->output.booth_eq.high.create())
    throw std::runtime_error("failed to allocate KavrelBiquad");

  g->output.pink_noise = build_pink_noise_loop();
  g->output.cue_limiter.set_ceiling_db(-1.0f);
  g->output.prepare(rate);

  for (auto& c : g->cue_buffers) c.assign(kBusFrames, 0.0f);
  if (!g->meter.create(rate)) throw std::runtime_error("failed to allocate KavrelMasterMeter");
  // prepare does not resize the cue and work buffers, so the sizes given here hold for the life of
  // the graph. The two microphone rings have lengths of their own, independent of kBusFrames.
  for (std::size_t i = 0; i < 8; ++i) g->work_buffers[i].assign(kBusFrames, 0.0f);
  g->work_buffers[kMicReverbRing].assign(8192, 0.0f);
  g->work_buffers[kMicDoublerRing].assign(4096, 0.0f);

  g->block_frames = std::clamp<std::uint32_t>(block_frames, 64, 4096);
  // The first refresh reads the whole graph, so it waits until the decks and processors exist. The
  // zero masks say that no bridge command has touched anything yet.
  g->control_mirror->refresh(*g, 0, 0.5);
  g->control_mirror->refresh_settings(*g, 0);

  // From here on there are only moves and pointer copies, placed after the last explicit throw, so
  // a failed create never gives out a producer whose ring has lost its consumer.
  handles.rt_producer = std::move(rt.producer);
  handles.bridge_producer = std::move(bridge.producer);
  handles.routing_producer = std::move(routing.producer);
  handles.control_mirror = g->control_mirror;
  handles.routing_discard_mark = g->routing_discard_mark;
  handles.reap_overflows = overflows;
  handles.telemetry = g->telemetry;
  handles.master_ring = g->mixer_stages.master_ring;
  handles.dry_mic_ring = g->mixer_stages.dry_mic_ring;
  return g;
}

// Also runs when create throws halfway, so each destroy call must accept an object whose create
// failed or was never reached. The mirror, discard mark and telemetry are shared: resetting them
// gives up only the graph's reference, and holders of the handles keep theirs.
AudioGraph::~AudioGraph() {
  rt_commands_ = RtConsumer();
  bridge_commands_ = RtConsumer();
  control_mirror.reset();
  routing_commands_ = RtConsumer();
  routing_discard_mark.reset();
  for (auto& d : decks) d.reset();
  master_eq.destroy();
  output.master_limiter.destroy();
  output.cue_limiter.destroy();
  output.booth_limiter.destroy();
  output.booth_eq.low.destroy();
  output.booth_eq.mid.destroy();
  output.booth_eq.high.destroy();
  output.pink_noise = {};
  for (auto& c : cue_buffers) c = {};
  meter.destroy();
  telemetry.reset();
  for (auto& w : work_buffers) w = {};
}

void AudioGraph::prepare(std::uint32_t frames, double requested_rate) {
  const double rate = finite(requested_rate) ? std::max(requested_rate, 8000.0) : 8000.0;
  // A rate within 1 Hz of the current one with the same block size changes nothing, so 48000.4
  // after 48000 leaves the processors alone. A new block size by itself is enough to run every
  // prepare below.
  if (std::fabs(rate - sample_rate) <= 1.0 && frames == block_frames) return;
  sample_rate = rate;
  block_frames = std::clamp<std::uint32_t>(frames, 64, 4096);
  master_eq.prepare(rate);
  output.prepare(rate);
  meter.prepare(rate);
  sampler.set_sample_rate(rate);
  for (auto& d : decks) d->prepare(rate);
}

// Passes the deck's played tempo on to the decks that are synced to it or to an automatic leader.
// A deck at 120 BPM with ratio 1.05 plays at 126, so a 140 BPM follower gets 126 / 140 = 0.9. Only
// tempo is matched, not beat phase, and the followers of a follower are not visited.
void AudioGraph::tempo_follow(std::uint8_t deck) {
  const DeckSnapshot s = decks[deck]->snapshot();
  // Written as a negated comparison so that a NaN tempo returns here as well as zero or a negative
  // one.
  if (!(s.track_bpm > 0)) return;
  const double leader_tempo = s.track_bpm * decks[deck]->tempo_ratio;
  for (std::uint8_t j = 0; j < 4; ++j) {
    if (j == deck) continue;
    if (sync_enabled[j] != 1 || !(sync_leader[j] == 255 || sync_leader[j] == deck)) continue;
    const DeckSnapshot sj = decks[j]->snapshot();
    if (sj.track_bpm > 0) decks[j]->set_tempo(std::clamp(leader_tempo / sj.track_bpm, 0.5, 2.0));
  }
}

// Matches the deck's tempo to the leader's and then seeks it by at most half a beat to line up the
// phases. Nothing changes when the leader is out of range, is the deck itself, or when either
// track has no tempo.
void AudioGraph::align_deck_to_master(std::uint8_t deck, std::uint8_t leader) {
  if (deck > 3) return;
  if (leader == 255) {
    std::optional<std::uint8_t> chosen;
    // The lowest-numbered other deck that is playing a track wins. With none playing, deck 0
    // follows deck 1 and the other decks follow deck 0.
    for (std::uint8_t j = 0; j < 4 && !chosen; ++j)
      if (j != deck && decks[j]->playing && decks[j]->has_track) chosen = j;
    leader = chosen ? *chosen : (deck == 0 ? 1 : 0);
  }
  if (leader > 3 || leader == deck) return;
  const DeckSnapshot l = decks[leader]->snapshot();
  const DeckSnapshot f = decks[deck]->snapshot();
  if (!(l.track_bpm > 0) || !(f.track_bpm > 0)) return;
  // A leader at 128 BPM and ratio 1.0 gives a 100 BPM deck the ratio 1.28. For 170 against 80 the
  // quotient 2.125 is held at 2.0, and the tempos then stay apart.
  const double ratio = std::clamp(l.track_bpm * l.tempo_ratio / f.track_bpm, 0.5, 2.0);
  if (finite(ratio)) decks[deck]->set_tempo(ratio);
  // The phase difference is wrapped to take the shorter way round the beat: leader 0.9 and
  // follower 0.1 give 0.8, which becomes -0.2, a small step back instead of a long one forward.
  float d = l.beat_phase - f.beat_phase;
  if (d > 0.5f) {
    d -= 1.0f;
  } else if (d < -0.5f) {
    d += 1.0f;
  }
  // The shift is in track time, so it divides by the track's own tempo and not the played one:
  // -0.2 beats at 120 BPM is -0.1 s. Near the start of the track the target is held at 0, which
  // can leave the phases unmatched.
  decks[deck]->seek(std::max(f.position_s + static_cast<double>(d) * 60.0 / f.track_bpm, 0.0));
}

void AudioGraph::apply_command(const RtAudioCommand& c, double block_time) {
  const std::int32_t kind = c.kind;
  if (kind < 0 || kind >= kRtKindCount) {
    // Kind -1 is the empty record and is not counted; other kinds outside the range are.
    if (kind != -1) ++commands_ignored;
    return;
  }
  const std::uint8_t di = c.get<std::uint8_t>(8);
  // This check is what lets the deck cases below use the deck pointer without testing it.
  if (is_deck_kind(kind) && di > 3) {
    ++commands_ignored;
    return;
  }
  // Null for a kind that is not deck-addressed and has more than 3 in byte 8, so the cases listed
  // in is_deck_kind must not touch it.
  DeckTransport* deck = di <= 3 ? decks[di].get() : nullptr;
  const auto u8 = [&](std::size_t o) { return c.get<std::uint8_t>(o); };
  const auto f32 = [&](std::size_t o) { return c.get<float>(o); };
  const auto f64 = [&](std::size_t o) { return c.get<double>(o); };
  // Counted before the payload is examined. A record refused further down for a bad deck or leader
  // therefore raises both counters, while one dropped for a bad value raises only this one.
  ++commands_applied;

  switch (static_cast<RtKind>(kind)) {
    case RtKind::None: break;
    case RtKind::Transport: {
      TransportCommand t{u8(16), u8(17), f64(24), f64(32)};
      deck->transport_command(t, block_time);
      // Runs after the transport command so that deck->playing already shows its outcome; a deck
      // that did not end up playing is not moved.
      if (t.code == 5 && sync_enabled[di] == 1 && deck->playing) align_deck_to_master(di, sync_leader[di]);
      break;
    }
    case RtKind::CopyDeck: {
      // Byte 8 is the source deck and byte 9 the target; copying a deck onto itself is skipped.
      const std::uint8_t target = u8(9);
      if (target > 3) {
        ++commands_ignored;
        break;
      }
      if (target != di) decks[target]->copy_from(*deck);
      break;
    }
    case RtKind::SetFxSlotBeats: {
      const std::uint8_t slot = u8(9);
      const float beats = f32(12);
      // Values outside 1/32 to 32 beats are dropped, not clamped, so the slot keeps its previous
      // length.
      if (slot > 2 || !std::isfinite(beats) || beats < 1.0f / 32.0f || beats > 32.0f) break;
      deck->fx_slots[slot].beats = beats;
      break;
    }
    case RtKind::SetResamplingQuality: deck->set_resampling_quality(u8(9)); break;
    case RtKind::Pause: deck->set_play_pause(false, block_time); break;
    case RtKind::PlayPause: deck->set_play_pause(u8(9) != 0, block_time); break;
    case RtKind::Seek: deck->seek(f64(16)); break;
    case RtKind::Cue: deck->cue(u8(24) != 0, f64(16), block_time); break;
    case RtKind::Sync: {
      const std::uint8_t master = u8(9);
      if (!valid_leader(master)) {
        ++commands_ignored;
        break;
      }
      align_deck_to_master(di, master);
      break;
    }
    case RtKind::SetTempo:
      // Must come first: tempo_follow reads the new ratio back from the deck.
      deck->set_tempo(f64(16));
      tempo_follow(di);
      break;
    case RtKind::SetPitchCents: deck->set_pitch_cents(f32(12)); break;
    case RtKind::SetKeyLock: deck->key_lock = u8(9) != 0; break;
    case RtKind::SetSyncLock: {
      const bool on = u8(9) != 0;
      const std::uint8_t leader = u8(10);
      // The leader is checked only when sync is switched on. Switching off accepts any value there
      // and stores 255. sync_enabled, which tempo_follow reads, and the deck's own sync_lock are
      // written together and must stay equal.
      if (on && !valid_leader(leader)) {
        ++commands_ignored;
        break;
      }
      sync_enabled[di] = on ? 1 : 0;
      deck->sync_lock = on;
      if (on) {
        sync_leader[di] = leader;
        align_deck_to_master(di, leader);
      } else {
        sync_leader[di] = 255;
      }
      break;
    }
    case RtKind::SetLoadPoint: {
      const double p = f64(16);
      // Zero is a valid start point. A negative or non-finite value clears the pending one.
      if (finite(p) && (p == 0.0 || p > 0.0)) {
        deck->pending_start_seconds = p;
      } else {
        deck->pending_start_seconds.reset();
      }
      break;
    }
    case RtKind::SetEq:
      // Each band is tested by itself, so a non-finite value leaves that band as it was while the
      // others change.
      if (std::isfinite(f32(12))) deck->eq_high_db = clampf(f32(12), -60.0f, 12.0f);
      if (std::isfinite(f32(16))) deck->eq_mid_db = clampf(f32(16), -60.0f, 12.0f);
      if (std::isfinite(f32(20))) deck->eq_low_db = clampf(f32(20), -60.0f, 12.0f);
      break;
    case RtKind::SetEqMode: deck->set_eq_mode(u8(9)); break;
    case RtKind::SetStemGain: deck->set_stem_gain(u8(9), f32(12)); break;
    case RtKind::SetTrim:
      // The upper limit is the linear gain of +12 dB, 10^(12/20).
      if (std::isfinite(f32(12))) deck->trim = clampf(f32(12), 0.0f, 3.9810717f);
      break;
    // Both kinds write the same field, so the later record wins.
    case RtKind::SetChannelFader:
    case RtKind::SetDeckGain:
      if (std::isfinite(f32(12))) deck->channel_fader = clampf(f32(12), 0.0f, 1.0f);
      break;
    case RtKind::SetFaderCurve: deck->fader_curve = u8(9); break;
    case RtKind::SetAutoGainTarget: deck->set_auto_gain_target(u8(9)); break;
    case RtKind::SetCrossfaderAssign: crossfader_assign[di] = std::min<std::uint8_t>(u8(9), 2); break;
    case RtKind::SetCrossfaderReverse: crossfader_reverse = u8(8); break;
    case RtKind::SetCrossfaderContour:
      if (std::isfinite(f32(8))) crossfader_contour = clampf(f32(8), 0.0f, 1.0f);
      break;
    case RtKind::SetCrossfaderCutIn:
      if (std::isfinite(f32(8))) crossfader_cut_in = clampf(f32(8), 0.0f, 0.1f);
      break;
    case RtKind::ClearClip: deck->clip = false; break;
    case RtKind::SetCrossfader:
      if (std::isfinite(f32(8))) crossfader_position = clampf(f32(8), 0.0f, 1.0f);
      break;
    case RtKind::SetCrossfaderCurve: {
      // A curve is a preset that overwrites the contour and cut-in set by their own commands. A
      // value of 7 is taken as curve 2, giving contour 1.0 and cut-in 0.04; to fine-tune a preset,
      // send the contour or cut-in after it.
      const std::uint8_t curve = std::min<std::uint8_t>(u8(8), 2);
      static constexpr float kContour[3] = {0.0f, 0.5f, 1.0f};
      static constexpr float kCutIn[3] = {0.0f, 0.0f, 0.04f};
      crossfader_curve = curve;
      crossfader_contour = kContour[curve];
      crossfader_cut_in = kCutIn[curve];
      break;
    }
    case RtKind::SetFilter: deck->filter = clampf(std::isfinite(f32(12)) ? f32(12) : deck->filter, -1.0f, 1.0f); break;
    // Shares its path with SetFxOwned, with the fourth argument fixed at 1 where that kind reads
    // it from byte 17.
    case RtKind::SetFx: deck->set_fx_owned(u8(9), u8(10), u8(16) != 0, 1, f32(12)); break;
    case RtKind::MixerOutput: {
      MixerOutputBytes m;
      c.get_bytes(8, m.bytes.data(), 16);
      output.set(m);
      break;
    }
    case RtKind::SetHeadphonePfl: deck->headphone_cue = u8(9) != 0; break;
    case RtKind::TriggerSampler: sampler.trigger(u8(8), f32(12)); break;
    case RtKind::StopSamplerPad: sampler.stop_pad(u8(8)); break;
    case RtKind::StopAllSamplerPads: sampler.stop_all(); break;
    case RtKind::SetSamplerPadLoop: sampler.set_pad_loop(u8(8), u8(9) != 0); break;
    case RtKind::SetSamplerPadConfig: sampler.set_pad_config(u8(8), f32(12), u8(16), u8(17) != 0); break;
    case RtKind::SetSamplerLevel: sampler.set_level(f32(8)); break;
    case RtKind::SetTalkover:
      talkover_mode = u8(8);
      if (std::isfinite(f32(12))) talkover_depth_db = clampf(f32(12), 0.0f, 24.0f);
      break;
    case RtKind::ScratchMove: deck->set_scratch_move(u8(16) != 0, f32(12)); break;
    // Replaces the plan's bytes but leaves routing_mode as it was.
    case RtKind::SetRoutingPlan: c.get_bytes(8, routing_plan.data(), kRoutingPlanBytes); break;
    case RtKind::SetAudioRouting: {
      // Edits the packed plan in place. Only the bytes named here are written; the rest, such as 2
      // and 3, keep what an earlier SetRoutingPlan stored. The first output is 0 in mode 1 and 2
      // in the other modes, stored as 16 bits in the machine's byte order.
      const std::uint8_t mode = std::min<std::uint8_t>(u8(8), 2);
      routing_mode = mode;
      const std::uint16_t first = mode == 1 ? 0 : 2;
      std::memcpy(routing_plan.data(), &first, 2);
      for (std::size_t off : {4, 8, 12, 16, 20, 24, 28}) {
        routing_plan[off] = 0;
        routing_plan[off + 1] = 0;
      }
      routing_plan[32] = 1;
      routing_plan[33] = 0;
      routing_plan[34] = 1;
      routing_plan[35] = 0;
      routing_plan[38] = 0;
      routing_plan[41] = 1;
      break;
    }
    case RtKind::SetMasterEqBands: master_eq.set_bands(f32(8), f32(12), f32(16), u8(20)); break;
    case RtKind::SetAutoSetRunning: autoset_running = u8(8); break;
    case RtKind::SetCrossfaderFusion: crossfader_fusion = std::min<std::uint8_t>(u8(8), 5); break;
    case RtKind::SetPatternPlayer:
      pattern_player.configure(u8(8) != 0, std::min<std::uint8_t>(u8(9), 3), f32(12), f32(16));
      break;
    case RtKind::SetPatternStepProb: pattern_player.set_step_probability(u8(8), u8(9), f32(12)); break;
    case RtKind::SetPatternStep: pattern_player.set_step_velocity(u8(8), u8(9), f32(12)); break;
    case RtKind::SetAiLayerState: ai_layer.set_state(u8(8), f32(12), u8(16)); break;
    case RtKind::SetSyncMode: deck->sync_mode = std::min<std::uint8_t>(u8(9), 3); break;
    case RtKind::SetTempoRange:
      if (std::isfinite(f32(12))) deck->tempo_range_percent = clampf(f32(12), 6.0f, 100.0f);
      break;
    case RtKind::QueuePreTrigger: deck->queue_pre_trigger(u8(9), u8(10), u8(32), u8(33), f64(16), f64(24)); break;
    case RtKind::ClearPreTriggers:
      // Entries are marked with state 2 and stay in the container; nothing is erased.
      for (auto& p : deck->pre_triggers) p.state = 2;
      break;
    case RtKind::SetFxOwned: deck->set_fx_owned(u8(9), u8(10), u8(16) != 0, u8(17), f32(12)); break;
    case RtKind::ReleaseFxOwner: {
      // Owner 0 frees the slot whoever holds it; any other owner frees only its own. With owner 3
      // in the slot, a release by 2 does nothing. Slot numbers above 2 act on slot 2.
      const std::uint8_t slot = std::min<std::uint8_t>(u8(9), 2);
      const std::uint8_t owner = u8(10);
      if (owner == 0 || owner == deck->fx_owners[slot]) deck->fx_owners[slot] = 0;
      break;
    }
    case RtKind::ConfigureSamplerSlot:
      sampler.configure_slot_extended(u8(8), u8(9) != 0, u8(10) != 0, f32(12), f32(16));
      break;
    case RtKind::SetClubMaximizer:
      club.apply_settings(u8(8), f32(12), f32(16));
      break;
    case RtKind::ArmMixPointLink: {
      // Bytes 8 and 9 are both deck numbers, and since this kind is not deck-addressed they are
      // checked here. A refused record leaves an earlier link as it was, because nothing is
      // written until all checks have passed.
      const std::uint8_t from = u8(8), to = u8(9);
      const double a = f64(16), b = f64(24);
      if (from > 3 || to > 3) {
        ++commands_ignored;
        break;
      }
      if (from == to || !finite(a) || !finite(b)) break;
      mix_point_link.position_a = std::max(a, 0.0);
      mix_point_link.position_b = std::max(b, 0.0);
      mix_point_link.value = 4.0;
      mix_point_link.from_deck = from;
      mix_point_link.to_deck = to;
      mix_point_link.state = 1;
      break;
    }
    // Only the state changes; the positions and decks of the last link remain stored.
    case RtKind::DisarmMixPointLink: mix_point_link.state = 255; break;
    case RtKind::SetXyFxPad:
      xy_active = u8(8);
      if (std::isfinite(f32(12))) xy_x = clampf(f32(12), 0.0f, 1.0f);
      if (std::isfinite(f32(16))) xy_y = clampf(f32(16), 0.0f, 1.0f);
      break;
    case RtKind::SetDvsSilentCue: deck->dvs_silent_cue = u8(9) != 0; break;
    case RtKind::ApplyTrackSwaps: deck->apply_track_swaps_through(c.get<std::uint32_t>(12)); break;
    case RtKind::SetExtendedFx: deck->instruments->fx->set_extended_fx(u8(9), f32(12)); break;
    case RtKind::SetExtendedFxParams: deck->instruments->fx->set_params(f32(12), f32(16)); break;
    case RtKind::SetExtendedFxDivStem: deck->instruments->fx->set_division(f32(12), u8(16) & 0x0F); break;
    case RtKind::SetColorFx: deck->instruments->fx->set_colour(u8(9), f32(12)); break;
    case RtKind::TriggerReleaseFx: deck->instruments->fx->trigger_release_fx(u8(9)); break;
    case RtKind::SetMergeFx: deck->instruments->fx->set_merge(u8(9), f32(12)); break;
    case RtKind::SetFxBpmOverride: deck->instruments->fx->set_bpm_override(f64(16)); break;
    case RtKind::SetClassicEqShelving: deck->classic_eq_shelving = u8(9) != 0; break;
    case RtKind::SetLiveBeatgrid: deck->set_live_beatgrid(f64(16), f64(24)); break;
    case RtKind::SetGrooveCircuitMode: deck->instruments->groove.set_mode(u8(9), u8(10)); break;
    case RtKind::SetGrooveCircuitGainRoll: deck->instruments->groove.set_gain_roll(f32(12), f32(16)); break;
    case RtKind::SetGrooveCircuitTransRelease: deck->instruments->groove.set_trans_release(f32(12), u8(16)); break;
    case RtKind::StartGrooveCapture: {
      // A live beat grid takes precedence over the track's own tempo. The capture gets the played
      // tempo: 120 BPM at ratio 1.05 gives 126.
      const double base_bpm = deck->live_grid_bpm ? *deck->live_grid_bpm : deck->snapshot().track_bpm;
      deck->instruments->groove.start_capture(f64(16), base_bpm * deck->tempo_ratio);
      break;
    }
    case RtKind::SetMasterDeckOverride:
      // 255 is a real value here, meaning no override, which is why this kind is listed in
      // is_deck_kind: the general check would refuse it. 4 to 254 are counted as ignored.
      if (di == 255) {
        master_deck_override.reset();
      } else if (di <= 3) {
        master_deck_override = di;
      } else {
        ++commands_ignored;
      }
      break;
    case RtKind::SetMasterHeadroom:
      if (std::isfinite(f32(8))) master_headroom_db = clampf(f32(8), -12.0f, 0.0f);
      break;
    case RtKind::SetDvsMode: {
      const std::uint8_t mode = std::min<std::uint8_t>(u8(9), 2);
      deck->dvs_mode = mode;
      // Derived from the mode, so the two fields must be changed together.
      deck->dvs_active = mode != 0;
      break;
    }
    case RtKind::SetMicControl:
      if (std::isfinite(f32(8))) mic_level = clampf(f32(8), 0.0f, 2.0f);
      mic_flags = u8(12);
      break;
    case RtKind::SetMicParam: {
      const std::uint8_t param = u8(8);
      const float v = f32(12);
      if (!std::isfinite(v)) break;
      // Parameters 0 to 2 index the three EQ bands directly. Numbers above 5 match no branch and
      // have no effect.
      if (param <= 2) {
        mic_eq_db[param] = clampf(v, -18.0f, 12.0f);
      } else if (param == 3) {
        mic_param_3 = clampf(v, 0.0f, 1.0f);
      } else if (param == 4) {
        mic_gate_db = clampf(v, -60.0f, -6.0f);
      } else if (param == 5) {
        // The clamp comes before the cast because converting a float outside the target's range is
        // undefined; 2.6 becomes 3 and -4 becomes 0.
        mic_param_5 = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
      break;
    }
    case RtKind::SetRecordingConfig:
      if (std::isfinite(f32(8))) recording_value = clampf(f32(8), 0.0f, 4.0f);
      recording_format = std::min<std::uint8_t>(u8(12), 6);
      break;
    case RtKind::SetExternalMixerMode: external_mixer_mode = u8(8); break;
    case RtKind::SetSamplerPadSyncQuantize:
      sampler.set_pad_sync_quantize(u8(8), f32(12), u8(16) != 0, u8(17) != 0);
      break;
    case RtKind::SetMasterCue: master_cue = u8(8); break;
    case RtKind::SetScratchRoutine: deck->set_scratch_routine(c.get<std::uint16_t>(10), u8(16) == 1, f32(12)); break;
    case RtKind::SetCrossfaderFlip: {
      const std::uint8_t pattern = u8(9);
      // The graph has one flip at a time. A nonzero pattern takes it over for this deck, and
      // pattern 0 stops it only if this deck holds it: while deck 1 is flipping, a 0 from deck 2
      // changes nothing.
      if (pattern != 0) {
        flip_deck = di;
        flip_pattern = std::min<std::uint8_t>(pattern, 4);
      } else if (flip_deck == di) {
        flip_pattern = 0;
      }
      break;
    }
    case RtKind::SetTonePlay: deck->set_tone_play(u8(16) != 0, f32(12)); break;
  }
}

// The order of the rings decides conflicts: when records in two rings set the same field, the
// bridge's wins over routing, and routing's over the real-time ring. An empty record ends the
// drain of its own ring only.
void AudioGraph::drain_rings(double block_time) {
  RtAudioCommand cmd;
  while (rt_commands_.try_pop(cmd)) {
    if (cmd.is_none()) break;
    apply_command(cmd, block_time);
  }
  // Routing records up to this position are popped but not applied. With a mark of 5 and 4 records
  // seen, the next one is number 5 and is dropped, and number 6 is applied. The mark is read once,
  // so a later change takes effect at the next drain.
  const std::uint64_t mark = routing_discard_mark->load(std::memory_order_acquire);
  while (routing_commands_.try_pop(cmd)) {
    if (cmd.is_none()) break;
    // Counts dropped records too; otherwise the count would fall behind the position the mark
    // refers to.
    ++routing_seen;
    if (routing_seen > mark) apply_command(cmd, block_time);
  }
  std::uint64_t mask = 0;
  std::uint32_t settings = 0;
  while (bridge_commands_.try_pop(cmd)) {
    if (cmd.is_none()) break;
    // Only bridge records add to the masks, so mirror cells changed by the other two rings are not
    // reported as touched.
    mask |= mirror::touched_cells(cmd);
    settings |= mirror::touched_settings(cmd);
    apply_command(cmd, block_time);
  }
  // Refreshed once after all three rings, so the mirror takes the final values and none from
  // halfway through the drain. This happens even when no record arrived.
  control_mirror->refresh(*this, mask, crossfader_position);
  control_mirror->refresh_settings(*this, settings);
}

// Applies waiting commands without rendering a block. The rings have a single consumer, so the
// caller must hold the graph slot's busy flag to keep the render callback out.
void AudioGraph::drain_commands_offline() {
  // Uploads are taken in first, so that a trigger drained below comes after the pad audio that was
  // already waiting.
  sampler.drain_uploads();
  std::array<std::uint32_t, 4> counts{};
  // The counts are compared after the drain to find the decks that started playing during it;
  // those get play_start_pending. A deck that was already playing and was not restarted keeps its
  // count and is left alone.
  for (std::size_t d = 0; d < 4; ++d) counts[d] = decks[d]->play_count;
  drain_rings(block_time_s);
  for (std::size_t d = 0; d < 4; ++d)
    if (decks[d]->play_count != counts[d]) decks[d]->play_start_pending = true;
}


}  // namespace kavrel::engine
