#include "state/value_notifier.h"

namespace kavrel::app {

SelectedValueBase::SelectedValueBase(std::vector<Listenable> sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {}

SelectedValueBase::~SelectedValueBase() {
  for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
}

bool SelectedValueBase::hasListeners() const {
  return isSignalConnected(QMetaMethod::fromSignal(&SelectedValueBase::changed));
}

void SelectedValueBase::connectNotify(const QMetaMethod& signal) {
  if (signal != QMetaMethod::fromSignal(&SelectedValueBase::changed) || attached_) return;
  attach();
}

void SelectedValueBase::disconnectNotify(const QMetaMethod& signal) {
  // An invalid method stands for "all signals". Qt calls this with its connection lock held, so
  // the listener count is read (and the sources left) once the event loop is back; until then
  // `value` already answers as a detached value would.
  if (signal.isValid() && signal != QMetaMethod::fromSignal(&SelectedValueBase::changed)) return;
  QMetaObject::invokeMethod(this, &SelectedValueBase::detachWhenUnused, Qt::QueuedConnection);
}

void SelectedValueBase::attach() {
  cacheValue();
  const QMetaMethod handler = metaObject()->method(metaObject()->indexOfSlot("sourceChanged()"));
  for (const Listenable& source : sources_)
    if (source.object) connections_.push_back(QObject::connect(source.object, source.signal, this, handler));
  attached_ = true;
}

void SelectedValueBase::detachWhenUnused() {
  if (!attached_ || hasListeners()) return;
  for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
  connections_.clear();
  attached_ = false;
  dropCache();
}

void SelectedValueBase::sourceChanged() {
  if (!attached_) return;
  if (refresh()) emit changed();
  // A listener that went away with its object leaves no disconnect call behind.
  detachWhenUnused();
}

}  // namespace kavrel::app
