// The whole real-time mix: four decks, the smaller sound sources, the output section, the
// master-chain blocks, the command-ring consumers and the mixer values the command kinds set.
// Owned by the render thread while a stream runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "decks/deck_transport.h"
#include "hw_bridge/mirror.h"
#include "mixer/master_dsp.h"
#include "mixer/mix_components.h"
#include "mixer/mixer_stages.h"
#include "mixer/output_section.h"
#include "recording/recording_tap.h"
#include "devices/render_io.h"
#include "core/rt_command.h"
#include "core/telemetry.h"
#include "core/tempo_clock.h"

namespace kavrel::engine {

// What creation hands to the engine: the producer ends and the shared pieces.
struct GraphHandles {
  RtProducer rt_producer;
  RtProducer bridge_producer;
  RtProducer routing_producer;
  std::shared_ptr<EngineControlMirror> control_mirror;
  std::shared_ptr<std::atomic<std::uint64_t>> routing_discard_mark;
  std::shared_ptr<std::atomic<std::uint64_t>> reap_overflows;
  std::shared_ptr<TelemetryPublisher> telemetry;
  SamplerBankHandle sampler;
  std::shared_ptr<RecordingTapReader> tap_reader;
  std::array<DeckBufferSwapper, 4> swappers;
  // Second references to the capture rings, for the exports.
  std::shared_ptr<MasterAudioRing> master_ring;
  std::shared_ptr<DryMicTakeRing> dry_mic_ring;
  std::array<ScratchPadController, 4> scratch_pads;
};

class AudioGraph {
 public:
  static constexpr std::size_t kBusFrames = kMaxBlockFrames;

  // Builds a graph; the handles go to the engine. Throws std::bad_alloc or std::runtime_error
  // with the failing block's message.
  static std::unique_ptr<AudioGraph> create(std::uint32_t block_frames, double sample_rate,
                                            GraphHandles& handles);

  // Releases the blocks in a fixed order: ring consumers, decks, master EQ, the output
  // section's limiters, biquads and noise table, cue buffers, meter, the rest.
  ~AudioGraph();

  void prepare(std::uint32_t block_frames, double sample_rate);

  // Applies one record at block start. Unknown kinds and out-of-range decks are ignored.
  void apply_command(const RtAudioCommand& cmd, double block_time_s);
  void align_deck_to_master(std::uint8_t deck, std::uint8_t leader);
  // Applies everything queued in the three rings while no render thread runs.
  void drain_commands_offline();

  // One device block of the whole mix. Render thread only.
  std::uint64_t render_io(RenderIo& io);

  // Fields read and set by the command kinds and the render cycle.
  std::array<std::unique_ptr<DeckTransport>, 4> decks;
  std::optional<std::uint8_t> master_deck_override;
  // Tempo master: the clock memory between blocks and this block's master beat clock.
  MasterClockMemory master_clock;
  MasterBeatClock beat_clock;
  OutputSection output;
  std::array<std::vector<float>, 2> cue_buffers;
  SamplerBank sampler;
  std::array<std::vector<float>, 10> work_buffers;
  dsp::ClubMaximizer club;
  PatternPlayer pattern_player;
  MixPointLink mix_point_link;
  std::shared_ptr<EngineControlMirror> control_mirror;
  std::shared_ptr<std::atomic<std::uint64_t>> routing_discard_mark;
  MasterEqBlock master_eq;
  MeterBlock meter;
  std::shared_ptr<TelemetryPublisher> telemetry;
  double sample_rate = 48000.0;
  std::uint64_t routing_seen = 0;
  std::uint64_t blocks_rendered = 0;
  AiLayerSynth ai_layer;
  std::uint8_t ai_key_letter = 2, ai_key_number = 0;  // master key for the AI layer; 2 = no key
  std::uint64_t mic_reverb_index = 0, mic_doubler_index = 0;
  double block_time_s = 0;
  std::array<std::uint8_t, 4> sync_enabled{};
  float xy_x = 0.5f, xy_y = 0.0f;
  std::uint8_t xy_active = 0;
  std::array<std::uint8_t, 4> crossfader_assign{0, 2, 0, 2};
  std::array<std::uint8_t, 4> sync_leader{255, 255, 255, 255};
  std::uint32_t block_frames = 512;
  float crossfader_position = 0.5f, crossfader_contour = 0.0f, crossfader_cut_in = 0.0f;
  std::uint32_t noise_state = 0xC0DE51A7u;
  float noise_level = 0;
  float talkover_depth_db = 12.0f, duck_gain = 1.0f;
  std::array<float, 7> mic_chain{};
  float mic_level = 0;
  std::array<float, 3> mic_eq_db{};
  float mic_param_3 = 0, mic_gate_db = -28.0f, mic_gate_envelope = 0, master_headroom_db = 0,
        recording_value = 1.0f;
  RoutingPlan routing_plan = no_channel_map_plan();
  std::uint8_t crossfader_reverse = 0, autoset_running = 0, talkover_mode = 0, master_cue = 0,
               external_mixer_mode = 0, crossfader_curve = 0, routing_mode = 2, crossfader_fusion = 0,
               mic_flags = 5, mic_param_5 = 0, recording_format = 0, flip_deck = 0, flip_pattern = 0;
  RecordingTap recording_tap;
  // Crossfader, microphone and capture-ring state of the mixer stages.
  MixerStageState mixer_stages;

  // Counters for what the rings delivered.
  std::uint64_t commands_applied = 0;
  std::uint64_t commands_ignored = 0;

 private:
  AudioGraph() = default;
  void drain_rings(double block_time_s);
  void tempo_follow(std::uint8_t deck);
  void render_output_stage(RenderIo& io, std::size_t n, float* limiter_gr_out);
  void fill_telemetry(std::size_t n, RenderIo& io, float gr_db);
  // The block's room mix: each deck's gain into the master and the crossfader as applied.
  RoomMixReport room_mix_report() const;
  // The deck's playhead as heard: its read position one output latency (master delay line and
  // limiter look-ahead) ago.
  double heard_playhead_s(const DeckTransport& k) const;
  std::span<float> bus(std::size_t i, std::size_t n) { return {work_buffers[i].data(), n}; }

  RtConsumer rt_commands_;
  RtConsumer bridge_commands_;
  RtConsumer routing_commands_;
  FfiEngineTelemetry frame_{};
  std::optional<std::uint8_t> last_master_;
  bool last_clock_valid_ = false;
  double last_master_bpm_ = 0;
  std::array<float, 31> spectrum_{};
};

// Work buffer indices.
enum : std::size_t {
  kBusMainL = 0,
  kBusMainR = 1,
  kBusSamplerL = 2,
  kBusSamplerR = 3,
  kBusMicL = 4,
  kBusMicR = 5,
  kBusRecordL = 6,
  kBusRecordR = 7,
  kMicReverbRing = 8,
  kMicDoublerRing = 9,
};

}  // namespace kavrel::engine
