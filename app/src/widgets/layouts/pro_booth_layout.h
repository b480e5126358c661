#pragma once
// The default perform layout: the booth band (the now/next strip over the stems layout or the
// console) and the two size rules the workspace uses to choose between it and its compact form.
// The whole booth rebuilds only when one of its four layout flags changes; the console area
// rebuilds on hardware-controller and routine-pack notifications and lays itself out afresh for
// every size it is given.

#include <QSizeF>
#include <QWidget>

#include <memory>
#include <vector>

#include "state/deck_state.h"
#include "state/value_notifier.h"

class QVBoxLayout;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// What alone rebuilds the whole booth.
struct ProBoothLayoutFlags {
  bool separateStems = false;
  bool fourDeck = false;
  bool autoDjExpanded = false;
  bool daylight = false;
  bool operator==(const ProBoothLayoutFlags&) const = default;
};

// The console: the deck strips in two side columns around the mixer, the library pane under the
// left group and the performance dock under the right one (all decks over the dock in one column
// while the auto-DJ workspace is expanded), or the library pane alone while the hardware
// controller keeps the library expanded.
class ProBoothConsole : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kGap = 5;
  static constexpr double kPaneGap = 6;
  // Pad room: two decks, lower than this, and deck A or B in a pad mode that needs the room.
  static constexpr double kPadRoomBelowHeight = 680;

  explicit ProBoothConsole(app::KavrelController& controller, QWidget* parent = nullptr);
  // The deck row's flex out of 100 for a console of height `h`.
  int deckRowFlex(double h) const;
  int rebuildCount() const { return rebuilds_; }
  bool libraryAlone() const { return libraryAlone_; }
  // Where the workspace's notice strips lie, in the console's coordinates: the pane under the
  // left deck column (the library, the dock while the auto-DJ workspace is expanded, or the
  // whole console while the library stands alone). Empty before the console is placed.
  QRect noticeArea() const { return noticeArea_; }
  // The height the strips take at the top of that pane: the pane's view starts below them, so
  // the notices take space from the library and never from the decks or the mixer.
  void setNoticeInset(int inset);
  int noticeInset() const { return noticeInset_; }

 signals:
  // The notice area moved or changed its size.
  void noticeAreaChanged();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void rebuild();
  void place();
  // Places the pane in `box` below the notice inset and takes `box` as the notice area.
  void placeNoticePane(QWidget* pane, QRect box);
  app::KavrelController& controller_;
  std::vector<QWidget*> left_, right_;  // the deck regions of each side column
  QWidget* mixer_ = nullptr;
  QWidget* library_ = nullptr;
  QWidget* dock_ = nullptr;
  bool libraryAlone_ = false;
  bool expanded_ = false;
  bool fourDeck_ = false;
  int rebuilds_ = 0;
  QRect noticeArea_;
  int noticeInset_ = 0;
};

class ProBoothLayout : public QWidget {
  Q_OBJECT
 public:
  static constexpr int minHeight = 590;
  // The booth band's side insets together, the console's gap per deck column and the narrowest
  // deck column.
  static constexpr double kSideMargins = 14;
  static constexpr double kColumnGap = 5;
  static constexpr double kMinDeckColumn = 144;

  explicit ProBoothLayout(app::KavrelController& controller, QWidget* parent = nullptr);
  ~ProBoothLayout() override;
  // Never below the minimum height; with separate stems the height alone decides; otherwise each
  // of the n deck columns, (W − 14 − mixer − 5n) / n with the unscaled mixer, keeps 144 units.
  static bool fits(QSizeF size, bool fourDeck, bool separateStems);
  int rebuildCount() const { return rebuilds_; }
  // The console, or none in separate-stems mode.
  ProBoothConsole* console() const { return console_; }

 signals:
  // The booth was built again: console() is another one (or none).
  void consoleReplaced();

 private:
  void rebuild();
  app::KavrelController& controller_;
  std::unique_ptr<app::SelectedValue<ProBoothLayoutFlags>> flags_;
  QVBoxLayout* band_ = nullptr;
  ProBoothConsole* console_ = nullptr;
  int rebuilds_ = 0;
};

}  // namespace kavrel::widgets
