#include "widgets/library/crate_track_list.h"

#include <QEasingCurve>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kavrel::widgets::library {

CrateTrackList::CrateTrackList(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("crate_track_list"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(24);
  animation_ = new QVariantAnimation(this);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { verticalScrollBar()->setValue(static_cast<int>(std::lround(v.toDouble()))); });
}

void CrateTrackList::setModel(TrackListModel model) {
  model_ = std::move(model);
  offsets_.clear();
  if (!model_.fixedExtent) {
    offsets_.reserve(std::size_t(model_.rowCount) + 1);
    double y = 0;
    for (int i = 0; i < model_.rowCount; ++i) {
      offsets_.push_back(y);
      y += model_.extentOf ? model_.extentOf(i) : 40;
    }
    offsets_.push_back(y);
  }
  updateScrollRange();
  layoutRows(true);
}

void CrateTrackList::setShrinkWrap(bool on) {
  shrinkWrap_ = on;
  setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  updateScrollRange();
  layoutRows(false);
}

double CrateTrackList::contentHeight() const {
  if (model_.fixedExtent) return *model_.fixedExtent * model_.rowCount;
  return offsets_.empty() ? 0 : offsets_.back();
}

double CrateTrackList::rowTop(int index) const {
  if (model_.fixedExtent) return *model_.fixedExtent * index;
  return offsets_[std::size_t(std::clamp(index, 0, model_.rowCount))];
}

int CrateTrackList::indexAt(double y) const {
  if (model_.rowCount <= 0) return 0;
  if (model_.fixedExtent)
    return std::clamp(static_cast<int>(std::floor(y / *model_.fixedExtent)), 0, model_.rowCount - 1);
  const auto it = std::upper_bound(offsets_.begin(), offsets_.end() - 1, y);
  return std::clamp(static_cast<int>(it - offsets_.begin()) - 1, 0, model_.rowCount - 1);
}

int CrateTrackList::maxScroll() const { return verticalScrollBar()->maximum(); }

QSize CrateTrackList::sizeHint() const {
  return {400, shrinkWrap_ ? static_cast<int>(std::ceil(contentHeight())) : 300};
}

void CrateTrackList::updateScrollRange() {
  const int total = static_cast<int>(std::ceil(contentHeight()));
  if (shrinkWrap_) setFixedHeight(total);
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  bar->setRange(0, std::max(0, total - viewport()->height()));
}

void CrateTrackList::animateTo(double y, int ms) {
  const double target = std::clamp(y, 0.0, double(maxScroll()));
  animation_->stop();
  if (ms <= 0) {
    verticalScrollBar()->setValue(static_cast<int>(std::lround(target)));
    return;
  }
  animation_->setStartValue(double(verticalScrollBar()->value()));
  animation_->setEndValue(target);
  animation_->setDuration(ms);
  animation_->start();
}

void CrateTrackList::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  updateScrollRange();
  layoutRows(false);
}

void CrateTrackList::scrollContentsBy(int, int) { layoutRows(false); }

bool CrateTrackList::viewportEvent(QEvent* e) {
  // The rows are child widgets placed by layoutRows; the viewport itself draws nothing.
  return QAbstractScrollArea::viewportEvent(e);
}

void CrateTrackList::layoutRows(bool rebindAll) {
  QWidget* port = viewport();
  const double scroll = shrinkWrap_ ? 0 : verticalScrollBar()->value();
  const double viewH = shrinkWrap_ ? contentHeight() : port->height();
  int first = 0, last = -1;
  if (model_.rowCount > 0 && model_.buildRowAt) {
    first = indexAt(std::max(0.0, scroll - kMarginPx));
    last = indexAt(scroll + viewH + kMarginPx);
  }
  // Rows that left the range go back to the pool. They stay shown until it is clear that no index
  // in view takes them: hiding a row and showing it again for its next index would cost more than
  // binding it. On a new model every row is bound again, each index in view to the row that showed
  // it (a row bound to what it shows already, in the same place, need not paint again).
  std::map<int, QWidget*> previous;
  if (rebindAll) previous.swap(live_);
  std::map<int, QWidget*>& shown = rebindAll ? previous : live_;
  for (auto it = shown.begin(); it != shown.end();) {
    if (it->first < first || it->first > last) {
      pool_.push_back(it->second);
      it = shown.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = first; i <= last; ++i) {
    QWidget*& row = live_[i];
    if (!row) {
      QWidget* recycled = nullptr;
      if (const auto it = previous.find(i); it != previous.end()) {
        recycled = it->second;
      } else if (!pool_.empty()) {
        recycled = pool_.back();
        pool_.pop_back();
      }
      row = model_.buildRowAt(i, recycled, port);
      if (recycled && recycled != row) {
        recycled->hide();
        recycled->deleteLater();
      }
    }
    const double top = rowTop(i);
    const double h = (i + 1 <= model_.rowCount ? rowTop(i + 1) : contentHeight()) - top;
    row->setGeometry(0, static_cast<int>(std::lround(top - scroll)), port->width(), static_cast<int>(std::lround(h)));
    if (row->isHidden()) row->show();
  }
  // What the pool still holds is out of view.
  for (QWidget* spare : pool_)
    if (!spare->isHidden()) spare->hide();
  // A small pool is enough to recycle by: the rest go.
  while (pool_.size() > 8) {
    pool_.back()->deleteLater();
    pool_.pop_back();
  }
}

}  // namespace kavrel::widgets::library
