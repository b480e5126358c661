#pragma once
// USB HID controllers: ports from the HID discovery thread, one reader thread per opened
// device. Output reports are never sent.

#include <atomic>
#include <memory>
#include <thread>

#include "transport/hid_cache.h"
#include "transport/port.h"

namespace kavrel::hw {

class HidapiTransport final : public DeviceTransport {
 public:
  // Takes a lease of `discovery` for the transport's life; the text of the failure otherwise.
  static HidAnswer<std::unique_ptr<HidapiTransport>> create(std::shared_ptr<HidDiscovery> discovery,
                                                            HidEnumerationCache cache = HidEnumerationCache());

  std::string label() const override { return "hidapi"; }
  Result<std::vector<PortDescriptor>> scan() override;
  Result<std::unique_ptr<OpenPort>> open(const PortDescriptor& port, InboundSink sink) override;

 private:
  HidapiTransport(HidLease lease, HidEnumerationCache cache) : lease_(std::move(lease)), cache_(std::move(cache)) {}
  HidLease lease_;
  HidEnumerationCache cache_;
};

class HidOpenPort final : public OpenPort {
 public:
  HidOpenPort(HidLease lease, std::unique_ptr<HidDevice> device, InboundSink sink);
  ~HidOpenPort() override;

  bool has_output() const override { return false; }
  Status send(std::span<const std::uint8_t> bytes) override;
  bool is_alive() const override { return alive_->load(std::memory_order_acquire); }

 private:
  HidLease lease_;  // released last, after the reader has stopped
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::thread reader_;
};

}  // namespace kavrel::hw
