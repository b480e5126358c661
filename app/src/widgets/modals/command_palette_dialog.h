#pragma once
// The command palette: the quick-jump overlay over the whole workspace. One search field filters
// the booth commands, searches the whole library for tracks to load on deck A or B, and is read
// by the command brain, whose clauses run with Enter or the execute plate. The query lives in the
// controller; the palette keeps no copy of it. The track rows live in a list model painted by a
// delegate, so a large library costs no widgets.

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "design/k_pressable.h"

class QLineEdit;

namespace kavrel::app {
class KavrelController;
class LibraryPort;
struct KavrelTrack;
}

namespace kavrel::widgets {

class NavKey;

// One booth command: its label, the short tag shown at the row's end, and what it does.
struct PaletteCommand {
  QString label;
  QString tag;
  std::function<void()> action;
};

// The 24 commands in their fixed order. Actions that open a dialog outside the workspace show it
// over `context`.
std::vector<PaletteCommand> paletteCommands(app::KavrelController& controller, QWidget* context);
// "Turn Quantize OFF (currently 1/4)" while any deck quantizes, else
// "Turn Quantize ON (1B beatgrid alignment)" with the last positive division.
QString quantizeToggleLabel(app::KavrelController& controller);
// The BPM with two decimals for 40..240 BPM, else "—".
QString formattedBpm(double bpm);
// "RUN COMMAND BRAIN (1 CLAUSE) · ENTER", "RUN COMMAND BRAIN (2 CLAUSES) · ENTER".
QString brainPlateText(int clauses);

enum class PaletteRowKind { heading, command, track };

// The palette's one scrolling list: the "Commands" heading, the listed commands, the
// "Search Tracks (n)" heading and the listed tracks (read from the library when shown).
class CommandPaletteModel : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int kKindRole = Qt::UserRole + 1;
  // Commands: the tag; tracks: the "128.00 BPM · 8A" line.
  static constexpr int kDetailRole = Qt::UserRole + 2;
  // Commands: the index in the command list; tracks: the index in the library.
  static constexpr int kIndexRole = Qt::UserRole + 3;

  struct Row {
    PaletteRowKind kind = PaletteRowKind::heading;
    int index = 0;
  };

  explicit CommandPaletteModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  // Takes `rows` and gives back the rows it held (a buffer to fill next time).
  void reset(const std::vector<PaletteCommand>* commands, app::LibraryPort* library, std::vector<Row>& rows);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Row rowAt(int row) const;
  int trackRowCount() const { return trackRows_; }

 private:
  const std::vector<PaletteCommand>* commands_ = nullptr;
  app::LibraryPort* library_ = nullptr;
  std::vector<Row> rows_;
  int trackRows_ = 0;
};

// The library's search texts for the palette: each track's title and artist lower-cased and its
// formatted BPM, in one UTF-8 buffer searched in one pass, made again only when a track's title,
// artist or BPM changed (it holds the texts it was made from, so an edited text is a different
// one).
class PaletteTrackSearch {
 public:
  // Makes the texts again when the tracks differ from the last call's; true when it did.
  bool update(const std::vector<app::KavrelTrack>& tracks);
  // Appends the index of every track whose texts contain q (q already trimmed and lower-cased;
  // every track for an empty q), in library order.
  void match(const QString& q, std::vector<int>& out) const;
  std::size_t size() const { return bpms_.size(); }

 private:
  std::vector<QString> titles_, artists_;
  std::vector<double> bpms_;
  std::string texts_;  // UTF-8, per track: title, artist, BPM, each followed by a NUL
  std::vector<std::size_t> starts_;  // where each track's texts start, then the end
  bool utf8Exact_ = true;
};

// The palette's list: headings, then command rows, then track rows, each kind of one height, so
// rows are placed by arithmetic and none is measured.
class PaletteListView : public QAbstractItemView {
  Q_OBJECT
 public:
  explicit PaletteListView(QWidget* parent = nullptr);
  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  // The height of a row of this kind at this scale.
  static int rowHeight(PaletteRowKind kind, double scale);

 protected:
  QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return {}; }
  int horizontalOffset() const override { return 0; }
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex&) const override { return false; }
  void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
  QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
  void updateGeometries() override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  // The top of `row` in content coordinates, and the row at content height y (-1 past the end).
  int rowTop(int row) const;
  int rowAtY(int y) const;
  double scale() const;
  int contentHeight() const;
};

// Paints the palette's rows: headings, command rows with their tag, track rows with their
// "Deck A" and "Deck B" buttons.
class CommandPaletteDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit CommandPaletteDelegate(app::KavrelController& controller, QWidget* owner);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The button that loads a track row's track on deck 0 (A) or 1 (B).
  static QRect deckButtonRect(const QRect& row, int deck, double scale);

 private:
  app::KavrelController& controller_;
  QWidget* owner_;
};

// The execute plate: the run text and one chip per clause.
class BrainExecutePlate : public design::KPressable {
  Q_OBJECT
 public:
  explicit BrainExecutePlate(app::KavrelController& controller, QWidget* parent = nullptr);
  void setClauses(const QStringList& labels);
  QString text() const { return brainPlateText(static_cast<int>(clauses_.size())); }
  const QStringList& clauses() const { return clauses_; }
  // The height the plate needs at `width`.
  int heightFor(int width) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void visualChanged(const design::PressVisual&) override { update(); }

 private:
  std::vector<QRectF> chipRects(double width) const;
  app::KavrelController& controller_;
  QStringList clauses_;
};

class CommandPaletteDialog : public QWidget {
  Q_OBJECT
 public:
  explicit CommandPaletteDialog(app::KavrelController& controller, QWidget* parent = nullptr);
  ~CommandPaletteDialog() override;

  // Runs the typed command when the brain reads clauses from it, then closes.
  void runBrain();

  QLineEdit* input() const { return input_; }
  QAbstractItemView* list() const { return list_; }
  CommandPaletteModel* model() const { return model_; }
  BrainExecutePlate* executePlate() const { return plate_; }
  QWidget* panel() const { return panel_; }
  NavKey* closeButton() const { return close_; }
  // The labels of the listed commands, in order.
  QStringList listedCommands() const;
  int listedTrackCount() const { return model_->trackRowCount(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

 private slots:
  void rebuild();

 private:
  void layoutPanel();
  void restyle();
  // A release on the list: runs the command row or the track row's deck button under `pos`.
  void tapList(const QPoint& pos);

  app::KavrelController& controller_;
  QWidget* panel_ = nullptr;
  NavKey* close_ = nullptr;
  QLineEdit* input_ = nullptr;
  BrainExecutePlate* plate_ = nullptr;
  PaletteListView* list_ = nullptr;
  CommandPaletteModel* model_ = nullptr;
  std::vector<PaletteCommand> commands_;
  std::vector<PaletteCommand> shownCommands_;
  // What the list was last built from: the query, the command labels and the library.
  QString builtQuery_;
  QStringList builtLabels_;
  const void* builtLibrary_ = nullptr;
  QString builtRawQuery_;
  const void* builtTracksData_ = nullptr;
  PaletteTrackSearch search_;
  std::vector<int> matches_;
  std::vector<CommandPaletteModel::Row> spareRows_;
  bool built_ = false;
  bool styledDaylight_ = false;
  bool styled_ = false;
  bool pressOutside_ = false;
  QModelIndex pressIndex_;
  int pressButton_ = -1;
};

}  // namespace kavrel::widgets
