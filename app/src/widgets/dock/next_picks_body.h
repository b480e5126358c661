#pragma once
// The NEXT tab's body: a sideways-scrolling row of tiles (key match, the three BPM windows, a fresh
// set plan, the three assistance modes, the co-pilot split drawer) over the controller's ranked
// next picks, one card per track with keys to queue it into the planned set or load it onto deck A
// or B. The card list is lazy: it paints only the rows in view and gives only those rows their
// keys. The body keeps nothing of its own: on every controller notification it restyles its tiles
// and hands the list the ranking again.

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "state/deck_state.h"

class QScrollArea;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class PadTile;

// The ranked cards. Each row is a card (well fill, edge border, radius 5, 8 by 5 px inside) and
// 4 px below it; the keys of a row exist only while the row is in view (plus a few rows around).
class NextPicksList : public QWidget {
  Q_OBJECT
 public:
  struct Colours {
    QColor well, edge, ink, muted, amber, deckA, deckB;
    bool daylight = false;
  };
  NextPicksList(app::KavrelController& controller, Colours colours, QWidget* parent = nullptr);

  // Repaints and re-keys only when the list differs from the shown one.
  void setTracks(std::vector<app::KavrelTrack> tracks);
  const std::vector<app::KavrelTrack>& tracks() const { return tracks_; }
  // The rows that have their keys now (tests).
  std::vector<int> keyedRows() const;

  static constexpr int kCardHeight = 40;
  static constexpr int kRowHeight = kCardHeight + 4;
  static constexpr int kOverscanRows = 2;
  // "128.00 · 8A · House": the formatted BPM, the key and the genre.
  static QString detailLine(const app::KavrelTrack& track);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 public slots:
  // Gives the rows in view their keys and takes them from rows gone out of view.
  void syncKeys();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  struct RowKeys {
    PadTile* set = nullptr;
    PadTile* loadA = nullptr;
    PadTile* loadB = nullptr;
    int row = -1;
  };
  RowKeys takeKeys();
  void placeKeys(RowKeys& keys, int row);
  int keysWidth() const;
  void followScrollAreas();

  app::KavrelController& controller_;
  Colours colours_;
  std::vector<app::KavrelTrack> tracks_;
  std::map<int, RowKeys> keyed_;
  std::vector<RowKeys> spare_;
  std::vector<QPointer<QObject>> followed_;
  bool syncQueued_ = false;
};

class NextPicksDockBody : public QWidget {
  Q_OBJECT
 public:
  NextPicksDockBody(app::KavrelController& controller, bool daylight, QColor well, QColor edge, QColor ink,
                    QColor muted, QColor deckA, QColor deckB, QWidget* parent = nullptr);
  NextPicksList* list() const { return list_; }
  // Where no view around the body scrolls (the embedded dock), the list scrolls by itself within
  // this many rows rather than stretching the dock.
  static constexpr int kStandaloneRows = 4;
  bool scrollsOnItsOwn() const { return standalone_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private slots:
  void refresh();

 private:
  void fitListHeight();

  app::KavrelController& controller_;
  NextPicksList* list_ = nullptr;
  QScrollArea* listScroll_ = nullptr;
  // Until it is shown inside a scrolling view the list keeps to its own few rows.
  bool standalone_ = true;
  std::vector<std::function<void()>> restyle_;
};

}  // namespace kavrel::widgets
