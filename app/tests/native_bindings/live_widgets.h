// Finding widgets by key in views that rebuild parts of themselves: a replaced part waits under the
// window's hidden "retired_views" holder until the event loop deletes it, so lookups skip it.
#pragma once

#include <QWidget>

namespace kavrel::app::test {

inline bool isRetiredView(const QWidget* w) {
  for (const QWidget* p = w; p != nullptr; p = p->parentWidget())
    if (p->objectName() == QLatin1String("retired_views")) return true;
  return false;
}

// The live child of `root` keyed `name`, or null.
template <class W = QWidget>
W* liveChild(const QWidget* root, const QString& name) {
  for (W* w : root->findChildren<W*>(name))
    if (!isRetiredView(w)) return w;
  return nullptr;
}

// The live child keyed `name`; a missing one ends the test program.
template <class W = QWidget>
W* liveKeyed(const QWidget* root, const QString& name) {
  W* w = liveChild<W>(root, name);
  if (!w) qFatal("no widget keyed %s", qPrintable(name));
  return w;
}

}  // namespace kavrel::app::test
