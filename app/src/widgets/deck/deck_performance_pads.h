#pragma once
// The pad section at the foot of a deck strip: the row of 24 pad-mode chips, the mode bar of the
// word pads, melody follow and sampler modes, and eight pads in two rows of four. The mode and
// every pad state live in the performance services; the view reads them on every refresh and
// calls them on every press and release.

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

#include "widgets/deck/deck_keys.h"
#include "widgets/deck/pad_faces.h"

class QScrollArea;

namespace kavrel::widgets {

class PerformancePad;
class PadModeChip;

// The word pads bar's one-line lyrics field: dense, 6 by 3 pixels of padding, a 1-pixel outline in
// the border colour rounded by 3, the hint in the secondary text colour at 9.5 while it is empty
// and the text in IBM Plex Sans at 10 in the text colour.
class DeckLyricsField : public QLineEdit {
  Q_OBJECT
 public:
  explicit DeckLyricsField(QWidget* parent = nullptr);
  void setColours(const DeckColours& colours);
  static QString hintText();

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  DeckColours colours_;
};

class DeckPerformancePads : public QWidget {
  Q_OBJECT
 public:
  DeckPerformancePads(app::KavrelController& controller, KavrelDeckId deck, QWidget* parent = nullptr);

  // The inputs the strip hands over on each of its rebuilds; refreshes the view.
  void configure(bool daylight, bool fourDeck, bool compact, double padHeight);
  // The height the section needs at its current inputs.
  int preferredHeight() const;

  const PadContext& context() const { return ctx_; }
  PadFace face(int n) const;
  PerformancePad* pad(int n) const { return pads_[static_cast<std::size_t>(n)]; }
  bool lyricsEditorOpen() const { return lyricsOpen_; }
  DeckLyricsField* lyricsField() const { return lyricsField_; }
  int refreshCount() const { return refreshes_; }

  void press(int n);
  void release(int n);

 public slots:
  // Reads the services and the deck state again and redraws.
  void refresh();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  DeckKey* pill(const QString& name, const QString& text);
  void chooseMode(ExtendedPadMode mode);
  void layoutChildren();
  int barHeight() const;
  void refreshBar();
  // Sets the faces of the current mode's bar pills and lists them in `shown`.
  void refreshPills(std::vector<DeckKey*>& shown);
  void mapLyrics();
  QString keyShiftBadge() const;

  // What the section paints itself; it repaints only when this changes.
  struct Look {
    bool daylight = false, fourDeck = false, compact = false, lyricsOpen = false;
    ExtendedPadMode mode = ExtendedPadMode::hotCue;
    DeckColours colours;
    QSize size;
    QString badges, bar;
    std::vector<QRect> pills;
    bool operator==(const Look&) const = default;
  };
  Look look() const;

  app::KavrelController& controller_;
  KavrelDeckId deck_;
  std::optional<Look> painted_;
  bool daylight_ = false;
  bool fourDeck_ = false;
  bool compact_ = false;
  double padHeight_ = 18;
  PadContext ctx_;
  int refreshes_ = 0;
  bool lyricsOpen_ = false;
  QScrollArea* chipScroll_ = nullptr;
  QWidget* chipHost_ = nullptr;
  std::vector<PadModeChip*> chips_;
  std::array<PerformancePad*, 8> pads_{};
  // Mode bar pills, shown by mode.
  std::vector<DeckKey*> barPills_;
  DeckKey *transcribe_ = nullptr, *lyrics_ = nullptr, *autoStop_ = nullptr, *pagePrev_ = nullptr,
          *pageNext_ = nullptr, *map_ = nullptr;
  DeckKey *follow_ = nullptr, *penta_ = nullptr, *scale_ = nullptr, *riff_ = nullptr, *octDown_ = nullptr,
          *octUp_ = nullptr;
  DeckKey *volDown_ = nullptr, *volUp_ = nullptr;
  DeckLyricsField* lyricsField_ = nullptr;
};

// One performance pad: press on pointer down, release on pointer up.
class PerformancePad : public QWidget {
  Q_OBJECT
 public:
  PerformancePad(DeckPerformancePads* owner, int n);
  void setFace(const PadFace& face, bool bigLabel, const DeckColours& colours, double padHeight);
  const PadFace& face() const { return face_; }
  // A press followed by a release (the accessibility action).
  void tap();
  int paintCount() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  DeckPerformancePads* owner_;
  int n_;
  PadFace face_;
  bool bigLabel_ = false;
  DeckColours colours_;
  double padHeight_ = 18;
  bool down_ = false;
  int paints_ = 0;
};

// One chip of the mode row: chooses its mode on pointer down.
class PadModeChip : public QWidget {
  Q_OBJECT
 public:
  PadModeChip(ExtendedPadMode mode, std::function<void(ExtendedPadMode)> choose, QWidget* parent);
  void setLook(bool current, QColor colour, QColor dim);
  ExtendedPadMode mode() const { return mode_; }
  bool isCurrent() const { return current_; }
  void choose();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  ExtendedPadMode mode_;
  std::function<void(ExtendedPadMode)> choose_;
  bool current_ = false;
  QColor colour_, dim_;
};

// A pill of the mode bars: fill 25 % of its colour while selected, 12 % while hovered.
DeckKeyFace padMiniPillFace(QColor colour, bool selected, bool hovered, bool hasAction, QColor dim, const QString& text);

}  // namespace kavrel::widgets
