// A hardware port that plays a scripted session: records queued for the drain, a device document
// the test edits, and a log of every call that changes something.
#pragma once

#include <QFuture>
#include <QStringList>

#include <deque>
#include <string>
#include <functional>

#include "../../../hardware/tests/session/session_support.h"
#include "hardware/hardware_future.h"
#include "hardware/hardware_types.h"

namespace kavrel::app::test {

// The public fields are both the script and the evidence: a test sets return values before a call
// and reads the logs after it. No order of calls is enforced here: attach() answers attachStatus
// even with no session, and detach() can be repeated.
class FakeHardwarePort : public HardwarePort {
 public:
  std::optional<HardwareUnavailableReason> layout;
  std::uintptr_t engine = 0x1000;
  int attachStatus = 0;
  int detachStatus = 0;
  int showman = 0;
  QVariantMap deviceDoc{{"running", true}, {"devices", QVariantList{}}};
  std::deque<HardwareRecord> queued;
  std::int64_t appRingDropped = 0;
  // Feedback and showman changes are kept in their own lists, not here, while devices() is logged
  // although it only reads. Each entry is the call's name followed by its arguments, separated by
  // spaces.
  QStringList calls;
  struct Feedback {
    int kind, deck, index;
    bool on;
    double value;
  };
  std::vector<Feedback> feedback;
  std::optional<HardwareStartConfig> startedWith;
  bool session = false;
  // When set, start and stop wait for the test to complete them.
  bool holdStart = false;
  // Null until a start is held. A second held start replaces this promise, so a test finishes the
  // first or keeps its own copy before starting again.
  std::shared_ptr<QPromise<void>> heldStart;
  std::shared_ptr<QPromise<void>> heldStop;
  bool holdStop = false;

  std::optional<HardwareUnavailableReason> checkLayout() override { return layout; }
  QFuture<void> start(const HardwareStartConfig& config) override {
    calls << QStringLiteral("start");
    startedWith = config;
    // Set before the future finishes, so with holdStart hasSession() is already true while the
    // start is still pending.
    session = true;
    if (holdStart) {
      heldStart = hwPromise();
      return heldStart->future();
    }
    return hwReadyFuture();
  }
  QFuture<void> stop() override {
    calls << QStringLiteral("stop");
    // The session is gone at once, even when holdStop keeps the future pending.
    session = false;
    if (holdStop) {
      heldStop = hwPromise();
      return heldStop->future();
    }
    return hwReadyFuture();
  }
  bool hasSession() const override { return session; }
  std::uintptr_t engineAddress() const override { return engine; }
  int attach(std::uintptr_t e) override {
    // The address is logged in decimal: attach(0x1000) gives "attach 4096".
    calls << QStringLiteral("attach %1").arg(e);
    return attachStatus;
  }
  int detach() override {
    calls << QStringLiteral("detach");
    return detachStatus;
  }
  void discardCommands() override { calls << QStringLiteral("discard"); }
  const std::vector<HardwareRecord>& drainApp() override {
    // The result refers to this member, so the next drainApp() overwrites it. Copying first lets a
    // test refill the queue while a batch is still being read.
    drained.assign(queued.begin(), queued.end());
    queued.clear();
    return drained;
  }
  int sendFeedback(int kind, int deck, int index, bool on, double value) override {
    feedback.push_back({kind, deck, index, on, value});
    return 1;
  }
  int selectPreset(int slot, const std::optional<QString>& presetId) override {
    // A missing preset is logged as "none": slot 2 without one gives "select 2 none".
    calls << QStringLiteral("select %1 %2").arg(slot).arg(presetId.value_or(QStringLiteral("none")));
    return 0;
  }
  int showmanLock() override { return showman; }
  // Every mode set, in order.
  QList<int> showmanSets;
  int setShowmanLock(int mode) override {
    // Takes whatever mode it is given, with no range check, and showmanLock() reads it back.
    showman = mode;
    showmanSets << mode;
    return 0;
  }
  QVariantMap devices() override {
    calls << QStringLiteral("devices");
    return deviceDoc;
  }
  QVariantMap capabilities() override { return {{"midi", true}}; }
  QVariantMap loadReport() override { return {}; }
  HardwareBridgeStats bridgeStats() override {
    HardwareBridgeStats s;
    s.attached = true;
    s.appRingDropped = appRingDropped;
    return s;
  }
  int bleConnect(const QString& id, const QString& name) override {
    calls << QStringLiteral("bleConnect %1 %2").arg(id, name);
    return 0;
  }
  int bleDisconnect(const QString& id) override {
    calls << QStringLiteral("bleDisconnect %1").arg(id);
    return 0;
  }
  int bleFeedPacket(const QString& id, const QByteArray& bytes, std::uint64_t timestampUs) override {
    // The bytes are logged as hex pairs with spaces, so 0x90 0x0B reads "90 0b".
    calls << QStringLiteral("bleFeed %1 %2 %3").arg(id, QString::fromLatin1(bytes.toHex(' '))).arg(timestampUs);
    return 1;
  }
  QList<QByteArray> bleDrainOutboundPackets(const QString& id) override {
    // value() gives an empty list for an unknown id without adding it to the map, and the removal
    // hands each packet out once.
    QList<QByteArray> out = outbound.value(id);
    outbound.remove(id);
    return out;
  }
  QMap<QString, QList<QByteArray>> outbound;

  // Matches by prefix, so count("select 1") also counts "select 10 none".
  int count(const QString& prefix) const {
    int n = 0;
    for (const QString& c : calls)
      if (c.startsWith(prefix)) ++n;
    return n;
  }

 private:
  std::vector<HardwareRecord> drained;
};

inline QVariantMap fakeDevice(int slot, const QString& id, const QString& preset) {
  // The invalid QVariant stands for a JSON null. The tier and candidate_preset keys are left out,
  // which the device reader accepts.
  return {{"slot", slot},
          {"id", id},
          {"vendor", QVariant()},
          {"model", "DDJ"},
          {"transport", "usb_midi"},
          {"presetId", preset},
          {"input", QVariantMap{{"state", "open"}}},
          {"output", QVariantMap{{"state", "open"}}}};
}

// By default the record names no deck and no index, both -1.
inline HardwareRecord fakeRecord(int kind, int deck = -1, int code = 0, double value = 0.0, std::uint16_t flags = 0,
                                 int index = -1) {
  HardwareRecord r;
  r.kind = kind;
  r.deck = deck;
  r.code = code;
  r.value = value;
  r.flags = flags;
  r.index = index;
  return r;
}

// The session tests' demo controller: note 11 plays deck A and lights while it plays.
inline std::string demoPresetToml(const std::string& id, const std::string& transport, const std::string& match) {
  return kavrel::hw::session::test_support::demo_preset(id, transport, match);
}

}  // namespace kavrel::app::test
