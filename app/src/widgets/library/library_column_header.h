#pragma once
// The header line above the library table. Its sortable labels sort the table through the view
// state; its columns line up with those of the wide row.

#include <QColor>
#include <QWidget>

#include <memory>
#include <vector>

namespace kavrel::app {
class LibraryViewState;
}

namespace kavrel::widgets::library {

struct ColumnHeaderInputs {
  bool wideTable = false;
  double tableWidth = 0;
  bool fourDeck = false;
  bool daylight = false;
  QColor surfaceColor, borderColor, mutedColor, activeColor;
};

class LibraryColumnHeader final : public QWidget {
  Q_OBJECT
 public:
  LibraryColumnHeader(app::LibraryViewState& view, const ColumnHeaderInputs& inputs, QWidget* parent = nullptr);
  ~LibraryColumnHeader() override;
  // The wide form from a table of 636 when the table is wide.
  bool isWide() const { return wide_; }
  QSize sizeHint() const override { return {400, 20}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void place();
  app::LibraryViewState& view_;
  ColumnHeaderInputs in_;
  bool wide_ = false;
  struct Label;
  std::vector<std::unique_ptr<Label>> labels_;
};

}  // namespace kavrel::widgets::library
