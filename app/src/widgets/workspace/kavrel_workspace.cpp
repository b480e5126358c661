#include "widgets/workspace/kavrel_workspace.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>

#include "controller/kavrel_controller.h"
#include "crates/tools/pro_library_edit_service.h"
#include "design/kavrel_design.h"
#include "widgets/account/onboarding_profile_dialog.h"
#include "widgets/layouts/ai_studio_layout.h"
#include "widgets/layouts/pro_booth_layout.h"
#include "widgets/layouts/stage_layout.h"
#include "widgets/layouts/touch_layout.h"
#include "widgets/modals/grid_editor_dialog.h"
#include "widgets/modals/scratch_pads_popover.h"
#include "widgets/waveform/layer_waveform_strip.h"
#include "widgets/waveform/stacked_waveform_stage.h"
#include "widgets/workspace/global_keys.h"
#include "widgets/workspace/recording_status_notice.h"
#include "widgets/workspace/repaint_region.h"
#include "widgets/workspace/workspace_parts.h"
#include "widgets/workspace/workspace_services.h"

namespace kavrel::widgets {

using app::KavrelLayoutMode;
using app::KavrelMobileTab;
using app::KavrelStudioSection;

namespace {

// The height a band asks for at `width`.
int bandHeight(const QWidget* w, int width) {
  if (w == nullptr) return 0;
  if (w->hasHeightForWidth()) return std::max(0, w->heightForWidth(width));
  return std::clamp(w->sizeHint().height(), w->minimumHeight(), w->maximumHeight());
}

void clearLayout(QLayout* layout, const QWidget* keep) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget(); w != nullptr && w != keep) retireView(w);
    delete item;
  }
}

// One overlay of the workspace: its key, whether it is open, and how it is built.
struct OverlayRow {
  const char* key;
  std::function<bool(app::KavrelController&)> open;
  std::function<QWidget*(app::KavrelController&, QWidget*)> make;
};

// In paint order: later rows paint over earlier ones.
const std::vector<OverlayRow>& overlayRows() {
  using C = app::KavrelController;
  static const std::vector<OverlayRow> rows{
      {"commandPalette", [](C& c) { return c.state().commandPaletteOpen; }, makeCommandPalette},
      {"sly", [](C& c) { return c.state().slyPopoverOpen; }, makeSlyBoothPopover},
      {"scratch", [](C& c) { return c.state().scratchPopoverOpen; },
       [](C& c, QWidget* parent) -> QWidget* { return new ScratchPadsPopover(c, parent); }},
      {"grid", [](C& c) { return c.state().gridEditorDeck.has_value(); },
       [](C& c, QWidget* parent) -> QWidget* { return new GridEditorDialog(c, parent); }},
      {"midiLearn", [](C& c) { return c.state().midiLearnOpen; }, makeMidiLearnDialog},
      {"recordingRecovery",
       [](C& c) {
         WorkspaceServicesPort& s = workspaceServicesOf(c);
         return s.recoveryDialogOpen() && s.hasPendingRecoveries();
       },
       makeRecordingRecoveryDialog},
      {"dualScreen", [](C& c) { return c.state().dualScreenOn; }, makeDualScreenDialog},
      {"setArchitect", [](C& c) { return c.state().setArchitectOpen; }, makeSetArchitectDialog},
      {"onlineDirector", [](C& c) { return c.state().onlineDirectorDialogOpen; }, makeOnlineDirectorDialog},
      {"clubUsb", [](C& c) { return c.state().clubUsbManagerOpen; }, makeClubUsbSyncSheet},
      {"musicDiscovery", [](C& c) { return c.state().musicDiscoveryOpen; }, makeMusicDiscoveryDialog},
      {"streaming", [](C& c) { return c.streaming().hubOpen(); },
       [](C& c, QWidget* parent) { return makeStreamingHubDialog(c.streaming(), parent); }},
      {"onboarding", [](C& c) { return c.state().onboardingOpen; },
       [](C& c, QWidget* parent) -> QWidget* { return new OnboardingProfileDialog(c, parent); }},
  };
  return rows;
}

}  // namespace

// ---- Rules ----

bool KavrelWorkspace::isCompactFor(const CompactInputs& in) {
  if (in.window.width() < kCompactBelowWidth) return true;
  if (in.window.height() < kCompactBelowHeight) return true;
  if (in.booth) {
    const QSizeF box(in.window.width() - kBoothWidthInset, in.bandMaxHeight - kBoothHeightInset - in.stageMinimum);
    return !ProBoothLayout::fits(box, in.fourDeck, in.separateStems);
  }
  return false;
}

BoothSplit KavrelWorkspace::boothSplit(double bodyHeight, double stageMinimum) {
  const double spare = bodyHeight - kHandleReserve - ProBoothLayout::minHeight;
  BoothSplit split;
  split.handle = std::clamp(spare - stageMinimum, 3.0, 11.0);
  split.stageMax = std::max(stageMinimum, spare - split.handle);
  return split;
}

QString KavrelWorkspace::desktopRouteKey(const app::KavrelControllerState& s) {
  if (s.layoutMode == KavrelLayoutMode::touch) return QStringLiteral("mode:touch");
  if (s.activeSection == KavrelStudioSection::perform) return QStringLiteral("mode:") + app::layoutModeName(s.layoutMode);
  return QStringLiteral("sec:") + app::studioSectionName(s.activeSection);
}

bool KavrelWorkspace::isKeptRoute(const QString& key) {
  return key == QLatin1String("mode:proBooth") || key == QLatin1String("mode:stage") ||
         key == QLatin1String("mode:aiStudio") || key == QLatin1String("sec:library");
}

std::vector<KavrelWorkspace::NoticeStrip> KavrelWorkspace::noticeStrips(const std::vector<app::StandingNotice>& standing) {
  using Home = app::NoticeHome;
  std::vector<NoticeStrip> out;
  for (const app::StandingNotice& notice : standing) {
    const QString tooltip = notice.home == Home::library     ? QStringLiteral("Dismiss library notice")
                            : notice.home == Home::recording ? QStringLiteral("Dismiss recording notice")
                            : notice.home == Home::transport ? QStringLiteral("Dismiss transport notice")
                                                             : QStringLiteral("Dismiss notice");
    out.push_back({notice.text, notice.home, notice.id, tooltip});
  }
  // More strips would cover the booth's library: the rest wait and the last strip shown says how
  // many.
  if (out.size() > kMaxNoticeStrips) {
    const int waiting = static_cast<int>(out.size() - kMaxNoticeStrips);
    out.resize(kMaxNoticeStrips);
    out.back().waiting = waiting;
  }
  return out;
}

QString KavrelWorkspace::NoticeStrip::text() const {
  if (waiting <= 0) return message;
  // Appended, not formatted: a message may hold a "%" of its own (a path).
  return message + QStringLiteral(" (+%1 more)").arg(waiting);
}

// ---- Construction ----

KavrelWorkspace::KavrelWorkspace(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("KavrelWorkspace"));

  topBand_ = new QWidget(this);
  topBand_->setObjectName(QStringLiteral("workspace_band_topBar"));
  auto* topColumn = new QVBoxLayout(topBand_);
  topColumn->setContentsMargins(0, 0, 0, 0);
  topColumn->setSpacing(0);

  noticesBand_ = new QWidget(this);
  noticesBand_->setObjectName(QStringLiteral("workspace_band_notices"));
  noticesColumn_ = new QVBoxLayout(noticesBand_);
  noticesColumn_->setContentsMargins(0, 0, 0, 0);
  noticesColumn_->setSpacing(0);
  pointerSettle_ = new QTimer(this);
  pointerSettle_->setSingleShot(true);
  connect(pointerSettle_, &QTimer::timeout, this, &KavrelWorkspace::settlePointer);

  bodyBand_ = new QWidget(this);
  bodyBand_->setObjectName(QStringLiteral("workspace_band_body"));
  bodyColumn_ = new QVBoxLayout(bodyBand_);
  bodyColumn_->setContentsMargins(0, 0, 0, 0);
  bodyColumn_->setSpacing(0);

  desktopPage_ = new QWidget(this);
  desktopPage_->setObjectName(QStringLiteral("workspace_desktop_page"));
  desktopPage_->hide();
  auto* desktopGrid = new QGridLayout(desktopPage_);
  desktopGrid->setContentsMargins(0, 0, 0, 0);
  routeStack_ = new QStackedWidget(desktopPage_);
  routeStack_->setObjectName(QStringLiteral("workspace_route_stack"));
  routeStack_->hide();
  desktopGrid->addWidget(routeStack_, 0, 0);

  shell_ = app::select({app::Listenable::of(&controller, &app::KavrelController::changed),
                        app::Listenable::of(&controller.streaming(), &app::StreamingController::changed)},
                       [&controller] { return app::WorkspaceShellState::read(controller); });
  connect(shell_.get(), &app::SelectedValueBase::changed, this, &KavrelWorkspace::rebuildFrame);
  // The notice strips follow the controller by themselves.
  connect(&controller, &app::KavrelController::changed, this, &KavrelWorkspace::refreshNotices);
  // The recovery dialog is driven by the diagnostics service, not the controller.
  recovery_ = app::select({workspaceServicesOf(controller).changes()}, [&controller] {
    WorkspaceServicesPort& s = workspaceServicesOf(controller);
    return s.recoveryDialogOpen() && s.hasPendingRecoveries();
  });
  connect(recovery_.get(), &app::SelectedValueBase::changed, this, &KavrelWorkspace::syncOverlays);
  connect(&controller.frameTicks(), &app::ValueNotifierBase::changed, this,
          [tools = &app::ProLibraryEditService::of(controller)] { tools->evaluateActiveCensorTick(); });
  keys_ = std::make_unique<GlobalKeyFilter>(controller, this);
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);

  // Made at its parent's size (a page fills its parent): built at a new child's default size, the
  // first frame would make the compact page and bar only to replace them with the desktop ones as
  // soon as the parent's layout sized the workspace.
  if (parent != nullptr) resize(parent->size());
  refreshNotices();
  rebuildFrame();
}

KavrelWorkspace::~KavrelWorkspace() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  keys_.reset();
  // Overlays and pages go with the widget tree; the cache and the desktop page are children too.
}

// ---- Frame ----

void KavrelWorkspace::rebuildFrame() {
  ++frameBuilds_;
  layoutBands();
  syncOverlays();
}

double KavrelWorkspace::stageMinimum() const {
  return app::StackedWaveformStage::minHeightFor(this, static_cast<int>(controller_.visibleDecks().size()));
}

CompactInputs KavrelWorkspace::compactInputs(double bandMaxHeight) const {
  const app::KavrelControllerState& s = controller_.state();
  CompactInputs in;
  in.window = QSizeF(width(), height());
  in.bandMaxHeight = bandMaxHeight;
  in.booth = s.activeSection == KavrelStudioSection::perform && s.layoutMode == KavrelLayoutMode::proBooth;
  in.stageMinimum = stageMinimum();
  in.fourDeck = s.fourDeck;
  in.separateStems = s.separateStemsMode;
  return in;
}

void KavrelWorkspace::layoutBands() {
  const int w = width();
  // The layout is chosen from the window alone (its insets count the top bar): the notices fit
  // inside the layout chosen, and a notice never changes it.
  const bool compact = isCompactFor(compactInputs(height()));
  updateTopBar(compact);
  const int t = std::min(bandHeight(topBand_, w), height());
  const app::KavrelControllerState& s = controller_.state();
  // In the pro booth the strips lie over the library pane; elsewhere they stand above the body.
  noticesOverBooth_ = !compact && s.activeSection == KavrelStudioSection::perform && s.layoutMode == KavrelLayoutMode::proBooth &&
                      !s.separateStemsMode;
  const int n = noticesOverBooth_ ? 0 : noticesHeight(w);
  const int rest = std::max(height() - t - n, 0);
  topBand_->setGeometry(0, 0, w, t);
  bodyBand_->setGeometry(0, t + n, w, rest);
  updateBody(height(), rest);
  placeNotices();
}

ProBoothConsole* KavrelWorkspace::shownConsole() {
  if (compact_ || routePending_ || routeKey_ != QLatin1String("mode:proBooth")) return nullptr;
  auto* booth = qobject_cast<ProBoothLayout*>(cachedRoute(routeKey_));
  if (booth != noticeBooth_) {
    if (noticeBooth_) disconnect(noticeBooth_, nullptr, this, nullptr);
    noticeBooth_ = booth;
    // A booth built again has a console of its own.
    if (booth) connect(booth, &ProBoothLayout::consoleReplaced, this, &KavrelWorkspace::placeNotices, Qt::QueuedConnection);
  }
  return booth != nullptr ? booth->console() : nullptr;
}

int KavrelWorkspace::noticesHeight(int width) const {
  if (heldNoticeHeight_) return *heldNoticeHeight_;
  return noticeTexts_.empty() ? 0 : bandHeight(noticesBand_, width);
}

void KavrelWorkspace::holdPointer(const QWidget* target) {
  // Only this window's layout moves under the pointer; a press on a strip is about the notices
  // themselves, and the strip it ends may go at once.
  if (target == nullptr || target->window() != window()) return;
  if (target == noticesBand_ || noticesBand_->isAncestorOf(target)) return;
  pointerSettle_->stop();
  if (!heldNoticeHeight_) heldNoticeHeight_ = noticesBand_->isVisible() ? noticesBand_->height() : 0;
}

void KavrelWorkspace::settlePointer() {
  if (!heldNoticeHeight_) return;
  heldNoticeHeight_.reset();
  layoutBands();
}

void KavrelWorkspace::placeNotices() {
  const bool any = !noticeTexts_.empty() || heldNoticeHeight_.value_or(0) > 0;
  noticesBand_->setVisible(any);
  ProBoothConsole* console = noticesOverBooth_ ? shownConsole() : nullptr;
  if (console != noticeConsole_) {
    if (noticeConsole_) {
      disconnect(noticeConsole_, nullptr, this, nullptr);
      noticeConsole_->setNoticeInset(0);
    }
    noticeConsole_ = console;
    if (console) connect(console, &ProBoothConsole::noticeAreaChanged, this, &KavrelWorkspace::placeNotices);
  }
  if (!any) {
    if (console) console->setNoticeInset(0);
    return;
  }
  const bool overlayOpen = std::any_of(overlays_.begin(), overlays_.end(), [](const auto& o) { return !o.second.isNull(); });
  const int w = width();
  if (overlayOpen) {
    // Over an open dialog, at the bottom of the window, where dialogs keep a margin.
    const int n = std::min(noticesHeight(w), height());
    noticesBand_->setGeometry(0, height() - n, w, n);
    if (console) console->setNoticeInset(0);
  } else if (console && !console->noticeArea().isEmpty()) {
    const QRect area = console->noticeArea();
    const int n = std::min(noticesHeight(area.width()), area.height());
    noticesBand_->setGeometry(QRect(console->mapTo(this, area.topLeft()), QSize(area.width(), n)));
    console->setNoticeInset(n);
  } else {
    // Above the body; over the top of the booth only until its console is placed.
    noticesBand_->setGeometry(0, topBand_->height(), w, noticesHeight(w));
  }
  noticesBand_->raise();
}

bool KavrelWorkspace::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (heldNoticeHeight_) {
    // The pointer's work ends with its last button or touch, and a second click may follow: the
    // band keeps its height for the double-click time after it. A release taken by a popup or a
    // grab is seen in the next move without a button.
    const bool released =
        ((type == QEvent::MouseButtonRelease || type == QEvent::MouseMove) &&
         static_cast<const QMouseEvent*>(event)->buttons() == Qt::NoButton) ||
        type == QEvent::TouchEnd || type == QEvent::TouchCancel;
    if (released && (type != QEvent::MouseMove || !pointerSettle_->isActive()))
      pointerSettle_->start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  }
  if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::TouchBegin &&
      type != QEvent::MouseButtonDblClick)
    return false;
  // The widget the press is aimed at: the window's system sees it first, addressed to the window.
  QWidget* target = qobject_cast<QWidget*>(watched);
  if (auto* handle = qobject_cast<QWindow*>(watched); handle && type != QEvent::KeyPress && window()->windowHandle() == handle) {
    const auto* pointer = static_cast<const QPointerEvent*>(event);
    QWidget* top = window();
    if (!pointer->points().isEmpty()) {
      const QPoint at = pointer->points().front().position().toPoint();
      QWidget* under = top->childAt(at);
      target = under != nullptr ? under : top;
    }
  }
  if (type == QEvent::MouseButtonDblClick) {
    holdPointer(target);
    return false;
  }
  // One press is offered to each receiver in turn: the first sight counts.
  const quint64 stamp = static_cast<const QInputEvent*>(event)->timestamp();
  if (event == lastPress_ && stamp == lastPressStamp_) return false;
  lastPress_ = event;
  lastPressStamp_ = stamp;
  if (type == QEvent::KeyPress) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->isAutoRepeat()) return false;
    switch (key->key()) {
      case Qt::Key_Shift:
      case Qt::Key_Control:
      case Qt::Key_Meta:
      case Qt::Key_Alt:
      case Qt::Key_AltGr:
      case Qt::Key_CapsLock:
        return false;
      default:
        break;
    }
  }
  // What the press brings must not move what it was aimed at: the band holds its height first.
  if (type != QEvent::KeyPress) holdPointer(target);
  // A press on a strip (its dismiss) is about the notices themselves.
  if (target && (target == noticesBand_ || noticesBand_->isAncestorOf(target))) return false;
  // The filter sees the press before the views and keys that act on it (the application's other
  // filters only close their own popups): what the press itself brings is posted after this,
  // with a later id, and stands.
  controller_.notePress(controller_.lastNoticeId());
  return false;
}

void KavrelWorkspace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutBands();
  for (const auto& [key, w] : overlays_)
    if (w) w->setGeometry(rect());
}

void KavrelWorkspace::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
  if (firstFrameSeen_) return;
  firstFrameSeen_ = true;
  // Once, after the first frame, and only while the workspace still stands.
  QTimer::singleShot(0, this, [this] { workspaceServicesOf(controller_).checkRecoverableRecordings(); });
}

// ---- Top bar band ----

void KavrelWorkspace::updateTopBar(bool compact) {
  if (topCompact_ == compact) return;
  topCompact_ = compact;
  retireView(topRegion_);
  topRegion_ = RepaintRegion::around(QStringLiteral("topBar"), topBand_,
                                     [&](QWidget* parent) { return makeTopBar(controller_, compact, parent); });
  topBand_->layout()->addWidget(topRegion_);
  // A child made in a band already on screen would wait for the layout's next turn to show, and
  // the band, measured before that, would take no height: the bar would stay lost until the
  // next resize. It is shown now, so the band's height counts it at once.
  topRegion_->show();
  ++topBarBuilds_;
}

// ---- Notices band ----

void KavrelWorkspace::refreshNotices() {
  std::vector<NoticeStrip> texts = noticeStrips(controller_.standingNotices());
  const bool daylight = controller_.state().daylightTheme;
  if (texts == noticeTexts_ && daylight == noticesDaylight_) return;
  noticeTexts_ = std::move(texts);
  noticesDaylight_ = daylight;
  // A strip may go from inside its own dismiss click: it leaves the band now and is deleted once
  // the click has ended.
  while (QLayoutItem* item = noticesColumn_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (const NoticeStrip& notice : noticeTexts_) {
    std::function<void()> dismiss = [this, id = notice.id] { controller_.dismissNotice(id); };
    auto* strip = new RecordingStatusNotice(notice.text(), daylight, std::move(dismiss), notice.dismissTooltip, noticesBand_);
    // A child made in a band already on screen stays hidden (and out of the band's height) until
    // it is shown itself: a notice that replaces another would never appear.
    strip->show();
    noticesColumn_->addWidget(strip);
  }
  // A band held taller than its strips keeps them at its top.
  noticesColumn_->addStretch(1);
  ++noticeBuilds_;
  noticesColumn_->activate();
  layoutBands();
}

std::vector<RecordingStatusNotice*> KavrelWorkspace::notices() const {
  std::vector<RecordingStatusNotice*> out;
  for (int i = 0; i < noticesColumn_->count(); ++i)
    if (auto* n = qobject_cast<RecordingStatusNotice*>(noticesColumn_->itemAt(i)->widget())) out.push_back(n);
  return out;
}

// ---- Body band ----

void KavrelWorkspace::updateBody(double avail, double bodyHeight) {
  const app::KavrelControllerState& s = controller_.state();
  const bool compact = isCompactFor(compactInputs(avail));
  const bool shortWindow = compact && height() < kShortBelowHeight;
  const bool perform = s.activeSection == KavrelStudioSection::perform;
  BodyPlan plan;
  plan.compact = compact;
  plan.showStage = !compact || (perform && s.mobileTab != KavrelMobileTab::more &&
                                (!shortWindow || s.mobileTab == KavrelMobileTab::decks));
  plan.pageKey = !compact ? QStringLiteral("desktop")
                 : perform ? QStringLiteral("compact:") + app::mobileTabName(s.mobileTab)
                           : QStringLiteral("compact:section");
  plan.boothSplit = !compact && perform && s.layoutMode == KavrelLayoutMode::proBooth;
  plan.daylight = s.daylightTheme;
  compact_ = compact;

  split_ = plan.boothSplit ? boothSplit(bodyHeight, stageMinimum()) : BoothSplit{};
  if (plan_ != plan) {
    rebuildBody(plan, bodyHeight);
  } else if (stage_ != nullptr) {
    if (stageAvail_ != height() || stageMax_ != split_.stageMax) {
      stageAvail_ = height();
      stageMax_ = split_.stageMax;
      stage_->setAvailableHeight(height(), split_.stageMax);
    }
    if (handle_) {
      handle_->setLimits(height(), split_.stageMax);
      handle_->setFixedHeight(static_cast<int>(std::round(split_.handle)));
    }
  }
  if (!compact) updateDesktopRoute();
}

void KavrelWorkspace::rebuildBody(const BodyPlan& plan, double) {
  plan_ = plan;
  ++bodyBuilds_;
  // The desktop page (and its kept routes) outlives body rebuilds.
  desktopPage_->hide();
  desktopPage_->setParent(this);
  stage_ = nullptr;
  handle_ = nullptr;
  compactPage_ = nullptr;
  clearLayout(bodyColumn_, desktopPage_);

  if (plan.showStage) {
    stageAvail_ = height();
    stageMax_ = split_.stageMax;
    bodyColumn_->addWidget(RepaintRegion::around(QStringLiteral("waveform"), bodyBand_, [&](QWidget* parent) {
      stage_ = new app::StackedWaveformStage(controller_, height(), plan.compact, split_.stageMax, parent);
      return stage_;
    }));
    handle_ = new app::WaveformSplitHandle(controller_, height(), split_.stageMax, split_.handle, bodyBand_);
    bodyColumn_->addWidget(handle_);
  }
  auto* row = new QWidget(bodyBand_);
  row->setObjectName(QStringLiteral("workspace_body_row"));
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(0);
  if (!plan.compact) {
    rowLayout->addWidget(makeLeftStudioRail(controller_, row));
    desktopPage_->setParent(row);
    rowLayout->addWidget(desktopPage_, 1);
    desktopPage_->show();
  } else {
    compactPage_ = buildCompactPage(plan.pageKey);
    compactPage_->setParent(row);
    rowLayout->addWidget(compactPage_, 1);
  }
  bodyColumn_->addWidget(row, 1);
  if (!plan.compact) {
    auto* boundary = new QWidget(bodyBand_);
    boundary->setObjectName(QStringLiteral("workspace_ai_layer_boundary"));
    auto* boundaryColumn = new QVBoxLayout(boundary);
    boundaryColumn->setContentsMargins(0, 0, 0, 0);
    boundaryColumn->addWidget(new app::AiLiveLayerScope(controller_, plan.daylight, boundary));
    bodyColumn_->addWidget(boundary);
  } else {
    bodyColumn_->addWidget(makeMobileBottomNavBar(controller_, bodyBand_));
  }
  // Shown now rather than on the layout's next turn, so the new body stands at once.
  for (int i = 0; i < bodyColumn_->count(); ++i)
    if (QWidget* w = bodyColumn_->itemAt(i)->widget()) w->show();
  if (compactPage_) compactPage_->show();
}

QWidget* KavrelWorkspace::buildCompactPage(const QString& pageKey) {
  if (pageKey == QLatin1String("compact:section")) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("compact_section_page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeCompactSectionHeaderBar(controller_, page));
    column->addWidget(makeStudioSectionRouter(controller_, std::nullopt, page), 1);
    return page;
  }
  const QString tab = pageKey.mid(QStringLiteral("compact:").size());
  if (tab == app::mobileTabName(KavrelMobileTab::library))
    return new RepaintRegion(QStringLiteral("library"), makeCrateBrowser(controller_, true, nullptr));
  if (tab == app::mobileTabName(KavrelMobileTab::autoDj)) return makePerformanceDock(controller_, false, nullptr);
  if (tab == app::mobileTabName(KavrelMobileTab::aiStudio)) return new AiStudioLayout(controller_);
  if (tab == app::mobileTabName(KavrelMobileTab::more)) return makeMobileMoreHub(controller_, nullptr);
  return new TouchLayout(controller_, false);
}

QWidget* KavrelWorkspace::page() const {
  if (compact_) return compactPage_;
  if (ephemeral_) return ephemeral_;
  return routeStack_->currentWidget();
}

// ---- Desktop routes ----

QWidget* KavrelWorkspace::buildDesktopRoute(const QString& key, QWidget* parent) {
  if (key == QLatin1String("mode:touch")) return new TouchLayout(controller_, true, parent);
  if (key == QLatin1String("mode:stage")) return new StageLayout(controller_, parent);
  if (key == QLatin1String("mode:aiStudio")) return new AiStudioLayout(controller_, parent);
  if (key.startsWith(QLatin1String("sec:"))) {
    const KavrelStudioSection section =
        app::studioSectionNamed(key.mid(4)).value_or(KavrelStudioSection::library);
    if (section == KavrelStudioSection::library)
      return RepaintRegion::around(QStringLiteral("library"), parent,
                                   [this](QWidget* p) { return makeCrateBrowser(controller_, false, p); });
    return makeStudioSectionRouter(controller_, section, parent);
  }
  return new ProBoothLayout(controller_, parent);
}

void KavrelWorkspace::clearRouteCache() {
  routeOrder_.clear();
  for (auto& [key, holder] : routeCache_) retireView(holder);
  routeCache_.clear();
}

void KavrelWorkspace::updateDesktopRoute() {
  if (routePending_) return;
  if (!firstRouteQueued_) {
    // The frame and the first route (the booth, as a rule) are each a long build: the route
    // follows once the loop has been idle, so neither holds the UI thread for the two together.
    // The route stands as it is at that time.
    firstRouteQueued_ = true;
    routePending_ = true;
    QTimer::singleShot(1, this, [this] {
      routePending_ = false;
      if (!compact_) updateDesktopRoute();
      // The strips go over the booth that now stands.
      placeNotices();
    });
    return;
  }
  const app::KavrelControllerState& s = controller_.state();
  if (routeCacheDaylight_ != s.daylightTheme) {
    // The cached routes carry the old theme's colours.
    clearRouteCache();
    routeCacheDaylight_ = s.daylightTheme;
  }
  const QString key = desktopRouteKey(s);
  routeKey_ = key;
  const bool kept = isKeptRoute(key);
  if (kept && !routeCache_.count(key)) {
    auto* holder = new QWidget(routeStack_);
    holder->setObjectName(QStringLiteral("desktop_route_") + key);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildDesktopRoute(key, holder));
    routeStack_->addWidget(holder);
    routeOrder_.append(key);
    routeCache_[key] = holder;
    ++routeBuilds_;
  }
  if (!routeCache_.empty()) {
    const int index = kept ? static_cast<int>(routeOrder_.indexOf(key)) : 0;
    routeStack_->setCurrentWidget(routeCache_.at(routeOrder_.at(std::max(index, 0))));
  }
  // Hidden, not gone, while another route shows.
  routeStack_->setVisible(kept && !routeCache_.empty());
  if (kept) {
    retireView(ephemeral_);
    ephemeral_ = nullptr;
    ephemeralKey_.clear();
    return;
  }
  if (ephemeral_ && ephemeralKey_ == key) return;
  retireView(ephemeral_);
  ephemeral_ = new QWidget(desktopPage_);
  ephemeral_->setObjectName(QStringLiteral("ephemeral_route_") + key);
  auto* column = new QVBoxLayout(ephemeral_);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(buildDesktopRoute(key, ephemeral_));
  static_cast<QGridLayout*>(desktopPage_->layout())->addWidget(ephemeral_, 0, 0);
  ephemeral_->raise();
  ephemeral_->show();
  ephemeralKey_ = key;
  ++routeBuilds_;
}

QWidget* KavrelWorkspace::cachedRoute(const QString& key) const {
  const auto it = routeCache_.find(key);
  if (it == routeCache_.end()) return nullptr;
  QLayoutItem* item = it->second->layout()->itemAt(0);
  return item ? item->widget() : nullptr;
}

// ---- Overlays ----

void KavrelWorkspace::syncOverlays() {
  bool changed = false;
  for (const OverlayRow& row : overlayRows()) {
    const QString key = QString::fromLatin1(row.key);
    QPointer<QWidget>& slot = overlays_[key];
    const bool open = row.open(controller_);
    if (open && !slot) {
      slot = row.make(controller_, this);
      slot->setGeometry(rect());
      slot->show();
      changed = true;
    } else if (!open && slot) {
      retireView(slot.data());
      slot = nullptr;
    }
  }
  if (changed)
    for (const OverlayRow& row : overlayRows())
      if (QWidget* w = overlays_[QString::fromLatin1(row.key)]) w->raise();
  // The band stays above every overlay.
  placeNotices();
}

QStringList KavrelWorkspace::overlayKeys() const {
  // Paint order is the children's stacking order.
  QStringList out;
  for (QObject* child : children())
    for (const auto& [key, w] : overlays_)
      if (w && w.data() == child) out << key;
  return out;
}

QWidget* KavrelWorkspace::overlay(const QString& key) const {
  const auto it = overlays_.find(key);
  return it == overlays_.end() ? nullptr : it->second.data();
}

}  // namespace kavrel::widgets
