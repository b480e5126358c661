// The HID transport: device keys, the discovery thread and its leases, the enumeration cache,
// reader threads, and hidapi itself.

#include <fcntl.h>
#include <linux/uhid.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

#include "transport/hid_cache.h"
#include "transport/hidapi_port.h"

namespace kavrel::hw {
namespace {

using namespace std::chrono_literals;

// The buffer starts zeroed, so a failing lookup gives an empty string. Linux limits thread names
// to 15 characters plus the terminator, so 32 bytes hold one in full; "kavrel-hiddisc", which the
// tests look for, has 14.
std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The defaults describe a device with a usable serial on interface 0. Passing `std::nullopt` or a
// blank serial makes the key fall back to the fixed location "1-2", so tests change one argument
// to reach another branch of the key rules.
HidDeviceInfo device(std::string path, std::uint16_t vid, std::uint16_t pid, std::uint16_t page,
                     std::optional<std::string> serial = "S1", int interface = 0) {
  HidDeviceInfo d;
  d.path = std::move(path);
  d.vendor_id = vid;
  d.product_id = pid;
  d.serial = std::move(serial);
  d.product = "Deck Controller";
  d.manufacturer = "Maker";
  d.usage_page = page;
  d.usage = 1;
  d.interface_number = interface;
  d.location = "1-2";
  return d;
}

// Replays reports queued by the test; an unplug makes the next read fail.
struct FakeDeviceState {
  // Guards `reports` and `unplugged`, which the wait in `FakeDevice::read` examines together.
  // Tests change them under this lock and then notify `cv`.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::vector<std::uint8_t>> reports;
  bool unplugged = false;
  std::atomic<int> reads{0};
};

// Holds shared ownership of its state, so the test can queue reports or unplug after the device
// has been handed to the transport, and erasing the backend's map entry does not disturb a device
// that is already open.
class FakeDevice final : public HidDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeDeviceState> s) : s_(std::move(s)) {}
  // Follows hidapi's timed read: -1 for a failure, 0 when the timeout passes without a report,
  // otherwise the number of bytes copied.
  int read(std::uint8_t* buffer, std::size_t capacity, int timeout_ms) override {
    ++s_->reads;
    std::unique_lock lock(s_->mutex);
    // The predicate is checked before sleeping, so a report queued between two reads is returned
    // at once and a spurious wakeup does not end the wait.
    s_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return s_->unplugged || !s_->reports.empty(); });
    // An unplug wins over reports still in the queue, which are then not delivered. A test that
    // wants them must collect them before setting the flag.
    if (s_->unplugged) return -1;
    if (s_->reports.empty()) return 0;
    auto r = std::move(s_->reports.front());
    s_->reports.pop_front();
    // A report longer than the buffer is cut to `capacity`, and the rest is lost because the
    // report has already left the queue.
    const std::size_t n = std::min(r.size(), capacity);
    std::memcpy(buffer, r.data(), n);
    return static_cast<int>(n);
  }
  std::string error_text() override { return "device disconnected"; }

 private:
  std::shared_ptr<FakeDeviceState> s_;
};

class FakeBackend final : public HidBackend {
 public:
  // Guards the device list, the state map, the enumeration failure and the thread names, because
  // tests edit the backend while the discovery thread may be calling it.
  std::mutex mutex;
  std::vector<HidDeviceInfo> devices;
  // Keyed by node path, separately from `devices`. A path listed there but absent here enumerates
  // normally and then fails to open, which is how tests produce an open error.
  std::map<std::string, std::shared_ptr<FakeDeviceState>> states;
  std::optional<std::string> init_failure;
  std::optional<std::string> enumerate_failure;
  std::atomic<int> inits{0}, exits{0}, enumerations{0}, opens{0};
  std::set<std::string> calling_threads;

  std::optional<std::string> init() override {
    note();
    ++inits;
    return init_failure;
  }
  HidAnswer<std::vector<HidDeviceInfo>> enumerate() override {
    note();
    ++enumerations;
    std::lock_guard lock(mutex);
    // The answer holds either a value at index 0 or an error text at index 1. The configured
    // failure is tested first, so the device list can stay in place while a failure is simulated.
    if (enumerate_failure) return *enumerate_failure;
    return devices;
  }
  HidAnswer<std::unique_ptr<HidDevice>> open(const std::string& path) override {
    note();
    ++opens;
    std::lock_guard lock(mutex);
    auto it = states.find(path);
    if (it == states.end()) return std::string("cannot open ") + path;
    // Opening one path twice gives two devices on the same state, which would then compete for the
    // queued reports.
    return std::unique_ptr<HidDevice>(std::make_unique<FakeDevice>(it->second));
  }
  void exit() override {
    note();
    ++exits;
  }

 private:
  // Takes and releases the mutex itself. Callers must call it before locking, because `std::mutex`
  // is not recursive and a nested lock would deadlock.
  void note() {
    std::lock_guard lock(mutex);
    calling_threads.insert(thread_name());
  }
};

// A key is built from lowercase four-digit vendor and product ids, an identity part and the
// interface number. The identity is the serial if it is not blank, else "usb-" plus the location,
// else "path-" plus the node. The node thus enters the key just as a last resort, and a replugged
// device normally keeps its key.
TEST(HidKeys, NameTheDeviceNotTheNode) {
  struct Case {
    HidDeviceInfo info;
    const char* key;
    const char* name;
  };
  // A product of nothing but white space counts as missing, so the name is made from the ids: "HID
  // 1a2b:0001". The blank manufacturer likewise becomes `std::nullopt`.
  auto blank_product = device("/dev/hidraw3", 0x1A2B, 0x0001, 0xFF00);
  blank_product.product = " \t";
  blank_product.manufacturer = "  ";
  auto no_serial = device("/dev/hidraw4", 0x1A2B, 0x0001, 0xFF00, std::nullopt, 2);
  auto no_location = no_serial;
  no_location.location.clear();
  // Two spaces are not a serial: this device gets "usb-1-2:1", just as if the serial were absent.
  auto blank_serial = device("/dev/hidraw5", 0x1A2B, 0x0001, 0xFF00, "  ", 1);
  const Case cases[] = {
      {device("/dev/hidraw0", 0x17CC, 0x1500, 0xFF00), "hid:17cc:1500:S1:0", "Deck Controller"},
      {device("/dev/hidraw9", 0x17CC, 0x1500, 0xFF00), "hid:17cc:1500:S1:0", "Deck Controller"},  // replugged
      {blank_product, "hid:1a2b:0001:S1:0", "HID 1a2b:0001"},
      {no_serial, "hid:1a2b:0001:usb-1-2:2", "Deck Controller"},
      {blank_serial, "hid:1a2b:0001:usb-1-2:1", "Deck Controller"},
      {no_location, "hid:1a2b:0001:path-/dev/hidraw4:2", "Deck Controller"},
  };
  for (const auto& c : cases) {
    const auto e = hid_endpoint(c.info);
    EXPECT_EQ(e.port.key, c.key);
    EXPECT_EQ(e.port.name, c.name);
    // The node is carried beside the key, because opening needs the current path while the key
    // should survive a change of node.
    EXPECT_EQ(e.path, c.info.path);
    EXPECT_TRUE(e.port.has_input);
    EXPECT_FALSE(e.port.has_output);
    EXPECT_EQ(e.port.transport, ControllerTransport::UsbHid);
    EXPECT_EQ(e.port.usb_ids, (std::pair{c.info.vendor_id, c.info.product_id}));
    EXPECT_EQ(e.port.usage, (std::pair{c.info.usage_page, c.info.usage}));
  }
  EXPECT_EQ(hid_endpoint(blank_product).port.manufacturer, std::nullopt);
  EXPECT_EQ(hid_endpoint(no_serial).port.manufacturer, "Maker");
}

// Counts thread starts and library calls while leases overlap, end and begin again. The first
// lease starts the thread and the last one to go stops it.
TEST(HidDiscoveryThread, LeasesStartAndStopOneThreadThatAloneCallsTheLibrary) {
  auto backend = std::make_shared<FakeBackend>();
  auto discovery = std::make_shared<HidDiscovery>(backend);
  EXPECT_FALSE(discovery->running());
  {
    auto first = discovery->acquire();
    ASSERT_EQ(first.index(), 0u);
    auto second = discovery->acquire();
    ASSERT_EQ(second.index(), 0u);
    EXPECT_EQ(discovery->starts(), 1);
    { auto dropped = std::move(std::get<0>(second)); }
    // The second lease was moved into the inner scope and released at its closing brace. The first
    // one still holds the thread.
    EXPECT_TRUE(discovery->running());
    ASSERT_EQ(std::get<0>(first).enumerate().index(), 0u);
  }
  // Checked without waiting, so dropping the last lease must stop the thread and run the library's
  // exit before the drop returns.
  EXPECT_FALSE(discovery->running());
  EXPECT_EQ(backend->exits, 1);
  // Held until the test ends. The lease count therefore cannot reach zero during the concurrent
  // part, which is why the thread must still be running after the joins.
  auto again = discovery->acquire();
  ASSERT_EQ(again.index(), 0u);
  EXPECT_EQ(discovery->starts(), 2);
  EXPECT_EQ(backend->inits, 2);
  EXPECT_EQ(backend->calling_threads, std::set<std::string>{"kavrel-hiddisc"});

  // Many threads taking and dropping leases at once leave one consistent owner.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads of 20 rounds make 80 acquisitions, with enumerations mixed in so that calls
      // and releases overlap.
      for (int i = 0; i < 20; ++i) {
        auto lease = discovery->acquire();
        if (lease.index() == 0) (void)std::get<0>(lease).enumerate();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(discovery->running());
}

TEST(HidDiscoveryThread, InitFailureFailsTheLeaseAndTheSlot) {
  auto backend = std::make_shared<FakeBackend>();
  // Set before the discovery object exists, because the backend reads it without taking its mutex.
  backend->init_failure = "hid_init failed: no udev";
  auto discovery = std::make_shared<HidDiscovery>(backend);
  auto lease = discovery->acquire();
  ASSERT_EQ(lease.index(), 1u);
  EXPECT_EQ(std::get<1>(lease), "hid_init failed: no udev");
  EXPECT_FALSE(discovery->running());
  // The transport reports the same failure when it is created, so a caller learns of it before any
  // scan.
  auto transport = HidapiTransport::create(discovery);
  ASSERT_EQ(transport.index(), 1u);
}

// Follows one cache along a hand-moved clock: a real scan at 0 ms, a reused list at 100 ms, and
// fresh enumerations at 300 ms, the first failing and the second succeeding.
TEST(HidCache, ReusesAListFor250MsMergesAndSorts) {
  auto backend = std::make_shared<FakeBackend>();
  backend->devices = {device("/dev/hidraw2", 2, 2, 0xFF00), device("/dev/hidraw1", 1, 1, 0xFF00),
                      device("/dev/hidraw1", 1, 1, 0x01)};  // a keyboard collection of device 1
  auto discovery = std::make_shared<HidDiscovery>(backend);
  // The cache's clock function copies this pointer, so advancing the pointed-to time moves the
  // cache's clock without sleeping.
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  HidEnumerationCache cache([clock] { return *clock; });
  auto lease = discovery->acquire();
  ASSERT_EQ(lease.index(), 0u);
  auto& l = std::get<0>(lease);

  auto first = cache.scan(l);
  ASSERT_EQ(first.index(), 0u);
  // Refers into `first`, which must stay alive until the comparison with the second scan.
  const auto& ports = std::get<0>(first);
  // Three entries give two ports, since both hidraw1 entries have the key "hid:0001:0001:S1:0".
  // Device 2 is listed first but comes out second because the result is sorted by key.
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].key, "hid:0001:0001:S1:0");
  EXPECT_EQ(ports[0].usage->first, 0x01);  // the keyboard collection represents its device
  EXPECT_EQ(ports[1].key, "hid:0002:0002:S1:0");
  const int after_first = backend->enumerations;

  *clock += 100ms;
  // With the backend now empty, a fresh enumeration would give an empty list, so equality with the
  // first result shows that the cached one was returned.
  backend->devices.clear();
  auto second = cache.scan(l);
  EXPECT_EQ(std::get<0>(second), ports);
  EXPECT_EQ(backend->enumerations, after_first);

  *clock += 200ms;  // 300 ms after the first
  backend->enumerate_failure = "enumeration failed";
  auto failed = cache.scan(l);
  ASSERT_EQ(failed.index(), 1u);
  EXPECT_EQ(std::get<1>(failed), "enumeration failed");
  backend->enumerate_failure.reset();
  // The clock has not moved since the failure, yet this scan asks the backend again and sees the
  // empty list: a failure is not cached. Together with the failed call that makes the two extra
  // enumerations.
  EXPECT_TRUE(std::get<0>(cache.scan(l)).empty());
  EXPECT_EQ(backend->enumerations, after_first + 2);
}

class HidTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<FakeBackend>();
    state = std::make_shared<FakeDeviceState>();
    backend->devices = {device("/dev/hidraw7", 0x17CC, 0x1500, 0xFF00)};
    backend->states["/dev/hidraw7"] = state;
    discovery = std::make_shared<HidDiscovery>(backend);
    auto created = HidapiTransport::create(discovery);
    // A fatal failure in `SetUp` makes GoogleTest skip the test body, so the tests can use
    // `transport` without checking it.
    ASSERT_EQ(created.index(), 0u);
    transport = std::get<0>(std::move(created));
  }

  std::shared_ptr<FakeBackend> backend;
  std::shared_ptr<FakeDeviceState> state;
  std::shared_ptr<HidDiscovery> discovery;
  // Declared last and so destroyed first, while the discovery object and the fake backend still
  // exist.
  std::unique_ptr<HidapiTransport> transport;
};

TEST_F(HidTransportTest, ReaderPushesReportsUntilTheDeviceIsUnplugged) {
  auto scanned = transport->scan();
  ASSERT_TRUE(scanned.ok());
  ASSERT_EQ(scanned.value().size(), 1u);
  const PortDescriptor port = scanned.value()[0];
  EXPECT_EQ(transport->label(), "hidapi");

  SessionWaker waker;
  // The sink wakes the bound thread. Without this binding, each park below would last its full 10
  // ms instead of ending when a report arrives.
  waker.bind_current_thread();
  auto [sink, queue] = inbound_channel(std::chrono::steady_clock::now(), waker);
  auto opened = transport->open(port, std::move(sink));
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  auto open_port = std::move(opened).value();
  EXPECT_FALSE(open_port->has_output());
  const std::uint8_t report[3] = {1, 2, 3};
  const auto refused = open_port->send(report);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->display(),
            "transport error (hidapi): HID output reports are not sent: no report layout in this build has been "
            "verified on a device");

  // Lengths 3, 64 and 256 cover a short report, a common packet size and the longest packet the
  // inbound ring accepts.
  const std::vector<std::vector<std::uint8_t>> recorded = {{0x01, 0x10, 0x20}, std::vector<std::uint8_t>(64, 0xAB),
                                                           std::vector<std::uint8_t>(256, 0x02)};
  {
    std::lock_guard lock(state->mutex);
    for (const auto& r : recorded) state->reports.push_back(r);
  }
  state->cv.notify_all();
  std::vector<std::vector<std::uint8_t>> got;
  InboundPacket p{};
  // Bounded at 400 parks of 10 ms, about 4 s, so a lost report fails the comparison instead of
  // hanging the test.
  for (int i = 0; i < 400 && got.size() < recorded.size(); ++i) {
    park_current_thread(10ms);
    // Wakes merge, so one park can stand for several reports. Draining until empty keeps a packet
    // from waiting for the next wake.
    while (queue.pop(p)) {
      EXPECT_EQ(p.device_timestamp_us, 0u);
      got.emplace_back(p.bytes, p.bytes + p.len);
    }
  }
  EXPECT_EQ(got, recorded);
  EXPECT_TRUE(open_port->is_alive());

  {
    std::lock_guard lock(state->mutex);
    state->unplugged = true;
  }
  // Ends a read that is blocked in its timed wait, so the reader meets the failure without waiting
  // for the timeout.
  state->cv.notify_all();
  for (int i = 0; i < 400 && open_port->is_alive(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(open_port->is_alive());

  // Closing the port and the transport lets the discovery thread go.
  open_port.reset();
  // The port is closed, but the transport holds a lease of its own. Resetting the transport
  // releases the last one.
  EXPECT_TRUE(discovery->running());
  transport.reset();
  EXPECT_FALSE(discovery->running());
  // Device reads do not record their thread, so the reader is absent from this set. It shows that
  // init, enumerate, open and exit all ran on the discovery thread.
  EXPECT_EQ(backend->calling_threads, std::set<std::string>{"kavrel-hiddisc"});
}

TEST_F(HidTransportTest, OpenRefusesForeignAndVanishedKeysAndFindsTheReplugedNode) {
  // The sink is moved into `open` even when opening fails, so each attempt below needs a channel
  // of its own.
  auto [s1, q1] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  PortDescriptor midi;
  midi.key = "midi:abc";
  auto refused = transport->open(midi, std::move(s1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "transport error (hidapi): `midi:abc` is not a HID port");

  const PortDescriptor port = transport->scan().value().at(0);
  {
    std::lock_guard lock(backend->mutex);
    // The scan just above is normally still inside the cache's 250 ms window. Opening must
    // therefore look at the devices afresh to notice that this one is gone.
    backend->devices.clear();
  }
  auto [s2, q2] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  auto gone = transport->open(port, std::move(s2));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().display(), "transport error (hidapi): port `" + port.key + "` is no longer present");

  // Replugged under another node: the same key opens the new one.
  {
    std::lock_guard lock(backend->mutex);
    // Ids, serial and interface are unchanged, so the key is too; only the node differs. The old
    // descriptor must lead to the new path.
    backend->devices = {device("/dev/hidraw12", 0x17CC, 0x1500, 0xFF00)};
    backend->states["/dev/hidraw12"] = state;
  }
  auto [s3, q3] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  auto reopened = transport->open(port, std::move(s3));
  ASSERT_TRUE(reopened.ok());
  // A device that cannot be opened fails with the library's text and keeps no lease.
  {
    std::lock_guard lock(backend->mutex);
    // The device stays in the list, so the key is still found and the failure comes from opening
    // the node. The port opened before keeps its own reference to the state.
    backend->states.erase("/dev/hidraw12");
  }
  auto [s4, q4] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  auto failed = transport->open(port, std::move(s4));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "transport error (hidapi): cannot open /dev/hidraw12");
  reopened.value().reset();
  transport.reset();
  // With the reopened port and the transport gone, a lease left behind by the failed open would
  // still keep the thread running.
  EXPECT_FALSE(discovery->running());
}

TEST(Hidapi, RealLibraryInitialisesEnumeratesAndExits) {
  auto discovery = std::make_shared<HidDiscovery>(make_hidapi_backend());
  // The second round shows that the library can be initialised again after its exit. No hardware
  // is needed: an empty scan passes the prefix check.
  for (int round = 0; round < 2; ++round) {
    auto created = HidapiTransport::create(discovery);
    ASSERT_EQ(created.index(), 0u) << std::get<1>(created);
    auto& transport = std::get<0>(created);
    auto scanned = transport->scan();
    ASSERT_TRUE(scanned.ok()) << scanned.error().display();
    for (const auto& p : scanned.value()) EXPECT_EQ(p.key.rfind("hid:", 0), 0u);
    EXPECT_TRUE(discovery->running());
    // Assigning a string to the variant destroys the transport inside it and with it the last
    // lease. The reference `transport` must not be used after this line.
    created = std::string();
    EXPECT_FALSE(discovery->running());
  }
  EXPECT_EQ(discovery->starts(), 2);

  auto slot = native_hid_slot();
  EXPECT_EQ(slot.label, "hidapi");
  EXPECT_NE(slot.transport, nullptr) << slot.error;
}

// A virtual controller made through the kernel's uhid device, read back through hidraw.
class UhidController {
 public:
  bool create() {
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return false;
    // Vendor-defined page, one 8-byte input report with id 1.
    static const std::uint8_t descriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x00,
                                              0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0xC0};
    // Zeroed, so fields not set below are 0 and both copied strings stay terminated.
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::strcpy(reinterpret_cast<char*>(ev.u.create2.name), "Kavrel Virtual Deck");
    std::strcpy(reinterpret_cast<char*>(ev.u.create2.uniq), "KV0001");
    std::memcpy(ev.u.create2.rd_data, descriptor, sizeof descriptor);
    ev.u.create2.rd_size = sizeof descriptor;
    ev.u.create2.bus = BUS_USB;
    ev.u.create2.vendor = 0x1A2B;
    ev.u.create2.product = 0x7001;
    // The kernel takes one whole event per write, so a short write counts as failure.
    return ::write(fd_, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
  }
  // The report must begin with its report id and fit the event's data array, since the copy does
  // not check the length.
  bool send(const std::vector<std::uint8_t>& report) {
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    ev.u.input2.size = static_cast<std::uint16_t>(report.size());
    std::memcpy(ev.u.input2.data, report.data(), report.size());
    return ::write(fd_, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
  }
  // Can be called twice: the first call sets `fd_` to -1 and later calls return at once. The test
  // destroys the device itself, and the destructor then has nothing left to do.
  void destroy() {
    if (fd_ < 0) return;
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    (void)!::write(fd_, &ev, sizeof ev);
    ::close(fd_);
    fd_ = -1;
  }
  ~UhidController() { destroy(); }

 private:
  int fd_ = -1;
};

TEST(Hidapi, VirtualControllerThroughUhid) {
  UhidController controller;
  // Creation needs write access to the uhid node, which many machines and containers deny. The
  // test is then skipped rather than failed.
  if (!controller.create()) GTEST_SKIP() << "/dev/uhid is not writable here; the virtual HID controller test is skipped";
  auto created = HidapiTransport::create(std::make_shared<HidDiscovery>(make_hidapi_backend()));
  ASSERT_EQ(created.index(), 0u);
  auto& transport = std::get<0>(created);
  std::optional<PortDescriptor> port;
  // The hidraw node appears some time after the create event, so scanning is retried up to 100
  // times at 50 ms, about 5 s.
  for (int i = 0; i < 100 && !port; ++i) {
    std::this_thread::sleep_for(50ms);
    auto scanned = transport->scan();
    ASSERT_TRUE(scanned.ok());
    for (const auto& p : scanned.value())
      if (p.usb_ids == std::pair<std::uint16_t, std::uint16_t>{0x1A2B, 0x7001}) port = p;
  }
  ASSERT_TRUE(port.has_value()) << "the virtual controller never appeared";
  EXPECT_EQ(port->key.rfind("hid:1a2b:7001:", 0), 0u) << port->key;
  EXPECT_EQ(port->usage->first, 0xFF00);

  SessionWaker waker;
  waker.bind_current_thread();
  auto [sink, queue] = inbound_channel(std::chrono::steady_clock::now(), waker);
  auto opened = transport->open(*port, std::move(sink));
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  // Nine bytes: the report id 1 and its eight data bytes. The id must arrive as the first byte of
  // the packet.
  const std::vector<std::uint8_t> report = {0x01, 10, 20, 30, 40, 50, 60, 70, 80};
  ASSERT_TRUE(controller.send(report));
  InboundPacket p{};
  bool got = false;
  for (int i = 0; i < 200 && !got; ++i) {
    park_current_thread(10ms);
    got = queue.pop(p);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(std::vector<std::uint8_t>(p.bytes, p.bytes + p.len), report);
  // Removing the virtual device makes the reader's next read fail, which is what turns `is_alive`
  // false within the 2 s allowed below.
  controller.destroy();
  for (int i = 0; i < 200 && opened.value()->is_alive(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(opened.value()->is_alive());
}

}  // namespace
}  // namespace kavrel::hw
