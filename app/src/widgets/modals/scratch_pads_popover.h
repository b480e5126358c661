#pragma once
// On-screen scratching and the battle options of timecode vinyl, over the whole workspace while
// the controller's scratch popover flag is on: the sticker lock, the silent cue, instant doubles
// of deck A onto deck B and the pitch-play range above one card per visible deck, each with a
// 4-second scratch capture and a strip on which a horizontal drag scratches the captured loop. It
// keeps no state: every controller notification reads everything again.

#include <QString>

#include <vector>

#include "state/deck_state.h"
#include "widgets/modals/modal_kit.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class DockWrap;
class WizardElidedLabel;

// The scratch strip of one deck: paints the captured waveform (or a hint without one) and turns a
// horizontal mouse drag into scratch gestures. The mouse stays grabbed for the whole drag, so a
// release outside the strip still ends it.
class ScratchStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 40;
  static constexpr double kSpeedPerPixel = 12;
  ScratchStrip(app::KavrelController& controller, app::KavrelDeckId deck, QWidget* parent);
  // Repaints only for a different list or look.
  void setContent(const std::vector<double>& waveform, const QColor& deckColour, const QColor& background,
                  const QColor& border);
  const std::vector<double>& waveform() const { return waveform_; }
  int paintCount() const { return paints_; }
  // The bars as painted: one line per value, x, half height and stroke width.
  struct Bar {
    double x, halfHeight, stroke;
  };
  static std::vector<Bar> bars(const std::vector<double>& waveform, double width, double height);
  static QString hintText();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  app::KavrelController& controller_;
  app::KavrelDeckId deck_;
  std::vector<double> waveform_;
  QColor deckColour_, background_, border_;
  bool dragging_ = false;
  double lastX_ = 0;
  int paints_ = 0;
};

class ScratchPadsPopover : public ModalLayer {
  Q_OBJECT
 public:
  static constexpr int kPanelMaxWidth = 560;
  static constexpr int kPanelMaxHeight = 540;

  explicit ScratchPadsPopover(app::KavrelController& controller, QWidget* parent = nullptr);

  // The decks with a card, in their order.
  const std::vector<app::KavrelDeckId>& cardDecks() const { return cardDecks_; }
  ScratchStrip* strip(app::KavrelDeckId deck) const;
  QString cardTitle(app::KavrelDeckId deck) const;
  // A chip by its visible text; null when there is none.
  ModalKey* chip(const QString& text) const;

 public slots:
  void refresh();

 private:
  struct Card {
    app::KavrelDeckId deck;
    QWidget* box = nullptr;
    WizardElidedLabel* title = nullptr;
    ModalKey* capture = nullptr;
    ScratchStrip* strip = nullptr;
  };
  void build();
  void rebuildCards(const std::vector<app::KavrelDeckId>& decks);

  app::KavrelController& controller_;
  QWidget* title_ = nullptr;
  ModalKey* close_ = nullptr;
  std::vector<ModalKey*> chips_;
  ModalKey* stickerLock_ = nullptr;
  ModalKey* silentCue_ = nullptr;
  ModalKey* doubles_ = nullptr;
  std::vector<ModalKey*> pitch_;
  DockWrap* chipRow_ = nullptr;
  QWidget* cardHost_ = nullptr;
  std::vector<app::KavrelDeckId> cardDecks_;
  std::vector<Card> cards_;
};

}  // namespace kavrel::widgets
