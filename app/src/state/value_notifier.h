#pragma once
// Change-notifying values: a holder that emits only when a different value is stored, and
// `select`, a value derived from one or more change-notifying sources that listens to them only
// while it has listeners of its own and emits only when the derived value changes.

#include <QMetaMethod>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kavrel::app {

// One signal of one object; a change of the object is a notification of that signal.
struct Listenable {
  QPointer<QObject> object;
  QMetaMethod signal;

  template <class Obj, class Sig>
  static Listenable of(Obj* object, Sig signal) {
    return {object, QMetaMethod::fromSignal(signal)};
  }
};

class ValueNotifierBase : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The listenable of this notifier, for `select` and the like.
  Listenable listenable() { return {this, QMetaMethod::fromSignal(&ValueNotifierBase::changed)}; }

 signals:
  void changed();
};

// Holds a value; `set` with a value equal to the current one (by ==) notifies nobody.
template <class T>
class ValueNotifier : public ValueNotifierBase {
 public:
  explicit ValueNotifier(T initial, QObject* parent = nullptr) : ValueNotifierBase(parent), value_(std::move(initial)) {}
  const T& value() const { return value_; }
  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    emit changed();
  }

 private:
  T value_;
};

// The untyped part of a selected value: attaching to and detaching from the sources.
class SelectedValueBase : public QObject {
  Q_OBJECT
 public:
  explicit SelectedValueBase(std::vector<Listenable> sources, QObject* parent = nullptr);
  ~SelectedValueBase() override;
  // Connected to the sources: from the first listener until the event loop has seen the last go.
  bool isAttached() const { return attached_; }

 signals:
  void changed();

 protected:
  void connectNotify(const QMetaMethod& signal) override;
  void disconnectNotify(const QMetaMethod& signal) override;
  // Computes the value and stores it as the cached one.
  virtual void cacheValue() = 0;
  virtual void dropCache() = 0;
  // Computes the value; true (and the cache updated) when it differs from the cached one.
  virtual bool refresh() = 0;
  bool hasListeners() const;
  void detachWhenUnused();

 private slots:
  void sourceChanged();

 private:
  void attach();

  std::vector<Listenable> sources_;
  std::vector<QMetaObject::Connection> connections_;
  bool attached_ = false;
};

template <class T>
class SelectedValue : public SelectedValueBase {
 public:
  SelectedValue(std::vector<Listenable> sources, std::function<T()> selector, QObject* parent = nullptr)
      : SelectedValueBase(std::move(sources), parent), selector_(std::move(selector)) {}

  // The cached value while listened to; otherwise freshly computed.
  T value() const { return isAttached() && cached_ && hasListeners() ? *cached_ : selector_(); }

 protected:
  void cacheValue() override { cached_.emplace(selector_()); }
  void dropCache() override { cached_.reset(); }
  bool refresh() override {
    T next = selector_();
    if (cached_ && next == *cached_) return false;
    cached_.emplace(std::move(next));
    return true;
  }

 private:
  std::function<T()> selector_;
  std::optional<T> cached_;
};

// A value derived from `sources` by `selector`; a change of any source counts.
template <class F>
auto select(std::vector<Listenable> sources, F&& selector, QObject* parent = nullptr) {
  using T = std::decay_t<std::invoke_result_t<F>>;
  return std::make_unique<SelectedValue<T>>(std::move(sources), std::function<T()>(std::forward<F>(selector)), parent);
}

}  // namespace kavrel::app
