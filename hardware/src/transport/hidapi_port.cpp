/*
 * Offers HID controllers as input-only ports. The transport scans through the cache, but opening a
 * port enumerates afresh to turn its key into a current path. Each open port then holds its own
 * lease and a reader thread that pushes reports into the sink until it is told to stop or a read
 * fails. Two shared atomic flags link port and reader: stop_ goes in, alive_ comes out.
 */
#include "transport/hidapi_port.h"

#include <pthread.h>

#include <cstring>

#include "transport/thread_names.h"

namespace kavrel::hw {

namespace {

constexpr const char* kLabel = "hidapi";
// Also bounds how long a quiet reader takes to notice the stop flag, and so how long closing a
// port blocks.
constexpr int kReadTimeoutMs = 20;

HardwareError hid_error(std::string text) { return HardwareError::transport(kLabel, std::move(text)); }

void read_reports(HidDevice* device, InboundSink* sink, std::atomic<bool>* stop, std::atomic<bool>* alive) {
  try {
    std::uint8_t report[kInboundPacketBytes];
    while (!stop->load(std::memory_order_acquire)) {
      const int n = device->read(report, sizeof report, kReadTimeoutMs);
      if (n > 0) {
        sink->push(0, std::span<const std::uint8_t>(report, static_cast<std::size_t>(n)));
      } else if (n < 0) {
        break;
      }
    }
  } catch (...) {
  }
  // Reached on a stop, a read failure or an exception, so is_alive() turns false however the
  // reader ends.
  alive->store(false, std::memory_order_release);
}

}  // namespace

HidAnswer<std::unique_ptr<HidapiTransport>> HidapiTransport::create(std::shared_ptr<HidDiscovery> discovery,
                                                                    HidEnumerationCache cache) {
  auto lease = discovery->acquire();
  if (auto* text = std::get_if<1>(&lease)) return *text;
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<HidapiTransport>(new HidapiTransport(std::get<0>(std::move(lease)), std::move(cache)));
}

Result<std::vector<PortDescriptor>> HidapiTransport::scan() {
  auto ports = cache_.scan(lease_);
  if (auto* text = std::get_if<1>(&ports)) return hid_error(*text);
  return std::get<0>(std::move(ports));
}

Result<std::unique_ptr<OpenPort>> HidapiTransport::open(const PortDescriptor& port, InboundSink sink) {
  if (port.key.rfind("hid:", 0) != 0) return hid_error("`" + port.key + "` is not a HID port");
  // The key names the device; find the node that opens it now.
  auto listed = lease_.enumerate();
  if (auto* text = std::get_if<1>(&listed)) return hid_error(*text);
  // Points into listed, which has to outlive the open call below. If several collections share the
  // key, the first in the library's order is used.
  const HidEndpoint* endpoint = nullptr;
  for (const auto& e : std::get<0>(listed))
    if (e.port.key == port.key) {
      endpoint = &e;
      break;
    }
  if (endpoint == nullptr) return hid_error("port `" + port.key + "` is no longer present");
  // The backend opens the path as a C string, which would be cut off at the zero byte.
  if (endpoint->path.find('\0') != std::string::npos) return hid_error("device path contains a zero byte");

  // A second lease, owned by the port, keeps the discovery thread running even if the transport is
  // destroyed first.
  auto lease = lease_.discovery().acquire();
  if (auto* text = std::get_if<1>(&lease)) return hid_error(*text);
  auto device = std::get<0>(lease).open(endpoint->path);
  if (auto* text = std::get_if<1>(&device)) return hid_error(*text);
  try {
    return std::unique_ptr<OpenPort>(std::make_unique<HidOpenPort>(std::get<0>(std::move(lease)),
                                                                   std::get<0>(std::move(device)), std::move(sink)));
  } catch (const std::system_error& e) {
    return hid_error(e.what());
  }
}

HidOpenPort::HidOpenPort(HidLease lease, std::unique_ptr<HidDevice> device, InboundSink sink)
    : lease_(std::move(lease)),
      stop_(std::make_shared<std::atomic<bool>>(false)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
  // The reader owns the device and the sink; it is the ring's only producer.
  reader_ = std::thread([device = std::shared_ptr<HidDevice>(std::move(device)),
                         sink = std::make_shared<InboundSink>(std::move(sink)), stop = stop_, alive = alive_] {
    pthread_setname_np(pthread_self(), thread_names::kHidReader);
    read_reports(device.get(), sink.get(), stop.get(), alive.get());
  });
}

HidOpenPort::~HidOpenPort() {
  stop_->store(true, std::memory_order_release);
  // The reader must be finished before the members go, since lease_ may be the last one and its
  // release shuts the library down.
  if (reader_.joinable()) reader_.join();
}

Status HidOpenPort::send(std::span<const std::uint8_t>) {
  return hid_error("HID output reports are not sent: no report layout in this build has been verified on a device");
}

}  // namespace kavrel::hw
