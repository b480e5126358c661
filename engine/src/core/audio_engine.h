// The one object behind the engine handle: owns the mix graph (shared with the render callback
// through a slot with a one-byte busy flag), the command ring producers, the back end inside its
// mutex-guarded cell, and the telemetry publisher.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "devices/audio_backend.h"
#include "core/audio_graph.h"
#include "recording/recording_controller.h"
#include "core/rt_command.h"
#include "devices/supervisor.h"
#include "core/telemetry.h"
#include "core/track_loader.h"
#include "decks/track_swap.h"
#include "contracts/audio_routing.h"
#include "contracts/telemetry.h"

namespace kavrel::contracts {
class EngineCommand;
}

namespace kavrel::engine {

namespace performer {
class MasterMoveStepper;
class IntensityOwner;
struct MoveStepArgs;
enum class MoveStepError : std::uint8_t;
}  // namespace performer

// The graph and the flag that keeps the render callback and offline drains apart. Both sides
// take the flag by compare-exchange and never wait for it.
struct RtAudioGraphSlot {
  std::unique_ptr<AudioGraph> graph;
  std::atomic<std::uint8_t> offline_busy{0};

  bool try_acquire() {
    std::uint8_t expected = 0;
    return offline_busy.compare_exchange_strong(expected, 1, std::memory_order_acquire);
  }
  void release() { offline_busy.store(0, std::memory_order_release); }
};

// Counters and flags shared by the engine, the render callback and the supervisor.
struct SupervisorShared {
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  std::shared_ptr<TelemetryPublisher> telemetry;
  std::shared_ptr<std::atomic<std::uint64_t>> reap_overflows;
  std::atomic<std::uint64_t> stall_seq{0};
  std::atomic<std::uint64_t> opened_at_ms{0};
  std::atomic<bool> stall_suspected{false};
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> frames_rendered{0};
  std::atomic<std::uint64_t> first_callback_ns{0};
  std::atomic<std::uint64_t> released_objects{0};
  std::atomic<std::uint64_t> skipped_ticks{0};
  std::atomic<std::uint64_t> first_callback_rebind{0};  // the rebind count first_callback_ns belongs to
  // The last published status snapshot and when it was taken (engine clock).
  std::mutex status_mutex;
  AudioEngineStatus snapshot;
  double snapshot_at_s = 0;

  // The snapshot with the live counters filled in.
  AudioEngineStatus status();
  std::atomic<bool> stream_running{false};
  std::atomic<bool> first_callback_pending{false};
  std::atomic<bool> supervisor_alive{false};

  double now_s() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - created).count();
  }
};

// The back end and the stream, device and channel-map state around it. Guarded by its mutex.
struct BackendCell {
  EngineWatchdog watchdog;
  std::optional<double> first_problem_at;
  std::optional<double> last_rebind_problem_at;
  std::optional<std::string> last_rebind_reason;
  RtAudioCommand pending_routing = RtAudioCommand::none();
  std::uint64_t rebind_count = 0;
  std::unique_ptr<AudioBackend> backend;
  WatchdogState state = WatchdogState::Stopped;
  bool heartbeat_seen = false;
  std::optional<std::string> requested_device_id;
  std::optional<std::string> failover_from;
  double requested_sample_rate = 48000.0;
  std::uint32_t requested_buffer_frames = 512;
  std::map<std::string, RoutingPlan> channel_maps;
  bool stream_open = false;
  std::uint64_t opened_callbacks = 0;
  double opened_at_s = 0;
  double stream_started_s = 0;
  std::uint32_t actual_sample_rate = 0;
  std::uint16_t stream_channels = 0;
  bool is_bluetooth = false;
  SpeakerShield shield;
  RtProducer routing_producer;
  std::uint64_t routing_pushed = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> routing_discard_mark;
  // Set when a guarded section ended by an exception: later locks report it.
  bool poisoned = false;

  // Stores the status snapshot and copies the watchdog state into the publisher.
  BackendStatusResult publish(SupervisorShared& shared, double now);
  // Kind 41 with the stored plan of the selected device, else kind 42 with the mode.
  RtAudioCommand routing_command(std::uint8_t mode);
};

namespace supervisor {
// One supervisor tick with the cell locked; an error ends the supervisor.
BackendStatusResult tick(BackendCell& cell, SupervisorShared& shared, double now);
}  // namespace supervisor

inline constexpr const char* kPoisonedMessage = "audio backend or status mutex poisoned";
inline constexpr const char* kQueueFullMessage = "RT command queue full";
inline constexpr const char* kSwapQueueFullMessage = "deck buffer swap queue full";

// A channel map in its packed form, and the input slots of a packed map.
RoutingPlan routing_plan_of(const contracts::AudioChannelMap& map);
InputMap input_map_of_plan(const RoutingPlan& plan);

// Marks the calling thread as holding the backend cell's mutex for as long as it lives.
struct CellHeldScope {
  CellHeldScope();
  ~CellHeldScope();
  CellHeldScope(const CellHeldScope&) = delete;
  CellHeldScope& operator=(const CellHeldScope&) = delete;
};

class AudioEngine {
 public:
  static std::unique_ptr<AudioEngine> new_simulated(std::uint32_t buffer_frames, double sample_rate);
  // On the platform's audio devices through PortAudio.
  static std::unique_ptr<AudioEngine> new_native(std::uint32_t buffer_frames, double sample_rate);
  static std::unique_ptr<AudioEngine> with_backend(std::uint32_t buffer_frames,
                                                   std::unique_ptr<AudioBackend> backend,
                                                   double sample_rate);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  BackendStatusResult start(double now);
  BackendStatusResult stop();
  BackendStatusResult update_supervisor();

  // Output device selection: open a device with rate, block size and share mode; set the
  // channel map of the device in use (or of the one the next start would pick); list the
  // devices with their capabilities.
  BackendStatusResult open_audio_device(const AudioDeviceOpenOptions& options, double now);
  BackendStatusResult set_audio_channel_map(const contracts::AudioChannelMap& map, double now);
  // Pins the output device by id: a running stream moves to it (the old one is restored when the
  // move fails); a stopped engine opens it at the next start.
  BackendStatusResult select_output_device(const std::string& device_id, double now);
  BackendResult<std::vector<contracts::AudioDeviceStatus>> audio_devices_with_status();
  // The audio status document (see AudioEngineStatus).
  AudioEngineStatus audio_status() { return shared_->status(); }
  // Forces an immediate supervisor tick.
  void wake_supervisor();

  // Queues one record. Answers a record of kind -1 when accepted, else gives the record back
  // (the ring is full). Safe to call from several control threads at once.
  RtAudioCommand push_rt_command(const RtAudioCommand& cmd);

  // Free places in the real-time command ring right now.
  std::size_t rt_free_slots() { return rt_producer_.free_slots(); }

  // Steps a performer move on a deck (the tempos default to the decks' loaded tracks).
  // Nothing is queued and no state changes when an error is returned.
  std::optional<performer::MoveStepError> step_master_move(std::uint16_t move_id, std::uint8_t deck,
                                                           std::uint8_t partner, bool hamster, double t,
                                                           float energy);
  std::optional<performer::MoveStepError> step_master_move(const performer::MoveStepArgs& args);
  // Per-deck move state; a committed track load or unload on a deck must clear that deck.
  performer::MasterMoveStepper& master_moves() { return *master_moves_; }
  performer::IntensityOwner& intensity() { return *intensity_; }
  std::shared_ptr<performer::IntensityOwner> intensity_share() { return intensity_; }

  // The newest frame in its packed-record form.
  FfiEngineTelemetry poll_frame();
  // The newest frame as the telemetry document; a frame that does not convert gives the
  // neutral document (sequence 0, no tracks, crossfader 0.5, loudness and true peak -60).
  contracts::EngineTelemetry poll_telemetry();
  std::array<std::uint64_t, 3> maintain();
  void maintain_for_telemetry();

  // Engine clock: seconds since creation.
  double now() const { return shared_->now_s(); }

  TelemetryPublisher& telemetry() { return *telemetry_; }
  std::shared_ptr<TelemetryPublisher> telemetry_share() { return telemetry_; }
  SupervisorShared& shared() { return *shared_; }
  // The controller bridge's producer end (serialised); the hardware bridge takes it over.
  SerialisedProducer<RtAudioCommand>& bridge_producer() { return bridge_producer_; }
  std::shared_ptr<EngineControlMirror> control_mirror() { return control_mirror_; }
  // The sampler bank's control end: uploads pad audio and frees what the bank gives back.
  SamplerBankHandle& sampler_handle() { return sampler_handle_; }
  // The recorder's end of the recording tap.
  std::shared_ptr<RecordingTapReader> tap_reader() { return tap_reader_; }
  // The last 15 s of the master output and the dry microphone take, for their WAV exports.
  MasterAudioRing& master_ring() { return *master_ring_; }
  DryMicTakeRing& dry_mic_take() { return *dry_mic_ring_; }

  // Runs fn with the cell locked. Returns false when the lock is poisoned.
  bool with_backend_cell(const std::function<void(BackendCell&)>& fn);
  // Whether the calling thread holds the backend cell's mutex.
  static bool holds_backend_cell();

  // Runs fn on the graph while holding the busy flag; false when the render thread holds it.
  template <typename Fn>
  bool with_graph(Fn&& fn) {
    if (!slot_->try_acquire()) return false;
    struct Release {
      RtAudioGraphSlot* s;
      ~Release() { s->release(); }
    } release{slot_.get()};
    fn(*slot_->graph);
    return true;
  }
  RtAudioGraphSlot& graph_slot() { return *slot_; }
  std::shared_ptr<RtAudioGraphSlot> graph_slot_share() { return slot_; }

  // Track loading (empty string: success, else the error text). A synchronous load decodes on
  // the caller's thread without holding any lock that polls or other commands take; only the
  // commit at its end is serialised with them.
  using PreparedTrackLoad = CompletedTrackLoad;
  contracts::Expected<PreparedTrackLoad, std::string> prepare_track_load(std::uint8_t deck, const std::string& track_id,
                                                                         const std::string& uri, const LoadHints& hints);
  // Commits a prepared load unless a later request for the deck was made meanwhile.
  std::string commit_prepared_load(PreparedTrackLoad load);
  std::string load_track_with_meta(std::uint8_t deck, const std::string& track_id, const std::string& uri,
                                   const LoadHints& hints);
  std::string enqueue_track_load_with_meta(std::uint8_t deck, const std::string& track_id, const std::string& uri,
                                           const LoadHints& hints);
  std::string commit_loaded_track(std::uint8_t deck, const std::string& track_id, const std::string& path,
                                  SharedTrack buffer);
  std::string unload_deck(std::uint8_t deck);
  // Gives up the deck's queued load while it is under way: its read is left to its thread and its
  // result dropped. True when a load was under way.
  bool cancel_track_load(std::uint8_t deck);
  // Copies the source deck onto the target on the render thread; a load of the target under way
  // is given up, so that it never lands over the copy. False when the command queue is full.
  bool copy_deck(std::uint8_t source, std::uint8_t target);
  // Decodes a file at the requested output rate into a sampler pad (0..63); the decoded seconds.
  contracts::Expected<double, std::string> load_sampler_pad_wav(std::uint8_t pad, const std::string& path);
  // Plays a file once on the headphone cue through sampler pad 63; the decoded seconds.
  contracts::Expected<double, std::string> audition_transition_wav_pfl(const std::string& path);
  // Copies the deck's active loop, or `beats` from its playhead, into a sampler pad; the seconds.
  contracts::Expected<double, std::string> capture_deck_loop_to_sampler(std::uint8_t deck, std::uint8_t pad,
                                                                        double beats);
  // Hands the audio around the deck's playhead to its scratch pad: the capture id and waveform.
  contracts::Expected<ScratchUpload, std::string> capture_scratch_pad(std::uint8_t deck);
  ScratchPadController& scratch_pad(std::uint8_t deck) { return scratch_pads_[deck & 3]; }
  // The engine-side command variant that records the mix into a file (format 0 wav, 1 mp3,
  // 2 flac); the output device choice is select_output_device above.
  std::string start_recording(const std::string& output_path, std::uint8_t format);
  RecordingController& recorder() { return *recorder_; }
  // Runs one engine command: one real-time record, or the work of a load or unload.
  std::string dispatch_command(const contracts::EngineCommand& command, double now);
  // Why the deck's newest queued load failed, while no later request was made for the deck.
  std::optional<std::string> load_failure(std::uint8_t deck) const { return loader_->current_failure(deck); }
  // Whether the deck's newest queued load is still being read, decoded or committed.
  bool load_in_progress(std::uint8_t deck) const { return loader_->in_progress(deck); }
  // Where the deck's newest queued load stands, with what it has read and decoded so far.
  LoadProgress load_progress(std::uint8_t deck) const { return loader_->progress(deck); }
  SharedTrack loaded_buffer(std::uint8_t deck) const {
    std::lock_guard<std::mutex> lock(deck_state_mutex_);
    return loaded_buffers_[deck & 3];
  }
  // The track noted for the recording's track list per deck: (track id, path).
  std::optional<std::pair<std::string, std::string>> noted_track(std::uint8_t deck) const {
    return recorder_->noted_track(deck);
  }
  TrackLoadWorker& loader() { return *loader_; }
  DeckBufferSwapper& swapper(std::uint8_t deck) { return swappers_[deck & 3]; }

 private:
  AudioEngine() = default;
  BackendResult<std::uint8_t> start_stream(BackendCell& cell, double now);
  void close_stream_locked(BackendCell& cell, double now);
  void restart_heartbeat_watch(BackendCell& cell, double now);
  void drain_offline();
  bool stream_live();
  bool try_push_locked(const RtAudioCommand& cmd);
  void commit_finished_loads();
  // Callers hold deck_state_mutex_.
  void commit_track_swap(std::uint8_t deck);
  std::string commit_loaded_track_locked(std::uint8_t deck, const std::string& track_id, const std::string& path,
                                         SharedTrack buffer);

  std::shared_ptr<RtAudioGraphSlot> slot_;
  std::unique_ptr<performer::MasterMoveStepper> master_moves_;
  std::shared_ptr<performer::IntensityOwner> intensity_;
  std::shared_ptr<SupervisorShared> shared_;
  std::shared_ptr<TelemetryPublisher> telemetry_;
  std::shared_ptr<EngineControlMirror> control_mirror_;
  SamplerBankHandle sampler_handle_;
  std::shared_ptr<RecordingTapReader> tap_reader_;
  std::shared_ptr<MasterAudioRing> master_ring_;
  std::shared_ptr<DryMicTakeRing> dry_mic_ring_;
  SerialisedProducer<RtAudioCommand> rt_producer_;
  SerialisedProducer<RtAudioCommand> bridge_producer_;
  std::mutex cell_mutex_;
  BackendCell cell_;
  std::optional<double> last_maintain_s_;
  void supervisor_main();
  void stop_supervisor();
  // The supervisor thread and its stop and wake signal.
  std::thread supervisor_;
  std::mutex signal_mutex_;
  std::condition_variable signal_cv_;
  bool signal_stop_ = false;
  bool signal_wake_ = false;
  // Guards what the control threads share about the decks: the swap producers, the committed
  // buffers and the move slots (a load commit on the poll's thread, a move step on another).
  mutable std::mutex deck_state_mutex_;
  std::array<DeckBufferSwapper, 4> swappers_;
  std::array<ScratchPadController, 4> scratch_pads_;
  std::array<SharedTrack, 4> loaded_buffers_;
  std::unique_ptr<RecordingController> recorder_;
  // Declared last: destroyed (and its thread joined) first.
  std::unique_ptr<TrackLoadWorker> loader_ = std::make_unique<TrackLoadWorker>();
};

}  // namespace kavrel::engine
