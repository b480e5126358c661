#pragma once
// The narrow seam between the HID transport and the HID library: initialise, enumerate, open a
// device by path, read with a time-out, exit. The real implementation wraps hidapi (hidraw);
// tests substitute a backend that replays recorded reports.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kavrel::hw {

// One enumerated HID collection.
struct HidDeviceInfo {
  std::string path;  // how the library opens it now (changes across replugs)
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial;  // UTF-8
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  int interface_number = -1;
  std::string location;  // USB port location ("1-2.3"), empty when unknown
};

// An opened device, used by one reader thread.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Bytes of one input report (> 0), 0 when `timeout_ms` passed without one, < 0 on failure.
  virtual int read(std::uint8_t* buffer, std::size_t capacity, int timeout_ms) = 0;
  // The library's text for the last failure.
  virtual std::string error_text() = 0;
};

template <class T>
using HidAnswer = std::variant<T, std::string>;  // a value or the library's error text

// The library's process-wide context. Called from the discovery thread only.
class HidBackend {
 public:
  virtual ~HidBackend() = default;
  virtual std::optional<std::string> init() = 0;
  virtual HidAnswer<std::vector<HidDeviceInfo>> enumerate() = 0;
  virtual HidAnswer<std::unique_ptr<HidDevice>> open(const std::string& path) = 0;
  virtual void exit() = 0;
};

// The hidapi (hidraw) backend.
std::shared_ptr<HidBackend> make_hidapi_backend();

}  // namespace kavrel::hw
