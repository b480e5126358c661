#pragma once
// Every child the workspace and the layouts place that belongs to another view family: the top
// bar, the rail, the compact navigation, the now/next strip, the dock, the section router, the
// library browser and the overlay dialogs. Each function answers the view for its place; where a
// family's view does not exist yet it answers a named placeholder (object name "placeholder:" +
// the view's class name) that shows the name and takes a plausible size.

#include <QString>
#include <QWidget>

#include <optional>

#include "controller/controller_state.h"

namespace kavrel::app {
class KavrelController;
class StreamingController;
}  // namespace kavrel::app

namespace kavrel::widgets {

// Takes a view out of its place at once and deletes it when the event loop is back: the view may be
// the one whose own click or key caused its removal, and is still inside its event handler.
void retireView(QWidget* view);

// A labelled stand-in. `fixedHeight` > 0 fixes its height; `overlay` makes it fill its parent
// with a dimmed scrim and a centred panel, following the parent's size.
QWidget* makePlaceholder(const QString& className, QWidget* parent, int fixedHeight = 0, bool overlay = false);

// ---- Bands and pages ----
QWidget* makeTopBar(app::KavrelController& controller, bool compact, QWidget* parent);
QWidget* makeLeftStudioRail(app::KavrelController& controller, QWidget* parent);
QWidget* makeMobileBottomNavBar(app::KavrelController& controller, QWidget* parent);
QWidget* makeMobileMoreHub(app::KavrelController& controller, QWidget* parent);
QWidget* makeCompactSectionHeaderBar(app::KavrelController& controller, QWidget* parent);
QWidget* makeNowNextStrip(app::KavrelController& controller, QWidget* parent);
QWidget* makePerformanceDock(app::KavrelController& controller, bool embedded, QWidget* parent);
// No section: the router follows the controller's active section.
QWidget* makeStudioSectionRouter(app::KavrelController& controller, std::optional<app::KavrelStudioSection> section,
                                 QWidget* parent);
// The library browser as a workspace page.
// `compact`: always the shrink-wrapped form, without the full-view toggle.
QWidget* makeCrateBrowser(app::KavrelController& controller, bool compact, QWidget* parent);

// ---- Overlays (each positions itself over `parent`) ----
QWidget* makeCommandPalette(app::KavrelController& controller, QWidget* parent);
QWidget* makeSlyBoothPopover(app::KavrelController& controller, QWidget* parent);
QWidget* makeMidiLearnDialog(app::KavrelController& controller, QWidget* parent);
// Shown over a black scrim at 55 % with the dialog centred.
QWidget* makeRecordingRecoveryDialog(app::KavrelController& controller, QWidget* parent);
QWidget* makeDualScreenDialog(app::KavrelController& controller, QWidget* parent);
QWidget* makeSetArchitectDialog(app::KavrelController& controller, QWidget* parent);
QWidget* makeOnlineDirectorDialog(app::KavrelController& controller, QWidget* parent);
QWidget* makeClubUsbSyncSheet(app::KavrelController& controller, QWidget* parent);
QWidget* makeMusicDiscoveryDialog(app::KavrelController& controller, QWidget* parent);
QWidget* makeStreamingHubDialog(app::StreamingController& streaming, QWidget* parent);

}  // namespace kavrel::widgets
