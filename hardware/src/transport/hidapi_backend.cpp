// hidapi behind the HID seam, with the USB port location read from sysfs for device keys.

#include <hidapi/hidapi.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "contracts/text_util.h"
#include "transport/hid_backend.h"

namespace kavrel::hw {

namespace {

// Null gives no value, while an empty string stays an empty string. Surrogates and values above
// 0x10FFFF become U+FFFD, so a malformed device string still yields valid code points; the
// unsigned cast sends negative values the same way.
std::optional<std::string> from_wide(const wchar_t* text) {
  if (text == nullptr) return std::nullopt;
  std::string out;
  for (const wchar_t* p = text; *p != 0; ++p) {
    auto cp = static_cast<std::uint32_t>(*p);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    contracts::append_utf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

// Uses the fallback for both null and empty text, so a failure is never reported with an empty
// message.
std::string error_or(const wchar_t* text, const char* fallback) {
  auto s = from_wide(text);
  return s && !s->empty() ? *s : std::string(fallback);
}

// "1-2.3" for a hidraw node whose device sits on USB bus 1, port 2, hub port 3; empty when the
// node is not on USB (or sysfs is not there).
std::string usb_location(const char* hidraw_path) {
  if (hidraw_path == nullptr) return {};
  std::string_view path(hidraw_path);
  const auto slash = path.rfind('/');
  const std::string node(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const std::string link = "/sys/class/hidraw/" + node + "/device";
  char resolved[PATH_MAX];
  if (realpath(link.c_str(), resolved) == nullptr) return {};
  // The USB device is the last path component of the form <bus>-<port>[.<port>...].
  std::string found;
  std::string_view rest(resolved);
  // Walks the components from the root and keeps the latest match, so the deepest device wins. In
  // ".../usb1/1-2/1-2.3/1-2.3:1.0/..." the hub "1-2" matches first, "1-2.3" replaces it, and the
  // interface "1-2.3:1.0" is rejected for its colon.
  while (!rest.empty()) {
    const auto next = rest.find('/');
    const std::string_view part = rest.substr(0, next);
    const auto dash = part.find('-');
    bool usb_device = dash != std::string_view::npos && dash > 0 && dash + 1 < part.size();
    for (std::size_t i = 0; usb_device && i < part.size(); ++i) {
      const char c = part[i];
      // Digits may stand anywhere, dots only after the dash, and a second dash fails the match.
      usb_device = (c >= '0' && c <= '9') || (i == dash) || (c == '.' && i > dash);
    }
    if (usb_device) found = std::string(part);
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return found;
}

// Sole owner of an open handle, which is closed once, in the destructor; the handle must therefore
// not be null.
class HidapiDevice final : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* device) : device_(device) {}
  ~HidapiDevice() override { hid_close(device_); }
  int read(std::uint8_t* buffer, std::size_t capacity, int timeout_ms) override {
    // hidapi's result already has the meaning the interface promises: a byte count, 0 on time-out,
    // -1 on error.
    return hid_read_timeout(device_, buffer, capacity, timeout_ms);
  }
  std::string error_text() override { return error_or(hid_error(device_), "HID read failed"); }

 private:
  hid_device* device_;
};

class HidapiBackend final : public HidBackend {
 public:
  std::optional<std::string> init() override {
    if (hid_init() != 0) return error_or(hid_error(nullptr), "hidapi initialisation failed");
    // The first enumeration belongs to the initialisation.
    hid_free_enumeration(hid_enumerate(0, 0));
    return std::nullopt;
  }

  HidAnswer<std::vector<HidDeviceInfo>> enumerate() override {
    // Zero for both vendor and product matches every device.
    hid_device_info* list = hid_enumerate(0, 0);
    if (list == nullptr) {
      // An empty list and a failure look alike; hidapi leaves its error text set on failure.
      const wchar_t* err = hid_error(nullptr);
      auto text = from_wide(err);
      // Missing or empty text, "Success" and any text containing "No HID devices" count as an
      // empty list; other text is returned as the error.
      if (text && !text->empty() && *text != "Success" && text->find("No HID devices") == std::string::npos)
        return *text;
      return std::vector<HidDeviceInfo>{};
    }
    std::vector<HidDeviceInfo> out;
    for (const hid_device_info* d = list; d != nullptr; d = d->next) {
      HidDeviceInfo info;
      // A missing path becomes an empty string, since building a std::string from null is
      // undefined.
      info.path = d->path ? d->path : "";
      info.vendor_id = d->vendor_id;
      info.product_id = d->product_id;
      info.serial = from_wide(d->serial_number);
      info.manufacturer = from_wide(d->manufacturer_string);
      info.product = from_wide(d->product_string);
      info.usage_page = d->usage_page;
      info.usage = d->usage;
      info.interface_number = d->interface_number;
      info.location = usb_location(d->path);
      out.push_back(std::move(info));
    }
    // The strings were copied into out, so nothing returned points into the freed list.
    hid_free_enumeration(list);
    return out;
  }

  HidAnswer<std::unique_ptr<HidDevice>> open(const std::string& path) override {
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) return error_or(hid_error(nullptr), "cannot open the HID device");
    // Converted to the base pointer first, because that is the type the answer holds.
    return std::unique_ptr<HidDevice>(std::make_unique<HidapiDevice>(device));
  }

  // Ends the context that init set up; run calls it once its request loop is over, and not after a
  // failed init.
  void exit() override { hid_exit(); }
};

}  // namespace

std::shared_ptr<HidBackend> make_hidapi_backend() { return std::make_shared<HidapiBackend>(); }

}  // namespace kavrel::hw
