#pragma once
// The upper rows of the library pane: the header line (title, songs or samples, search, actions
// and the import menu), the filter row, the automatic group row and the analysis strip. They
// hold no state: each control calls the controller, a service or the pane.

#include <QWidget>

namespace kavrel::widgets::library {

class CrateBrowser;
struct CrateBuild;
class SearchBox;

// The search field with its clear button; it lives as long as the pane and moves into each
// build's header line.
class SearchBox final : public QWidget {
  Q_OBJECT
 public:
  explicit SearchBox(QWidget* parent = nullptr);
  class QLineEdit* field() const { return field_; }
  QSize sizeHint() const override { return {220, 24}; }

 signals:
  void cleared();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  class QLineEdit* field_ = nullptr;
  QWidget* clear_ = nullptr;
};

QWidget* buildHeaderLine(CrateBrowser& browser, const CrateBuild& b, SearchBox* search, double width, QWidget* parent);
QWidget* buildFilterRow(CrateBrowser& browser, const CrateBuild& b, QWidget* parent);
// None when the pane shows all tracks or there are no groups.
QWidget* buildAutoGroupRow(const CrateBuild& b, QWidget* parent);
// None while no analysis runs.
QWidget* buildAnalysisStrip(const CrateBuild& b, QWidget* parent);

}  // namespace kavrel::widgets::library
