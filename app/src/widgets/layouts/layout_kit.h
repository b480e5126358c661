#pragma once
// Small pieces the performance layouts share: painted plates and chip keys, the key badge, the
// deck readout record, the remaining-time text and the crossfader fusion cycle.

#include <QColor>
#include <QLabel>
#include <QString>

#include <functional>
#include <memory>

#include "controller/controller_state.h"
#include "state/deck_state.h"
#include "state/value_notifier.h"

namespace kavrel::app {
class KavrelController;
}
namespace kavrel::design {
class KPressable;
struct KavrelPalette;
}  // namespace kavrel::design

namespace kavrel::widgets {

// The amber accent of the performance layouts (pause, cue, the automatic DJ, a harmonic match).
inline const QColor kLayoutAmber{0xFF, 0xB0, 0x20};

QString layoutRgba(QColor c, double alpha = 1.0);
QColor withAlpha(QColor c, double alpha);

// A label painting an optional rounded fill and outline under its text.
class LayoutPlate : public QLabel {
 public:
  LayoutPlate(const QString& text, QColor ink, QColor fill, QColor outline, double outlineWidth, QWidget* parent);
  void setColours(QColor ink, QColor fill, QColor outline, double outlineWidth);
  QColor fill() const { return fill_; }
  QColor outline() const { return outline_; }
  double outlineWidth() const { return outlineWidth_; }
  void setRadius(double r) { radius_ = r; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QColor fill_, outline_;
  double outlineWidth_;
  double radius_ = 5;
};

// A plain label, optionally named.
QLabel* layoutLabel(const QString& text, QColor colour, QWidget* parent, const QString& name = {});

// A key that fires on release and is always enabled; its plate is a `LayoutPlate` named "plate".
design::KPressable* layoutKey(const QString& text, const QString& name, const QString& semantic,
                              std::function<void()> action, QColor ink, QColor fill, QWidget* parent);

// A chip key: selected, it is filled with the accent at 22 % with border and label in the accent;
// otherwise the panel fill, the border colour and the label in the text colour. Its selected
// state is also the key's `selectedState`.
design::KPressable* layoutChip(const QString& text, bool selected, QColor accent, QColor panel, QColor border, QColor ink,
                               std::function<void()> action, const QString& name, QWidget* parent);

// Hands every direct child of `host` to `retireView` and drops its layout.
void clearLayoutHost(QWidget* host);

// The palette the controller's daylight flag stands for.
const design::KavrelPalette& layoutPalette(bool daylight);

// "--:--" without telemetry or track, else "-MM:SS" of the whole seconds left (minutes keep
// growing past 99).
QString remainingTimeText(bool telemetry, bool loaded, double durationS, double positionS);

// "-- LUFS" while the engine session has no telemetry, else the master loudness with one decimal
// and " LUFS".
QString masterLoudnessText(const app::KavrelController& controller);

// The crossfader fusion modes in cycle order: off, riser, vocal swap, echo out, bass drop, drum cut.
app::KavrelCrossfaderFusion nextFusionMode(app::KavrelCrossfaderFusion mode);

// The key badge: the Camelot code of the key text on the wheel's colours, outlined in amber
// while the deck's harmonic-match flag is set.
struct KeyBadgeLook {
  QString text;
  QColor ink, fill, outline;
  double outlineWidth = 1;
};
KeyBadgeLook keyBadgeLook(const QString& keyText, bool harmonicMatch, bool daylight);
void applyKeyBadge(LayoutPlate* badge, const KeyBadgeLook& look);

// What a deck's readouts show: effective tempo in hundredths, whole seconds left (0..35999),
// loaded, telemetry, key text and harmonic match.
struct DeckReadoutKey {
  long long bpmCents = 0;
  int remainingS = 0;
  bool loaded = false;
  bool telemetry = false;
  QString keyText;
  bool harmonicMatch = false;
  bool operator==(const DeckReadoutKey&) const = default;
};
// Follows the telemetry frame counter and the controller.
std::unique_ptr<app::SelectedValue<DeckReadoutKey>> selectDeckReadout(app::KavrelController& controller,
                                                                      app::KavrelDeckId deck);
// The effective tempo with two decimals in the deck colour, the key badge and the remaining time,
// wrapping 8 px apart, named prefix + "bpm_", "key_" and "remaining_" + the deck letter; it
// refreshes from its own readout selection.
QWidget* makeDeckReadout(app::KavrelController& controller, app::KavrelDeckId deck, QColor colour, QColor ink,
                         bool daylight, const QString& prefix, QWidget* parent);

}  // namespace kavrel::widgets
