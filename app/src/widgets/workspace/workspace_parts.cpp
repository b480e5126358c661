/*
 * Builds the views that the workspace places, and takes them away again. The make functions pass
 * the controller and the parent to a concrete view and answer it as a plain QWidget, so callers
 * need none of the view headers included here. makeClubUsbSyncSheet also queues a refresh of the
 * drives. retireView is the way out: it hides a view, parks it under a hidden holder in its window
 * and leaves the deletion to the event loop.
 */
#include "widgets/workspace/workspace_parts.h"

#include <QEvent>
#include <algorithm>
#include <QPainter>
#include <QTimer>

#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "crates/club_usb/club_usb_manager.h"
#include "widgets/dock/performance_dock.h"
#include "widgets/library/crate_browser.h"
#include "widgets/library_dialogs/club_usb_sync_sheet.h"
#include "widgets/library_dialogs/music_discovery_dialog.h"
#include "widgets/library_dialogs/recording_recovery_dialog.h"
#include "widgets/library_dialogs/streaming_hub_dialog.h"
#include "widgets/modals/command_palette_dialog.h"
#include "widgets/modals/online_director_dialog.h"
#include "widgets/modals/sly_booth_popover.h"
#include "widgets/navigation/left_studio_rail.h"
#include "widgets/navigation/mobile_navigation.h"
#include "widgets/now_next/now_next_strip.h"
#include "widgets/sections/studio_section_router.h"
#include "widgets/set_architect/set_architect_dialog.h"
#include "widgets/setup/dual_screen_dialog.h"
#include "widgets/setup/midi_learn_dialog.h"
#include "widgets/top_bar/top_bar.h"

namespace kavrel::widgets {

namespace {

// A named stand-in: the class name on the surface colour; as an overlay it covers its parent
// with a scrim and centres a panel.
class PlaceholderView final : public QWidget {
 public:
  // With a fixedHeight of 0 the height is left to the layout, which starts from the 240 x 120 size
  // hint.
  PlaceholderView(const QString& className, QWidget* parent, int fixedHeight, bool overlay, double scrim)
      : QWidget(parent), name_(className), overlay_(overlay), scrim_(scrim) {
    setObjectName(QStringLiteral("placeholder:") + className);
    setAccessibleName(className);
    if (fixedHeight > 0) setFixedHeight(fixedHeight);
    // An overlay sits in no layout, so it takes its parent's size here and follows later resizes
    // through the event filter; without a parent there is nothing to cover and it behaves as a
    // plain widget.
    if (overlay_ && parent) {
      parent->installEventFilter(this);
      setGeometry(parent->rect());
    }
  }
  QSize sizeHint() const override { return {240, 120}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Compared with the current parent, not the one first watched: once retireView has moved the
    // overlay under its holder, resizes of the old parent no longer touch it.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // Answering false lets the parent handle the event itself; true would swallow its resize.
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    const design::KavrelDesignData d = design::KavrelDesign::of(this);
    QPainter p(this);
    QRectF panel = rect();
    if (overlay_) {
      // The scrim fraction becomes an alpha from 0 to 255: 0.35 * 255 = 89.25, cut to 89.
      p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(scrim_ * 255)));
      // At most 420 x 200, and at least 16 free on each side in a smaller parent. In 800 x 600 the
      // panel lies at (190, 200); in a parent 360 wide it is 328 wide.
      const QSizeF size(std::min(420.0, width() - 32.0), std::min(200.0, height() - 32.0));
      panel = QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(design::tokenColor(d.p().outline), 1));
    p.setBrush(design::tokenColor(d.p().surface));
    // The half-pixel inset puts the 1-wide outline on pixel centres and keeps it inside the panel;
    // on the bare edge half of it would be clipped or blurred.
    p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), overlay_ ? 10 : 4, overlay_ ? 10 : 4);
    p.setFont(d.text(design::text_tokens::caption).font());
    p.setPen(design::tokenColor(d.p().inkDim));
    p.drawText(panel, Qt::AlignCenter, name_);
  }

 private:
  QString name_;
  bool overlay_;
  double scrim_;
};

}  // namespace

void retireView(QWidget* view) {
  // Callers may pass the pointer of a place that is still empty.
  if (view == nullptr) return;
  view->hide();
  // Kept under a hidden holder of its window until then, so that it never outlives the window
  // (and the controller the window's views read).
  if (QWidget* window = view->parentWidget() ? view->parentWidget()->window() : nullptr) {
    // One holder per window, found again by its name, takes all views retired there. Only direct
    // children are searched, so a widget of that name deeper in the tree is not mistaken for it.
    auto* holder = window->findChild<QWidget*>(QStringLiteral("retired_views"), Qt::FindDirectChildrenOnly);
    if (holder == nullptr) {
      holder = new QWidget(window);
      holder->setObjectName(QStringLiteral("retired_views"));
      // Hidden explicitly, because showing a window also shows those children that were not, and
      // the retired views would come with it.
      holder->hide();
    }
    // Changing the parent also takes the view out of the layout it was in, so a successor can have
    // the place at once.
    view->setParent(holder);
  }
  // If the window goes first, it deletes the holder with the view, and Qt drops the pending
  // deletion. A view without a parent skips the holder and is only hidden and queued here.
  view->deleteLater();
}

QWidget* makePlaceholder(const QString& className, QWidget* parent, int fixedHeight, bool overlay) {
  return new PlaceholderView(className, parent, fixedHeight, overlay, 0.35);
}

QWidget* makeTopBar(app::KavrelController& controller, bool compact, QWidget* parent) {
  return new TopBar(controller, compact, parent);
}

QWidget* makeLeftStudioRail(app::KavrelController& controller, QWidget* parent) {
  return new LeftStudioRail(controller, parent);
}

QWidget* makeMobileBottomNavBar(app::KavrelController& controller, QWidget* parent) {
  return new MobileBottomNavBar(controller, parent);
}

QWidget* makeMobileMoreHub(app::KavrelController& controller, QWidget* parent) {
  return new MobileMoreHub(controller, parent);
}

QWidget* makeCompactSectionHeaderBar(app::KavrelController& controller, QWidget* parent) {
  return new CompactSectionHeaderBar(controller, parent);
}

QWidget* makeNowNextStrip(app::KavrelController& controller, QWidget* parent) {
  return new NowNextStrip(controller, parent);
}

QWidget* makePerformanceDock(app::KavrelController& controller, bool embedded, QWidget* parent) {
  return new PerformanceDock(controller, embedded, parent);
}

QWidget* makeStudioSectionRouter(app::KavrelController& controller, std::optional<app::KavrelStudioSection> section,
                                 QWidget* parent) {
  return new StudioSectionRouter(controller, section, parent);
}

QWidget* makeCrateBrowser(app::KavrelController& controller, bool compact, QWidget* parent) {
  return new library::CrateBrowser(controller, compact, parent);
}

QWidget* makeCommandPalette(app::KavrelController& controller, QWidget* parent) {
  return new CommandPaletteDialog(controller, parent);
}
QWidget* makeSlyBoothPopover(app::KavrelController& controller, QWidget* parent) {
  return new SlyBoothPopover(controller, parent);
}
QWidget* makeMidiLearnDialog(app::KavrelController& controller, QWidget* parent) {
  return new MidiLearnDialog(controller, parent);
}
QWidget* makeRecordingRecoveryDialog(app::KavrelController& controller, QWidget* parent) {
  return library_dialogs::makeRecordingRecoveryLayer(controller, parent);
}
QWidget* makeDualScreenDialog(app::KavrelController& controller, QWidget* parent) {
  return new DualScreenDialog(controller, parent);
}
QWidget* makeSetArchitectDialog(app::KavrelController& controller, QWidget* parent) {
  return new SetArchitectDialog(controller, parent);
}
QWidget* makeOnlineDirectorDialog(app::KavrelController& controller, QWidget* parent) {
  return new OnlineDirectorDialog(controller, parent);
}
QWidget* makeClubUsbSyncSheet(app::KavrelController& controller, QWidget* parent) {
  // The sheet is also the timer's context object: if it is deleted before the event loop runs, the
  // refresh is dropped. The lambda holds the controller by reference, so the controller must
  // outlive the sheet.
  auto* sheet = new library_dialogs::ClubUsbSyncSheet(controller, parent);
  // The drives on show are the ones mounted now: the sheet asks the engine as it opens (from the
  // event loop, not inside the overlay's own rebuild).
  QTimer::singleShot(0, sheet, [&controller] { controller.clubUsb().refreshUsbDrives(); });
  return sheet;
}
QWidget* makeMusicDiscoveryDialog(app::KavrelController& controller, QWidget* parent) {
  return new library::MusicDiscoveryDialog(controller, parent);
}
QWidget* makeStreamingHubDialog(app::StreamingController& streaming, QWidget* parent) {
  return new library_dialogs::StreamingHubDialog(streaming, parent);
}

}  // namespace kavrel::widgets
