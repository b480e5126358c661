#pragma once
// The upper rows of the library pane: the header line (title, songs or samples, search, actions
// and the import menu), the filter row, the automatic group row and the analysis strip. They
// hold no state: each control calls the controller, a service or the pane. A build for a new view
// alone keeps them when only the header line's counts and the text searched for changed.

#include <QStringList>
#include <QWidget>

#include <vector>

class QLineEdit;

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
  QLineEdit* field() const { return field_; }
  QSize sizeHint() const override { return {220, 24}; }

 signals:
  void cleared();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QLineEdit* field_ = nullptr;
  QWidget* clear_ = nullptr;
};

// What the rows read that a new view or a new search alone may change (the pane's other sources
// rebuild it whole): the header line's counts, and what decides the filter row's and the automatic
// group row's contents.
struct HeaderRowFacts {
  // The header line: the tracks in view, its songs and samples, the unanalysed tracks.
  int visible = 0, songs = 0, samples = 0, unanalyzed = 0;
  // The filter row: the view's count on each drive, whether it has songs, whether a search is
  // on, the playlists and the fits-deck filters.
  std::vector<int> driveCounts;
  bool anySongs = false;
  bool searching = false;
  QStringList playlists;
  bool fitsA = false, fitsB = false;
  // The automatic group row's chips.
  QStringList autoGroups;

  bool sameCounts(const HeaderRowFacts& o) const {
    return visible == o.visible && songs == o.songs && samples == o.samples && unanalyzed == o.unanalyzed;
  }
  // The same rows, up to the header line's counts and the text searched for.
  bool sameRows(const HeaderRowFacts& o) const {
    return driveCounts == o.driveCounts && anySongs == o.anySongs && searching == o.searching && playlists == o.playlists &&
           fitsA == o.fitsA && fitsB == o.fitsB && autoGroups == o.autoGroups;
  }
};
HeaderRowFacts headerRowFacts(const CrateBuild& b);

QWidget* buildHeaderLine(CrateBrowser& browser, const CrateBuild& b, SearchBox* search, double width, QWidget* parent);
// Shows the counts of `b` in a header line buildHeaderLine made for an earlier build of the same
// pane at the same width (the title, the songs and samples toggle, the import menu's count).
void showHeaderCounts(QWidget* header, const CrateBuild& b, double width);
QWidget* buildFilterRow(CrateBrowser& browser, const CrateBuild& b, QWidget* parent);
// Lets the filter row's "+ Smart Crate" save the search of `b` (a row made for an earlier build
// whose facts were the same).
void showFilterRowQuery(QWidget* row, const CrateBuild& b);
// None when the pane shows all tracks or there are no groups.
QWidget* buildAutoGroupRow(const CrateBuild& b, QWidget* parent);
// None while no analysis runs.
QWidget* buildAnalysisStrip(const CrateBuild& b, QWidget* parent);

}  // namespace kavrel::widgets::library
