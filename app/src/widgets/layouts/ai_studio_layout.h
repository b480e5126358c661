#pragma once
// The AI studio: the set architect's prompt band with the studio keys, the editor band (the
// multitrack timeline of the planned set with its automation and slot gestures, or the mashup
// canvas), the whisper and crowd-memory panel (Camelot wheel of deck A, venues, booth whisper,
// harmonised flow, voice drops and FX kit) and the library. It keeps only its two text fields;
// everything else is read from the controller and its mashup studio and rebuilt from one
// selection of their state, and every control calls one of their operations.

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "controller/controller_state.h"
#include "copilot/studio/studio_mashup_service.h"
#include "state/value_notifier.h"
#include "widgets/layouts/studio_painters.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class StudioFlowLayout;
class StudioHarmonizeListCard;
class StudioMashupCanvas;

// What the studio shows of the controller and its mashup studio.
struct AiStudioKey {
  bool daylight = false;
  QString venue;
  std::optional<QString> lastVoiceDrop;
  app::KavrelTransitionStyle transitionStyle = app::KavrelTransitionStyle::club;
  bool autoSetRunning = false;
  bool exporting = false;
  app::KavrelAutomationParam automationParam = app::KavrelAutomationParam::volume;
  int sampleLanes = 4;
  double flowFactor = 0.94;
  std::vector<double> points;
  std::vector<app::KavrelPlannedSlot> plannedSlots;
  std::vector<app::KavrelFxPackItem> fxKit;
  std::vector<app::KavrelFxPackItem> voicePacks;
  QString deckAKey;
  app::StudioProjectMode projectMode = app::StudioProjectMode::djSet;
  bool mixedInKey = false;
  bool operator==(const AiStudioKey&) const = default;
};

class AiStudioLayout : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCompactBelowWidth = 760;
  static constexpr int kCompactBelowHeight = 420;
  static constexpr int kBandMargin = 10;
  static constexpr int kEditorBodyHeight = 148;
  static constexpr int kEditorFillFrom = 175;
  static constexpr int kPromptFillFrom = 820;
  static constexpr int kWheelSide = 82;

  struct ExportItem {
    const char* value;
    const char* text;
  };
  static const std::vector<ExportItem>& exportItems();

  static bool isCompactFor(QSizeF box);
  // Whether the editor body takes all the height of the editor band's content area.
  static bool editorBodyFills(bool wide, double contentHeight);
  // The prompt field's width for a band content width; none means it fills.
  static std::optional<double> promptFieldWidth(double contentWidth);
  // The flow factor in percent, halves away from zero.
  static int flowPercent(double factor);
  // The point a drag moves and the value it stores; none when nothing moves.
  static std::optional<std::pair<int, double>> dragTarget(QPointF pos, QSizeF size, int pointCount);
  // The two slots a tap swaps; none when the tap does nothing.
  static std::optional<std::pair<int, int>> tapSwap(QPointF pos, QSizeF size, int slotCount);

  explicit AiStudioLayout(app::KavrelController& controller, QWidget* parent = nullptr);
  ~AiStudioLayout() override;

  bool isCompactArrangement() const { return compact_; }
  QLineEdit* promptField() const { return promptField_; }
  QLineEdit* whisperField() const { return whisperField_; }
  CamelotWheelView* wheel() const { return wheel_; }
  MultitrackTimelineView* timeline() const { return timeline_; }
  StudioMashupCanvas* canvas() const { return canvas_; }
  QWidget* editorBody() const;
  QMenu* exportMenu() const { return exportMenu_; }
  int refreshCount() const { return refreshes_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AiStudioKey currentKey() const;
  void buildBands();
  void arrange(bool compact);
  void placeWide();
  void applyPromptWidth();
  void applyEditorBody();
  void refresh();
  void refreshPromptKeys(const AiStudioKey& k);
  void refreshEditor(const AiStudioKey& k);
  void refreshWhisper(const AiStudioKey& k);

  app::KavrelController& controller_;
  std::unique_ptr<app::SelectedValue<AiStudioKey>> key_;
  bool compact_ = false;
  bool arranged_ = false;
  int refreshes_ = 0;

  // The bands and the parts that live as long as the layout.
  QScrollArea* promptBand_ = nullptr;
  QLineEdit* promptField_ = nullptr;
  QHBoxLayout* promptKeys_ = nullptr;
  QMenu* exportMenu_ = nullptr;
  QFrame* editorBand_ = nullptr;
  QHBoxLayout* editorHeader_ = nullptr;
  QVBoxLayout* editorColumn_ = nullptr;
  QWidget* bodyHost_ = nullptr;
  QVBoxLayout* bodyColumn_ = nullptr;
  MultitrackTimelineView* timeline_ = nullptr;
  StudioMashupCanvas* canvas_ = nullptr;
  QHBoxLayout* chipRow_ = nullptr;
  QScrollArea* whisperScroll_ = nullptr;
  QWidget* whisperPanel_ = nullptr;
  CamelotWheelView* wheel_ = nullptr;
  QLabel* flowReadout_ = nullptr;
  StudioFlowLayout* venues_ = nullptr;
  QLineEdit* whisperField_ = nullptr;
  StudioHarmonizeListCard* card_ = nullptr;
  StudioFlowLayout* drops_ = nullptr;
  QWidget* library_ = nullptr;
  QScrollArea* compactScroll_ = nullptr;
  QVBoxLayout* compactColumn_ = nullptr;
};

}  // namespace kavrel::widgets
