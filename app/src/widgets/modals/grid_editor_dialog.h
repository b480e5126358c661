#pragma once
// The beat-grid and pitch editor of one deck, over the whole workspace while the controller's
// grid-editor deck is set (deck A when it is none): the tempo and grid offset, grid slips of 5 ms,
// double and half tempo, key shifts, beat 1 at the playhead, key sync and reset, the elastic
// ("fluid") grid with its warp anchors, and key lock. It keeps no state: every controller
// notification reads everything again, and every control calls one controller or deck FX
// operation.

#include <QString>

#include <vector>

#include "state/deck_state.h"
#include "widgets/modals/modal_kit.h"

class QLabel;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class DockWrap;

class GridEditorDialog : public ModalLayer {
  Q_OBJECT
 public:
  static constexpr int kPanelMaxWidth = 500;
  static constexpr int kPanelMaxHeight = 620;
  // Anchors beyond the first four raise the count but get no chip.
  static constexpr int kAnchorChips = 4;

  explicit GridEditorDialog(app::KavrelController& controller, QWidget* parent = nullptr);

  app::KavrelDeckId deck() const;
  QString title() const;
  QString bpmText() const;
  QString offsetText() const;
  QString anchorLine() const;
  QString keyLockText() const;
  // The anchor chips' labels ("16.0s").
  QStringList anchorChips() const;
  // The deck chips in their order, and the selected one (none when the edited deck has no chip).
  std::vector<ModalKey*> deckChips() const { return deckChips_; }
  // A button or plate by its visible text; null when there is none.
  ModalKey* button(const QString& text) const;

 public slots:
  void refresh();

 private:
  void build();
  void rebuildDeckChips(const std::vector<app::KavrelDeckId>& decks);
  void rebuildAnchorChips(const std::vector<double>& anchors, const QColor& deckColour);

  app::KavrelController& controller_;
  QLabel* title_ = nullptr;
  ModalKey* close_ = nullptr;
  DockWrap* deckRow_ = nullptr;
  std::vector<ModalKey*> deckChips_;
  std::vector<app::KavrelDeckId> chipDecks_;
  QLabel* bpm_ = nullptr;
  QLabel* offset_ = nullptr;
  DockWrap* buttonRow_ = nullptr;
  std::vector<ModalKey*> buttons_;
  ModalKey* downbeat_ = nullptr;
  ModalKey* keySync_ = nullptr;
  ModalKey* keyReset_ = nullptr;
  QWidget* fluid_ = nullptr;
  QLabel* fluidTitle_ = nullptr;
  QLabel* anchorLine_ = nullptr;
  ModalSwitch* fluidSwitch_ = nullptr;
  ModalKey* addAnchor_ = nullptr;
  DockWrap* anchorRow_ = nullptr;
  std::vector<QLabel*> anchorChips_;
  std::vector<double> chipAnchors_;
  QColor chipColour_;
  QLabel* keyLock_ = nullptr;
  ModalSwitch* keyLockSwitch_ = nullptr;
};

}  // namespace kavrel::widgets
