/*
 * Reads, checks, filters and writes descriptions of audio devices. Descriptors come either from
 * JSON through from_json_value or from the fixed-size binary records of a device layer through
 * device_layer_list. The list functions then select or adjust them, and device_status_list joins
 * each descriptor with its capabilities and, for the device in use, its stream. The filters return
 * pointers into the caller's list, while simulated_device_list and device_status_list return lists
 * that own their descriptors.
 */
#include "contracts/audio_devices.h"

#include <algorithm>
#include <cstring>

#include "contracts/record_fields.h"
#include "contracts/text_util.h"

namespace kavrel::contracts {
namespace {

// The position of a name is the case number in from_json_value, so the two must change together.
constexpr std::string_view kDescriptorFields[] = {"id", "name", "driver", "outputChannels",
                                                  "inputChannels", "sampleRate", "transport", "isVirtual"};
// Has the type of output_channels, because std::min needs both arguments to be of one type.
constexpr std::uint16_t kMaxSimulatedOutputs = 32;

template <TextEnum E>
std::optional<json::Error> read_enum(json::Value v, E& out) {
  auto index = json::read_unit_variant(v, EnumTexts<E>::texts, json::UnitForms::direct);
  if (!index) return std::move(index.error());
  // The index of the matching text becomes the enumeration value, so the texts must be listed in
  // the order of the enumerators. On failure out is left as it was.
  out = static_cast<E>(*index);
  return std::nullopt;
}

// Takes the bytes before the first zero, or the whole field when it has none: 41 42 00 43 gives
// "AB".
std::string nul_terminated(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<std::size_t>(end - bytes.begin())));
}

// Puts the bytes together lowest first, whatever the byte order of the host: 80 BB 00 00 gives
// 48000. The casts come before the shifts because a byte of 0x80 or more shifted by 24 wouldn't
// fit in an int.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void write_u32_list(json::Writer& w, const std::vector<std::uint32_t>& values) {
  w.begin_array();
  for (const auto v : values) w.unsigned_integer(v);
  w.end_array();
}

}  // namespace

// An id or name of nothing but whitespace counts as empty, though the stored text isn't trimmed.
// The first broken rule is returned, in the order id, name, sample rate.
std::optional<ContractError> AudioDeviceDescriptor::validate() const {
  if (trim_unicode(id).empty()) return ContractError(ContractError::EmptyRequiredField{"id"});
  if (trim_unicode(name).empty()) return ContractError(ContractError::EmptyRequiredField{"name"});
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) {
    return ContractError(ContractError::InvalidNumber{
        "sampleRate", "unsupported sample rate " + std::to_string(sample_rate)});
  }
  return std::nullopt;
}

// Leaves opening and closing the object to the caller, so that AudioDeviceStatus can add its own
// keys to the same object.
void AudioDeviceDescriptor::write_fields(json::Writer& w) const {
  w.key("id").string(id);
  w.key("name").string(name);
  w.key("driver").string(to_text(driver));
  w.key("outputChannels").unsigned_integer(output_channels);
  w.key("inputChannels").unsigned_integer(input_channels);
  w.key("sampleRate").unsigned_integer(sample_rate);
  w.key("transport").string(to_text(transport));
  w.key("isVirtual").boolean(is_virtual);
}

void AudioDeviceDescriptor::write_json(json::Writer& w) const {
  w.begin_object();
  write_fields(w);
  w.end_object();
}

json::Result<AudioDeviceDescriptor> AudioDeviceDescriptor::from_json_value(json::Value v) {
  AudioDeviceDescriptor d;
  json::Shape shape;
  shape.fields = kDescriptorFields;
  shape.description = "struct AudioDeviceDescriptor";
  // Values go straight into d, which is returned only if the whole read succeeds, so a caller
  // can't get a half-filled descriptor.
  auto failure = json::read_fields(v, shape, [&](std::size_t field, json::Value value) -> std::optional<json::Error> {
    switch (field) {
      case 0: return json::assign(d.id, value.to_string());
      case 1: return json::assign(d.name, value.to_string());
      case 2: return read_enum(value, d.driver);
      case 3: return json::assign(d.output_channels, value.to_u16());
      case 4: return json::assign(d.input_channels, value.to_u16());
      case 5: return json::assign(d.sample_rate, value.to_u32());
      case 6: return read_enum(value, d.transport);
      default: return json::assign(d.is_virtual, value.to_bool());
    }
  });
  if (failure) return unexpected(std::move(*failure));
  return d;
}

json::Result<AudioDeviceDescriptor> AudioDeviceDescriptor::from_json(std::string_view text) {
  return record::read_text<AudioDeviceDescriptor>(text);
}

// The result points into list, so it is valid only while that vector lives and isn't resized.
// Devices with inputs alone are left out.
DeviceRefs output_devices(const std::vector<AudioDeviceDescriptor>& list) {
  DeviceRefs out;
  for (const auto& d : list) {
    if (d.output_channels > 0) out.push_back(&d);
  }
  return out;
}

DeviceRefs shield_filter(const DeviceRefs& devices, bool shield_on,
                         const std::function<bool(const AudioDeviceDescriptor&)>& flags_device) {
  // With the shield off, the list is returned as it came and flags_device isn't called.
  if (!shield_on) return devices;
  DeviceRefs out;
  for (const auto* d : devices) {
    if (!flags_device(*d)) out.push_back(d);
  }
  return out;
}

// The id must match exactly, and an input-only device is refused even when its id is in the list.
bool is_selectable_device(const std::vector<AudioDeviceDescriptor>& list, std::string_view id) {
  return std::any_of(list.begin(), list.end(),
                     [&](const auto& d) { return d.id == id && d.output_channels > 0; });
}

std::vector<AudioDeviceDescriptor> simulated_device_list(const std::vector<AudioDeviceDescriptor>& stored) {
  std::vector<AudioDeviceDescriptor> out = stored;
  // Works on the copy, so the stored list keeps its values: 64 outputs become 32, while 2 stay 2.
  for (auto& d : out) d.output_channels = std::min(d.output_channels, kMaxSimulatedOutputs);
  return out;
}

AudioDeviceDescriptor descriptor_from_device_info(std::span<const std::uint8_t, kDeviceInfoSize> record,
                                                  AudioDriverKind driver) {
  const std::uint8_t* p = record.data();
  AudioDeviceDescriptor d;
  // Record layout in bytes: id 0 to 127, name 128 to 259, outputs at 260, inputs at 262, sample
  // rate at 264, transport at 268 and the virtual flag at 272. These offsets must match the layer
  // that fills the records.
  d.id = nul_terminated(record.subspan(0, 128));
  d.name = nul_terminated(record.subspan(128, 260 - 128));
  d.output_channels = le16(p + 260);
  d.input_channels = le16(p + 262);
  // An out-of-range rate is pulled to the nearest limit, not refused, so a reported 0 becomes
  // kMinSampleRate and passes the rate check in validate.
  d.sample_rate = std::clamp(le32(p + 264), AudioDeviceDescriptor::kMinSampleRate,
                             AudioDeviceDescriptor::kMaxSampleRate);
  d.transport = transport_from_device_code(le32(p + 268));
  d.is_virtual = p[272] != 0;
  d.driver = driver;
  return d;
}

std::vector<AudioDeviceDescriptor> device_layer_list(std::span<const std::uint8_t> records,
                                                     std::size_t filled, AudioDriverKind driver) {
  // The smallest of three limits wins, so no read goes past the buffer: if filled is 3 but the
  // bytes hold two whole records, two are read. A partial record at the end is ignored.
  const std::size_t count =
      std::min({filled, kDeviceInfoCapacity, records.size() / kDeviceInfoSize});
  std::vector<AudioDeviceDescriptor> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(descriptor_from_device_info(
        records.subspan(i * kDeviceInfoSize).first<kDeviceInfoSize>(), driver));
  }
  return out;
}

void AudioDeviceStatus::write_json(json::Writer& w) const {
  w.begin_object();
  descriptor.write_fields(w);
  // The key is left out when the device has no stream. The text goes in as it stands, so it must
  // already be valid JSON.
  if (stream_json) w.key("stream").raw(*stream_json);
  w.key("supportedSampleRates");
  write_u32_list(w, capabilities.sample_rates);
  w.key("supportedBufferSizes");
  write_u32_list(w, capabilities.buffer_sizes);
  w.end_object();
}

std::vector<AudioDeviceStatus> device_status_list(
    std::vector<AudioDeviceDescriptor>&& list, std::optional<std::string_view> stream_device_id,
    const std::function<std::string(const AudioDeviceDescriptor&)>& stream_json,
    const std::function<AudioDeviceCapabilities(const AudioDeviceDescriptor&)>& capabilities) {
  std::vector<AudioDeviceStatus> out;
  out.reserve(list.size());
  for (auto& d : list) {
    AudioDeviceStatus status;
    // Both callbacks receive d and must run before the descriptor is moved out below; after that
    // its strings can't be relied on.
    if (stream_device_id && d.id == *stream_device_id) status.stream_json = stream_json(d);
    status.capabilities = capabilities(d);
    status.descriptor = std::move(d);
    out.push_back(std::move(status));
  }
  // Drops the moved-from descriptors, so the caller is left with an empty list.
  list.clear();
  return out;
}

}  // namespace kavrel::contracts
