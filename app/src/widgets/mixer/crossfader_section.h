#pragma once
// The bottom band of the mixer face: the crossfader with its reverse key, the contour selector
// and the fusion selector, whose list of the six fusion modes opens in the window's overlay,
// tied to the selector button.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "controller/controller_state.h"
#include "design/k_pressable.h"
#include "state/value_notifier.h"

namespace kavrel::app {
class MixerController;
}
namespace kavrel::design {
class KCrossfader;
class KFocusFrame;
class KKeyPlate;
class KLabel;
class KListRow;
class KSegmented;
class KToggle;
}  // namespace kavrel::design

namespace kavrel::widgets {

class MixerAiOutline;

// "off", "riser", "vocalSwap", "echoOut", "bassDrop", "drumCut".
QString crossfaderFusionName(app::KavrelCrossfaderFusion mode);

using FusionValue = app::SelectedValue<app::KavrelCrossfaderFusion>;

class FusionSelector;

// The mode list: six rows in a box of the overlay, placed above the selector button.
class FusionModeList : public QWidget {
  Q_OBJECT
 public:
  FusionModeList(FusionSelector* selector, QWidget* overlay);
  design::KListRow* row(int index) const { return rows_.value(index); }
  design::KListRow* currentRow() const { return current_; }
  // Places the list's bottom-right corner at the button's top-right corner, 4 units up.
  void follow();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  FusionSelector* selector_;
  QList<design::KListRow*> rows_;
  design::KListRow* current_ = nullptr;
};

class FusionSelector : public design::KPressable {
  Q_OBJECT
 public:
  FusionSelector(FusionValue& fusion, std::function<void(app::KavrelCrossfaderFusion)> onFusion,
                 QWidget* parent = nullptr);
  ~FusionSelector() override;

  app::KavrelCrossfaderFusion mode() const { return fusion_.value(); }
  bool isListShowing() const { return list_ != nullptr; }
  FusionModeList* list() const { return list_; }
  // Opens the list, or closes it with refocus.
  void toggle();
  void close(bool refocus = false);
  void choose(app::KavrelCrossfaderFusion mode);
  QString faceText() const;

 protected:
  void visualChanged(const design::PressVisual& visual) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void refresh();

  FusionValue& fusion_;
  std::function<void(app::KavrelCrossfaderFusion)> onFusion_;
  design::KKeyPlate* plate_ = nullptr;
  design::KLabel* face_ = nullptr;
  design::KFocusFrame* frame_ = nullptr;
  QPointer<FusionModeList> list_;
};

class CrossfaderSection : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kHeight = 86;

  CrossfaderSection(app::MixerController& mixer, FusionValue& fusion,
                    std::function<void(app::KavrelCrossfaderFusion)> onFusion, QWidget* parent = nullptr);

  design::KCrossfader* crossfader() const { return crossfader_; }
  design::KToggle* reverse() const { return reverse_; }
  design::KSegmented* contour() const { return contour_; }
  FusionSelector* fusionSelector() const { return fusion_; }
  bool crossfaderAiHeld() const;
  QList<QWidget*> focusChain() const;

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void apply();
  void place();

  app::MixerController& mixer_;
  design::KCrossfader* crossfader_;
  design::KToggle* reverse_;
  design::KSegmented* contour_;
  FusionSelector* fusion_;
  MixerAiOutline* outline_;
  std::unique_ptr<app::SelectedValue<bool>> aiHeld_;
};

}  // namespace kavrel::widgets
