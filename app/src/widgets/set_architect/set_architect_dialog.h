#pragma once
// The set architect: over the whole workspace while the controller's set architect flag is set,
// the DJ shapes the brief of the next AI DJ set on five tabs (the night, the energy journey, the
// music the set may use, how it is performed, and the planned queue under review), then plans it
// or plans and plays it. The dialog is built again from the controller's brief on each
// notification of the controller or of the crate service; a build keeps every row whose contents
// are unchanged and makes only the others. The typed instruction and the playlist name are two
// fields made once, which reach the brief only through the footer and the occasion chips.

#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <memory>
#include <optional>

#include "widgets/modals/modal_kit.h"

class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace kavrel::app {
class KavrelController;
struct KavrelSetBrief;
}  // namespace kavrel::app

namespace kavrel::design {
class KeyedColumn;
}

namespace kavrel::widgets {

struct SteeringLook;

class SetArchitectDialog : public ModalLayer {
  Q_OBJECT
 public:
  static constexpr int kPanelMaxWidth = 760;
  static constexpr int kPanelMaxHeight = 640;
  static constexpr double kScrim = 0.65;
  enum Tab { night = 0, journey = 1, music = 2, performance = 3, review = 4 };

  explicit SetArchitectDialog(app::KavrelController& controller, QWidget* parent = nullptr);
  ~SetArchitectDialog() override;

  // The tab shown (a value outside 0..4 shows Review) and the controller's requested tab adopted last.
  int tab() const { return tab_; }
  int lastSyncedTab() const { return lastSyncedTab_; }
  // Shows `tab` as a tap on its chip would; the controller's requested tab stays.
  void showTab(int tab);
  QPlainTextEdit* vibeField() const { return vibe_; }
  QLineEdit* playlistNameField() const { return playlistName_; }
  QString vibeText() const;
  // The header's title as written (before it is cut to the width).
  QString titleText() const;
  // Rows and cards made by the builds so far (a row kept from the build before is not made again).
  int madeCount() const;

  // "Night" ... "Review".
  static QString tabTitle(int tab);
  // "#03", "#10", "#100".
  static QString slotNumberText(int position);
  // "— " without a rating of 1 or more, else that many stars and a space.
  static QString starText(int rating);
  // Two decimals, or "—" outside 40..240 and for numbers that are not finite.
  static QString tempoText(double bpm);
  // The trimmed text with `phrase` appended once (" · " between).
  static QString withManipulation(const QString& text, const QString& phrase);

 public slots:
  void rebuild();

 private:
  void controllerChanged();
  void updateBrief(const app::KavrelSetBrief& brief);
  QWidget* buildHeader(const SteeringLook& look, QWidget* parent);
  QWidget* buildTabStrip(const SteeringLook& look, int shown, QWidget* parent);
  QWidget* buildFooter(const SteeringLook& look, QWidget* parent);
  void buildNightTab(design::KeyedColumn& v, const SteeringLook& look);
  void buildJourneyTab(design::KeyedColumn& v, const SteeringLook& look);
  void buildMusicTab(design::KeyedColumn& v, const SteeringLook& look);
  void addCrateScopeSelector(design::KeyedColumn& v, const SteeringLook& look);
  void buildPerformanceTab(design::KeyedColumn& v, const SteeringLook& look);
  void buildReviewTab(design::KeyedColumn& v, const SteeringLook& look);
  // While a slider is held the card is not built again (the handle would go); once released it is.
  void holdRebuild(bool hold);

  app::KavrelController& controller_;
  int tab_ = 0;
  int lastSyncedTab_ = 0;
  QPlainTextEdit* vibe_ = nullptr;
  QLineEdit* playlistName_ = nullptr;
  // The header, tabs, body and footer; the rows of the body's tab.
  std::unique_ptr<design::KeyedColumn> frame_;
  std::unique_ptr<design::KeyedColumn> rows_;
  int madeBefore_ = 0;
  // The widget the body scrolls, holding the rows.
  QWidget* body_ = nullptr;
  QPointer<QScrollArea> bodyScroll_;
  int builtTab_ = -1;
  QString title_;
  bool held_ = false;
  bool pending_ = false;
};

}  // namespace kavrel::widgets
