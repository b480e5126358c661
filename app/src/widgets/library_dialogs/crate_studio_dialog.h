#pragma once
// The crate studio: a modal layer over the window (a dimmed barrier whose press closes it, and a
// card of at most 780 × 640) with two tabs, the AI crate ideas of the crate service and the
// DJ's own crates with their AI fills. It owns no crate data: every crate, idea and AI set scope
// is the crate service's, read afresh at each build, and the studio is built again whenever the
// service notifies. What it keeps of its own (the open tab, the new crate's name and colour, the
// AI fill on show with its ticks, the status line) lasts while it is open.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

#include "crates/crate_curator_service.h"

namespace kavrel::app {
class KavrelController;
}  // namespace kavrel::app

class QLineEdit;
class QScrollArea;

namespace kavrel::widgets::library {

class AiCrateAssistantDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 780;
  static constexpr int kMaxHeight = 640;

  // Opens the studio over the window of `context` at `initialTab` (0 the ideas, any other value
  // the crates); it emits `closed` once when it closes and then deletes itself. Null without a
  // context. A studio already open over that window closes first.
  static AiCrateAssistantDialog* show(QWidget* context, app::KavrelController& controller, int initialTab = 0);
  using QWidget::show;
  // The studio open over the window of `widget`, if any.
  static AiCrateAssistantDialog* openOver(const QWidget* widget);

  int activeTab() const { return activeTab_; }
  const std::optional<QString>& statusMessage() const { return statusMessage_; }
  const std::optional<app::AiCrateSuggestion>& fillSuggestion() const { return fillSuggestion_; }
  const QStringList& fillSelection() const { return fillSelection_; }
  int newCrateColorSlot() const { return newCrateColorSlot_; }
  QWidget* panel() const { return panel_; }
  // Closes the studio (the close button, the barrier, Escape and the actions that hand over).
  void closeDialog();

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AiCrateAssistantDialog(QWidget* host, app::KavrelController& controller, int initialTab);
  app::CrateCuratorService& curator() { return curator_; }
  void scheduleBuild();
  void build();
  QWidget* buildHeader(QWidget* parent);
  QWidget* buildTabRow(QWidget* parent);
  QWidget* buildAiIdeasTab(QWidget* parent);
  QWidget* buildManageTab(QWidget* parent);
  QWidget* buildIdeaCard(const app::AiCrateSuggestion& suggestion, QWidget* parent);
  QWidget* buildCrateRow(const app::DjCrate& crate, QWidget* parent);
  QWidget* buildFillPanel(QWidget* parent);
  void createManualCrate();
  void runFillForCrate(const QString& crateId);
  void addFill();
  void setStatus(std::optional<QString> text);
  QColor crateColour(int slot) const;
  const app::KavrelTrack* lookup(const QString& id) const;

  app::KavrelController& controller_;
  app::CrateCuratorService& curator_;
  int activeTab_ = 0;
  QLineEdit* newCrateName_ = nullptr;
  int newCrateColorSlot_ = 0;
  std::optional<app::AiCrateSuggestion> fillSuggestion_;
  QStringList fillSelection_;
  std::optional<QString> statusMessage_;
  bool closing_ = false;
  bool buildQueued_ = false;
  QWidget* panel_ = nullptr;
  QWidget* body_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  // The library by id (a later track of an id replaces an earlier one), made at each build.
  QHash<QString, const app::KavrelTrack*> tracksById_;
};

}  // namespace kavrel::widgets::library
