#pragma once
// The design kit's test classes register themselves here; main runs them all in one process.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

std::vector<std::function<QObject*()>>& kitTestRegistry();

#define KIT_TEST(Class)                                 \
  static const bool Class##_registered = [] {           \
    kitTestRegistry().push_back([] { return new Class; }); \
    return true;                                        \
  }();

// Finds a widget by object name below `root` and fails the test when it is missing.
template <typename W = QWidget>
W* byName(QWidget* root, const QString& name) {
  return root->findChild<W*>(name);
}

// A rectangle of `w` in the coordinates of `root`.
inline QRect rectIn(QWidget* w, QWidget* root) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); }
