/*
 * Wraps one child in a layout without margins or spacing, so that it fills the region; the child
 * comes with the constructor or, through around(), by a later take().
 */
#include "widgets/workspace/repaint_region.h"

#include <QVBoxLayout>

namespace kavrel::widgets {

RepaintRegion::RepaintRegion(const QString& name, QWidget* child, QWidget* parent)
    : QWidget(parent), name_(name), child_(child) {
  setObjectName(QStringLiteral("repaint:") + name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child_) layout->addWidget(child_);
}

void RepaintRegion::take(QWidget* child) {
  child_ = child;
  if (child_) layout()->addWidget(child_);
}


}  // namespace kavrel::widgets
