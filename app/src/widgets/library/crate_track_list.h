#pragma once
// The scrolling list of the library table. It holds row widgets only for the rows in view and a
// small margin around them: rows scrolled away go back to a pool and are bound again to the
// next index that comes into view. With a fixed extent every row is that high; otherwise each
// index tells its own height.

#include <QAbstractScrollArea>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kavrel::widgets::library {

struct TrackListModel {
  int rowCount = 0;
  std::optional<double> fixedExtent;
  // The height of a row when there is no fixed extent.
  std::function<double(int index)> extentOf;
  // The row widget for an index: `recycled` (a row this list built before, now unused) bound
  // again, or a new one when it is null.
  std::function<QWidget*(int index, QWidget* recycled, QWidget* parent)> buildRowAt;
};

class CrateTrackList final : public QAbstractScrollArea {
  Q_OBJECT
 public:
  // Rows built beyond each edge of the viewport.
  static constexpr int kMarginPx = 60;

  explicit CrateTrackList(QWidget* parent = nullptr);
  // Binds the rows in view anew (the pane's next build).
  void setModel(TrackListModel model);
  // All rows laid out, as high as they are together, without scrolling of its own.
  void setShrinkWrap(bool on);
  bool shrinkWrap() const { return shrinkWrap_; }
  const TrackListModel& model() const { return model_; }
  double contentHeight() const;
  double rowTop(int index) const;
  // The row widgets alive (in use), and the index each shows.
  int liveRowCount() const { return int(live_.size()); }
  std::map<int, QWidget*> liveRows() const { return live_; }
  // Scrolls to `y` (clamped) over `ms` with an ease-out curve; at once when `ms` is 0.
  void animateTo(double y, int ms);
  int maxScroll() const;

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* e) override;

 private:
  void updateScrollRange();
  void layoutRows(bool rebindAll);
  int indexAt(double y) const;

  TrackListModel model_;
  std::vector<double> offsets_;
  std::map<int, QWidget*> live_;
  std::vector<QWidget*> pool_;
  bool shrinkWrap_ = false;
  QVariantAnimation* animation_ = nullptr;
};

}  // namespace kavrel::widgets::library
