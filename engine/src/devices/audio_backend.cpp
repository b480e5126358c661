/*
 * Holds the device logic that does not depend on a particular back end: the default share-mode
 * answer, the range check of an open request, and the choice of an output device. The choice tries
 * the requested device, then the system default, then a ranking of the remaining candidates. The
 * block time and repeat count it updates persist between calls.
 */
#include "devices/audio_backend.h"

#include <algorithm>
#include <cctype>

namespace kavrel::engine {

BackendStatusResult AudioBackend::set_share_mode(AudioShareMode mode) {
  if (mode == AudioShareMode::exclusive)
    return BackendError{"exclusive mode is not supported by this audio backend"};
  return Unit{};
}

// Both ranges include their ends. An absent device id passes; an empty one is refused as blank,
// because all_of is true for an empty range.
std::optional<std::string> AudioDeviceOpenOptions::validate() const {
  if (sample_rate < 8000 || sample_rate > 384000)
    return std::string("sample rate must be between 8000 and 384000 Hz");
  if (buffer_frames < 64 || buffer_frames > 4096)
    return std::string("buffer size must be between 64 and 4096 frames");
  if (device_id) {
    const std::string& id = *device_id;
    const bool blank = std::all_of(id.begin(), id.end(), [](unsigned char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
    if (blank || id.find('\0') != std::string::npos)
      return std::string("device id must be non-empty and contain no NUL");
  }
  return std::nullopt;
}

namespace {

// Changes A to Z only, whatever the locale, so UTF-8 bytes in device names stay intact.
std::string ascii_lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int transport_rank(AudioTransport t) {
  switch (t) {
    case AudioTransport::BuiltIn: return 100;
    case AudioTransport::Usb: return 90;
    case AudioTransport::Thunderbolt: return 85;
    case AudioTransport::Display: return 70;
    case AudioTransport::Bluetooth: return 60;
    case AudioTransport::Other: return 50;
    case AudioTransport::AirPlay: return 20;
    case AudioTransport::Virtual: return 0;
  }
  return 50;
}

}  // namespace

// Matches by substring, so `BlackHole 2ch` is caught by `blackhole`. Name and id are lowered
// first, so a new word must be written in lower case.
bool SpeakerShield::is_remote_or_virtual_sink(const AudioDeviceDescriptor& device) {
  if (device.is_virtual || device.transport == AudioTransport::Virtual) return true;
  static const char* const kWords[] = {
      "jump desktop", kRemoteDesktopBundleId, "splashtop", "nomachine", "microsoft teams",
      "zoomaudiodevice", "airbeamtv", "teamviewer", "anydesk", "parsec",
      "chrome remote desktop", "blackhole", "soundflower", "loopback audio", "multi-output"};
  const std::string name = ascii_lower(device.name);
  const std::string id = ascii_lower(device.id);
  for (const char* w : kWords) {
    if (name.find(w) != std::string::npos) return true;
    if (id.find(w) != std::string::npos) return true;
  }
  return false;
}

const AudioDeviceDescriptor* SpeakerShield::select_target_device(
    const std::vector<AudioDeviceDescriptor>& devices, const std::optional<std::string>& requested_id,
    const std::optional<std::string>& default_id, double now_s,
    const std::optional<std::string>& avoid_id) {
  const contracts::DeviceRefs outputs = contracts::output_devices(devices);
  if (outputs.empty()) return nullptr;

  // An explicit request bypasses both the shield and avoid_id; an id not among the outputs falls
  // through to the default.
  if (requested_id) {
    for (const auto* d : outputs)
      if (d->id == *requested_id) return d;
  }
  if (default_id) {
    for (const auto* d : outputs) {
      if (d->id != *default_id) continue;
      if (enabled && is_remote_or_virtual_sink(*d)) {
        // Starting from -10, blocks at 0, 1 and 2.5 seconds set the time to 0, count one repeat,
        // then set it to 2.5. A repeat does not move the time.
        if (now_s - last_block_s >= 2.0) {
          last_block_s = now_s;
        } else {
          repeat_blocks += 1;
        }
      } else if (!(avoid_id && *avoid_id == d->id)) {
        return d;
      }
      break;
    }
  }
  contracts::DeviceRefs candidates = contracts::shield_filter(outputs, enabled, is_remote_or_virtual_sink);
  // The avoided device sorts last but is not removed, so it is still returned when it is the only
  // candidate. After that, transport outranks channel count, and the stable sort keeps the
  // existing order for ties.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const AudioDeviceDescriptor* a, const AudioDeviceDescriptor* b) {
                     if (avoid_id) {
                       const bool aa = a->id == *avoid_id;
                       const bool ba = b->id == *avoid_id;
                       if (aa != ba) return !aa;
                     }
                     const int ra = transport_rank(a->transport);
                     const int rb = transport_rank(b->transport);
                     if (ra != rb) return ra > rb;
                     return a->output_channels > b->output_channels;
                   });
  return candidates.empty() ? nullptr : candidates.front();
}

}  // namespace kavrel::engine
