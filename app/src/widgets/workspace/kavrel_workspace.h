#pragma once
// The main screen while the audio engine is usable: three bands stacked top to bottom (the top
// bar, the notice strips, the routed body) with the open overlay dialogs over them. The body is
// either the desktop body (waveform stage, split handle, left rail, the routed page and the AI
// layer bar) or, in a small window, the compact body (one page per bottom tab or studio section
// with the compact header and the bottom navigation).
//
// The frame rebuilds only when the workspace shell snapshot changes by value; the bands and the
// views inside them follow the controller on their own. The four heavy desktop routes (the booth,
// stage and AI studio layouts and the library) are built once and kept alive in a stack; other
// routes are built afresh on each visit. The cache is dropped when the theme changes.
//
// While it lives the workspace owns the global key filter, runs the censor-zone evaluation on
// every frame tick and, once after its first frame, asks for interrupted recordings to recover.

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "controller/controller_state.h"
#include "shell/root_shell_state.h"
#include "state/notice_board.h"
#include "state/status_notice.h"
#include "state/value_notifier.h"

class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace kavrel::app {
class KavrelController;
class StackedWaveformStage;
class WaveformSplitHandle;
}  // namespace kavrel::app

namespace kavrel::widgets {

class GlobalKeyFilter;
class ProBoothConsole;
class ProBoothLayout;
class RecordingStatusNotice;
class RepaintRegion;

// The inputs of the compact decision.
struct CompactInputs {
  QSizeF window;         // the workspace's width W and height H
  double bandMaxHeight;  // h: the height left to the top bar and body bands
  bool booth = false;    // perform section in the pro booth layout
  double stageMinimum = 0;
  bool fourDeck = false;
  bool separateStems = false;
};

// How the body shares its height between the waveform stage and the booth.
struct BoothSplit {
  double handle = 11;
  double stageMax = std::numeric_limits<double>::infinity();
};

class KavrelWorkspace : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kCompactBelowWidth = 960;
  static constexpr double kCompactBelowHeight = 520;
  static constexpr double kShortBelowHeight = 460;
  static constexpr double kBoothWidthInset = 48;
  static constexpr double kBoothHeightInset = 81;
  static constexpr double kHandleReserve = 32;

  explicit KavrelWorkspace(app::KavrelController& controller, QWidget* parent = nullptr);
  ~KavrelWorkspace() override;

  static bool isCompactFor(const CompactInputs& in);
  // Handle height and stage cap for a body of height `bodyHeight` under the booth layout.
  static BoothSplit boothSplit(double bodyHeight, double stageMinimum);
  // "mode:touch" in touch mode; "mode:<layout>" in the perform section; else "sec:<section>".
  static QString desktopRouteKey(const app::KavrelControllerState& state);
  static bool isKeptRoute(const QString& key);
  // The notices band never holds more strips than this, however many notices there are.
  static constexpr std::size_t kMaxNoticeStrips = 2;
  struct NoticeStrip {
    // The notice's own text.
    QString message;
    // Whose notice it is (its tooltip says so) and which one its dismiss ends.
    app::NoticeHome home = app::NoticeHome::action;
    std::uint64_t id = 0;
    QString dismissTooltip;
    // On the last strip shown: how many notices wait behind the band.
    int waiting = 0;
    // What the strip reads: the message, then " (+N more)" while notices wait.
    QString text() const;
    bool operator==(const NoticeStrip&) const = default;
  };
  // The strips of the standing notices, given in the band's order (the controller's): at most
  // kMaxNoticeStrips show; the rest wait (the controller keeps them) and are counted on the last
  // strip shown.
  static std::vector<NoticeStrip> noticeStrips(const std::vector<app::StandingNotice>& standing);

  // ---- What stands now (for tests, benchmarks and screenshots) ----
  bool compact() const { return compact_; }
  QString routeKey() const { return routeKey_; }
  // The kept routes in the order first visited.
  const QStringList& cachedRoutes() const { return routeOrder_; }
  // The cached view of a kept route (its holder is named "desktop_route_" + key).
  QWidget* cachedRoute(const QString& key) const;
  // The freshly built view of a route that is not kept ("ephemeral_route_" + key), or none.
  QWidget* ephemeralRoute() const { return ephemeral_; }
  // The page the body shows now.
  QWidget* page() const;
  // The first desktop route is built on a later turn of the event loop than the frame around it;
  // true until it is.
  bool routePending() const { return routePending_; }
  // Open overlays by key, in paint order (later ones on top).
  QStringList overlayKeys() const;
  QWidget* overlay(const QString& key) const;
  std::vector<RecordingStatusNotice*> notices() const;
  app::StackedWaveformStage* stage() const { return stage_; }
  app::WaveformSplitHandle* splitHandle() const { return handle_; }
  // The compact flag the top bar was last built with.
  bool topBarCompact() const { return topCompact_.value_or(false); }
  // True while the band holds its height for the pointer at work.
  bool holdsForPointer() const { return heldNoticeHeight_.has_value(); }
  QWidget* topBarBand() const { return topBand_; }
  QWidget* noticesBand() const { return noticesBand_; }
  QWidget* bodyBand() const { return bodyBand_; }
  GlobalKeyFilter& keys() const { return *keys_; }
  const BoothSplit& currentSplit() const { return split_; }

  // Build counters: the frame, the top bar, the notice strips, the body's structure and the routes.
  int frameBuilds() const { return frameBuilds_; }
  int topBarBuilds() const { return topBarBuilds_; }
  int noticeBuilds() const { return noticeBuilds_; }
  int bodyBuilds() const { return bodyBuilds_; }
  int routeBuilds() const { return routeBuilds_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // Watches the application's key and button presses: a press outside the notices band ends the
  // standing result or refusal (the controller's notePress). It also follows the pointer: from a
  // press in this window until the double-click time has passed after its release, the band keeps
  // the height it had (its strips may change), so that nothing under the pointer moves while a
  // click, a double-click or a drag is under way.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct BodyPlan {
    bool compact = false;
    bool showStage = true;
    QString pageKey;  // "desktop" or "compact:<tab>" / "compact:section"
    bool boothSplit = false;
    bool daylight = false;
    bool operator==(const BodyPlan&) const = default;
  };

  void rebuildFrame();
  void layoutBands();
  void refreshNotices();
  // Places the notices band: over the top of the booth's library pane (the booth keeps its
  // decks, mixer and faders whatever the band holds), at the bottom of the window above an open
  // overlay, else between the top bar and the body.
  void placeNotices();
  // The booth's console while it is the page shown, or none.
  ProBoothConsole* shownConsole();
  // The height the band takes at `width`: its strips' own, or the held height while the pointer
  // is at work (see eventFilter).
  int noticesHeight(int width) const;
  // The pointer begins or ends its work; a settled pointer lets the band take its own height.
  void holdPointer(const QWidget* target);
  void settlePointer();
  void updateTopBar(bool compact);
  void updateBody(double avail, double bodyHeight);
  void rebuildBody(const BodyPlan& plan, double bodyHeight);
  QWidget* buildCompactPage(const QString& pageKey);
  QWidget* buildDesktopRoute(const QString& key, QWidget* parent);
  void updateDesktopRoute();
  void clearRouteCache();
  void syncOverlays();
  CompactInputs compactInputs(double bandMaxHeight) const;
  double stageMinimum() const;

  app::KavrelController& controller_;
  std::unique_ptr<app::SelectedValue<app::WorkspaceShellState>> shell_;
  std::unique_ptr<GlobalKeyFilter> keys_;
  std::unique_ptr<app::SelectedValue<bool>> recovery_;

  QWidget* topBand_ = nullptr;
  RepaintRegion* topRegion_ = nullptr;
  std::optional<bool> topCompact_;
  QWidget* noticesBand_ = nullptr;
  QVBoxLayout* noticesColumn_ = nullptr;
  std::vector<NoticeStrip> noticeTexts_;
  bool noticesDaylight_ = false;
  // The band lies over the booth's library pane rather than above the body.
  bool noticesOverBooth_ = false;
  QPointer<ProBoothConsole> noticeConsole_;
  QPointer<ProBoothLayout> noticeBooth_;
  // The band's height while the pointer is at work (none while it is not), and the wait after a
  // release for a second click.
  std::optional<int> heldNoticeHeight_;
  QTimer* pointerSettle_ = nullptr;
  // The last press seen (the same press is offered once per receiver).
  const QEvent* lastPress_ = nullptr;
  quint64 lastPressStamp_ = 0;
  QWidget* bodyBand_ = nullptr;
  QVBoxLayout* bodyColumn_ = nullptr;
  std::optional<BodyPlan> plan_;
  bool compact_ = false;
  BoothSplit split_;
  double stageAvail_ = 0;
  double stageMax_ = 0;

  app::StackedWaveformStage* stage_ = nullptr;
  app::WaveformSplitHandle* handle_ = nullptr;
  QWidget* compactPage_ = nullptr;

  // The desktop page: the kept routes' stack and, over it, the route built for this visit.
  QWidget* desktopPage_ = nullptr;
  QStackedWidget* routeStack_ = nullptr;
  QStringList routeOrder_;
  std::map<QString, QWidget*> routeCache_;
  std::optional<bool> routeCacheDaylight_;
  QWidget* ephemeral_ = nullptr;
  QString ephemeralKey_;
  QString routeKey_;

  std::map<QString, QPointer<QWidget>> overlays_;
  bool firstFrameSeen_ = false;
  bool firstRouteQueued_ = false;
  bool routePending_ = false;

  int frameBuilds_ = 0;
  int topBarBuilds_ = 0;
  int noticeBuilds_ = 0;
  int bodyBuilds_ = 0;
  int routeBuilds_ = 0;
};

}  // namespace kavrel::widgets
