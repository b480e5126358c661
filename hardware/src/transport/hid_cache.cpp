/*
 * Runs the HID library on one thread that lives as long as there are leases on it, and turns its
 * enumerations into port descriptors. A lease packs a call as a request with a promise, submit
 * queues it on the owner's channel, and run answers it while the caller blocks on the future.
 * owner_mutex_ guards the owner and its lease count, the channel's mutex guards the queue, and
 * context_mutex_ keeps two discovery threads from holding the library at once. The enumeration
 * cache sits on top and spares closely spaced scans that round trip.
 */
#include "transport/hid_cache.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "catalog/matching.h"
#include "schema/text.h"
#include "transport/thread_names.h"

namespace kavrel::hw {

namespace {

constexpr auto kCacheLifetime = std::chrono::milliseconds(250);
// Three ways a request ends without a library answer: there is no owner (or the request sat behind
// the shutdown), the thread had already closed its channel, or the promise was dropped.
constexpr const char* kNoOwner = "HID discovery owner is no longer running";
constexpr const char* kClosedChannel = "sending on a closed channel";
constexpr const char* kReplyLost = "receiving on a closed channel";

// Pads to four lower-case digits, so 0x5ac gives "05ac"; a 16-bit value never needs more.
std::string hex4(std::uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(v));
  return buf;
}

bool present(const std::optional<std::string>& s) { return s && !is_blank(*s); }

}  // namespace

// Vendor 0x1234, product 0x00ab, a blank serial, location "1-2.3" and interface 0 give the key
// "hid:1234:00ab:usb-1-2.3:0". A blank serial counts as missing, or units without one would share
// a key.
HidEndpoint hid_endpoint(const HidDeviceInfo& info) {
  HidEndpoint e;
  std::string unit;
  if (present(info.serial))
    unit = *info.serial;
  else if (!info.location.empty())
    unit = "usb-" + info.location;
  else
    unit = "path-" + info.path;
  e.port.key = "hid:" + hex4(info.vendor_id) + ":" + hex4(info.product_id) + ":" + unit + ":" +
               std::to_string(info.interface_number);
  e.port.name = present(info.product) ? *info.product
                                      : "HID " + hex4(info.vendor_id) + ":" + hex4(info.product_id);
  if (present(info.manufacturer)) e.port.manufacturer = info.manufacturer;
  e.port.usb_ids = std::pair{info.vendor_id, info.product_id};
  e.port.usage = std::pair{info.usage_page, info.usage};
  e.port.has_input = true;
  e.port.has_output = false;
  e.port.transport = ControllerTransport::UsbHid;
  e.path = info.path;
  return e;
}

// ---------------------------------------------------------------------------------------------

HidDiscovery::HidDiscovery(std::shared_ptr<HidBackend> backend) : backend_(std::move(backend)) {}

HidDiscovery::~HidDiscovery() = default;

std::shared_ptr<HidDiscovery> HidDiscovery::process() {
  static const std::shared_ptr<HidDiscovery> instance = std::make_shared<HidDiscovery>(make_hidapi_backend());
  return instance;
}

// Holds owner_mutex_ until the new thread reports its start, so callers arriving together share
// one thread. This works only because run never takes that mutex.
HidAnswer<HidLease> HidDiscovery::acquire() {
  std::lock_guard lock(owner_mutex_);
  if (owner_) {
    ++owner_->leases;
    return HidLease(shared_from_this());
  }
  auto channel = std::make_shared<Channel>();
  std::promise<std::optional<std::string>> started;
  auto start_result = started.get_future();
  std::thread thread;
  try {
    thread = std::thread(&HidDiscovery::run, this, channel, std::move(started));
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  std::optional<std::string> failure;
  try {
    // Blocks until init has succeeded or failed; if the thread ends without reporting, the broken
    // promise throws here and becomes the failure text.
    failure = start_result.get();
  } catch (const std::future_error& e) {
    failure = e.what();
  }
  if (failure) {
    // The thread is already on its way out, and destroying it unjoined would terminate the
    // process.
    thread.join();
    return *failure;
  }
  ++starts_;
  owner_ = Owner{std::move(channel), std::move(thread), 1};
  return HidLease(shared_from_this());
}

bool HidDiscovery::running() const {
  std::lock_guard lock(owner_mutex_);
  return owner_.has_value();
}

int HidDiscovery::starts() const {
  std::lock_guard lock(owner_mutex_);
  return starts_;
}

void HidDiscovery::run(std::shared_ptr<Channel> channel, std::promise<std::optional<std::string>> started) {
  pthread_setname_np(pthread_self(), thread_names::kHidDiscovery);
  try {
    // A thread of an earlier lease may still be exiting the library: wait for it.
    std::lock_guard context(context_mutex_);
    if (auto failure = backend_->init()) {
      started.set_value(std::move(failure));
      return;
    }
    started.set_value(std::nullopt);
    for (;;) {
      std::unique_ptr<Request> request;
      {
        std::unique_lock lock(channel->mutex);
        // The predicate covers requests queued before the wait began as well as spurious wake-ups.
        channel->cv.wait(lock, [&] { return !channel->requests.empty(); });
        request = std::move(channel->requests.front());
        channel->requests.pop_front();
      }
      if (request->kind == Request::Kind::Shutdown) break;
      try {
        if (request->kind == Request::Kind::Enumerate) {
          auto listed = backend_->enumerate();
          if (auto* infos = std::get_if<0>(&listed)) {
            std::vector<HidEndpoint> endpoints;
            endpoints.reserve(infos->size());
            for (const auto& info : *infos) endpoints.push_back(hid_endpoint(info));
            request->enumerated.set_value(std::move(endpoints));
          } else {
            request->enumerated.set_value(std::get<1>(std::move(listed)));
          }
        } else {
          request->opened.set_value(backend_->open(request->path));
        }
      } catch (...) {
        // The reply promise is dropped unanswered; the waiting side reports the lost reply.
      }
    }
    {
      std::lock_guard lock(channel->mutex);
      // Set under the mutex that submit checks, so a late request is either drained below or
      // refused, and no caller is left waiting on it.
      channel->closed = true;
      for (auto& r : channel->requests) {
        if (r->kind == Request::Kind::Enumerate) r->enumerated.set_value(std::string(kNoOwner));
        if (r->kind == Request::Kind::Open) r->opened.set_value(std::string(kNoOwner));
      }
      channel->requests.clear();
    }
    // Still under context_mutex_, so a successor's init cannot overlap this exit.
    backend_->exit();
  } catch (...) {
    // A failure before the start reply leaves the promise broken: acquire reports it.
    std::lock_guard lock(channel->mutex);
    channel->closed = true;
  }
}

void HidDiscovery::release() {
  std::optional<Owner> stopping;
  {
    std::lock_guard lock(owner_mutex_);
    // With two leases the first release takes the count to 1 and returns; the second takes it to 0
    // and goes on to stop the thread.
    if (!owner_ || --owner_->leases > 0) return;
    stopping = std::move(owner_);
    // A moved-from optional still holds a value; without the reset, acquire would count leases on
    // a thread that is stopping.
    owner_.reset();
  }
  // Joined outside the owner lock, so other leases are never held up by the library's exit.
  {
    std::lock_guard lock(stopping->channel->mutex);
    auto shutdown = std::make_unique<Request>();
    shutdown->kind = Request::Kind::Shutdown;
    // Goes to the back of the queue, so requests posted earlier are answered first.
    stopping->channel->requests.push_back(std::move(shutdown));
  }
  stopping->channel->cv.notify_one();
  if (stopping->thread.joinable()) stopping->thread.join();
}

std::optional<std::string> HidDiscovery::submit(std::unique_ptr<Request> request) {
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(owner_mutex_);
    if (!owner_) return std::string(kNoOwner);
    // The shared pointer keeps the channel alive after the lock is dropped, even if the owner is
    // released meanwhile.
    channel = owner_->channel;
  }
  {
    std::lock_guard lock(channel->mutex);
    if (channel->closed) return std::string(kClosedChannel);
    channel->requests.push_back(std::move(request));
  }
  channel->cv.notify_one();
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

HidLease& HidLease::operator=(HidLease&& other) noexcept {
  if (this != &other) {
    // The old lease is given up before the new one is taken; the self-move check keeps this from
    // releasing a lease that is still wanted.
    if (discovery_) discovery_->release();
    discovery_ = std::move(other.discovery_);
  }
  return *this;
}

HidLease::~HidLease() {
  if (discovery_) discovery_->release();
}

namespace {

template <class T>
HidAnswer<T> await_reply(std::future<HidAnswer<T>>& reply) {
  try {
    return reply.get();
  } catch (const std::future_error&) {
    return std::string(kReplyLost);
  }
}

}  // namespace

HidAnswer<std::vector<HidEndpoint>> HidLease::enumerate() const {
  auto request = std::make_unique<HidDiscovery::Request>();
  request->kind = HidDiscovery::Request::Kind::Enumerate;
  // The future must be taken before the request moves to the discovery thread, which destroys it
  // after answering.
  auto reply = request->enumerated.get_future();
  if (auto failure = discovery_->submit(std::move(request))) return *failure;
  return await_reply(reply);
}

HidAnswer<std::unique_ptr<HidDevice>> HidLease::open(const std::string& path) const {
  auto request = std::make_unique<HidDiscovery::Request>();
  request->kind = HidDiscovery::Request::Kind::Open;
  request->path = path;
  auto reply = request->opened.get_future();
  if (auto failure = discovery_->submit(std::move(request))) return *failure;
  return await_reply(reply);
}

// ---------------------------------------------------------------------------------------------

HidEnumerationCache::HidEnumerationCache(Clock clock) : clock_(std::move(clock)) {}

HidAnswer<std::vector<PortDescriptor>> HidEnumerationCache::scan(const HidLease& lease) {
  const auto now = clock_();
  // A list 249 ms old is reused, one 250 ms old is not. The time was read before the enumeration,
  // so a slow one counts towards the age.
  if (ports_ && now - taken_ < kCacheLifetime) return *ports_;
  auto listed = lease.enumerate();
  if (auto* text = std::get_if<1>(&listed)) return *text;
  std::vector<PortDescriptor> ports;
  for (auto& e : std::get<0>(listed)) ports.push_back(std::move(e.port));
  ports = merge_ports_by_key(std::move(ports));
  std::stable_sort(ports.begin(), ports.end(),
                   [](const PortDescriptor& a, const PortDescriptor& b) { return a.key < b.key; });
  ports_ = ports;
  taken_ = now;
  return ports;
}

}  // namespace kavrel::hw
