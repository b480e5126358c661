/*
 * Builds two demonstration widgets and, for the first, puts one button into its keyboard-focused
 * look. Both builders work alike: they create a root widget, install the palette and scale on it,
 * then fill Qt layouts with controls that carry fixed object names. Those names are how a control
 * is found again, as the focus step does with findChild. Each root is returned without a parent,
 * so the caller owns it, and deleting it deletes the controls its layouts have parented to it.
 */
#include "design/kit_scene.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <array>

#include "design/k_buttons.h"
#include "design/k_fader.h"
#include "design/k_knob.h"
#include "design/k_meter.h"
#include "design/k_segmented.h"

namespace kavrel::design {

namespace {

// Looks up the palette again on each paint, through the design scope installed on the root. That
// install therefore has to come before the first paint.
class SceneRoot : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), tokenColor(KavrelDesign::of(this).p().background));
  }
};

// Hands back the same pointer with its concrete type, so a control can be named inside an
// addWidget call and still be used as a KPanel or KFader afterwards.
template <typename W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

QWidget* buildKit1Scene(const KavrelPalette& palette, double scale) {
  auto* root = new SceneRoot();
  root->setObjectName(QStringLiteral("kit1"));
  KavrelDesign::install(root, palette, scale);
  // Rounded to whole pixels because layout spacing takes an int: a scale of 1.25 gives 20.
  const int gap = qRound(16 * scale);
  auto* grid = new QGridLayout(root);
  grid->setContentsMargins(gap, gap, gap, gap);
  grid->setHorizontalSpacing(gap);
  grid->setVerticalSpacing(gap);

  // Created without a parent. The buttons become children of the root only when the grid takes
  // this layout in.
  auto* keys = new QHBoxLayout();
  keys->setSpacing(gap);
  keys->addWidget(named(new KButton(QStringLiteral("Load"), KButtonEmphasis::primary), "kit1.primary"));
  keys->addWidget(named(new KButton(QStringLiteral("Show technical details")), "kit1.secondary"));
  keys->addWidget(named(new KButton(QStringLiteral("Close"), KButtonEmphasis::quiet), "kit1.quiet"));
  keys->addWidget(named(new KButton(QStringLiteral("Focus")), "kit1.focus"));
  auto* blocked = named(new KButton(QStringLiteral("Record")), "kit1.blocked");
  blocked->setPlateEnabled(false);
  blocked->setReason(QStringLiteral("No input device"));
  keys->addWidget(blocked);
  keys->addStretch(1);
  grid->addLayout(keys, 0, 0, 1, 2);

  auto* toggles = new QHBoxLayout();
  toggles->setSpacing(gap);
  toggles->addWidget(named(new KToggle(QStringLiteral("Key lock"), true, {}), "kit1.toggle_on"));
  toggles->addWidget(named(new KToggle(QStringLiteral("Slip"), false, {}), "kit1.toggle_off"));
  toggles->addWidget(named(new KSegmented({{0, QStringLiteral("A")},
                                           {1, QStringLiteral("THRU")},
                                           {2, QStringLiteral("B")}},
                                          1, {}),
                           "kit1.segmented_row"));
  toggles->addStretch(1);
  grid->addLayout(toggles, 1, 0, 1, 2);

  auto* rows = new QVBoxLayout();
  rows->setSpacing(0);
  rows->addWidget(named(new KListRow(QStringLiteral("Warehouse Tools"), true), "kit1.row_selected"));
  rows->addWidget(named(new KListRow(QStringLiteral("Late Night Set")), "kit1.row"));
  rows->addStretch(1);
  auto* list = named(new KPanel(nullptr, false, 8), "kit1.panel");
  // setChild is given a widget, not a layout, so the rows need this plain widget to carry them.
  auto* listBody = new QWidget();
  listBody->setLayout(rows);
  list->setChild(listBody);
  grid->addWidget(list, 2, 0);

  auto* side = new QHBoxLayout();
  side->setSpacing(gap);
  side->addWidget(named(new KSegmented({{0, QStringLiteral("Smooth")},
                                        {1, QStringLiteral("Club")},
                                        {2, QStringLiteral("Cut")}},
                                       0, {}, Qt::Vertical),
                        "kit1.segmented_column"));
  auto* markPanel = named(new KPanel(named(new KavrelMark(48 * scale), "kit1.mark"), true, 12),
                          "kit1.mark_panel");
  side->addWidget(markPanel, 0, Qt::AlignTop);
  side->addStretch(1);
  grid->addLayout(side, 2, 1);
  // Row 3 holds nothing. It takes the spare height, so a taller window doesn't pull the rows above
  // apart.
  grid->setRowStretch(3, 1);
  return root;
}

void focusKit1Scene(QWidget* scene) {
  auto* focus = scene->findChild<KButton*>(QStringLiteral("kit1.focus"));
  // Leaves before touching the active window or the highlight mode when the button isn't in this
  // scene.
  if (!focus) return;
  // Qt gives a widget keyboard focus only while its window is active, so activation comes before
  // setFocus.
  QApplication::setActiveWindow(scene);
  // The highlight instance is shared, and the keyboard mode set here stays on after the return.
  FocusHighlight::instance()->setMode(FocusHighlight::Mode::keyboard);
  focus->setFocus(Qt::TabFocusReason);
  // Handles the events already pending, so the focus change has been dealt with before the caller
  // goes on.
  QApplication::processEvents();
}

namespace {

// The scene owns its controls' values: each reported value is passed straight back in.
void ownValue(KTravelControl* control) {
  // The callback holds a bare pointer to the very control it is set on, so it must not be run once
  // that control is gone.
  control->setOnChanged([control](double v) { control->setValue(v); });
}

}  // namespace

QWidget* buildKit2Scene(const KavrelPalette& palette, double scale) {
  auto* root = new SceneRoot();
  root->setObjectName(QStringLiteral("kit2"));
  KavrelDesign::install(root, palette, scale);
  const int gap = qRound(16 * scale);
  auto* row = new QHBoxLayout(root);
  row->setContentsMargins(gap, gap, gap, gap);
  row->setSpacing(gap);

  for (const auto& [name, value] : {std::pair{"kit2.fader_low", 0.25}, std::pair{"kit2.fader_high", 0.8}}) {
    auto* fader = named(new KFader(value, {}, 0.75, 160, {}, std::nullopt, QStringLiteral("Volume"), {}, {}),
                        name);
    ownValue(fader);
    row->addWidget(fader, 0, Qt::AlignTop);
  }

  auto* middle = new QVBoxLayout();
  middle->setSpacing(gap);
  auto* xf = named(new KCrossfader(0.5, {}, 160, QStringLiteral("A"), QStringLiteral("B"),
                                   tokenColor(palette.deckA), tokenColor(palette.deckB),
                                   QStringLiteral("Crossfader"), {}, {}),
                   "kit2.crossfader");
  // The crossfader is a wrapper here: the travel control inside it reports the values, so that is
  // what gets the callback.
  ownValue(xf->control());
  middle->addWidget(xf, 0, Qt::AlignLeft);

  auto* knobs = new QHBoxLayout();
  knobs->setSpacing(gap);
  const std::array<std::pair<const char*, double>, 4> knobValues{
      {{"kit2.knob_min", 0.0}, {"kit2.knob_centre", 0.5}, {"kit2.knob_max", 1.0}, {"kit2.knob_quarter", 0.25}}};
  for (const auto& [name, value] : knobValues) {
    auto* knob = named(new KKnob(value, {}, 0.5, true, 40), name);
    ownValue(knob);
    knobs->addWidget(knob);
  }
  knobs->addStretch(1);
  middle->addLayout(knobs);
  middle->addStretch(1);
  row->addLayout(middle);

  const std::array<std::pair<const char*, double>, 4> levels{
      {{"kit2.meter_floor", -60.0}, {"kit2.meter_minus6", -6.0}, {"kit2.meter_zero", 0.0}, {"kit2.meter_over", 6.0}}};
  for (const auto& [name, level] : levels) {
    auto* meter = named(new KMeter(QStringLiteral("Deck"), 160, false), name);
    // The second reading sits 6 below the first, so -6 comes with -12 and +6 with 0. The flag is
    // true only for the +6 meter, as exactly 0 doesn't count as over.
    meter->setReadings({KMeterBar{level, level - 6, std::nullopt}}, level > 0, {});
    row->addWidget(meter, 0, Qt::AlignTop);
  }
  auto* master = named(new KMeter(QStringLiteral("Master"), 160, true), "kit2.meter_master");
  // Two bars, the second left at its defaults, and no value at all where the deck meters pass true
  // or false.
  master->setReadings({KMeterBar{-12.0, std::nullopt, std::nullopt}, KMeterBar{}}, std::nullopt, {});
  row->addWidget(master, 0, Qt::AlignTop);
  row->addStretch(1);
  return root;
}

}  // namespace kavrel::design
