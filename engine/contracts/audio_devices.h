#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/audio.h"
#include "contracts/error.h"
#include "contracts/json/reader.h"
#include "contracts/json/writer.h"

namespace kavrel::contracts {

// One audio device as the engine's device layer lists it.
struct AudioDeviceDescriptor {
  std::string id;
  std::string name;
  AudioDriverKind driver = AudioDriverKind::CoreAudioAuhal;
  std::uint16_t output_channels = 0;
  std::uint16_t input_channels = 0;
  std::uint32_t sample_rate = 48000;
  AudioTransport transport = AudioTransport::Other;
  bool is_virtual = false;

  static constexpr std::uint32_t kMinSampleRate = 8000;
  static constexpr std::uint32_t kMaxSampleRate = 384000;

  // Blank id or name (EmptyRequiredField), or a sample rate outside 8000..384000 Hz
  // (InvalidNumber on `sampleRate`); checked in that order.
  std::optional<ContractError> validate() const;

  // The eight keys "id" .. "isVirtual" in field order, into an object the caller has opened.
  void write_fields(json::Writer& w) const;
  // The descriptor as an object of its eight keys.
  void write_json(json::Writer& w) const;

  // An object (unknown keys skipped, every key required) or an array of the eight values.
  static json::Result<AudioDeviceDescriptor> from_json_value(json::Value v);
  static json::Result<AudioDeviceDescriptor> from_json(std::string_view text);

  friend bool operator==(const AudioDeviceDescriptor&, const AudioDeviceDescriptor&) = default;
};

using DeviceRefs = std::vector<const AudioDeviceDescriptor*>;

// Descriptors with at least one output channel, in list order.
DeviceRefs output_devices(const std::vector<AudioDeviceDescriptor>& list);

// While the shield is on, drops the devices the shield flags (remote, virtual, loopback, ...).
DeviceRefs shield_filter(const DeviceRefs& devices, bool shield_on,
                         const std::function<bool(const AudioDeviceDescriptor&)>& flags_device);

// True when some descriptor has exactly this id and at least one output channel.
bool is_selectable_device(const std::vector<AudioDeviceDescriptor>& list, std::string_view id);

// The simulated back end's list: copies, each with at most 32 output channels.
std::vector<AudioDeviceDescriptor> simulated_device_list(const std::vector<AudioDeviceDescriptor>& stored);

// Device information records of the CoreAudio shim: 412 bytes each.
inline constexpr std::size_t kDeviceInfoSize = 412;
inline constexpr std::size_t kDeviceInfoCapacity = 64;

// One record converted: texts up to their first NUL (invalid UTF-8 replaced), sample rate
// clamped into 8000..384000, a transport code past the list taken as "other".
AudioDeviceDescriptor descriptor_from_device_info(std::span<const std::uint8_t, kDeviceInfoSize> record,
                                                  AudioDriverKind driver);

// The first min(filled, 64) records of a buffer of records, converted in order. Records that the
// buffer does not fully hold are not read.
std::vector<AudioDeviceDescriptor> device_layer_list(std::span<const std::uint8_t> records,
                                                     std::size_t filled, AudioDriverKind driver);

// What a back end reports for one device.
struct AudioDeviceCapabilities {
  std::vector<std::uint32_t> sample_rates;
  std::vector<std::uint32_t> buffer_sizes;
};

// One entry of the engine's device list.
struct AudioDeviceStatus {
  AudioDeviceDescriptor descriptor;
  // The running stream's information, already written as a JSON value by the engine, when the
  // stream runs on this device.
  std::optional<std::string> stream_json;
  AudioDeviceCapabilities capabilities;

  // The descriptor's eight keys, then "stream" when present, "supportedSampleRates" and
  // "supportedBufferSizes".
  void write_json(json::Writer& w) const;
};

// One entry per descriptor, in order. `stream_json` is asked only for the descriptor whose id is
// the running stream's device; `capabilities` once per descriptor, in list order.
std::vector<AudioDeviceStatus> device_status_list(
    std::vector<AudioDeviceDescriptor>&& list, std::optional<std::string_view> stream_device_id,
    const std::function<std::string(const AudioDeviceDescriptor&)>& stream_json,
    const std::function<AudioDeviceCapabilities(const AudioDeviceDescriptor&)>& capabilities);

}  // namespace kavrel::contracts
