/*
 * Measures how long the UI thread stays busy between two waits of its event loop and logs the long
 * stretches. An event filter on the application sees an event before its delivery and books the
 * time since the previous event to that previous one. The dispatcher's `awake` opens a stretch;
 * `aboutToBlock` closes it, writes it if it was long enough and resets the counters.
 */
#include "shell/ui_stall_probe.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>

#include <chrono>
#include <vector>

namespace kavrel::app {

namespace {

constexpr double kStallMs = 40;
constexpr double kEventMs = 10;

// Events the loop delivers itself rather than a sender inside another event: a stretch's time
// between two of them is the first one's.
bool deliveredByTheLoop(QEvent::Type type) {
  switch (type) {
    case QEvent::Timer:
    case QEvent::MetaCall:
    case QEvent::UpdateRequest:
    case QEvent::UpdateLater:
    case QEvent::LayoutRequest:
    case QEvent::DeferredDelete:
    case QEvent::SockAct:
    case QEvent::Expose:
    case QEvent::PolishRequest:
      return true;
    default:
      return false;
  }
}

// A steady clock, so setting the system time cannot stretch or shrink a measurement.
double monotonicMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class UiStallProbe final : public QObject {
 public:
  explicit UiStallProbe(const QString& path) : QObject(QCoreApplication::instance()), log_(path) {
    QCoreApplication::instance()->installEventFilter(this);
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
      connect(dispatcher, &QAbstractEventDispatcher::awake, this, &UiStallProbe::awake);
      connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &UiStallProbe::idle);
    }
    // Opens the first stretch here, so work done before the loop first goes idle is measured too.
    began_ = monotonicMs();
  }

  bool eventFilter(QObject* receiver, QEvent* e) override {
    const double now = monotonicMs();
    if (began_ < 0) began_ = now;
    // Must run before `last_` is replaced: with events at 100 and 125 ms, the first is charged 25
    // ms when the second arrives.
    charge(now);
    // The class names are taken now because the receiver may be destroyed before its time is
    // booked.
    last_ = Seen{now, int(e->type()), receiver, receiver ? receiver->metaObject()->className() : "-",
                 receiver && receiver->parent() ? receiver->parent()->metaObject()->className() : "-"};
    hasLast_ = true;
    if (deliveredByTheLoop(e->type())) {
      chargeTop(now);
      top_ = last_;
      hasTop_ = true;
    }
    ++events_;
    return false;
  }

 private:
  struct Seen {
    double at = 0;
    int type = 0;
    QPointer<QObject> receiver;
    const char* kind = "-";
    const char* parentKind = "-";
  };

  static QByteArray who(const Seen& seen) {
    QByteArray out = seen.kind;
    // The QPointer is null once the receiver is gone; the line then carries the class names alone.
    if (seen.receiver && !seen.receiver->objectName().isEmpty()) out += '#' + seen.receiver->objectName().toUtf8();
    return out + QByteArray(" in ") + seen.parentKind;
  }

  void charge(double now) {
    if (!hasLast_ || now - last_.at <= kEventMs) return;
    heavy_.push_back({last_.at, now - last_.at, last_.type, who(last_)});
  }

  // Marked "top": the time from one event the loop delivered to the next, or to the idle.
  void chargeTop(double now) {
    if (!hasTop_ || now - top_.at <= kEventMs) return;
    heavy_.push_back({top_.at, now - top_.at, top_.type, "top " + who(top_)});
  }

  void awake() {
    // Further wake-ups inside an open stretch keep its start.
    if (began_ < 0) began_ = monotonicMs();
  }

  void idle() {
    if (began_ < 0) return;
    const double now = monotonicMs();
    // The last event has no successor to charge it, so the idle moment does.
    charge(now);
    chargeTop(now);
    // The file is opened at the first long stretch, and tried again at the next one if that
    // failed.
    if (now - began_ > kStallMs &&
        (log_.isOpen() || log_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))) {
      QByteArray text = "stall " + QByteArray::number(began_, 'f', 1) + ' ' + QByteArray::number(now - began_, 'f', 1) +
                        ' ' + QByteArray::number(events_) + '\n';
      for (const Heavy& h : heavy_)
        text += "  " + QByteArray::number(h.at, 'f', 1) + ' ' + QByteArray::number(h.ms, 'f', 1) + ' ' +
                QByteArray::number(h.type) + ' ' + h.receiver + '\n';
      log_.write(text);
      log_.flush();
    }
    // Reset after short stretches as well; otherwise the time spent asleep would be charged to the
    // last event before it.
    heavy_.clear();
    hasLast_ = false;
    hasTop_ = false;
    events_ = 0;
    began_ = -1;
  }

  struct Heavy {
    double at;
    double ms;
    int type;
    QByteArray receiver;
  };

  QFile log_;
  double began_ = -1;
  Seen last_;
  bool hasLast_ = false;
  Seen top_;
  bool hasTop_ = false;
  int events_ = 0;
  std::vector<Heavy> heavy_;
};

}  // namespace

void watchUiStalls() {
  const QString path = qEnvironmentVariable("KAVREL_UI_STALL_LOG");
  if (path.isEmpty() || QCoreApplication::instance() == nullptr) return;
  static bool watching = false;
  if (watching) return;
  watching = true;
  new UiStallProbe(path);
}

}  // namespace kavrel::app
