/*
 * Builds the bar in one of two forms chosen at construction: three groups of keys placed by hand
 * over a wide bar, or a strip of pills between a brand tile and a few fixed keys. Most key actions
 * call the controller; its change signals lead to refresh(), which compares a snapshot of the
 * displayed state with the last one and restyles only on a difference. Key faces are functions
 * that read palette_ and the state anew on each call. In both forms the row sits in a scroll area
 * whose hidden horizontal bar holds the position, and the wheel, the row ends and focus changes
 * all move that bar. A build function has to run before buildEdges(), which uses the scroll area
 * it creates.
 */
#include "widgets/top_bar/top_bar.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "hardware/ble_midi_controller.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/deck/quantize_control.h"
#include "widgets/setup/bluetooth_controller_dialog.h"
#include "widgets/top_bar/engine_chip_menu.h"

namespace kavrel::widgets {

using app::KavrelLayoutMode;
using design::PressVisual;
using theme::consoleAlpha;

namespace {

// Face heights in pixels. The wide AI SET and LIBRARY keys add 2 to the first and come to 26; the
// pills use half of the second, 14, as their corner radius, which makes their ends full half
// circles.
constexpr int kWideKeyHeight = 24;
constexpr int kPillHeight = 28;
// The order here is the order of the segments on screen, left to right.
constexpr KavrelLayoutMode kSegmentModes[] = {KavrelLayoutMode::stage, KavrelLayoutMode::proBooth,
                                              KavrelLayoutMode::aiStudio, KavrelLayoutMode::touch};

// Taken from a theme constant and not from palette_, so recording looks the same red in daylight
// and in the dark theme.
QColor recordRed() { return QColor::fromRgba(theme::kConsoleRecordRed); }

// Background filling is off on the area and on its viewport so that the gradient painted by TopBar
// shows through behind the keys. Both scroll bars are hidden by policy, yet the horizontal one
// still keeps its range and value, and the rest of the class reads and sets the row's position
// through it.
QScrollArea* makeScrollArea(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(QStringLiteral("topbar_scroll_row"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  return scroll;
}

QWidget* transparentRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setAutoFillBackground(false);
  return row;
}

}  // namespace

// Rounds before formatting, halves away from zero, and keeps trailing zeros. With 128.456 the wide
// form computes round(12845.6) / 100 and shows "128.46"; the compact form computes round(1284.56)
// / 10 and shows "128.5". A tempo of 120 gives "120.00" or "120.0".
QString TopBar::tempoText(double bpm, bool compact) {
  const int decimals = compact ? 1 : 2;
  const double scale = compact ? 10.0 : 100.0;
  return QString::number(std::round(bpm * scale) / scale, 'f', decimals);
}

// The palette is set in the initialiser list because the build functions hand it to the widgets
// they create. Signals are connected after building, so refresh() cannot run through them on a
// half-built bar.
TopBar::TopBar(app::KavrelController& controller, bool compact, QWidget* parent)
    : QWidget(parent), controller_(controller), compact_(compact), palette_(theme::ConsolePalette::of(controller.state().daylightTheme)) {
  setObjectName(compact ? QStringLiteral("top_bar_compact") : QStringLiteral("top_bar"));
  setFixedHeight(compact ? kCompactHeight : kWideHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (compact) buildCompact();
  else buildWide();
  // Must follow the build function: it uses scroll_ without a null check and stacks the ends above
  // the row.
  buildEdges();

  connect(&controller_, &app::KavrelController::changed, this, &TopBar::refresh);
  connect(&controller_.hardware(), &app::HardwareController::changed, this, &TopBar::refresh);
  connect(&controller_.streaming(), &app::StreamingController::changed, this, &TopBar::refresh);
  connect(&controller_.recording(), &app::RecordingStateController::changed, this, &TopBar::refresh);
  // The Bluetooth controller is a single shared object outside controller_, so its changes need a
  // connection of their own. Since this is the receiver, Qt drops the connection when the bar is
  // destroyed.
  connect(&app::BleMidiController::instance(), &app::BleMidiController::changed, this, &TopBar::refresh);
  // Takes the first snapshot, so that later signals have something to be compared with.
  refresh();
}

TopBar::~TopBar() = default;

// Accepts 0 to 2, left to right, and returns null for other indexes. Only buildWide() assigns the
// groups.
QWidget* TopBar::group(int index) const { return index >= 0 && index < 3 ? groups_[index] : nullptr; }

QSize TopBar::sizeHint() const { return {compact_ ? 390 : 1280, compact_ ? kCompactHeight : kWideHeight}; }

// Collects the state that the faces, labels and lit functions depend on. A key that shows a new
// piece of state needs a field here that takes part in the comparison; otherwise refresh() sees
// two equal snapshots, returns early and the key keeps its old look.
TopBar::Look TopBar::readLook() const {
  const app::KavrelControllerState& s = controller_.state();
  const app::BleMidiController& ble = app::BleMidiController::instance();
  Look l;
  l.daylight = s.daylightTheme;
  l.layoutMode = s.layoutMode;
  l.fourDeck = s.fourDeck;
  l.dualScreen = s.dualScreenOn;
  l.clubUsb = s.clubUsbManagerOpen;
  l.midiLearn = s.midiLearnOpen;
  l.onboarding = s.onboardingOpen;
  // This field means the command palette being open; the colours are in palette_ and follow the
  // daylight field.
  l.palette = s.commandPaletteOpen;
  l.setArchitect = s.setArchitectOpen;
  l.musicDiscovery = s.musicDiscoveryOpen;
  l.hubOpen = controller_.streaming().hubOpen();
  l.recording = controller_.recording().isRecording();
  l.libraryExpanded = controller_.hardware().libraryExpanded();
  l.bleConnected = ble.hasConnectedDevice();
  l.bleLabel = ble.primaryConnectedLabel();
  l.masterBpm = s.masterBpm;
  l.stageName = controller_.stageName();
  return l;
}

// The slot for the change signals of all the connected controllers. Those signals do not say what
// changed, so the whole snapshot is compared, and a change that the bar does not show costs no
// restyling.
void TopBar::refresh() {
  Look now = readLook();
  if (look_ && *look_ == now) return;
  // Has to be worked out before now is moved into look_ on the next line, while the old snapshot
  // is still there. The first call counts as a theme change because there is no old snapshot.
  const bool themeChanged = !look_ || look_->daylight != now.daylight;
  look_ = std::move(now);
  // Comes before the keys and texts are refreshed, since their functions take their colours from
  // palette_; the other way round they would be styled with the previous theme.
  palette_ = theme::ConsolePalette::of(look_->daylight);
  // Counts the calls that got past the comparison, not the signals received.
  ++restyles_;
  for (TopBarKey* k : keys_) k->refresh();
  for (TopBarText* t : texts_) t->refresh();
  if (themeChanged) {
    // These widgets show no controller state of their own here, so a repaint is needed only when
    // the colours change.
    for (QWidget* w : painted_) w->update();
    // The quantize control is not in keys_, and the quantize state is not part of the snapshot, so
    // the theme is the only change passed on to it from here.
    if (quantize_) quantize_->refresh();
  }
  update();
}

// ---- Keys ----

TopBarKey* TopBar::key(QWidget* parent, const QString& name, TopBarKey::FaceFn face, std::function<void()> action) {
  // Keys are to be made through this function because it enters them in keys_, the list refresh()
  // walks. The face and the action are stored in the key and called later, so whatever they
  // capture must live as long as the key does.
  auto* k = new TopBarKey(name, std::move(face), std::move(action), parent);
  keys_.push_back(k);
  return k;
}

// Makes a flat key that is tinted while lit() is true. Icon, label, lit state and accent are
// passed as functions and not as values, so each new face picks up the current state and theme.
TopBarKey* TopBar::railKey(QWidget* parent, const QString& name, std::function<TopBarIcon()> icon,
                           std::function<QString()> label, std::function<bool()> lit, std::function<QColor()> accent,
                           std::function<void()> action, bool monoLabel, bool isSwitch) {
  // The face takes copies of the functions, because label and lit are used again below for the
  // tooltip and the switch state; only action is given away with a move.
  TopBarKey* k = key(
      parent, name,
      [this, icon, label, lit, accent, monoLabel](const PressVisual& v) {
        const theme::ConsolePalette& c = palette_;
        const bool on = lit();
        const QColor a = accent();
        TopBarKeyFace f;
        f.height = kWideKeyHeight;
        f.insetH = 4;
        f.gap = 4;
        // Lit wins over hover and press: a lit key keeps its 16 % accent tint under the pointer,
        // and only an unlit one gets the faint ink tint.
        f.fill = on ? consoleAlpha(a, 0.16) : (v.hovered || v.pressed) ? consoleAlpha(c.ink, 0.06) : QColor(Qt::transparent);
        f.icon = icon();
        f.iconSize = 10.5;
        f.iconColour = on ? a : c.muted;
        f.text = label();
        f.font = monoLabel ? deckMonoFont(9.5, on ? 700 : 600) : deckSansFont(9.5, on ? 700 : 500);
        // When lit, a mono label takes the accent colour, while a sans label goes to full ink and
        // leaves the accent to the icon and the fill.
        f.textColour = on ? (monoLabel ? a : c.ink) : c.muted;
        return f;
      },
      std::move(action));
  k->setTooltipFn(label);
  // Being lit is by itself only a look. A key whose action turns something on and off also gets a
  // toggled state, read from the same function so that the two cannot disagree.
  if (isSwitch) k->setToggledFn(lit);
  return k;
}

// Icon and label are fixed values here; only lit and accent are asked again for each face. The
// icon has the accent colour in both states, so being lit shows in the fill and the border alone,
// and the face does not react to hover or press.
TopBarKey* TopBar::compactPill(QWidget* parent, const QString& name, TopBarIcon icon, const QString& label,
                               std::function<bool()> lit, std::function<QColor()> accent, std::function<void()> action) {
  TopBarKey* k = key(
      parent, name,
      [this, icon, label, lit, accent](const PressVisual&) {
        const theme::ConsolePalette& c = palette_;
        const bool on = lit();
        const QColor a = accent();
        TopBarKeyFace f;
        f.height = kPillHeight;
        f.radius = kPillHeight / 2.0;
        f.insetH = 10;
        f.borderWidth = 1;
        f.fill = on ? consoleAlpha(a, 0.20) : c.well;
        f.border = on ? a : c.edge;
        f.icon = icon;
        f.iconSize = 12;
        f.iconColour = a;
        f.text = label;
        f.font = deckSansFont(10.5, 600);
        f.textColour = c.ink;
        return f;
      },
      std::move(action));
  k->setTooltipFn([label] { return label; });
  return k;
}

// Serves both forms: compact_ selects the sizes and whether there is a border. The text, colours,
// label and toggled state all come from isRecording(), so a tap changes nothing on the key until
// the recording controller reports the change and refresh() runs.
TopBarKey* TopBar::recordKey(QWidget* parent) {
  TopBarKey* k = key(
      parent, QStringLiteral("master_rec_btn"),
      [this](const PressVisual&) {
        const theme::ConsolePalette& c = palette_;
        const bool recording = controller_.recording().isRecording();
        TopBarKeyFace f;
        f.height = compact_ ? kPillHeight : kWideKeyHeight;
        f.radius = compact_ ? 7 : 5;
        f.insetH = compact_ ? 8 : 5;
        // The recording text is wider, so starting or stopping changes the width of the key. In
        // the wide form this makes the groups be placed again; in a scrolling row it changes the
        // scroll range, which buildEdges() handles.
        f.text = recording ? QStringLiteral("● REC") : QStringLiteral("REC");
        f.font = deckMonoFont(compact_ ? 10 : 9.5, 800);
        f.textColour = recording ? recordRed() : c.muted;
        if (compact_) {
          f.fill = c.bay;
          f.border = recording ? recordRed() : c.edge;
          f.borderWidth = 1;
        } else {
          f.fill = recording ? consoleAlpha(recordRed(), 0.24) : QColor(Qt::transparent);
        }
        return f;
      },
      [this] { controller_.toggleRecording(); });
  k->setLabelFn([this] {
    return controller_.recording().isRecording() ? QStringLiteral("Stop Mix Recording") : QStringLiteral("Record Mix");
  });
  k->setToggledFn([this] { return controller_.recording().isRecording(); });
  return k;
}

// ---- Wide form ----

void TopBar::buildWide() {
  scroll_ = makeScrollArea(this);
  // The area leaves the row's size alone, because layoutWide() computes it together with the group
  // positions.
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->installEventFilter(this);
  // Created without a parent, since setWidget() takes ownership of it.
  row_ = transparentRow(nullptr);
  scroll_->setWidget(row_);
  row_->setAutoFillBackground(false);  // the scroll area turns it on; the bar paints the backdrop
  // A reference to the controller itself, so the functions below may capture it by reference and
  // still be valid after buildWide() returns. Capturing a local value in that way would leave them
  // dangling.
  app::KavrelController& ctl = controller_;
  // The accents are functions so that palette_ is read at each call; a colour copied here would
  // stay that of the theme in which the bar was built.
  auto deckA = [this] { return palette_.deckA; };
  auto deckB = [this] { return palette_.deckB; };
  auto deckC = [this] { return palette_.deckC; };
  auto amber = [this] { return palette_.amber; };

  // Group 1: identity, layout modes, AI SET and LIBRARY.
  auto* identity = transparentRow(row_);
  identity->setObjectName(QStringLiteral("topbar_identity_group"));
  auto* g1 = new QHBoxLayout(identity);
  g1->setContentsMargins(0, 0, 0, 0);
  g1->setSpacing(5);
  // Keeps the group at exactly its size hint. When LIBRARY turns into EXIT FULL the group resizes
  // itself, and the event filter then places all three groups again.
  g1->setSizeConstraint(QLayout::SetFixedSize);
  auto* brand = new BrandTile(24, palette_, {}, identity);
  brand->setObjectName(QStringLiteral("topbar_brand"));
  g1->addWidget(brand);
  auto* title = new TopBarText(
      QStringLiteral("topbar_title"),
      [this] {
        return TopBarText::Look{QStringLiteral("KAVRELDJ"),
                                theme::KavrelTheme::displayStyle(palette_.ink, 12.5, 700).font(), palette_.ink, 1.15};
      },
      identity);
  texts_.push_back(title);
  g1->addWidget(title);
  auto* modes = new MachinedBay(palette_, identity);
  modes->setObjectName(QStringLiteral("topbar_layout_bay"));
  painted_.push_back(modes);
  for (KavrelLayoutMode mode : kSegmentModes) {
    TopBarKey* k = key(
        modes, QStringLiteral("topbar_layout_%1_btn").arg(app::layoutModeName(mode)),
        [this, mode](const PressVisual&) {
          const theme::ConsolePalette& c = palette_;
          // The state decides which segment is selected, not the tap: a tap calls setLayoutMode(),
          // and the highlight moves once the controller reports the new mode.
          const bool selected = controller_.state().layoutMode == mode;
          TopBarKeyFace f;
          f.height = kWideKeyHeight;
          f.insetH = 6;
          f.fill = selected ? consoleAlpha(c.deckA, 0.18) : QColor(Qt::transparent);
          f.border = selected ? consoleAlpha(c.deckA, 0.55) : QColor(Qt::transparent);
          f.borderWidth = 0.9;
          f.text = app::layoutModeLabel(mode);
          f.font = deckSansFont(9.5, selected ? 700 : 500);
          f.textColour = selected ? c.ink : c.muted;
          return f;
        },
        [&ctl, mode] { ctl.setLayoutMode(mode); });
    k->setExclusiveGroup(true);
    k->setSelectedFn([this, mode] { return controller_.state().layoutMode == mode; });
    modes->row()->addWidget(k);
  }
  g1->addWidget(modes);
  TopBarKey* aiSet = key(
      identity, QStringLiteral("topbar_ai_set_btn"),
      [this](const PressVisual& v) {
        const theme::ConsolePalette& c = palette_;
        const bool open = controller_.state().setArchitectOpen;
        TopBarKeyFace f;
        f.height = kWideKeyHeight + 2;
        f.radius = 7;
        f.insetH = 7;
        f.gap = 4;
        f.borderWidth = 1;
        // While open the key is solid amber, so icon and text change to onAmber below; the amber
        // icon of the closed state would vanish against this fill.
        f.fill = open ? c.amber : consoleAlpha(c.amber, v.pressed ? 0.32 : 0.22);
        f.border = c.amber;
        f.icon = TopBarIcon::sparkle;
        f.iconSize = 11;
        f.iconColour = open ? c.onAmber : c.amber;
        f.text = QStringLiteral("AI SET");
        f.font = deckSansFont(10, 800);
        f.textColour = open ? c.onAmber : c.ink;
        return f;
      },
      [&ctl] { ctl.openSetArchitect(); });
  aiSet->setLabelFn([] { return QStringLiteral("Build AI Set or Playlist"); });
  g1->addWidget(aiSet);
  TopBarKey* library = key(
      identity, QStringLiteral("topbar_library_expand_btn"),
      [this](const PressVisual&) {
        const theme::ConsolePalette& c = palette_;
        // One flag drives icon, text, colours and the label function further down, so the key
        // always names the action that a tap would carry out next.
        const bool expanded = controller_.hardware().libraryExpanded();
        TopBarKeyFace f;
        f.height = kWideKeyHeight + 2;
        f.radius = 7;
        f.insetH = 7;
        f.gap = 4;
        f.borderWidth = 1;
        f.fill = expanded ? c.amber : c.well;
        f.border = expanded ? c.amber : c.edge;
        f.icon = expanded ? TopBarIcon::collapse : TopBarIcon::library;
        f.iconSize = 11;
        f.iconColour = expanded ? c.onAmber : c.muted;
        f.text = expanded ? QStringLiteral("EXIT FULL") : QStringLiteral("LIBRARY");
        f.font = deckSansFont(10, 800);
        f.textColour = expanded ? c.onAmber : c.ink;
        return f;
      },
      [&ctl] { ctl.hardware().toggleLibraryExpanded(); });
  library->setLabelFn([&ctl] {
    return ctl.hardware().libraryExpanded() ? QStringLiteral("Exit Full View Library") : QStringLiteral("Expand Library View");
  });
  g1->addWidget(library);

  // Group 2: the rail keys.
  auto* rail = new MachinedBay(palette_, row_);
  rail->setObjectName(QStringLiteral("topbar_rail_group"));
  painted_.push_back(rail);
  // The functions below go on reading s after buildWide() has returned. This needs state() to give
  // out a reference to one lasting object that is updated in place; a returned copy would end with
  // this function.
  const app::KavrelControllerState& s = ctl.state();
  // The keys are collected first so that the loop below can put dividers strictly between them:
  // eight keys get seven dividers.
  std::vector<QWidget*> railKeys;
  railKeys.push_back(railKey(
      rail, QStringLiteral("topbar_four_deck_btn"), [] { return TopBarIcon::agenda; },
      [&s] { return s.fourDeck ? QStringLiteral("4-Deck C/A/B/D") : QStringLiteral("4-Deck"); }, [&s] { return s.fourDeck; },
      deckC, [&ctl] { ctl.toggleFourDeck(); }, false, /*isSwitch=*/true));
  // The icon changes with the theme, a moon in daylight and a sun otherwise, while the text stays
  // the same and the lit state tells whether daylight is on.
  railKeys.push_back(railKey(
      rail, QStringLiteral("topbar_daylight_btn"), [&s] { return s.daylightTheme ? TopBarIcon::moon : TopBarIcon::sun; },
      [] { return QStringLiteral("Daylight"); }, [&s] { return s.daylightTheme; }, deckA, [&ctl] { ctl.toggleTheme(); }, false, /*isSwitch=*/true));
  railKeys.push_back(railKey(
      rail, QStringLiteral("topbar_external_btn"), [] { return TopBarIcon::cast; }, [] { return QStringLiteral("External"); },
      [&s] { return s.dualScreenOn; }, deckB, [&ctl] { ctl.toggleDualScreen(); }, false, /*isSwitch=*/true));
  railKeys.push_back(railKey(
      rail, QStringLiteral("topbar_club_usb_btn"), [] { return TopBarIcon::usb; }, [] { return QStringLiteral("Club USB"); },
      [&s] { return s.clubUsbManagerOpen; }, amber, [&ctl] { ctl.toggleClubUsbManager(); }, false, /*isSwitch=*/true));
  railKeys.push_back(railKey(
      rail, QStringLiteral("topbar_midi_learn_btn"), [] { return TopBarIcon::tune; },
      [] { return QStringLiteral("MIDI Learn"); }, [&s] { return s.midiLearnOpen; }, deckA, [&ctl] { ctl.openMidiLearn(); }));
  // Built with key() and not railKey() because its text, weight and colour change together on
  // connection, and its tooltip is a fixed phrase where railKey() would repeat the visible label.
  TopBarKey* bluetooth = key(
      rail, QStringLiteral("topbar_bluetooth_midi_btn"),
      [this](const PressVisual& v) {
        const theme::ConsolePalette& c = palette_;
        const app::BleMidiController& ble = app::BleMidiController::instance();
        const bool connected = ble.hasConnectedDevice();
        TopBarKeyFace f;
        f.height = kWideKeyHeight;
        f.insetH = 4;
        f.gap = 4;
        f.iconSize = 10.5;
        if (connected) {
          f.fill = consoleAlpha(c.amber, 0.16);
          f.icon = TopBarIcon::bluetoothConnected;
          f.iconColour = c.amber;
          // The device name can make the rail much wider or narrower; the groups are then placed
          // again through the event filter.
          f.text = QStringLiteral("BT · ") + ble.primaryConnectedLabel();
          f.font = deckSansFont(9.5, 800);
          f.textColour = c.amber;
        } else {
          f.fill = (v.hovered || v.pressed) ? consoleAlpha(c.ink, 0.06) : QColor(Qt::transparent);
          f.icon = TopBarIcon::bluetooth;
          f.iconColour = c.muted;
          f.text = QStringLiteral("BT");
          f.font = deckSansFont(9.5, 500);
          f.textColour = c.muted;
        }
        return f;
      },
      [this] { BluetoothControllerDialog::show(window(), controller_); });
  bluetooth->setLabelFn([] { return QStringLiteral("Pair Bluetooth DJ Controller"); });
  bluetooth->setTooltipFn([] { return QStringLiteral("Pair Bluetooth DJ Controller (DDJ-FLX4 / BLE-MIDI)"); });
  railKeys.push_back(bluetooth);
  railKeys.push_back(railKey(
      rail, QStringLiteral("topbar_onboarding_btn"), [] { return TopBarIcon::person; },
      [&ctl] { return QStringLiteral("Onboarding · ") + ctl.stageName(); }, [&s] { return s.onboardingOpen; }, deckC,
      [&ctl] { ctl.openOnboarding(); }));
  railKeys.push_back(railKey(
      rail, QStringLiteral("topbar_command_palette_btn"), [] { return TopBarIcon::search; },
      [] { return QStringLiteral("Cmd+K"); }, [&s] { return s.commandPaletteOpen; }, deckA,
      [&ctl] { ctl.toggleCommandPalette(); }, /*monoLabel=*/true, /*isSwitch=*/true));
  for (std::size_t i = 0; i < railKeys.size(); ++i) {
    if (i > 0) {
      auto* divider = new BayDivider(palette_, rail);
      painted_.push_back(divider);
      rail->row()->addWidget(divider, 0, Qt::AlignVCenter);
    }
    rail->row()->addWidget(railKeys[i], 0, Qt::AlignVCenter);
  }

  // Group 3: the master section.
  auto* master = new MachinedBay(palette_, row_);
  master->setObjectName(QStringLiteral("topbar_master_group"));
  painted_.push_back(master);
  QHBoxLayout* m = master->row();
  // Returns a face for the given sign. The inner function holds its own copy of text, so it does
  // not depend on nudgeFace, which ends with buildWide().
  auto nudgeFace = [this](const QString& text) {
    return [this, text](const PressVisual& v) {
      TopBarKeyFace f;
      f.height = kWideKeyHeight;
      f.insetH = 4;
      f.minWidth = 18;
      f.fill = (v.hovered || v.pressed) ? palette_.well : QColor(Qt::transparent);
      f.text = text;
      f.font = deckMonoFont(12, 700);
      f.textColour = palette_.ink;
      return f;
    };
  };
  TopBarKey* minus = key(master, QStringLiteral("master_bpm_down_btn"), nudgeFace(QStringLiteral("-")),
                         [&ctl] { ctl.nudgeMasterBpm(-0.5); });
  minus->setLabelFn([] { return QStringLiteral("Master tempo −0.5 BPM"); });
  m->addWidget(minus, 0, Qt::AlignVCenter);
  // Entered in texts_ so that refresh() reads the tempo again. The wide readout has two decimals,
  // which leaves the half-BPM steps of the keys beside it visible.
  auto* readout = new TopBarText(
      QStringLiteral("master_bpm_readout"),
      [this] {
        return TopBarText::Look{tempoText(controller_.state().masterBpm, false), deckMonoFont(11.5, 700), palette_.deckA, 0};
      },
      master);
  texts_.push_back(readout);
  m->addWidget(readout, 0, Qt::AlignVCenter);
  TopBarKey* plus = key(master, QStringLiteral("master_bpm_up_btn"), nudgeFace(QStringLiteral("+")),
                        [&ctl] { ctl.nudgeMasterBpm(0.5); });
  plus->setLabelFn([] { return QStringLiteral("Master tempo +0.5 BPM"); });
  m->addWidget(plus, 0, Qt::AlignVCenter);
  TopBarKey* tap = key(
      master, QStringLiteral("master_tap_tempo_btn"),
      [this](const PressVisual& v) {
        TopBarKeyFace f;
        f.height = kWideKeyHeight;
        f.insetH = 5;
        f.fill = consoleAlpha(palette_.deckB, v.pressed ? 0.26 : 0.16);
        f.text = QStringLiteral("TAP");
        f.font = deckMonoFont(9.5, 800);
        f.textColour = palette_.deckB;
        return f;
      },
      [&ctl] { ctl.tapMasterTempo(); });
  tap->setLabelFn([] { return QStringLiteral("Tap Master Tempo"); });
  m->addWidget(tap, 0, Qt::AlignVCenter);

  engineChip_ = new EngineChipMenu(ctl, master);
  quantize_ = new QuantizeControl(ctl,
                                  QuantizeControlOptions{std::nullopt, /*compact=*/true, /*fullLabel=*/false,
                                                         /*divisionMenu=*/true, QStringLiteral("topbar_quantize_btn"),
                                                         QStringLiteral("topbar_quantize_div_btn")},
                                  master);
  TopBarKey* link = key(
      master, QStringLiteral("ableton_link_btn"),
      [this](const PressVisual& v) {
        TopBarKeyFace f;
        f.height = kWideKeyHeight;
        f.insetH = 4;
        f.gap = 4;
        f.fill = (v.hovered || v.pressed) ? consoleAlpha(palette_.ink, 0.06) : QColor(Qt::transparent);
        f.icon = TopBarIcon::dot;
        f.iconSize = 5;
        f.iconColour = consoleAlpha(palette_.muted, 0.40);
        f.text = QStringLiteral("LINK");
        f.font = deckMonoFont(9.5, 700);
        f.textColour = palette_.muted;
        return f;
      },
      [&ctl] { ctl.toggleAbletonLink(); });
  link->setLabelFn([] { return QStringLiteral("Ableton Link"); });
  TopBarKey* stream = railKey(
      master, QStringLiteral("topbar_stream_btn"), [] { return TopBarIcon::cloud; }, [] { return QStringLiteral("Stream"); },
      [&ctl] { return ctl.streaming().hubOpen(); }, deckA, [&ctl] { ctl.streaming().openHub(); });
  // Replaces the tooltip that railKey() has just set from the label, so it has to come after that
  // call.
  stream->setTooltipFn([] { return QStringLiteral("Streaming services"); });
  TopBarKey* rec = recordKey(master);
  // The order on screen after TAP. Each of the five gets a divider in front, the first one too,
  // because the tempo keys already stand to its left.
  const QList<QWidget*> later{engineChip_, quantize_, link, stream, rec};
  for (QWidget* w : later) {
    auto* divider = new BayDivider(palette_, master);
    painted_.push_back(divider);
    m->addWidget(divider, 0, Qt::AlignVCenter);
    m->addWidget(w, 0, Qt::AlignVCenter);
  }

  // All three must be set before layoutWide() runs, since it uses them without null checks. Their
  // order is the left-to-right order it places them in.
  groups_[0] = identity;
  groups_[1] = rail;
  groups_[2] = master;
  // The groups report their size changes to eventFilter(), which is how a longer or shorter label
  // leads to a new placement.
  for (QWidget* g : groups_) g->installEventFilter(this);
  layoutWide();
}

// Places the groups by hand: spread out when the bar is wide enough, otherwise packed into a row
// that may be wider than the bar and scrolls.
void TopBar::layoutWide() {
  // Setting a group's geometry sends it a resize event, which comes back here through
  // eventFilter(); laying_ stops that recursion.
  if (!scroll_ || !row_ || laying_) return;
  laying_ = true;
  scroll_->setGeometry(rect());
  QSize sizes[3];
  for (int i = 0; i < 3; ++i) sizes[i] = groups_[i]->sizeHint();
  const int w = width();
  const int pad = kEdgePadding;
  int x[3];
  int rowWidth = w;
  const int content = sizes[0].width() + sizes[1].width() + sizes[2].width();
  // Width alone is not enough: long labels can make the groups too wide even above the limit, and
  // the spread placement would then let them overlap.
  spread_ = w > kSpreadAbove && content <= w - 2 * pad;
  if (spread_) {
    // Space between: the first at the left edge, the last at the right edge.
    x[0] = pad;
    x[2] = w - pad - sizes[2].width();
    // The space left for both gaps, never negative because the content was checked to fit. Taking
    // a padding of 8, a bar of 1400 and groups of 400, 500 and 300: the last starts at 1092, 184
    // pixels are free, and the middle one starts at 408 + 92 = 500.
    const int free = x[2] - (x[0] + sizes[0].width()) - sizes[1].width();
    x[1] = x[0] + sizes[0].width() + free / 2;
    // The row is now exactly as wide as the bar, so an offset left from the scrolling state has to
    // go.
    scroll_->horizontalScrollBar()->setValue(0);
  } else {
    // The scrolling row; also where wide groups would not fit side by side, so keys never overlap.
    x[0] = pad;
    x[1] = x[0] + sizes[0].width() + 5;
    x[2] = x[1] + sizes[1].width() + 4;
    // At least the bar's width, so a short row still fills it. With the same groups and padding in
    // a bar of 1000, they start at 8, 413 and 917 and the row is 1225 wide, which leaves 225
    // pixels to scroll.
    rowWidth = std::max(w, x[2] + sizes[2].width() + pad);
  }
  const int h = height();
  row_->resize(rowWidth, h);
  for (int i = 0; i < 3; ++i) groups_[i]->setGeometry(QRect(QPoint(x[i], (h - sizes[i].height()) / 2), sizes[i]));
  laying_ = false;
}

// ---- Compact form ----

void TopBar::buildCompact() {
  app::KavrelController& ctl = controller_;
  auto* bar = new QHBoxLayout(this);
  bar->setContentsMargins(8, 0, 8, 0);
  bar->setSpacing(6);
  // In this form the brand tile is also a key: it selects the perform section and then the decks
  // tab, and so leads back to the decks from elsewhere.
  auto* brand = new BrandTile(26, palette_, [&ctl] {
    ctl.setActiveSection(app::KavrelStudioSection::perform);
    ctl.setMobileTab(app::KavrelMobileTab::decks);
  }, this);
  brand->setObjectName(QStringLiteral("topbar_brand_btn"));
  brand->setSemanticLabel(QStringLiteral("KavrelDJ · Back to Decks"));
  painted_.push_back(brand);
  bar->addWidget(brand, 0, Qt::AlignVCenter);

  scroll_ = makeScrollArea(this);
  // Here the row has a layout of its own, so the area may stretch it to the free width; when the
  // keys need more than that, the row stays wider and scrolls.
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->installEventFilter(this);
  row_ = transparentRow(nullptr);
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  scroll_->setWidget(row_);
  row_->setAutoFillBackground(false);  // the scroll area turns it on; the bar paints the backdrop
  bar->addWidget(scroll_, 1);

  // Readout and tap key in one: the first text is the tempo with one decimal, the second is TAP.
  // Being a key, it is refreshed through keys_ and needs no entry in texts_.
  TopBarKey* tempo = key(
      row_, QStringLiteral("master_tap_tempo_btn"),
      [this](const PressVisual& v) {
        const theme::ConsolePalette& c = palette_;
        TopBarKeyFace f;
        f.height = kPillHeight;
        f.radius = 7;
        f.insetH = 9;
        f.borderWidth = 1;
        f.fill = v.pressed ? c.well : c.bay;
        f.border = c.edge;
        f.text = tempoText(controller_.state().masterBpm, true);
        f.font = deckMonoFont(11, 700);
        f.textColour = c.deckA;
        f.text2 = QStringLiteral("TAP");
        f.font2 = deckMonoFont(9.5, 800);
        f.textColour2 = c.deckB;
        return f;
      },
      [&ctl] { ctl.tapMasterTempo(); });
  tempo->setLabelFn([this] { return QStringLiteral("Tap Master Tempo · ") + tempoText(controller_.state().masterBpm, true); });
  row->addWidget(tempo, 0, Qt::AlignVCenter);
  quantize_ = new QuantizeControl(ctl,
                                  QuantizeControlOptions{std::nullopt, /*compact=*/true, /*fullLabel=*/false,
                                                         /*divisionMenu=*/false, QStringLiteral("mobile_topbar_quantize_btn"),
                                                         QString()},
                                  row_);
  row->addWidget(quantize_, 0, Qt::AlignVCenter);
  TopBarKey* aiSet = key(
      row_, QStringLiteral("mobile_topbar_ai_set_btn"),
      [this](const PressVisual& v) {
        const theme::ConsolePalette& c = palette_;
        TopBarKeyFace f;
        f.height = kPillHeight;
        f.radius = kPillHeight / 2.0;
        f.insetH = 10;
        f.borderWidth = 1;
        f.fill = consoleAlpha(c.amber, v.pressed ? 0.30 : 0.20);
        f.border = c.amber;
        f.icon = TopBarIcon::sparkle;
        f.iconSize = 12;
        f.iconColour = c.amber;
        f.text = QStringLiteral("AI SET");
        f.font = deckSansFont(10.5, 800);
        f.textColour = c.ink;
        return f;
      },
      [&ctl] { ctl.openSetArchitect(); });
  aiSet->setLabelFn([] { return QStringLiteral("Build AI Set"); });
  row->addWidget(aiSet, 0, Qt::AlignVCenter);
  const app::KavrelControllerState& s = ctl.state();
  row->addWidget(compactPill(
                     row_, QStringLiteral("mobile_topbar_music_btn"), TopBarIcon::addLibrary, QStringLiteral("Music"),
                     [&s] { return s.musicDiscoveryOpen; }, [this] { return palette_.amber; },
                     [&ctl] { ctl.openMusicDiscoveryDialog(); }),
                 0, Qt::AlignVCenter);
  TopBarKey* stream = compactPill(
      row_, QStringLiteral("topbar_stream_btn"), TopBarIcon::cloud, QStringLiteral("Stream"),
      [&ctl] { return ctl.streaming().hubOpen(); }, [this] { return palette_.deckA; }, [&ctl] { ctl.streaming().openHub(); });
  stream->setTooltipFn([] { return QStringLiteral("Streaming services"); });
  row->addWidget(stream, 0, Qt::AlignVCenter);
  row->addWidget(recordKey(row_), 0, Qt::AlignVCenter);
  // Takes up the width left over, so the pills stay together at the left when the row is wider
  // than they need.
  row->addStretch(1);

  // The engine chip and the two keys after it are children of the bar and not of row_, so they
  // stay in place while the pills scroll.
  engineChip_ = new EngineChipMenu(ctl, this);
  bar->addWidget(engineChip_, 0, Qt::AlignVCenter);
  TopBarKey* themeKey = key(
      this, QStringLiteral("mobile_topbar_theme_btn"),
      [this](const PressVisual& v) {
        const theme::ConsolePalette& c = palette_;
        const bool day = controller_.state().daylightTheme;
        TopBarKeyFace f;
        f.height = kPillHeight;
        // As wide as it is high at the least, which gives a key with only an icon a square face.
        f.minWidth = kPillHeight;
        f.radius = 7;
        f.insetH = 7;
        f.fill = (v.hovered || v.pressed) ? consoleAlpha(c.ink, 0.06) : QColor(Qt::transparent);
        f.icon = day ? TopBarIcon::moon : TopBarIcon::sun;
        f.iconSize = 14;
        f.iconColour = day ? c.deckA : c.muted;
        return f;
      },
      [&ctl] { ctl.toggleTheme(); });
  themeKey->setLabelFn([] { return QStringLiteral("Daylight"); });
  themeKey->setToggledFn([&s] { return s.daylightTheme; });
  bar->addWidget(themeKey, 0, Qt::AlignVCenter);
  TopBarKey* profile = key(
      this, QStringLiteral("topbar_profile_btn"),
      [this](const PressVisual& v) {
        const theme::ConsolePalette& c = palette_;
        TopBarKeyFace f;
        f.height = kPillHeight;
        f.minWidth = kPillHeight;
        f.radius = 7;
        f.insetH = 7;
        f.fill = (v.hovered || v.pressed) ? consoleAlpha(c.ink, 0.06) : QColor(Qt::transparent);
        f.icon = TopBarIcon::person;
        f.iconSize = 14;
        f.iconColour = c.deckC;
        return f;
      },
      [&ctl] { ctl.openOnboarding(); });
  profile->setLabelFn([&ctl] { return QStringLiteral("Onboarding · ") + ctl.stageName(); });
  bar->addWidget(profile, 0, Qt::AlignVCenter);
}

// ---- The ends of the scrolling row ----

void TopBar::buildEdges() {
  // Left is index 0 and scrolls by -1, right is index 1 and scrolls by 1; placeEdges() relies on
  // these indexes.
  for (bool right : {false, true}) {
    auto* edge = new TopBarEdge(right, palette_, [this, right] { scrollPage(right ? 1 : -1); }, this);
    edge->installEventFilter(this);  // the wheel over an end scrolls the row too
    edge->hide();
    edges_[right ? 1 : 0] = edge;
    painted_.push_back(edge);
  }
  QScrollBar* bar = scroll_->horizontalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
    // A row that fits has value 0 and maximum 0 and would look as if it were at its end; without
    // the first test it would jump to the far right as soon as it became scrollable.
    atEnd_ = bar->maximum() > 0 && bar->value() == bar->maximum();
    placeEdges();
  });
  // A row scrolled to its end stays there when a key grows ("REC" turning "● REC"): the key
  // just pressed must not slide under the end.
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
    // atEnd_ still holds the answer from before the range changed. At value 225 of 225 with the
    // maximum growing to 240, it is true and the row moves to 240; comparing here would find 225
    // and 240 unequal and leave the row where it was.
    if (atEnd_) bar->setValue(bar->maximum());
    placeEdges();
  });
  scroll_->installEventFilter(this);
  // A key the keyboard moves to comes into view, clear of the ends.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && row_ && row_->isAncestorOf(now)) reveal(now);
  });
  placeEdges();
}

// Lays the two ends over the scroll area and shows each one only while there is something to
// scroll to on its side.
void TopBar::placeEdges() {
  // Layout and scroll events can arrive while the bar is still being built and the ends do not
  // exist yet.
  if (!edges_[0] || !edges_[1]) return;
  const QScrollBar* bar = scroll_->horizontalScrollBar();
  const QRect area = scroll_->geometry();
  edges_[0]->setGeometry(area.left(), area.top(), TopBarEdge::kWidth, area.height());
  // QRect::right() is the last pixel inside the rectangle, hence the + 1. For an area from 0 with
  // width 400 it is 399, and an end 24 wide starts at 376.
  edges_[1]->setGeometry(area.right() + 1 - TopBarEdge::kWidth, area.top(), TopBarEdge::kWidth, area.height());
  // In an area of three end widths or less, the two buttons would cover most of the keys, so both
  // stay hidden.
  const bool roomy = area.width() > 3 * TopBarEdge::kWidth;
  edges_[0]->setVisible(roomy && bar->value() > bar->minimum());
  edges_[1]->setVisible(roomy && bar->value() < bar->maximum());
  edges_[0]->raise();
  edges_[1]->raise();
}

void TopBar::scrollPage(int direction) {
  QScrollBar* bar = scroll_->horizontalScrollBar();
  // One page is the part of the view between the two ends, so keys do not get skipped beneath
  // them. A view of 400 with ends of 24 moves by 352. The lower limit keeps the step positive in a
  // very narrow view; the scroll bar itself stops the value at its range.
  const int page = std::max(TopBarEdge::kWidth, scroll_->viewport()->width() - 2 * TopBarEdge::kWidth);
  bar->setValue(bar->value() + (direction >= 0 ? page : -page));
}

void TopBar::reveal(QWidget* key) {
  // Clear of the ends on either side, not only inside the row's visible part (an end covers
  // the row's outer pixels).
  QScrollBar* bar = scroll_->horizontalScrollBar();
  // The width of an end plus two pixels of air.
  const int margin = TopBarEdge::kWidth + 2;
  const int left = key->mapTo(row_, QPoint(0, 0)).x();
  const int right = left + key->width();
  const int view = scroll_->viewport()->width();
  const int value = bar->value();
  // An end covers the row only on a side that can still scroll, so at the maximum no margin is
  // needed on the right, nor at the minimum on the left.
  const bool underRight = value < bar->maximum() && right > value + view - margin;
  const bool underLeft = value > bar->minimum() && left < value + margin;
  // A key already in clear view leaves the row still, so moving the focus between visible keys
  // causes no scrolling.
  if (!underRight && !underLeft) return;
  // Where the row's start (or end) holds the key, go all the way there: the brand and the first
  // keys (or the last ones) then show too.
  if (right + margin <= view) bar->setValue(bar->minimum());
  else if (row_->width() - left + margin <= view) bar->setValue(bar->maximum());
  else bar->setValue(std::clamp(underRight ? right - view + margin : left - margin, bar->minimum(), bar->maximum()));
}

// ---- Painting and events ----

void TopBar::paintEvent(QPaintEvent*) {
  // Paints only the backdrop, a vertical gradient over the whole bar and a line one pixel high on
  // its lower edge. The transparent rows and the scroll area let it show between the keys.
  QPainter p(this);
  const theme::ConsoleGradient g = theme::topBarGradient(palette_.daylight);
  QLinearGradient fill(0, 0, 0, height());
  fill.setColorAt(0, g.top);
  fill.setColorAt(1, g.bottom);
  p.fillRect(rect(), fill);
  p.fillRect(QRectF(0, height() - 1, width(), 1), consoleAlpha(palette_.edge, 0.8));
}

void TopBar::resizeEvent(QResizeEvent*) {
  // The compact form has a layout on the bar itself, which does this work.
  if (!compact_) layoutWide();
}

bool TopBar::eventFilter(QObject* watched, QEvent* event) {
  // The area has its new geometry at this point, but its scroll range may change only afterwards;
  // the rangeChanged connection then places the ends once more.
  if (scroll_ && watched == scroll_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) placeEdges();
  const bool overRow = scroll_ && (watched == scroll_->viewport() || watched == edges_[0] || watched == edges_[1]);
  if (overRow && event->type() == QEvent::Wheel) {
    // A vertical wheel scrolls the row sideways.
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint delta = wheel->angleDelta();
    // A sideways movement takes precedence over a vertical one. A usual wheel notch of 120 moves
    // the row by 60 pixels; turning the wheel up gives a positive step and so moves towards the
    // start.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    QScrollBar* bar = scroll_->horizontalScrollBar();
    bar->setValue(bar->value() - step / 2);
    // Consumes the event, so the scroll area does not handle the same wheel turn a second time.
    return true;
  }
  if (!compact_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
    // A group changed its size (a key's label grew or shrank): place the groups again.
    if (std::find(std::begin(groups_), std::end(groups_), watched) != std::end(groups_)) layoutWide();
  }
  // The layout and resize events handled above are passed on, because the groups and the scroll
  // area still have to process them themselves.
  return QWidget::eventFilter(watched, event);
}

}  // namespace kavrel::widgets
