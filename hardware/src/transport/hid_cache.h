#pragma once
// The HID discovery thread with its leases, and the short-lived cache of HID enumerations.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transport/hid_backend.h"
#include "transport/port.h"

namespace kavrel::hw {

// One enumerated collection as a port, with the path that opens it now.
struct HidEndpoint {
  PortDescriptor port;
  std::string path;
};

// The port of one enumerated collection. The key names the device across replugs:
// "hid:" vendor ":" product ":" serial (or "usb-" port location, or "path-" node when neither
// exists) ":" interface.
HidEndpoint hid_endpoint(const HidDeviceInfo& info);

class HidLease;

// Owns the HID library's context on one thread ("kavrel-hiddisc"), which alone initialises,
// enumerates, opens and exits. The thread runs while any lease lives.
class HidDiscovery : public std::enable_shared_from_this<HidDiscovery> {
 public:
  explicit HidDiscovery(std::shared_ptr<HidBackend> backend);
  ~HidDiscovery();

  // The process-wide discovery over hidapi.
  static std::shared_ptr<HidDiscovery> process();

  // A lease, starting the thread when none runs; the library's or the system's text on failure.
  HidAnswer<HidLease> acquire();

  bool running() const;
  // How many times a discovery thread was started (for tests).
  int starts() const;

 private:
  friend class HidLease;
  struct Request {
    enum class Kind { Enumerate, Open, Shutdown } kind;
    std::string path;
    std::promise<HidAnswer<std::vector<HidEndpoint>>> enumerated;
    std::promise<HidAnswer<std::unique_ptr<HidDevice>>> opened;
  };
  struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::unique_ptr<Request>> requests;
    bool closed = false;
  };
  struct Owner {
    std::shared_ptr<Channel> channel;
    std::thread thread;
    int leases = 0;
  };

  void run(std::shared_ptr<Channel> channel, std::promise<std::optional<std::string>> started);
  void release();
  // Queues a request for the thread; the error text when no thread takes it.
  std::optional<std::string> submit(std::unique_ptr<Request> request);

  std::shared_ptr<HidBackend> backend_;
  mutable std::mutex owner_mutex_;
  std::optional<Owner> owner_;
  int starts_ = 0;
  std::mutex context_mutex_;  // held by a discovery thread from init to exit
};

// Keeps the discovery thread running. Moving transfers it; destroying releases it.
class HidLease {
 public:
  HidLease(HidLease&& other) noexcept : discovery_(std::move(other.discovery_)) {}
  HidLease& operator=(HidLease&& other) noexcept;
  HidLease(const HidLease&) = delete;
  HidLease& operator=(const HidLease&) = delete;
  ~HidLease();

  // Every collection of a fresh enumeration, in the library's order.
  HidAnswer<std::vector<HidEndpoint>> enumerate() const;
  HidAnswer<std::unique_ptr<HidDevice>> open(const std::string& path) const;
  HidDiscovery& discovery() const { return *discovery_; }

 private:
  friend class HidDiscovery;
  explicit HidLease(std::shared_ptr<HidDiscovery> discovery) : discovery_(std::move(discovery)) {}
  std::shared_ptr<HidDiscovery> discovery_;
};

// The last enumeration, merged by device key and sorted by key, reused for 250 ms.
class HidEnumerationCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit HidEnumerationCache(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // A copy of the cached list, or a fresh enumeration; an error leaves the cache as it was.
  HidAnswer<std::vector<PortDescriptor>> scan(const HidLease& lease);

 private:
  Clock clock_;
  std::optional<std::vector<PortDescriptor>> ports_;
  std::chrono::steady_clock::time_point taken_;
};

}  // namespace kavrel::hw
