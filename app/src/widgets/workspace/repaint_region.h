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
  // Makes its child with `make(region)`, so the child tree is built inside the region: a finished
  // tree reparented into it would have its style resolved afresh in every widget.
  template <class Make>
  static RepaintRegion* around(const QString& name, QWidget* parent, Make&& make) {
    auto* region = new RepaintRegion(name, nullptr, parent);
    region->take(make(static_cast<QWidget*>(region)));
    return region;
  }
  const QString& name() const { return name_; }
  QWidget* child() const { return child_; }

 private:
  void take(QWidget* child);
  QString name_;
  QWidget* child_;
};

}  // namespace kavrel::widgets
