/*
 * Builds the settings page once, as a single scrolling column, and from then on only restyles it.
 * The view keeps no settings of its own: each key face reads the controller's state when it is
 * drawn, and a tap calls the controller, the workspace services or the suite dialog. The
 * controller's change signal then leads to refresh, which updates selection, colours and
 * visibility and ends in refreshDiagnostics. A change in the services runs refreshDiagnostics
 * alone. Widgets belong to their Qt parents, so the member pointers are plain references for
 * restyling.
 */
#include "widgets/sections/booth_settings_view.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

#include "controller/kavrel_controller.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/sections/section_parts.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/workspace/workspace_services.h"

namespace kavrel::widgets {

using app::KavrelAudioRouting;
using app::KavrelController;

namespace {

// The order here is the order of the keys in the routing row and of the entries in routings_,
// which has room for exactly these three.
constexpr std::array<KavrelAudioRouting, 3> kRoutings{KavrelAudioRouting::quadMasterPfl, KavrelAudioRouting::splitMono,
                                                      KavrelAudioRouting::systemStereo};

// The position of an entry is the tab number handed to ProDjSuiteDialog::open, so reordering this
// list changes which tab a key opens. The count must stay at eight to match suiteKeys_ and the
// loop that fills it.
const std::array<const char*, 8>& suiteEntries() {
  static const std::array<const char*, 8> all{
      "35 Sound FX & Color FX",    "Groove Circuit & Sampler", "Mixer Pro / Mic / DVS",
      "Cues / Loops / Track Edit", "DMX Art-Net / WLED Live",  "Video Mixer & Overlays",
      "History / Backup / LAN Sync", "Audio Interface / Pad Editor"};
  return all;
}

// The name becomes the tail of the key's object name, and refresh builds the same string again to
// find the selected key. Both uses must go through this function. A new routing mode needs a case
// here as well as an entry in kRoutings.
QString routingName(KavrelAudioRouting r) {
  switch (r) {
    case KavrelAudioRouting::quadMasterPfl: return QStringLiteral("quadMasterPfl");
    case KavrelAudioRouting::splitMono: return QStringLiteral("splitMono");
    case KavrelAudioRouting::systemStereo: return QStringLiteral("systemStereo");
  }
  // Reached only by a value outside the three cases; the object name then ends after its prefix.
  return {};
}


// Fixes the key's minimum width from the width its present face asks for, rounded up so that no
// fraction is cut off. A natural width of 100.2 gives 101 + 6 = 107. The width does not follow
// later text changes, so a key whose text changes needs either a larger extra or another call.
// Returns the key so that calls can be nested.
DeckKey* widenSettingsKey(DeckKey* key, int extra = 6) {
  key->setMinimumWidth(static_cast<int>(std::ceil(key->naturalWidth())) + extra);
  return key;
}

// Returns the card and hands its layout back through flow, because the caller has to add the
// contents itself. The layout is installed on the card and the card is a child of parent, so
// neither needs deleting by the caller.
SectionPanel* makeSettingsCard(const QString& name, QWidget* parent, FlowLayout*& flow) {
  auto* card = new SectionPanel(name, parent);
  flow = new FlowLayout(card, 8, 8);
  flow->setContentsMargins(12, 10, 12, 10);
  QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The keys wrap into more rows as the card gets narrower, so the height has to be asked for by
  // width.
  p.setHeightForWidth(true);
  card->setSizePolicy(p);
  return card;
}

}  // namespace

BoothSettingsView::BoothSettingsView(KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), services_(workspaceServicesOf(controller)) {
  setObjectName(QStringLiteral("booth_settings_view"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("booth_settings_scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The page takes the width of the viewport, and with the horizontal bar off the flow layouts
  // wrap their keys instead of running out sideways.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* page = new QWidget(scroll);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(12);

  // 1. Header.
  auto* header = new QWidget(page);
  auto* headerFlow = new FlowLayout(header, 14, 6);
  title_ = new SectionText(QStringLiteral("settings_title"), header);
  title_->setText(QStringLiteral("Audio Routing, AI Actions Repertoire, Mastering & Hardware Settings"));
  headerFlow->addWidget(title_);
  version_ = new SectionText(QStringLiteral("settings_app_version_badge"), header);
  version_->setText(QStringLiteral("KavrelDJ v2.3.0 (Build 230) · CDJ-3000 / DJM-A9 Pro Engine"));
  headerFlow->addWidget(version_);
  column->addWidget(header);

  // 2. Audio routing.
  auto* routing = new QWidget(page);
  routing->setObjectName(QStringLiteral("settings_audio_routing"));
  auto* routingFlow = new FlowLayout(routing, 8, 8);
  for (std::size_t i = 0; i < kRoutings.size(); ++i) {
    // Copied so that the two lambdas below, which outlive the loop, each hold their own routing
    // mode.
    const KavrelAudioRouting r = kRoutings[i];
    routings_[i] = widenSettingsKey(makeSectionKey(
        routing, QStringLiteral("settings_routing_") + routingName(r), app::audioRoutingLabel(r),
        [this, r](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          return sectionChipFace(c, app::audioRoutingLabel(r), controller_.state().audioRouting == r, c.deckA, v, 10.5);
        },
        [this, r] { controller_.setAudioRouting(r); }));
    routingFlow->addWidget(routings_[i]);
  }
  column->addWidget(routing);

  // 3. Mastering and DVS card.
  FlowLayout* masteringFlow = nullptr;
  mastering_ = makeSettingsCard(QStringLiteral("settings_mastering_dvs_card"), page, masteringFlow);
  // One row of the table that drives the loop below. Selection and tint are functions, not values,
  // because the face is drawn again after the state or the theme has changed.
  struct Chip {
    const char* name;
    QString text;
    std::function<bool()> selected;
    std::function<QColor(const SectionColours&)> tint;
    std::function<void()> toggle;
  };
  // The positions matter: refresh sets the toggled state of masteringChips_ by index, 0 for the
  // maximizer, 1 for the sticker lock, 2 for the silent cue and 3 for the Link chip.
  const std::array<Chip, 4> chips{
      Chip{"settings_club_maximizer_chip",
           QStringLiteral("Club Maximizer Limiter (+%1 dB · Warmth)").arg(QString::number(2.4, 'f', 1)),
           [this] { return controller_.state().clubMaximizerOn; }, [](const SectionColours& c) { return c.amber; },
           [this] { controller_.toggleClubMaximizer(); }},
      Chip{"settings_dvs_sticker_lock_chip", QStringLiteral("DVS Virtual Sticker Lock"),
           [this] { return controller_.state().dvsStickerLock; }, [](const SectionColours& c) { return c.deckA; },
           [this] { controller_.toggleDvsStickerLock(); }},
      Chip{"settings_dvs_silent_cue_chip", QStringLiteral("DVS Silent Cue"),
           [this] { return controller_.state().dvsSilentCue; }, [](const SectionColours& c) { return c.deckA; },
           [this] { controller_.toggleDvsSilentCue(); }},
      Chip{"settings_link_clock_chip", QStringLiteral("Ableton Link Clock Sync"), [] { return false; },
           [](const SectionColours& c) { return c.deckA; }, [this] { controller_.toggleAbletonLink(); }},
  };
  for (std::size_t i = 0; i < chips.size(); ++i) {
    // The table is local to the constructor, so the face lambda must capture a copy of the row and
    // not a reference into the array.
    const Chip chip = chips[i];
    masteringChips_[i] = widenSettingsKey(makeSectionKey(
        mastering_, QString::fromLatin1(chip.name), chip.text,
        [this, chip](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          const bool on = chip.selected();
          // The check mark makes the text longer when the chip is on, while the minimum width is
          // set just once. That is why these chips get 24 units extra instead of the usual 6.
          DeckKeyFace f = sectionChipFace(c, (on ? QStringLiteral("✓ ") : QString()) + chip.text, on, chip.tint(c), v, 10);
          return f;
        },
        chip.toggle), 24);
    masteringFlow->addWidget(masteringChips_[i]);
  }
  column->addWidget(mastering_);

  // 4. AI level actions matrix.
  column->addWidget(makeAiLevelActionsMatrixCard(controller_, page));

  // 5. Pro DJ suite card.
  suite_ = new SectionPanel(QStringLiteral("settings_pro_suite_card"), page);
  auto* suiteColumn = new QVBoxLayout(suite_);
  suiteColumn->setContentsMargins(12, 10, 12, 10);
  suiteColumn->setSpacing(8);
  suiteHeading_ = new SectionText(QStringLiteral("settings_pro_suite_heading"), suite_);
  suiteHeading_->setText(QStringLiteral("Pro DJ Suite — Advanced FX, Loops & Groove Controls"));
  suiteColumn->addWidget(suiteHeading_);
  auto* suiteKeys = new QWidget(suite_);
  auto* suiteFlow = new FlowLayout(suiteKeys, 8, 8);
  for (int tab = 0; tab < 8; ++tab) {
    const QString label = QString::fromUtf8(suiteEntries()[static_cast<std::size_t>(tab)]);
    // The name given to the key starts with "Open", while the painted face shows the bare label.
    // These keys stand for no state, so v.pressed is passed as the selected flag and they light up
    // only while held down.
    suiteKeys_[static_cast<std::size_t>(tab)] = widenSettingsKey(makeSectionKey(
        suiteKeys, QStringLiteral("settings_pro_suite_tab_%1").arg(tab), QStringLiteral("Open ") + label,
        [this, label](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          return sectionChipFace(c, label, v.pressed, c.deckA, v, 10);
        },
        [this, tab] { (void)ProDjSuiteDialog::open(this, controller_, tab); }));
    suiteFlow->addWidget(suiteKeys_[static_cast<std::size_t>(tab)]);
  }
  suiteColumn->addWidget(suiteKeys);
  column->addWidget(suite_);

  // 6. Tool buttons.
  auto* tools = new QWidget(page);
  tools->setObjectName(QStringLiteral("settings_tool_buttons"));
  auto* toolFlow = new FlowLayout(tools, 8, 8);
  // Makes a face function for the tool keys. It takes a function for the text instead of a string
  // so that the theme key can name the opposite theme each time it is drawn.
  const auto raised = [this](std::function<QString()> text) {
    return [this, text](const design::PressVisual& v) {
      const SectionColours c = sectionColoursOf(controller_);
      // A factor of 100 leaves the well colour as it is in daylight; 125 lifts it by a quarter in
      // the dark theme.
      DeckKeyFace f = sectionFilledFace(text(), c.well.lighter(c.daylight ? 100 : 125), c.ink, v, 10.5);
      f.border = c.edge;
      return f;
    };
  };
  tools_[0] = widenSettingsKey(makeSectionKey(tools, QStringLiteral("settings_club_usb_btn"), QString(),
                                   raised([] { return QStringLiteral("Club USB Manager (CDJ & Denon)"); }),
                                   [this] { controller_.openClubUsbManager(); }));
  tools_[1] = widenSettingsKey(makeSectionKey(tools, QStringLiteral("settings_midi_learn_btn"), QString(),
                                   raised([] { return QStringLiteral("10-Second MIDI Learn Wizard"); }),
                                   [this] { controller_.openMidiLearn(); }));
  tools_[2] = widenSettingsKey(makeSectionKey(tools, QStringLiteral("settings_launch_wizard_btn"), QString(),
                                   raised([] { return QStringLiteral("Launch Getting Started Wizard"); }),
                                   [this] { controller_.openOnboardingWizard(); }));
  // Not widened here, unlike its neighbours: its text depends on the theme, so refresh does it,
  // including the call at the end of this constructor.
  tools_[3] = makeSectionKey(tools, QStringLiteral("settings_theme_btn"), QString(), raised([this] {
                               return controller_.state().daylightTheme ? QStringLiteral("Switch to Dark Mode")
                                                                        : QStringLiteral("Switch to Daylight Mode");
                             }),
                             [this] { controller_.toggleTheme(); });
  for (DeckKey* k : tools_) toolFlow->addWidget(k);
  signOut_ = widenSettingsKey(makeSectionKey(
      tools, QStringLiteral("settings_signout_btn"), QStringLiteral("Sign Out of KavrelDJ Account"),
      [this](const design::PressVisual& v) {
        const SectionColours c = sectionColoursOf(controller_);
        DeckKeyFace f = sectionChipFace(c, QStringLiteral("Sign Out of KavrelDJ Account"), false, QColor(), v, 10.5);
        // The chip face is used for its shape and font; fill, border and text are replaced so that
        // the key is a red outline that fills faintly while pressed.
        f.fill = v.pressed ? withOpacity(c.red, 0.2) : Qt::transparent;
        f.border = c.red;
        f.textColour = c.red;
        return f;
      },
      [this] { controller_.signOutAccount(); }));
  toolFlow->addWidget(signOut_);
  column->addWidget(tools);

  // 7. Diagnostics card.
  FlowLayout* diagFlow = nullptr;
  diagnostics_ = makeSettingsCard(QStringLiteral("settings_diagnostics_card"), page, diagFlow);
  speedWatch_ = new SectionText(QStringLiteral("settings_speedwatch_line"), diagnostics_);
  diagFlow->addWidget(speedWatch_);
  // The tap just asks for the snapshot. The path appears in saved_ when refreshDiagnostics next
  // runs.
  snapshot_ = widenSettingsKey(makeSectionKey(
      diagnostics_, QStringLiteral("settings_export_snapshot_btn"), QStringLiteral("Export Diagnostics Snapshot JSON"),
      [this](const design::PressVisual& v) {
        const SectionColours c = sectionColoursOf(controller_);
        return sectionChipFace(c, QStringLiteral("1-Click SNAPSHOT Diagnostics"), true, c.deckA, v, 10);
      },
      [this] { services_.captureSnapshot(); }));
  diagFlow->addWidget(snapshot_);
  saved_ = new SectionText(QStringLiteral("settings_snapshot_saved"), diagnostics_);
  diagFlow->addWidget(saved_);
  column->addWidget(diagnostics_);
  // Takes up the spare height, so on a tall window the cards stay together at the top.
  column->addStretch(1);

  // QScrollArea::setWidget switches the page's background filling on, so it has to be switched off
  // after this call, not before.
  scroll->setWidget(page);
  page->setAutoFillBackground(false);
  outer->addWidget(scroll);

  connect(&controller_, &KavrelController::changed, this, &BoothSettingsView::refresh);
  // The services name their signal at run time as a meta method, so the slot must be looked up as
  // one too. The text in indexOfSlot has to match the slot's signature, or no connection is made.
  // Without an object to listen to, the card is still updated through refresh.
  const app::Listenable changes = services_.changes();
  if (changes.object)
    connect(changes.object, changes.signal, this, metaObject()->method(metaObject()->indexOfSlot("refreshDiagnostics()")));
  // Gives the texts and cards their first colours and the diagnostics lines their first text,
  // which the code above leaves unset.
  refresh();
}

void BoothSettingsView::refresh() {
  const SectionColours c = sectionColoursOf(controller_);
  title_->setStyle(c.ink, deckSansFont(16, 700));
  version_->setStyle(c.deckA, deckMonoFont(10.5, 700));
  for (DeckKey* k : routings_) {
    // Compares object names built with the same prefix and routingName as in the constructor, so
    // exactly the key of the current mode is selected.
    k->setSelectedState(k->objectName() == QStringLiteral("settings_routing_") + routingName(controller_.state().audioRouting));
    k->update();
  }
  mastering_->setLook(c.well.darker(c.daylight ? 102 : 112), c.edge, 1);
  for (DeckKey* k : masteringChips_) k->update();
  masteringChips_[0]->setToggled(controller_.state().clubMaximizerOn);
  masteringChips_[1]->setToggled(controller_.state().dvsStickerLock);
  masteringChips_[2]->setToggled(controller_.state().dvsSilentCue);
  masteringChips_[3]->setToggled(false);
  suite_->setLook(c.well.darker(c.daylight ? 102 : 112), c.edge, 1);
  suiteHeading_->setStyle(c.deckA, deckSansFont(12, 700));
  for (DeckKey* k : suiteKeys_) k->update();
  tools_[3]->setSemanticLabel(controller_.state().daylightTheme ? QStringLiteral("Switch to Dark Mode")
                                                                : QStringLiteral("Switch to Daylight Mode"));
  // Done after each change because the two theme texts differ in length.
  widenSettingsKey(tools_[3]);
  for (DeckKey* k : tools_) k->update();
  const auto& email = controller_.accountEmail();
  // The account email is optional, and an empty one counts as signed out.
  signOut_->setVisible(email && !email->isEmpty());
  signOut_->update();
  refreshDiagnostics();
}

// Also sets the theme colours of this card, which is why refresh calls it even when the services
// have not changed.
void BoothSettingsView::refreshDiagnostics() {
  const SectionColours c = sectionColoursOf(controller_);
  diagnostics_->setLook(c.well.darker(c.daylight ? 102 : 112), c.edge, 1);
  const bool alert = services_.speedWatchAlert().has_value();
  speedWatch_->setText(QStringLiteral("SPEEDWATCH: ") + (alert ? QStringLiteral("DRIFT DETECTED") : QStringLiteral("NOMINAL")));
  speedWatch_->setStyle(alert ? c.red : c.amber, deckMonoFont(11, 700));
  // No path means that the line is emptied and hidden.
  const auto path = services_.lastSnapshotPath();
  saved_->setText(path ? QStringLiteral("Saved: ") + *path : QString());
  saved_->setStyle(c.muted, deckMonoFont(10, 500));
  saved_->setVisible(path.has_value());
  snapshot_->update();
  // Showing the path or changing a text can alter how the card wraps, so the column is asked to
  // measure it again.
  diagnostics_->updateGeometry();
}

}  // namespace kavrel::widgets
