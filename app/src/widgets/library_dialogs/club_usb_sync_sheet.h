#pragma once
// The club USB manager's sheet: target drive, player profile, crates and player settings, the
// stem-edit switch, the sync difference and storage bar, the status panel with the verification,
// and Verify / Sync. It shows the controller's club USB state and nothing of its own: every control
// calls the manager, and the sheet is drawn again on every controller notification that changed
// what it shows (so the stages of an export running on the manager's worker are seen).

#include <QString>
#include <QWidget>

class QScrollArea;

namespace kavrel::app {
class KavrelController;
struct ClubUsbDrive;
}  // namespace kavrel::app

namespace kavrel::widgets::library_dialogs {

class ClubUsbSyncSheet final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 880;
  static constexpr int kMaxHeight = 780;
  static constexpr int kEdge = 16;
  // The crates and settings panels sit side by side from this width on.
  static constexpr int kSideBySideWidth = 600;

  explicit ClubUsbSyncSheet(app::KavrelController& controller, QWidget* parent = nullptr);

  // "Sync Diff: +a add · u update · n unchanged (~X MB)".
  static QString diffLine(long long add, long long update, long long unchanged, long long estimatedBytes);
  // The stage text of the status panel ("USB operation complete" for a finished operation).
  static QString stageText(int stage);
  // How many times the body was built (tests check that unchanged notifications build nothing).
  int builds() const { return builds_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void rebuild();
  void place();
  QString signature() const;
  QWidget* buildBody();

  app::KavrelController& controller_;
  QWidget* panel_ = nullptr;
  QWidget* content_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QString shown_;
  bool warningsOpen_ = false;
  int builds_ = 0;
};

}  // namespace kavrel::widgets::library_dialogs
