/*
 * Measures how long a field takes to answer keys. An event filter queues each key press, a paint
 * of the field marks the queue as answered, and when the event dispatcher is next about to block,
 * the queued keys are written out with one common end time.
 */
#include "widgets/library/key_answer_probe.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QWidget>

#include <chrono>
#include <vector>

namespace kavrel::widgets::library {

namespace {

double monotonicMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Keys seen by the field that wait for their answer: the field painted, then the UI thread idle.
class KeyAnswerProbe final : public QObject {
 public:
  KeyAnswerProbe(const QString& path, QWidget* field) : QObject(field), log_(path) {
    field->installEventFilter(this);
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(field->thread()))
      connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &KeyAnswerProbe::idle);
  }

  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      pending_.push_back({monotonicMs(), static_cast<QKeyEvent*>(e)->timestamp()});
      // An earlier paint cannot have shown this key, so each new key waits for a fresh one.
      painted_ = false;
    } else if (e->type() == QEvent::Paint && !pending_.empty()) {
      painted_ = true;
    }
    // Only watches: the field still handles every event.
    return false;
  }

 private:
  struct Key {
    double arrived;
    quint64 serverTime;
  };

  void idle() {
    // Going idle without a paint leaves the keys queued for a later round.
    if (pending_.empty() || !painted_) return;
    const double now = monotonicMs();
    // The file is opened at the first answer and stays open. If it cannot be opened, the keys are
    // dropped below, so the queue does not grow.
    if (log_.isOpen() || log_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
      for (const Key& key : pending_)
        log_.write(QByteArray::number(key.arrived, 'f', 3) + ' ' + QByteArray::number(now, 'f', 3) + ' ' +
                   QByteArray::number(key.serverTime) + '\n');
      log_.flush();
    }
    pending_.clear();
    painted_ = false;
  }

  QFile log_;
  std::vector<Key> pending_;
  bool painted_ = false;
};

}  // namespace

void watchKeyAnswers(QWidget* field) {
  static const QString path = qEnvironmentVariable("KAVREL_KEY_ANSWER_LOG");
  if (!path.isEmpty() && field) new KeyAnswerProbe(path, field);
}

}  // namespace kavrel::widgets::library
