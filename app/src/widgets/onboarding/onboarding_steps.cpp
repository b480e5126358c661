// The wizard's Music, Audio and Guide steps: each builds its content anew from the controller
// and the wizard's colours on every rebuild and keeps no state of its own (the Music step's two
// options and the guide topic live in the wizard).
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "theme/console_palette.h"
#include "design/engine_status_chip.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/onboarding/onboarding_parts.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"

namespace kavrel::widgets {

namespace {

// Makes `w` the root of a step: the key becomes its object name and the returned column, owned by
// `w`, takes the step's content from top to bottom.
QVBoxLayout* stepColumn(QWidget* w, const char* key) {
  w->setObjectName(QString::fromLatin1(key));
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  return v;
}

void addHeading(QVBoxLayout* v, const QString& title, const QString& text, const WizardColours& c, QWidget* parent) {
  v->addWidget(wizardLabel(title, navSansFont(16, 800), c.text, parent));
  // An empty text adds no label, so no blank gap follows the title; the guide step uses this.
  if (text.isEmpty()) return;
  auto* body = wizardLabel(text, navSansFont(13), c.muted, parent);
  body->setWordWrap(true);
  v->addWidget(body);
}

// The routing card: a radio mark, the label in bold and the description below.
class RoutingCard : public NavKey {
 public:
  // Selection and colours are copies taken at build time, and paintCard reads those copies. A new
  // routing therefore shows once the step is built again.
  RoutingCard(QString label, QString description, bool selected, WizardColours c, QWidget* parent)
      : NavKey(parent), label_(std::move(label)), description_(std::move(description)), selected_(selected), c_(std::move(c)) {
    setTightPlate(false);
    setSelectedState(selected);
    // Reads the member, since the constructor's parameter of almost the same name has been moved
    // from.
    setSemanticLabel(label_);
    // Exposes the selection as a property, readable without looking at the painting.
    setProperty("selectedLook", selected);
    setMinimumHeight(64);
    // The painter captures `this`; it is held by the card itself, so it does not outlive what it
    // points to.
    setPainter([this](QPainter& p, const QRectF& r, const design::PressVisual& v) { paintCard(p, r, v); });
  }
  // Makes the column layout ask for a height at the real width, so a narrow wizard gets taller
  // cards instead of cut descriptions.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    // Must stay the font paintCard uses for the description, or the measured height no longer fits
    // the drawn text.
    const QFontMetrics fm(navSansFont(12.5));
    // The 56 mirrors paintCard's text width: 1 px off each side for the box, then 54 inside it. At
    // least 40 px are assumed, and the 1000 is just room to wrap in.
    const QRect text = fm.boundingRect(QRect(0, 0, std::max(40, w - 56), 1000), Qt::TextWordWrap, description_);
    // A description 32 px high gives 48 + 32 = 80; one of 15 px gives 63 and is raised to 64.
    // paintCard leaves the description the height less 42, so 80 offers 38 px for those 32.
    return std::max(64, 12 + 20 + 4 + text.height() + 12);
  }
  // Starts from a nominal width of 360; the layout then corrects the height through
  // heightForWidth.
  QSize sizeHint() const override { return {360, heightForWidth(360)}; }

 private:
  void paintCard(QPainter& p, const QRectF& r, const design::PressVisual& v) {
    // The outline is stroked centred on the rectangle's edge, so the 1 px inset keeps its outer
    // half from being clipped.
    const QRectF box = r.adjusted(1, 1, -1, -1);
    // A selected card is tinted with the deck A colour, more strongly while pressed; any other
    // card keeps the surface colour and darkens while pressed.
    const QColor fill = selected_ ? theme::consoleAlpha(c_.deckA, v.pressed ? 0.22 : 0.14) : (v.pressed ? c_.surface.darker(110) : c_.surface);
    p.setPen(QPen(selected_ ? c_.deckA : c_.border, selected_ ? 1.3 : 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(box, 12, 12);
    // 22 px down is the middle of the label's line, which starts at 10 and is 24 high, so the mark
    // and the label stay level.
    const QPointF mark(box.left() + 22, box.top() + 22);
    p.setPen(QPen(selected_ ? c_.deckA : c_.muted, 1.6));
    // Clears the card's fill brush, which would otherwise fill the ring as well.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark, 8, 8);
    if (selected_) {
      p.setPen(Qt::NoPen);
      p.setBrush(c_.deckA);
      p.drawEllipse(mark, 4.5, 4.5);
    }
    p.setPen(c_.text);
    p.setFont(navSansFont(14, 700));
    p.drawText(QRectF(box.left() + 42, box.top() + 10, box.width() - 54, 24), Qt::AlignVCenter | Qt::AlignLeft, label_);
    p.setPen(c_.muted);
    p.setFont(navSansFont(12.5));
    // Starts 2 px below the label's rectangle, which ends at 34. Changing these offsets means
    // changing the sum in heightForWidth too.
    p.drawText(QRectF(box.left() + 42, box.top() + 36, box.width() - 54, box.height() - 40), Qt::TextWordWrap, description_);
  }

  QString label_, description_;
  bool selected_;
  WizardColours c_;
};

// One guide page. The texts are UTF-8 literals holding symbols and dashes, so they must be read
// with fromUtf8, not fromLatin1. The table in buildWalkthroughStep fills the fields by position,
// which makes their order matter, with the title last.
struct Topic {
  const char* badge;
  QColor colour;
  const char* icon;
  const char* summary;
  const char* tips[3];
  const char* title;
};

// The description of the routing at `index` (2 and above the third text, 1 the second, else the first).
QString routingDescriptionForIndex(int index) {
  if (index >= 2) return QStringLiteral("Speakers, Bluetooth A2DP, AirPlay, or standard headphones.");
  if (index == 1)
    return QStringLiteral("Left = Headphone Cue, Right = Master PA (great for DJ splitter cables on phone/tablet).");
  return QStringLiteral("4-Channel DJ Controller or USB Audio Interface (Ch 1-2 Master, Ch 3-4 Headphones).");
}

}  // namespace

// Builds one card per routing and, below them, the engine box with its status chip, refresh key
// and output devices. What is marked as selected comes from the controller and its engine session
// at build time; the taps just call them and leave the widgets as they are.
QWidget* OnboardingWizardScreen::buildAudioHardwareStep(const WizardColours& c) {
  auto* w = new QWidget(stepHost_);
  QVBoxLayout* v = stepColumn(w, "wizard_audio_step");
  addHeading(v, QStringLiteral("Audio Routing & Hardware Setup"),
             QStringLiteral("Choose how KavrelDJ routes your Master Output and Headphone Cue (PFL). You can change this anytime "
                            "in Settings."),
             c, w);
  // The row's position also picks the description through routingDescriptionForIndex, so
  // reordering these rows without changing that function would pair a routing with another one's
  // text.
  const struct {
    app::KavrelAudioRouting routing;
    const char* name;
  } routings[] = {{app::KavrelAudioRouting::quadMasterPfl, "quadMasterPfl"},
                  {app::KavrelAudioRouting::splitMono, "splitMono"},
                  {app::KavrelAudioRouting::systemStereo, "systemStereo"}};
  for (int i = 0; i < 3; ++i) {
    const app::KavrelAudioRouting routing = routings[i].routing;
    auto* card = new RoutingCard(wizardRoutingLabel(routing), routingDescriptionForIndex(i),
                                 controller_.state().audioRouting == routing, c, w);
    // Gives names such as "wizard_routing_splitMono", independent of the label shown.
    card->setObjectName(QStringLiteral("wizard_routing_") + QLatin1String(routings[i].name));
    // Captures the routing by value, because the table is gone by the time the card is tapped.
    card->setTap([this, routing] { controller_.setAudioRouting(routing); });
    v->addWidget(card);
  }

  // This reference serves the build alone; the taps below fetch the session from the controller
  // again.
  app::EngineSessionController& session = controller_.engineSession();
  auto* box = wizardBox(QStringLiteral("wizard_engine_box"), c.surface, c.border, 1, w);
  auto* b = new QVBoxLayout(box);
  b->setContentsMargins(12, 10, 12, 10);
  b->setSpacing(8);
  auto* row = new QHBoxLayout;
  auto* chip = new design::EngineStatusChip(session.status(), {}, box);
  chip->setObjectName(QStringLiteral("wizard_engine_chip"));
  row->addWidget(chip);
  row->addStretch(1);
  auto* refresh = wizardButton("wizard_refresh_audio_btn", AccountButtonLook::tonal, QStringLiteral("Refresh Audio"), c.deckA, c, box);
  refresh->setGlyph(QStringLiteral("⟳"));
  // The result is dropped on purpose: this key reports nothing itself.
  refresh->setTap([this] { (void)controller_.engineSession().restartAudioEngine(); });
  row->addWidget(refresh);
  b->addLayout(row);
  const QList<app::AudioDeviceSummary>& devices = session.audioDevices();
  // Without devices the row of chips is left out, and the box holds just the status and the
  // refresh key.
  if (!devices.isEmpty()) {
    DockWrap* chips = wizardChipRow(box);
    for (int i = 0; i < devices.size(); ++i) {
      const app::AudioDeviceSummary& d = devices[i];
      // Numbered by place in the list, not by device: the third chip is "wizard_device_2"
      // whichever device stands there.
      const QString key = QStringLiteral("wizard_device_%1").arg(i);
      // The temporary Latin-1 bytes live until the end of this statement, which is long enough as
      // wizardButton copies the key into a QString. A negative channel count is shown as 0.
      auto* deviceChip = wizardButton(key.toLatin1().constData(), AccountButtonLook::tab,
                                      QStringLiteral("%1 (%2ch)").arg(d.name).arg(std::max(0, d.outputChannels)), c.deckA, c, chips);
      deviceChip->setSelected(d.id == session.selectedDeviceId());
      // A copy, since `d` refers into the session's list, which may have changed by the time of
      // the tap.
      const QString id = d.id;
      deviceChip->setTap([this, id] { (void)controller_.engineSession().selectAudioOutputDevice(id); });
      // Added last, once the text and the selection are set, because the chip's size is fixed from
      // its hint here.
      addWizardChip(chips, deviceChip);
    }
    b->addWidget(chips);
  }
  v->addWidget(box);
  // Takes up the spare height, so the cards stay together at the top.
  v->addStretch(1);
  return w;
}

// Builds the scan options, the import keys and the library summary. The options are read from the
// wizard when the scan key is tapped, while the counts, progress and notice are a snapshot from
// the time of the build.
QWidget* OnboardingWizardScreen::buildMusicDiscoveryStep(const WizardColours& c) {
  auto* w = new QWidget(stepHost_);
  QVBoxLayout* v = stepColumn(w, "wizard_music_step");
  addHeading(v, QStringLiteral("Find & Import All Your Music"),
             QStringLiteral("Scan your computer for Music folders, Rekordbox XML, Apple Music/iTunes XML, VirtualDJ XML, M3U8 "
                            "playlists, and external USB drives — automatically skipping short samples."),
             c, w);
  // The two options only change the wizard's state until the scan starts.
  DockWrap* options = wizardChipRow(w);
  // A pointer to member names the wizard's flag behind each chip, so one loop can both read and
  // toggle the two flags.
  const struct {
    const char* key;
    const char* label;
    bool OnboardingWizardScreen::*field;
  } optionChips[] = {{"wizard_include_downloads_chip", "Include Downloads Folder", &OnboardingWizardScreen::includeDownloads_},
                     {"wizard_scan_external_chip", "Scan External USB Drives", &OnboardingWizardScreen::scanExternalDrives_}};
  for (const auto& o : optionChips) {
    auto* chip = wizardButton(o.key, AccountButtonLook::tab, QString::fromLatin1(o.label), c.deckA, c, options);
    chip->setSelected(this->*o.field);
    // Copies the member pointer, as `o` belongs to a table that ends with this function.
    chip->setTap([this, field = o.field] {
      this->*field = !(this->*field);
      // Comes after the toggle: the chip takes its selected look from the flag while being built.
      refresh();
    });
    addWizardChip(options, chip);
  }
  v->addWidget(options);

  // Read once, so the label, spinner and enabled look of the scan key agree with one another.
  const bool scanning = controller_.isDiscoveringMusic();
  DockWrap* actions = wizardChipRow(w);
  auto* discover = wizardButton("wizard_auto_discover_btn", AccountButtonLook::filled,
                                scanning ? QStringLiteral("Scanning Music...") : QStringLiteral("Auto-Discover Computer Music"),
                                c.deckA, c, actions);
  discover->setGlyph(QStringLiteral("⚡"));
  discover->setSpinner(scanning);
  discover->setEnabledLook(!scanning);
  discover->setTap([this] {
    // Asks the controller again instead of trusting `scanning`, which is as old as the build; a
    // scan begun since then must not be started a second time.
    if (controller_.isDiscoveringMusic()) return;
    (void)controller_.discoverAllUserMusic(scanExternalDrives_, {}, includeDownloads_);
  });
  addWizardChip(actions, discover);
  auto* folder = wizardButton("wizard_pick_folder_btn", AccountButtonLook::tonal, QStringLiteral("Select Music Folder"), c.deckA, c, actions);
  folder->setGlyph(QStringLiteral("▣"));
  // Both pick keys open the same dialog call: true asks for a folder, false, below, for files.
  folder->setTap([this] { (void)controller_.pickLocalAudioViaNativeDialog(true); });
  addWizardChip(actions, folder);
  auto* files = wizardButton("wizard_pick_files_btn", AccountButtonLook::tonal, QStringLiteral("Add Audio Files / M3U8"), c.deckA, c, actions);
  files->setGlyph(QStringLiteral("♫"));
  files->setTap([this] { (void)controller_.pickLocalAudioViaNativeDialog(false); });
  addWizardChip(actions, files);
  auto* streaming = wizardButton("wizard_open_streaming_btn", AccountButtonLook::tonal, QStringLiteral("Streaming services (not live yet)"),
                                 c.amber, c, actions);
  streaming->setGlyph(QStringLiteral("☁"));
  streaming->setTap([this] { controller_.streaming().openHub(); });
  addWizardChip(actions, streaming);
  v->addWidget(actions);

  // The library summary.
  const app::LibraryPort& library = *controller_.neighbours().library;
  // Taken as an int once and used for the count, the amber look and the analysed share, so these
  // cannot disagree.
  const int tracks = static_cast<int>(library.tracks().size());
  // Counts the tracks flagged as analysed: 90 of 120 with 4 playlists reads "4 Playlists · 90/120
  // Analyzed". An empty library gives 0/0, with no division involved.
  const int analysed = static_cast<int>(std::count_if(library.tracks().begin(), library.tracks().end(),
                                                      [](const app::KavrelTrack& t) { return t.isAnalyzed; }));
  const int playlists = static_cast<int>(library.savedPlaylists().size());
  // One track is enough to turn the border and the count amber; an empty library keeps the neutral
  // colours.
  auto* summary = wizardBox(QStringLiteral("wizard_library_summary"), c.surface, tracks >= 1 ? theme::consoleAlpha(c.amber, 0.55) : c.border, 1, w);
  // Exposes the same condition as a property, so it can be read without comparing colours.
  summary->setProperty("filled", tracks >= 1);
  auto* s = new QVBoxLayout(summary);
  s->setContentsMargins(12, 10, 12, 10);
  s->setSpacing(6);
  auto* counts = new QHBoxLayout;
  auto* indexed = wizardLabel(QStringLiteral("%1 Tracks Indexed").arg(tracks), navSansFont(15, 800), tracks >= 1 ? c.amber : c.text, summary);
  indexed->setObjectName(QStringLiteral("wizard_tracks_indexed"));
  counts->addWidget(indexed);
  counts->addSpacing(10);
  auto* detail = wizardLabel(QStringLiteral("%1 Playlists · %2/%3 Analyzed").arg(playlists).arg(analysed).arg(tracks),
                             navMonoFont(11.5), c.muted, summary);
  detail->setObjectName(QStringLiteral("wizard_library_counts"));
  counts->addWidget(detail);
  counts->addStretch(1);
  s->addLayout(counts);
  // One copy serves the sources, the bar and the analysis line, so they describe the same moment.
  const app::MusicDiscoveryProgress progress = controller_.musicDiscoveryProgress();
  // Without any source summary the line is left out rather than showing a bare "Sources:".
  if (!progress.sourceSummaries.isEmpty()) {
    auto* sources = wizardLabel(QStringLiteral("Sources: ") + progress.sourceSummaries.join(QStringLiteral(" · ")), navSansFont(12.5),
                                c.muted, summary);
    sources->setObjectName(QStringLiteral("wizard_library_sources"));
    sources->setWordWrap(true);
    s->addWidget(sources);
  }
  // The bar and its line exist just while the analysis runs; a rebuild after it ends leaves them
  // out.
  if (controller_.isAnalyzingLibrary()) {
    auto* bar = new QProgressBar(summary);
    bar->setObjectName(QStringLiteral("wizard_analysis_progress"));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    // No total is known yet: the range 0 to 0 makes Qt show a busy bar, and the division below is
    // kept from a zero total.
    if (progress.analysisTotal < 1) {
      bar->setRange(0, 0);  // indeterminate
    } else {
      bar->setRange(0, 1000);
      // Works in thousandths for a smooth bar: 37 of 120 gives 308. The clamp holds a done count
      // above the total at 1000.
      bar->setValue(static_cast<int>(std::clamp(double(progress.analysisDone) / progress.analysisTotal, 0.0, 1.0) * 1000));
    }
    s->addWidget(bar);
    // An elided label keeps this to one line, so a long track label neither widens the box nor
    // changes its height. That label is filled in last, because a "%1" inside it would be taken as
    // a placeholder by a later arg. Without a current track it is empty.
    auto* line = new WizardElidedLabel(QStringLiteral("Analyzing BPM, Camelot Key & Energy (%1/%2): %3")
                                           .arg(progress.analysisDone)
                                           .arg(progress.analysisTotal)
                                           .arg(progress.analysisCurrentLabel.value_or(QString())),
                                       navSansFont(12), c.muted, summary);
    line->setObjectName(QStringLiteral("wizard_analysis_line"));
    s->addWidget(line);
  }
  // The notice that stands for the DJ (a pick that left files out, a failure) before the status
  // line, which routine work (the analysis) keeps rewriting.
  const QString notice = controller_.leadNotice().value_or(controller_.statusNotice().value_or(QString()));
  // The status line is used when there is no lead notice; if the resulting text is empty, no label
  // is added.
  if (!notice.isEmpty()) {
    auto* status = wizardLabel(notice, navSansFont(12.5), c.text, summary);
    status->setObjectName(QStringLiteral("wizard_library_status"));
    status->setWordWrap(true);
    s->addWidget(status);
  }
  v->addWidget(summary);
  v->addStretch(1);
  return w;
}

// Builds the row of topic tabs and the card of the chosen topic. The table is made on each call
// because its accents come from the colours passed in; guideTopic_ is what carries the choice from
// one build to the next.
QWidget* OnboardingWizardScreen::buildWalkthroughStep(const WizardColours& c) {
  const Topic topics[] = {
      {"PERFORM", c.deckA, "◉",
       "Load tracks to Deck A and B (or C and D), drag the stacked waveform to scrub, and tap Sync for instant beat-locked blends.",
       {"Tap the jog platter or drag horizontally to pitch-bend and scratch cleanly.",
        "Hit Loop 1B / 2B / 4B / 8B or Hot Cues 1–4 for live club phrasing.",
        "Green Camelot badges automatically highlight harmonic matches between decks."},
       "Decks, Jog Wheels & Dual Waveforms"},
      {"STEMS & FX", c.deckC, "☷",
       "Isolate Vocals, Drums, Bass, and Melody live in real time — or flip instant ACAP / INST macros for live mashups.",
       {"Switch Classic 3-Band EQ ↔ Stems EQ right from the center mixer bar.",
        "Turn on Crossfader Fusion (Riser, Vocal Swap, Echo Out, Bass Drop) for one-hand transitions.",
        "Engage Echo, Reverb, Phaser, or the Remix Lab X/Y Pro FX Pad."},
       "Real-Time Stems EQ & Pro FX"},
      {"AI CO-PILOT", c.amber, "✦",
       "Let KavrelDJ map out your set energy, suggest harmonic next tracks, or take over mixing while you read the room.",
       {"Tap AUTO SET in the Auto DJ dock to generate and start a harmonic club set.",
        "Use Room Steering (LIFT / HOLD / DEEPER / RESCUE / CLOSE) to adapt live.",
        "Open AI Studio to edit Bezier transition curves and export 10× faster."},
       "AI Auto DJ & Set Architect"},
      {"LIBRARY", c.deckB, "⏏", "Import your own music files and organize your library before performing.",
       {"Use fast DSL search in your crate: bpm:124-130 key:~08A energy:>=8.",
        "Streaming services are not live yet; import your own files.",
        "Export your library for CDJ-3000 players and Engine DJ; KavrelDJ verifies everything it wrote to the drive."},
       "Crates & Club USB"},
  };
  auto* w = new QWidget(stepHost_);
  QVBoxLayout* v = stepColumn(w, "wizard_guide_step");
  addHeading(v, QStringLiteral("Quick Booth Walkthrough"), QString(), c, w);
  // Made without a parent, as it is handed to the scroller below once its tabs are in place.
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  // Keeps the index within the four topics: 7 would show the last one and -1 the first. Adding a
  // topic means raising this bound and the loop's.
  const int shown = std::clamp(guideTopic_, 0, 3);
  for (int i = 0; i < 4; ++i) {
    const QString key = QStringLiteral("wizard_guide_tab_%1").arg(i);
    auto* chip = wizardButton(key.toLatin1().constData(), AccountButtonLook::tab, QString::fromUtf8(topics[i].badge), topics[i].colour, c, row);
    chip->setSelected(i == guideTopic_);
    chip->setTap([this, i] {
      // Tapping the tab already chosen changes nothing and spares a rebuild.
      if (guideTopic_ == i) return;
      // Must be set before refresh(), since the rebuilt step picks its tab and card from it.
      guideTopic_ = i;
      refresh();
    });
    h->addWidget(chip);
  }
  h->addStretch(1);
  // Lets the tabs keep their full width and scroll sideways when the wizard is narrower than the
  // row.
  auto* scroller = new HorizontalScroller(row, w);
  makeDockScrollTransparent(scroller);
  v->addWidget(scroller);

  const Topic& t = topics[shown];
  auto* card = wizardBox(QStringLiteral("wizard_guide_card"), c.surface, theme::consoleAlpha(t.colour, 0.6), 1, w);
  // Exposes the topic's colour, which otherwise shows just in the styling.
  card->setProperty("accent", t.colour);
  auto* b = new QVBoxLayout(card);
  b->setContentsMargins(14, 12, 14, 12);
  b->setSpacing(8);
  auto* head = new QHBoxLayout;
  auto* tile = wizardLabel(QString::fromUtf8(t.icon), navSansFont(17, 700), t.colour, card);
  tile->setFixedSize(34, 34);
  tile->setAlignment(Qt::AlignCenter);
  // Replaces the sheet wizardLabel has set, so the text colour has to be given again. HexArgb
  // carries the 0.16 alpha of the tile's fill; a plain name() would drop it and make the tile
  // solid.
  tile->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; }")
                          .arg(t.colour.name(), theme::consoleAlpha(t.colour, 0.16).name(QColor::HexArgb)));
  head->addWidget(tile);
  head->addSpacing(8);
  auto* title = wizardLabel(QString::fromUtf8(t.title), navSansFont(15, 800), c.text, card);
  title->setObjectName(QStringLiteral("wizard_guide_title"));
  // The stretch gives the title the rest of the row beside the fixed 34 px tile.
  head->addWidget(title, 1);
  b->addLayout(head);
  auto* summary = wizardLabel(QString::fromUtf8(t.summary), navSansFont(13), c.muted, card);
  summary->setWordWrap(true);
  b->addWidget(summary);
  for (const char* tip : t.tips) {
    auto* line = new QHBoxLayout;
    auto* bolt = wizardLabel(QStringLiteral("⚡"), navSansFont(12.5, 700), t.colour, card);
    // Keeps the bolt beside the first line when its tip wraps onto several.
    bolt->setAlignment(Qt::AlignTop);
    line->addWidget(bolt);
    auto* text = wizardLabel(QString::fromUtf8(tip), navSansFont(12.5), c.text, card);
    text->setWordWrap(true);
    // The tip takes the remaining width, so the bolts line up and the text wraps within the card.
    line->addWidget(text, 1);
    b->addLayout(line);
  }
  v->addWidget(card);
  v->addStretch(1);
  return w;
}

}  // namespace kavrel::widgets
