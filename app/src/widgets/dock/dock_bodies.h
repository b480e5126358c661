#pragma once
// The dock's bodies, one factory each with the colours the dock hands them; each body's own file
// defines its factory.

#include <QColor>

class QWidget;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// Key "dock_auto_dj_panel".
QWidget* makeAutoDjDockBody(app::KavrelController& controller, bool daylight, QColor bay, QColor well, QColor edge,
                            QColor ink, QColor muted, QColor deckA, QColor deckB, QColor deckC, QWidget* parent);
// Key "dock_next_picks_panel".
QWidget* makeNextPicksDockBody(app::KavrelController& controller, bool daylight, QColor well, QColor edge, QColor ink,
                               QColor muted, QColor deckA, QColor deckB, QWidget* parent);
// Key "dock_timeline_editor_panel".
QWidget* makeTimelineTransitionEditorBody(app::KavrelController& controller, bool daylight, QColor edge, QColor ink,
                                          QColor muted, QColor deckA, QColor deckB, QColor deckC, QWidget* parent);
// Key "dock_mic_panel".
QWidget* makeMicTalkoverDockBody(app::KavrelController& controller, bool daylight, QColor accent, QWidget* parent);
// Key "booth_board_sync_strip".
QWidget* makeBoothBoardSyncStrip(app::KavrelController& controller, QColor bay, QColor edge, QColor ink, QColor muted,
                                 QColor deckA, QColor deckB, QColor deckC, QWidget* parent);

}  // namespace kavrel::widgets
