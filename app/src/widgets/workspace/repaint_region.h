#pragma once
// A named repaint boundary: one child filling the region, with the object name "repaint:" + name,
// so that a repaint of the child stays inside it and tests and screenshots can find the region.

#include <QString>
#include <QWidget>

namespace kavrel::widgets {

class RepaintRegion : public QWidget {
  Q_OBJECT
 public:
  // Takes `child` over (reparents it into the region).
  RepaintRegion(const QString& name, QWidget* child, QWidget* parent = nullptr);
  const QString& name() const { return name_; }
  QWidget* child() const { return child_; }

 private:
  QString name_;
  QWidget* child_;
};

}  // namespace kavrel::widgets
