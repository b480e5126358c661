// Engine operations that put tracks onto decks, and the dispatch of engine commands.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <variant>

#include "core/audio_engine.h"
#include "core/command_records.h"
#include "contracts/dsp.h"
#include "contracts/text_util.h"
#include "io/audio_decode.h"
#include "performer/master_moves_223.h"

namespace kavrel::engine {

namespace {

constexpr const char* kSwapQueueFull = kSwapQueueFullMessage;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A plain path, or a file:// URI (percent-decoded); other schemes are refused.
contracts::Expected<std::string, std::string> resolve_track_uri(const std::string& given) {
  // Blanks around a pasted or dropped location are no part of it.
  const std::string uri(contracts::trim_unicode(given));
  if (uri.empty()) return contracts::unexpected(std::string("empty URI"));
  static const std::string kFile = "file://";
  if (uri.rfind(kFile, 0) != 0) {
    const auto colon = uri.find(':');
    const auto slash = uri.find('/');
    if (colon != std::string::npos && colon > 1 && (slash == std::string::npos || colon < slash))
      return contracts::unexpected("unsupported URI scheme " + uri.substr(0, colon));
    return uri;
  }
  std::string rest = uri.substr(kFile.size());
  // Host names are case-insensitive: "LocalHost" is the local machine too.
  constexpr std::string_view kLocal = "localhost";
  // The slash must follow the host name directly, so "localhostess/a" is not taken for the local
  // machine.
  const bool local = rest.size() > kLocal.size() && rest[kLocal.size()] == '/' &&
                     std::equal(kLocal.begin(), kLocal.end(), rest.begin(), [](char a, char b) {
                       // std::tolower is undefined for negative values, which a plain char can
                       // hold for non-ASCII bytes, hence the cast.
                       return a == std::tolower(static_cast<unsigned char>(b));
                     });
  if (local) rest = rest.substr(kLocal.size());
  if (rest.empty() || rest[0] != '/') return contracts::unexpected(std::string("file URI without an absolute path"));
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // A cut-off escape or a bad first digit makes `hi` -1, which carries over to `lo`, so the
      // one test below covers all the bad cases. "%20" gives 2 and 0, thus 2 * 16 + 0 = 32, a
      // space.
      const int hi = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
      const int lo = hi >= 0 ? hex_value(rest[i + 2]) : -1;
      if (lo < 0) return contracts::unexpected(std::string("bad percent escape"));
      const char c = static_cast<char>(hi * 16 + lo);
      // File functions that take C strings would end the path at this byte and open a different
      // file.
      if (c == '\0') return contracts::unexpected(std::string("NUL in path"));
      out.push_back(c);
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

std::string uri_error(const std::string& uri, const std::string& why) {
  return "invalid track URI `" + uri + "`: " + why;
}

}  // namespace

// Call this after the swapper has accepted the load or unload, because the record carries the
// swapper's sequence number as it stands at this moment.
void AudioEngine::commit_track_swap(std::uint8_t deck) {
  const std::uint8_t d = deck & 3;
  master_moves().clear_deck(d);  // a move stepped on the old track starts afresh on the new one
  (void)push_rt_command(RtAudioCommand::for_deck(RtKind::ApplyTrackSwaps, d).put<std::uint32_t>(12, swappers_[d].sequence()));
}

// The caller must hold deck_state_mutex_. An empty string means success, and any other result is
// the reason for the refusal.
std::string AudioEngine::commit_loaded_track_locked(std::uint8_t deck, const std::string& track_id,
                                                    const std::string& path, SharedTrack buffer) {
  const std::uint8_t d = deck & 3;
  // A second handle is taken here because the first is moved into the swapper, and loaded_buffers_
  // needs one afterwards.
  SharedTrack share = buffer;
  // The engine's record and the recording's notes follow only a swap that was queued.
  if (!swappers_[d].load_shared_track(std::move(buffer))) return kSwapQueueFull;
  loaded_buffers_[d] = std::move(share);
  recorder_->note_deck_track(d, track_id, path.empty() ? std::nullopt : std::optional<std::filesystem::path>(path));
  commit_track_swap(d);
  return {};
}

// Takes the lock itself, so code that already holds deck_state_mutex_ must call the _locked form;
// std::mutex cannot be locked twice by one thread.
std::string AudioEngine::commit_loaded_track(std::uint8_t deck, const std::string& track_id, const std::string& path,
                                             SharedTrack buffer) {
  std::lock_guard<std::mutex> lock(deck_state_mutex_);
  return commit_loaded_track_locked(deck, track_id, path, std::move(buffer));
}

// The slow half of a load: it resolves and decodes without holding deck_state_mutex_, so other
// decks can be committed meanwhile. The result carries the generation that commit_prepared_load
// checks.
contracts::Expected<AudioEngine::PreparedTrackLoad, std::string> AudioEngine::prepare_track_load(
    std::uint8_t deck, const std::string& track_id, const std::string& uri, const LoadHints& hints) {
  const std::uint8_t d = deck & 3;
  auto path = resolve_track_uri(uri);
  if (!path) return contracts::unexpected(uri_error(uri, path.error()));
  // Bumped before decoding, so that this load outdates earlier ones from now on. A bad URI has
  // already returned and leaves a load under way untouched.
  const std::uint64_t generation = loader_->bump(d);
  auto built = decode_and_build_track_buffer(*path, track_id, hints);
  if (!built) return contracts::unexpected(std::move(built.error()));
  return PreparedTrackLoad{d, generation, track_id, *path, std::move(*built)};
}

std::string AudioEngine::commit_prepared_load(PreparedTrackLoad load) {
  std::lock_guard<std::mutex> lock(deck_state_mutex_);
  // If another load bumped the deck while this one was decoding, the numbers differ and the older
  // track is refused, even though it finished last. The check and the commit share one lock, so no
  // other commit can slip in between.
  if (loader_->generation(load.deck) != load.generation)
    return "track load on deck " + std::to_string(load.deck) + " was superseded by a later load";
  return commit_loaded_track_locked(load.deck, load.track_id, load.path, std::move(load.buffer));
}

// Decodes on the calling thread and returns only when the swap is queued or refused;
// enqueue_track_load_with_meta is the form that leaves decoding to the loader.
std::string AudioEngine::load_track_with_meta(std::uint8_t deck, const std::string& track_id, const std::string& uri,
                                              const LoadHints& hints) {
  auto prepared = prepare_track_load(deck, track_id, uri, hints);
  if (!prepared) return prepared.error();
  return commit_prepared_load(std::move(*prepared));
}

std::string AudioEngine::enqueue_track_load_with_meta(std::uint8_t deck, const std::string& track_id,
                                                      const std::string& uri, const LoadHints& hints) {
  const std::uint8_t d = deck & 3;
  auto path = resolve_track_uri(uri);
  if (!path) return uri_error(uri, path.error());
  std::error_code ec;
  // The error_code overload does not throw: a path that cannot be examined counts as missing.
  if (!std::filesystem::is_regular_file(*path, ec)) return "track file `" + *path + "` does not exist";
  {
    std::lock_guard<std::mutex> lock(deck_state_mutex_);
    // A track that some deck already holds is shared instead of decoded again. The match is by
    // track_id alone, and the hints play no part in this case.
    for (const SharedTrack& held : loaded_buffers_) {
      if (held && held->track_id == track_id) {
        // Outdates a load still under way for this deck, which would otherwise replace the shared
        // track when it finished.
        loader_->bump(d);
        return commit_loaded_track_locked(d, track_id, *path, held);
      }
    }
  }
  return loader_->enqueue(TrackLoadRequest{d, 0, track_id, *path, hints});
}

// Commits what the loader has finished decoding. It has to be called repeatedly, since a result
// that meets a full swap queue goes back to the loader for a later call.
void AudioEngine::commit_finished_loads() {
  loader_->tend();
  for (CompletedTrackLoad& load : loader_->try_drain()) {
    std::lock_guard<std::mutex> lock(deck_state_mutex_);
    // The deck was bumped by a newer load, an unload, a copy or a cancel since this one was
    // requested, so its result is dropped.
    if (load.generation != loader_->generation(load.deck)) continue;
    // The commit consumes the handle it is given; this copy leaves `load` whole in case it has to
    // be requeued.
    SharedTrack buffer = load.buffer;
    if (commit_loaded_track_locked(load.deck, load.track_id, load.path, std::move(buffer)).empty())
      loader_->settle(load.deck, load.generation);
    else
      loader_->requeue_completed(std::move(load));
  }
}

std::string AudioEngine::unload_deck(std::uint8_t deck) {
  const std::uint8_t d = deck & 3;
  {
    std::lock_guard<std::mutex> lock(deck_state_mutex_);
    // Bumped first, so that a load still decoding cannot fill the deck again after the unload.
    loader_->bump(d);
    // A refused unload leaves the deck and the engine's record of it as they were.
    if (!swappers_[d].unload_track()) return kSwapQueueFull;
    loaded_buffers_[d].reset();
    commit_track_swap(d);
  }
  if (!push_rt_command(RtAudioCommand::for_deck(RtKind::Pause, d)).is_none()) return kQueueFullMessage;
  return {};
}

// Returns true only if a load was still in progress. The decoder is not interrupted here: the bump
// makes its result stale, and the commit step then discards it.
bool AudioEngine::cancel_track_load(std::uint8_t deck) {
  const std::uint8_t d = deck & 3;
  // Under the lock of the commits: a load that is being committed right now has landed.
  std::lock_guard<std::mutex> lock(deck_state_mutex_);
  if (!loader_->in_progress(d)) return false;
  loader_->bump(d);
  return true;
}

bool AudioEngine::copy_deck(std::uint8_t source, std::uint8_t target) {
  const std::uint8_t t = target & 3;
  std::lock_guard<std::mutex> lock(deck_state_mutex_);
  // The push comes before the bump, so a refused copy leaves the target's own load alive.
  if (!push_rt_command(RtAudioCommand::for_deck(RtKind::CopyDeck, source & 3).put<std::uint8_t>(9, t)).is_none())
    return false;
  // What the target holds is the copy now: a load of it still under way is stale.
  if (loader_->in_progress(t)) loader_->bump(t);
  return true;
}

contracts::Expected<double, std::string> AudioEngine::load_sampler_pad_wav(std::uint8_t pad, const std::string& path) {
  using contracts::unexpected;
  if (pad >= SamplerBank::kPads) return unexpected("sampler pad_index " + std::to_string(pad) + " out of range");
  shared_->released_objects.fetch_add(sampler_handle_.free_retired());
  double requested = 48000.0;
  // The file is decoded at the engine's requested rate, which is read from the backend cell; a
  // false return means the cell is poisoned.
  if (!with_backend_cell([&](BackendCell& cell) { requested = cell.requested_sample_rate; }))
    return unexpected(std::string(kPoisonedMessage));
  const double rounded = std::round(requested);
  // The clamp keeps the cast within 32 bits and never asks for less than 8000 Hz. A rate of
  // 44100.4 becomes 44100, and a non-finite one becomes 8000.
  const auto rate = static_cast<std::uint32_t>(std::clamp(std::isfinite(rounded) ? rounded : 8000.0, 8000.0, 4294967295.0));
  auto decoded = io::decode_audio_file(path, rate);
  if (!decoded) return unexpected("failed to decode sampler WAV `" + path + "`: " + decoded.error().display());
  auto layer = std::make_unique<StereoPcmLayer>();
  layer->left = std::move(decoded.value().left);
  layer->right = std::move(decoded.value().right);
  if (!sampler_handle_.upload(pad, layer)) return unexpected(std::string("sampler upload queue full"));
  return decoded.value().duration_s;
}

// Commands that are engine operations are tried first, and whatever is left must map onto one
// record. An empty string means success on every path. A LoadTrack decodes right here, so this
// call can block for as long as the file takes.
std::string AudioEngine::dispatch_command(const contracts::EngineCommand& command, double now) {
  using E = contracts::EngineCommand;
  if (const auto* load = std::get_if<E::LoadTrack>(&command.value))
    return load_track_with_meta(static_cast<std::uint8_t>(load->deck), load->track_id, load->uri, LoadHints{});
  if (const auto* unload = std::get_if<E::UnloadDeck>(&command.value))
    return unload_deck(static_cast<std::uint8_t>(unload->deck));
  if (std::holds_alternative<E::StopRecording>(command.value)) {
    recorder_->request_stop();
    return {};
  }
  if (const auto* rec = std::get_if<E::StartRecording>(&command.value))
    return start_recording(rec->output_path, static_cast<std::uint8_t>(rec->format));
  if (const auto* sel = std::get_if<E::SelectOutputDevice>(&command.value)) {
    const auto selected = select_output_device(sel->device_id, now);
    return selected.ok() ? std::string() : selected.error().message;
  }
  if (const auto* map = std::get_if<E::SetAudioChannelMap>(&command.value)) {
    const BackendStatusResult r = set_audio_channel_map(map->map, now);
    return r.ok() ? std::string() : r.error().message;
  }
  const CommandRecord rec = record_for_command(command);
  if (!rec.record) return rec.refusal;
  if (!push_rt_command(*rec.record).is_none()) return kQueueFullMessage;
  return {};
}

}  // namespace kavrel::engine
