/*
 * Builds the co-pilot pane: a mode switcher and, outside manual mode, a scrolling list with the
 * booth radar, steering controls, transition lab and suggested tracks. Signals from the
 * controller's selector, the co-pilot and studio services and the metadata store end in
 * scheduleBuild(), which merges them into one build from the event loop. A build reads the
 * services, then offers its parts to keyed columns with a signature of what they show, so an
 * unchanged part keeps its widget. Presses act on the services or the controller, and the pane
 * follows through their signals. The prompt field outlives the rows that show it and is moved
 * between them.
 */
#include "widgets/copilot/copilot_panel.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "autodj/setplan/auto_cue_plans.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "copilot/assistance_copilot_service.h"
#include "copilot/studio/studio_mashup_service.h"
#include "design/keyed_column.h"
#include "library/catalog/track_metadata_store.h"
#include "theme/camelot_wheel.h"
#include "theme/kavrel_theme.h"
#include "widgets/library/library_kit.h"

namespace kavrel::widgets {

using app::AssistanceCoPilotService;
using app::KavrelController;
using app::KavrelDeckId;
using library::alpha;
using library::LibraryColours;
using library::monoFont;
using library::PaintedPlate;
using theme::CamelotWheel;

namespace {

QColor amber(bool daylight) { return LibraryColours::of(daylight).accent; }

// Reduces a deck to coarse steps and yes/no values, so that small movements give an equal record.
// Tempo is kept in half BPM: 128 at a ratio of 1.02 is 130.56, doubled and rounded to 261. A fader
// going from 0.5 to 0.6 changes nothing here, while one crossing 0.25 does.
CoPilotPanelDeckRecord deckRecord(KavrelController& controller, KavrelDeckId id) {
  const app::KavrelDeckState& deck = controller.deck(id);
  const app::MixerChannelState& channel = controller.mixer().channel(id).value();
  CoPilotPanelDeckRecord r;
  r.trackId = deck.track ? deck.track->id : QString();
  r.playing = deck.isPlaying;
  r.tempoStep = std::lround(deck.bpm * deck.tempoRatio * 2);
  r.key = deck.keyText;
  r.keyShift = deck.keyShiftSemitones;
  r.loop = deck.loop.active;
  r.vocalsAudible = deck.stemGains[0] > 0.35;
  r.faderOpen = channel.fader > 0.25;
  r.lowPresent = channel.eqLowDb > -6;
  // The position counts in steps of two seconds while the deck plays, so 7.3 s is step 3. A
  // stopped deck has -1, which keeps seeking on it from changing the record.
  r.positionStep = deck.isPlaying ? static_cast<long>(std::floor(deck.positionS / 2)) : -1;
  return r;
}

QLabel* textLabel(const QString& text, const QFont& font, QColor colour, QWidget* parent) {
  return library::makeLabel(text, font, colour, parent);
}

// A one-line mono tag: display only, tinted in its colour.
QLabel* tag(const QString& text, QColor colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(monoFont(8.5, QFont::Bold));
  // The colours are written with their alpha part; the plain name() form would drop it and make
  // the tinted background opaque.
  label->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border:1px solid %3;border-radius:4px;padding:1px 5px;}")
                           .arg(colour.name(QColor::HexArgb), alpha(colour, 0.16).name(QColor::HexArgb),
                                alpha(colour, 0.58).name(QColor::HexArgb)));
  return label;
}

// A pressable one-line plate: `on` draws it filled and coloured, otherwise tinted (`outlined`
// draws an off toggle in the muted colour).
PaintedPlate* plate(const QString& key, const QString& text, const QString& semantic, QColor colour, bool on,
                    std::function<void()> onPressed, QWidget* parent, std::optional<QColor> outlined = std::nullopt) {
  auto* p = new PaintedPlate(key, semantic, std::move(onPressed), parent);
  const QFont font = monoFont(8.5, QFont::Bold);
  // Measured in the same font the painter uses, with 7 px to spare on both sides of the text.
  p->setHint(QSize(QFontMetrics(font).horizontalAdvance(text) + 14, 22));
  p->setPainter([text, colour, on, outlined, font](QPainter& painter, const QRectF& r, const design::PressVisual& v) {
    const bool hover = v.hovered;
    const QColor c = (!on && outlined) ? *outlined : colour;
    // A plate without `outlined` has a fill of 0.22 when on, else 0.16, or 0.28 under the pointer.
    // With `outlined` it is 0.28 when on and 0 when off, and the call below adds 0.08 for
    // hovering, so an off toggle still answers the pointer.
    const double fill = on ? (outlined ? 0.28 : 0.22) : (outlined ? 0.0 : (hover ? 0.28 : 0.16));
    library::paintTintedPlate(painter, r.adjusted(0.5, 0.5, -0.5, -0.5), c, hover && outlined ? fill + 0.08 : fill, 0.58,
                              4, font, text);
  });
  return p;
}

QWidget* row(QWidget* parent, int spacing = 4) {
  auto* w = new QWidget(parent);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  return w;
}
// The cast is unchecked, so this may be used just on widgets made by row(), whose layout is known
// to be a QHBoxLayout.
QHBoxLayout* hbox(QWidget* w) { return static_cast<QHBoxLayout*>(w->layout()); }

// A box in the card surface colour with a vertical layout.
QWidget* card(const QString& key, bool daylight, QWidget* parent, QVBoxLayout*& layout) {
  const LibraryColours c = LibraryColours::of(daylight);
  auto* w = new QWidget(parent);
  // The object name doubles as the style sheet selector, which keeps the border and background on
  // this box and off the labels inside it. An empty key falls back to a shared name.
  w->setObjectName(key.isEmpty() ? QStringLiteral("copilot_card") : key);
  w->setAttribute(Qt::WA_StyledBackground);
  w->setStyleSheet(QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:8px;}")
                       .arg(w->objectName(), c.surface.name(), c.border.name()));
  layout = new QVBoxLayout(w);
  layout->setContentsMargins(8, 7, 8, 7);
  layout->setSpacing(5);
  return w;
}

// Counts up from the letter A by deck index, so index 0 gives "A" and index 1 gives "B".
QString onAirLetter(KavrelDeckId id) { return QString(QChar('A' + app::deckIndex(id))); }

QString vaultModeLabel(app::MashupVaultMode mode) {
  switch (mode) {
    case app::MashupVaultMode::mixIn: return QStringLiteral("Mix In");
    case app::MashupVaultMode::heavy: return QStringLiteral("Heavy");
    case app::MashupVaultMode::off: return QStringLiteral("Off");
  }
  return {};
}
// The name goes into the plate's key, where vaultModeLabel() supplies the text on screen. Keeping
// them apart lets the wording change without changing the key. A value outside the enum falls
// through to an empty string.
QString vaultModeName(app::MashupVaultMode mode) {
  switch (mode) {
    case app::MashupVaultMode::mixIn: return QStringLiteral("mixIn");
    case app::MashupVaultMode::heavy: return QStringLiteral("heavy");
    case app::MashupVaultMode::off: return QStringLiteral("off");
  }
  return {};
}
// Forms the last part of the switcher plates' keys, as in "assistance_mode_fullAi"; the visible
// text comes from assistanceModeLabel().
QString modeName(app::AssistanceMode mode) {
  switch (mode) {
    case app::AssistanceMode::manual: return QStringLiteral("manual");
    case app::AssistanceMode::coPilot: return QStringLiteral("coPilot");
    case app::AssistanceMode::fullAi: return QStringLiteral("fullAi");
  }
  return {};
}

// A lane title with its count, 5 px right of it at 75 % of the title's opacity.
QWidget* laneHeader(const QString& title, std::size_t count, bool daylight, QWidget* parent) {
  const LibraryColours c = LibraryColours::of(daylight);
  QWidget* w = row(parent, 5);
  w->setObjectName(QStringLiteral("copilot_lane_") + title);
  hbox(w)->addWidget(textLabel(title, monoFont(9, QFont::Bold), c.text, w));
  hbox(w)->addWidget(textLabel(QString::number(count), monoFont(9, QFont::Bold), alpha(c.text, 0.75), w));
  hbox(w)->addStretch(1);
  // These are the widget's own margins and add to the zero margins of its layout, leaving 4 px
  // under the title.
  w->setContentsMargins(0, 0, 0, 4);
  return w;
}

// What the transition lab card shows, read once for its build and its signature.
struct LabCardFacts {
  // The defaults describe a card with neither a cue plan nor a score: `cue` and `critic` stay
  // empty, and the card leaves out their rows.
  app::MashupVaultMode vault = app::MashupVaultMode::off;
  bool vetting = false;
  bool auditioning = false;
  std::optional<QString> cue;
  std::optional<QString> critic;
  bool passed = false;
  QString bassAndFlam;
  static LabCardFacts of(KavrelController& controller) {
    app::StudioMashupService& studio = app::StudioMashupService::of(controller);
    LabCardFacts f;
    f.vault = studio.vaultMode();
    f.vetting = studio.isVetting();
    f.auditioning = studio.isAuditioning();
    // The plan is asked for deck index 1, whichever deck is on air. Without a plan the cue line
    // stays empty.
    if (const std::optional<app::SmartTransitionCuePlan> plan = controller.cuePlans().planForDeck(1))
      f.cue = QStringLiteral("SMART CUE: ") + plan->incomingCueLabel + QStringLiteral(" (") +
              app::SmartTransitionCuePlan::formatCueTime(plan->incomingCueS) + QStringLiteral(") · Out @ ") +
              plan->outgoingExitLabel;
    if (const std::optional<app::PreMixScoreCard>& card = studio.lastScoreCard()) {
      // Numbers are turned into their final text here, so the signature changes when the visible
      // text does and not with every small movement: scores of 86.6 and 87.2 both read 87/100.
      f.critic = QStringLiteral("CRITIC %1/100 · ").arg(std::lround(card->score)) + card->chosenMove.toUpper();
      f.passed = card->passed;
      f.bassAndFlam = QStringLiteral("2×BASS ") + QString::number(card->doubleBassBeats, 'f', 1) + QStringLiteral("B · FLAM ") +
                      QString::number(card->flamMs, 'f', 0) + QStringLiteral("ms");
    }
    return f;
  }
  // Has to contain whatever makeLabCard() reads from the facts. A field added to the card but not
  // here would leave an old card on screen after that field changed.
  design::PartSignature signature(bool daylight) const {
    design::PartSignature s;
    s << vault << vetting << auditioning << cue << critic << passed << bassAndFlam << daylight;
    return s;
  }
};

// Declared early because fillAssistList() calls it, while the definition stands near the end in a
// second unnamed namespace, which is the same one within this source file.
QWidget* makeLabCard(KavrelController& controller, const LabCardFacts& facts, bool daylight, QWidget* parent);

// Covers the radar and co-pilot values that makeBoothRadarCard() shows or copies into its press
// handlers. The handlers keep the deck and the semitones they were built with, so a value missing
// here could leave a plate acting on an earlier deck. The drop time needs no entry, as it is
// looked up when pressed.
design::PartSignature radarSignature(const app::BoothRadarSnapshot& r, const AssistanceCoPilotService& copilot, bool daylight) {
  design::PartSignature s;
  s << r.onAirDeckId << r.targetDeckId << r.onAirKey << r.onAirBpm << r.nextSectionLabel << r.barsToNextSection
    << r.playBarToDrop << r.vocalClash << r.vocalClashBars << r.lowClash << r.keyNudgeSemitones << r.keyNudgeTargetKey
    << r.emergencyLoopEngaged << r.mixScore << copilot.headphoneSandboxActive << copilot.emergencyDeadAirLoopEnabled
    << copilot.softBassGuardEnabled << daylight;
  return s;
}

// The audition id is optional, so it is tested before it is compared; with no audition running no
// track matches.
bool auditions(const AssistanceCoPilotService& copilot, const app::KavrelTrack& track) {
  return copilot.pflDropAuditionTrackId && *copilot.pflDropAuditionTrackId == track.id;
}

// Lists what the card displays, including whether its track is being auditioned, since that
// switches the plate between PFL and STOP. Other fields of the track may change without a new
// card, because the lane hands the card its fresh record anyway.
design::PartSignature cardSignature(const app::CoPilotSuggestion& suggestion, const AssistanceCoPilotService& copilot,
                                    bool daylight) {
  const app::KavrelTrack& t = suggestion.track;
  design::PartSignature s;
  s << t.id << t.title << t.artist << t.formattedBpm() << t.camelotKey << suggestion.bpmDeltaLabel()
    << suggestion.energyDeltaLabel() << suggestion.relation.transitionSummary() << suggestion.mixMove << auditions(copilot, t)
    << daylight;
  return s;
}

// A suggestion card: its buttons act on the record it holds, which a kept card gets anew on
// every build of the pane.
class SuggestionCard final : public QWidget {
 public:
  using QWidget::QWidget;
  app::KavrelTrack track;
};

}  // namespace

// Gathers the controller side of what the pane depends on into one comparable value; attach() has
// the selector recompute it. The services are not included, as they report through signals of
// their own.
CoPilotPanelRecord CoPilotPanelRecord::of(KavrelController& controller) {
  CoPilotPanelRecord r;
  const app::KavrelControllerState& s = controller.state();
  r.daylight = s.daylightTheme;
  r.autoDjOn = s.autoDjOn;
  r.transitionStyle = static_cast<int>(s.transitionStyle);
  r.aiActionLevel = static_cast<int>(s.aiActionLevel);
  const auto& tracks = controller.catalog().crateTracks();
  // The crate is represented by its size and the ids at both ends, so the cost does not grow with
  // the library. The emptiness tests are needed because front() and back() are undefined on an
  // empty list.
  r.librarySize = tracks.size();
  r.firstTrackId = tracks.empty() ? QString() : tracks.front().id;
  r.lastTrackId = tracks.empty() ? QString() : tracks.back().id;
  // Quarter steps: a position of 0.6 becomes 2.4 and rounds to 2, while 0.65 becomes 2.6 and
  // rounds to 3.
  r.crossfaderStep = std::lround(controller.mixer().crossfader().value().position * 4);
  r.a = deckRecord(controller, KavrelDeckId::a);
  r.b = deckRecord(controller, KavrelDeckId::b);
  return r;
}

// Returns the start of the first section, in list order, whose label contains "drop" in upper or
// lower case. With no track or no such section it falls back to 40 % of the deck's duration: 120 s
// for a deck of 300 s, and 0 for one without a duration.
double jumpDropTimeS(const KavrelController& controller, KavrelDeckId id) {
  const app::KavrelDeckState& deck = controller.deck(id);
  if (deck.track)
    for (const app::TrackSection& section : deck.track->sections)
      if (section.label.toUpper().contains(QStringLiteral("DROP"))) return section.startS;
  return deck.durationS * 0.4;
}

// ---------------------------------------------------------------------------------------------
// The pane.

SemiAssistCoPilotPanel::SemiAssistCoPilotPanel(KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(&controller) {
  setObjectName(QStringLiteral("semi_assist_copilot_panel"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // Made once and kept for the life of the pane, so the typed text survives rebuilds of the row
  // around it. It starts hidden, and makeSteerControls() shows it.
  prompt_ = new QLineEdit(AssistanceCoPilotService::of(controller).promptFilter, this);
  prompt_->setObjectName(QStringLiteral("copilot_prompt_field"));
  prompt_->setPlaceholderText(QStringLiteral("Vibe prompt (\"bouncy tech house vocals\")"));
  prompt_->setFixedHeight(22);
  prompt_->hide();
  // textEdited fires for the user's typing and not for text set by code, so filling the field
  // cannot echo back as a new filter. The handler goes through controller_ when it runs, so it
  // follows a later change of controller.
  connect(prompt_, &QLineEdit::textEdited, this, [this](const QString& text) {
    AssistanceCoPilotService::of(*controller_).setPromptFilter(text);
  });
  // The signals are connected before the first build, so a change made by that build is heard too.
  // The direct build means the pane has its content when the constructor returns.
  attach();
  build();
}

// Cuts the signals before the members are destroyed. QObject would drop the connections as well,
// but only in its own destructor, after the selector and the columns have gone.
SemiAssistCoPilotPanel::~SemiAssistCoPilotPanel() {
  for (auto& c : serviceConnections_) disconnect(c);
}

// Adds the parts made by the present columns to those of assist lists that have since been
// replaced. With 12 banked from an earlier list, 3 in the outer column and 5 in the current list,
// the count is 20.
int SemiAssistCoPilotPanel::madeCount() const {
  return madeBefore_ + (column_ ? column_->madeCount() : 0) + (assist_ ? assist_->madeCount() : 0);
}

// Takes the prompt back from the steer row. A Qt parent deletes its children, so a row destroyed
// while it still held the field would leave prompt_ dangling. If the pane already holds it,
// nothing happens.
void SemiAssistCoPilotPanel::parkPrompt() {
  if (prompt_->parentWidget() == this) return;
  prompt_->hide();
  prompt_->setParent(this);
}

// Drops the rows in a fixed order: the prompt is rescued first, the inner list's count is banked
// before the list is reset, and the outer column, whose scroll area holds that list's layout, is
// cleared last. The pane stays empty until the scheduled build runs. Setting the same controller
// again does nothing.
void SemiAssistCoPilotPanel::setController(KavrelController& controller) {
  if (&controller == controller_) return;
  controller_ = &controller;
  // Every row acts on the controller it was made for: all are made anew.
  parkPrompt();
  if (assist_) madeBefore_ += assist_->madeCount();
  assist_.reset();
  if (column_) column_->clear();
  attach();
  scheduleBuild();
}

// Moves the subscriptions to the current controller. The old ones are cut first, so a previous
// controller can no longer trigger builds and a repeated call does not connect a signal twice.
void SemiAssistCoPilotPanel::attach() {
  for (auto& c : serviceConnections_) disconnect(c);
  serviceConnections_.clear();
  KavrelController& ctl = *controller_;
  app::MixerController& mixer = ctl.mixer();
  // The record is worked out from four sources: the controller, the crossfader and the channels of
  // decks A and B. The lambda refers to the controller itself, not to the local name, so it stays
  // valid after this method returns for as long as that controller lives.
  selector_ = app::select({app::Listenable::of(&ctl, &KavrelController::changed), mixer.crossfader().listenable(),
                           mixer.channel(KavrelDeckId::a).listenable(), mixer.channel(KavrelDeckId::b).listenable()},
                          [&ctl] { return CoPilotPanelRecord::of(ctl); });
  serviceConnections_.push_back(
      connect(selector_.get(), &app::SelectedValueBase::changed, this, &SemiAssistCoPilotPanel::scheduleBuild));
  serviceConnections_.push_back(connect(&AssistanceCoPilotService::of(ctl), &AssistanceCoPilotService::changed, this,
                                        &SemiAssistCoPilotPanel::scheduleBuild));
  serviceConnections_.push_back(connect(&ctl.catalog().metadata(), &app::TrackMetadataStore::changed, this,
                                        &SemiAssistCoPilotPanel::scheduleBuild));
  serviceConnections_.push_back(connect(&app::StudioMashupService::of(ctl), &app::StudioMashupService::changed, this,
                                        &SemiAssistCoPilotPanel::scheduleBuild));
}

// The flag merges a burst of signals: if three arrive while one event is handled, the first queues
// the build and the other two return here.
void SemiAssistCoPilotPanel::scheduleBuild() {
  if (pending_) return;
  pending_ = true;
  // A press that makes a service notify must not see its own plate deleted under it.
  QTimer::singleShot(0, this, [this] { flushBuild(); });
}

// Runs a waiting build now and does nothing if there is none. The timer also comes through here,
// so a build flushed early is not repeated when the timer fires.
void SemiAssistCoPilotPanel::flushBuild() {
  if (!pending_) return;
  build();
}

void SemiAssistCoPilotPanel::build() {
  // Cleared before the services are asked for anything. A change they signal during this build
  // then queues another one; cleared at the end, the flag would swallow it.
  pending_ = false;
  ++builds_;
  KavrelController& ctl = *controller_;
  AssistanceCoPilotService& copilot = AssistanceCoPilotService::of(ctl);
  // Both are evaluated on every build, whatever the mode.
  const app::BoothRadarSnapshot radar = copilot.evaluateBoothRadar();
  // The shared pointer keeps this list alive for the whole build, even if the service replaces its
  // own in the meantime. The lanes below work on references into it.
  const std::shared_ptr<const app::CoPilotSuggestions> suggestions = copilot.computeSuggestions();
  const bool daylight = ctl.state().daylightTheme;

  // The content widget and its outer column are made once; later builds go through the same
  // column, which is what lets it keep parts.
  if (!content_) {
    auto* content = new QWidget(this);
    content_ = content;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    layout_->addWidget(content);
    column_ = std::make_unique<design::KeyedColumn>(v);
    // Builds run from the event loop, never inside a press of the pane's own plates.
    column_->setDeleteAtOnce(true);
  }
  column_->begin();
  // The part's name identifies it across builds and the signature tells whether it must be made
  // anew. The mode is in the signature because the plates draw their selection from a copy. The
  // builder captures locals by reference, so it is good just for the duration of this call.
  column_->part(QStringLiteral("switcher"), design::PartSignature() << copilot.mode << daylight,
                [&](QWidget* parent) { return buildModeSwitcher(copilot, daylight, parent); });
  column_->spacing(6);
  if (copilot.mode == app::AssistanceMode::manual) {
    // Has to happen before the assist list can be dropped for the placeholder, since the prompt
    // may still be a child of its steer row.
    parkPrompt();
    column_->part(QStringLiteral("manual"), design::PartSignature() << daylight,
                  [&](QWidget* parent) { return buildManualPlaceholder(daylight, parent); }, 1);
  } else {
    // The signature is empty, so the scroll area does not depend on the state shown inside it, and
    // its scroll position is not lost to a changed card. What changes is handled by the inner
    // column.
    column_->part(QStringLiteral("assist"), {}, [this](QWidget* parent) {
      auto* scroll = new QScrollArea(parent);
      scroll->setObjectName(QStringLiteral("copilot_scroll"));
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setWidgetResizable(true);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      // Made without a parent because setWidget() below hands it to the scroll area, which then
      // owns it.
      auto* inner = new QWidget;
      auto* v = new QVBoxLayout(inner);
      v->setContentsMargins(0, 0, 0, 0);
      v->setSpacing(0);
      scroll->setWidget(inner);
      // The rows of an earlier list go with it.
      if (assist_) madeBefore_ += assist_->madeCount();
      assist_ = std::make_unique<design::KeyedColumn>(v);
      assist_->setDeleteAtOnce(true);
      return scroll;
    }, 1);
    // Comes after the part above, whose builder creates assist_ on the first pass; the list cannot
    // be filled before that.
    fillAssistList(copilot, radar, *suggestions, daylight);
  }
  column_->end();
}

// Makes one plate for each assistance mode. A press only tells the service; the highlight moves
// when the service's signal leads to a new build with another mode in the signature.
QWidget* SemiAssistCoPilotPanel::buildModeSwitcher(AssistanceCoPilotService& copilot, bool daylight, QWidget* parent) {
  const LibraryColours c = LibraryColours::of(daylight);
  QWidget* w = row(parent, 4);
  w->setObjectName(QStringLiteral("copilot_mode_switcher"));
  for (app::AssistanceMode mode : app::kAssistanceModes) {
    const QString label = app::assistanceModeLabel(mode);
    const bool on = copilot.mode == mode;
    // Manual mode is marked in the neutral text colour and the assisting modes in the accent
    // colour.
    const QColor accent = mode == app::AssistanceMode::manual ? c.text : amber(daylight);
    auto* p = new PaintedPlate(QStringLiteral("assistance_mode_") + modeName(mode),
                               QStringLiteral("Set assistance mode to ") + label,
                               [&copilot, mode] { copilot.setMode(mode); }, w);
    // Equal hints together with the equal stretch below share the row evenly. A label that does
    // not fit is shortened to the box less 6 px when painted.
    p->setHint(QSize(60, 26));
    p->setSelectedState(on);
    p->setExclusiveGroup(true);
    p->setPainter([label, on, accent, c](QPainter& painter, const QRectF& r, const design::PressVisual&) {
      const QFont font = monoFont(8.5, QFont::Bold);
      const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
      if (on) {
        library::paintTintedPlate(painter, box, accent, 0.18, 0.7, 5, font, library::elided(font, label, box.width() - 6));
      } else {
        library::paintTintedPlate(painter, box, c.muted, 0.0, 0.35, 5, font, library::elided(font, label, box.width() - 6));
      }
    });
    hbox(w)->addWidget(p, 1);
  }
  return w;
}

QWidget* SemiAssistCoPilotPanel::buildManualPlaceholder(bool daylight, QWidget* parent) {
  const LibraryColours c = LibraryColours::of(daylight);
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("copilot_manual_placeholder"));
  auto* v = new QVBoxLayout(w);
  // Equal stretches here and at the end keep the text in the middle of the height the pane gives
  // it.
  v->addStretch(1);
  auto* icon = textLabel(QStringLiteral("🎧"), library::sansFont(22), c.muted, w);
  icon->setAlignment(Qt::AlignCenter);
  v->addWidget(icon);
  auto* title = textLabel(QStringLiteral("0 · MANUAL BOOTH MODE"), monoFont(10, QFont::Bold), c.text, w);
  title->setAlignment(Qt::AlignCenter);
  v->addWidget(title);
  auto* text = textLabel(QStringLiteral("Zero suggestions, zero auto-guards, zero AI interventions.\n"
                                        "Switch to 1 · CO-PILOT anytime for live booth assistance."),
                         library::sansFont(9), c.muted, w);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  v->addWidget(text);
  v->addStretch(1);
  return w;
}

// Offers the rows to the inner column from top to bottom; the order of the calls is the order on
// screen. It expects build() to have made assist_, and takes the radar and suggestions that
// build() worked out, so the rows of one pass show the same state.
void SemiAssistCoPilotPanel::fillAssistList(AssistanceCoPilotService& copilot, const app::BoothRadarSnapshot& radar,
                                            const app::CoPilotSuggestions& suggestions, bool daylight) {
  KavrelController& ctl = *controller_;
  const LibraryColours c = LibraryColours::of(daylight);
  design::KeyedColumn& v = *assist_;
  v.begin();
  v.part(QStringLiteral("radar"), radarSignature(radar, copilot, daylight),
         [&](QWidget* parent) { return makeBoothRadarCard(ctl, radar, copilot, daylight, parent); });
  v.spacing(6);
  v.part(QStringLiteral("steer"), design::PartSignature() << copilot.vibeSteer << copilot.bpmWindow << daylight,
         [&](QWidget* parent) { return makeSteerControls(copilot, prompt_, daylight, parent); });
  v.spacing(5);
  // Read once and used for both the signature and the card. Two readings could differ, and the
  // card would then be kept under a signature that does not describe it.
  const LabCardFacts lab = LabCardFacts::of(ctl);
  v.part(QStringLiteral("lab"), lab.signature(daylight), [&](QWidget* parent) { return makeLabCard(ctl, lab, daylight, parent); });
  v.spacing(6);
  // The title is part of the name, so headers of different lanes are told apart; the count is in
  // the signature, so a header is remade when its number changes.
  const auto header = [&](const QString& title, std::size_t count) {
    v.part(QStringLiteral("header ") + title, design::PartSignature() << count << daylight,
           [&](QWidget* parent) { return laneHeader(title, count, daylight, parent); });
  };
  // A card is kept by its lane and track while what it shows is the same; it always acts on the
  // record of this build.
  const auto lane = [&](const QString& name, const std::vector<app::CoPilotSuggestion>& list) {
    // The lane name in front of the track id keeps the names apart when one track is suggested
    // twice: "smart 42" and "rescue 42" are two parts.
    for (const app::CoPilotSuggestion& s : list) {
      QWidget* w = v.part(name + QLatin1Char(' ') + s.track.id, cardSignature(s, copilot, daylight),
                          [&](QWidget* parent) { return makeSuggestionCard(s, ctl, copilot, daylight, parent); });
      // Done for kept and new cards alike, as the handlers read this field when pressed.
      // SuggestionCard has no Q_OBJECT macro, so a qobject_cast could not recognise it and
      // dynamic_cast is used.
      if (auto* card = dynamic_cast<SuggestionCard*>(w)) card->track = s.track;
      v.spacing(4);
    }
  };
  // This lane and the rescue lane vanish with their headers when they are empty. The smart picks
  // keep their header with a count of 0 and explain below how to get results.
  if (!suggestions.youPlayedNext.empty()) {
    header(QStringLiteral("YOU PLAYED NEXT"), suggestions.youPlayedNext.size());
    lane(QStringLiteral("next"), suggestions.youPlayedNext);
    v.spacing(6);
  }
  header(QStringLiteral("SMART PICKS"), suggestions.smartPicks.size());
  if (suggestions.smartPicks.empty())
    v.part(QStringLiteral("smart picks empty"), design::PartSignature() << daylight, [&](QWidget* parent) {
      auto* empty = textLabel(QStringLiteral("Load a track or widen BPM window (Any) to see ranked harmonic picks."),
                              library::sansFont(9), c.muted, parent);
      empty->setObjectName(QStringLiteral("copilot_smart_picks_empty"));
      empty->setWordWrap(true);
      return empty;
    });
  lane(QStringLiteral("smart"), suggestions.smartPicks);
  if (!suggestions.floorRescue.empty()) {
    v.spacing(6);
    header(QStringLiteral("FLOOR RESCUE · 5★ THUMPERS"), suggestions.floorRescue.size());
    lane(QStringLiteral("rescue"), suggestions.floorRescue);
  }
  // Takes up the spare height, so a short list stays at the top instead of being spread out.
  v.stretch(1);
  v.end();
}

// ---------------------------------------------------------------------------------------------
// The booth radar card.

QWidget* makeBoothRadarCard(KavrelController& controller, const app::BoothRadarSnapshot& radar,
                            AssistanceCoPilotService& copilot, bool daylight, QWidget* parent) {
  // Lays out the header, the hints and the controls from one radar snapshot. The handlers copy
  // decks and numbers out of it, since the snapshot belongs to the build and is gone by the time
  // of a press; the service is held by reference and must outlive the card.
  const LibraryColours c = LibraryColours::of(daylight);
  const QColor accent = amber(daylight);
  const QColor deckA = theme::KavrelTheme::deckColor(0, daylight);
  QVBoxLayout* v = nullptr;
  QWidget* box = card(QStringLiteral("copilot_booth_radar_card"), daylight, parent, v);

  QWidget* header = row(box, 6);
  auto* status = textLabel(radar.onAirDeckId ? QStringLiteral("ON AIR ") + onAirLetter(*radar.onAirDeckId)
                                             : QStringLiteral("STANDBY"),
                           monoFont(9.5, QFont::Black), radar.onAirDeckId ? accent : c.muted, header);
  status->setObjectName(QStringLiteral("copilot_radar_status"));
  hbox(header)->addWidget(status);
  if (!radar.onAirKey.isEmpty()) {
    const QString key = radar.onAirKey;
    auto* badge = new QLabel(CamelotWheel::displayCode(key), header);
    badge->setObjectName(QStringLiteral("copilot_radar_key"));
    badge->setFont(monoFont(8.5, QFont::Bold));
    // The first arg() call fills two places at once, and the later calls take the lowest number
    // left, so the width lands in %3 and the border colour in %4. The width is rounded to whole
    // pixels and kept at 1 or more: 0.4 would round to 0 and remove the border.
    badge->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border:%3px solid %4;border-radius:4px;padding:0 4px;}")
                             .arg(CamelotWheel::vividColorFor(key, daylight).name(QColor::HexArgb),
                                  CamelotWheel::vividBadgeBgFor(key, daylight).name(QColor::HexArgb))
                             .arg(std::max(1, int(std::lround(CamelotWheel::badgeBorderWidthFor(key)))))
                             .arg(CamelotWheel::vividBadgeBorderFor(key, daylight).name(QColor::HexArgb)));
    hbox(header)->addWidget(badge);
  }
  // A tempo of 0 or less leaves the label out, so an idle booth does not show "0.0 BPM".
  if (radar.onAirBpm > 0) {
    auto* bpm = textLabel(QString::number(radar.onAirBpm, 'f', 1) + QStringLiteral(" BPM"), monoFont(9), c.text, header);
    bpm->setObjectName(QStringLiteral("copilot_radar_bpm"));
    hbox(header)->addWidget(bpm);
  }
  hbox(header)->addStretch(1);
  QLabel* mix = tag(QStringLiteral("MIX %1/100").arg(radar.mixScore), accent, header);
  mix->setObjectName(QStringLiteral("copilot_radar_mix"));
  hbox(header)->addWidget(mix);
  v->addWidget(header);

  // Hints (a wrapping row in spirit: the pane is narrow, so two rows of at most three).
  std::vector<QWidget*> hints;
  if (radar.barsToNextSection)
    hints.push_back(tag(radar.nextSectionLabel + QStringLiteral(" IN %1B").arg(*radar.barsToNextSection), c.muted, box));
  // Needs both a bar and a target deck, as the press arms a start of that deck at the next
  // four-bar boundary. With bar 9 the plate reads "PLAY BAR 9 → DROP".
  if (radar.playBarToDrop && radar.targetDeckId) {
    const int bar = *radar.playBarToDrop;
    const KavrelDeckId target = *radar.targetDeckId;
    const QString text = QStringLiteral("PLAY BAR %1 → DROP").arg(bar);
    hints.push_back(plate(QStringLiteral("copilot_play_bar_btn"), text, text, accent, false, [&copilot, target, bar] {
      copilot.armPreTrigger(app::PreTriggerBoundary::next4Bars, target, QStringLiteral("Align Drop Bar %1").arg(bar),
                            app::PreTriggerKind::startDeck);
    }, box));
  }
  // The semitones, the target deck and the resulting key must all be present before they are
  // dereferenced. A plus sign is added by hand because number() writes just the minus: 2 reads
  // "+2st" and -1 reads "-1st".
  if (radar.keyNudgeSemitones && radar.targetDeckId && radar.keyNudgeTargetKey) {
    const int st = *radar.keyNudgeSemitones;
    const KavrelDeckId target = *radar.targetDeckId;
    const QString text = QStringLiteral("SHIFT ") + (st >= 1 ? QStringLiteral("+") : QString()) + QString::number(st) +
                         QStringLiteral("st → ") + *radar.keyNudgeTargetKey;
    hints.push_back(plate(QStringLiteral("copilot_key_nudge_btn"), text, text, deckA, false,
                          [&copilot, target, st] { copilot.applyKeyMatchNudge(target, st); }, box));
  }
  // The duck is applied to the deck on air, so the hint is left out when there is none, even if a
  // clash is reported.
  if (radar.vocalClash && radar.onAirDeckId) {
    const KavrelDeckId onAir = *radar.onAirDeckId;
    const QString text = QStringLiteral("VOCAL CLASH %1B · DUCK").arg(radar.vocalClashBars);
    hints.push_back(plate(QStringLiteral("copilot_vocal_duck_btn"), text, text, c.skip, false,
                          [&copilot, onAir] { copilot.duckOutgoingVocal(onAir); }, box));
  }
  if (radar.lowClash) hints.push_back(tag(QStringLiteral("LOW CLASH <150Hz"), c.skip, box));
  if (radar.emergencyLoopEngaged) hints.push_back(tag(QStringLiteral("EMERGENCY LOOP"), c.skip, box));
  // Fills rows of three in the order collected: five hints give a row of three and one of two. The
  // hints were made as children of the box, before their row existed, and are moved into it here.
  for (std::size_t i = 0; i < hints.size(); i += 3) {
    QWidget* r = row(box, 4);
    for (std::size_t j = i; j < std::min(hints.size(), i + 3); ++j) {
      hints[j]->setParent(r);
      hbox(r)->addWidget(hints[j]);
    }
    hbox(r)->addStretch(1);
    v->addWidget(r);
  }

  // Booth controls.
  const std::optional<KavrelDeckId> onAir = radar.onAirDeckId;
  QWidget* controls = row(box, 4);
  const QString sandboxText = copilot.headphoneSandboxActive ? QStringLiteral("EXIT SANDBOX") : QStringLiteral("SANDBOX PFL");
  // With no deck on air the sandbox falls back to deck A, so the plate works on standby too. The
  // deck is fixed when the card is built; a change of the on-air deck alters the signature and
  // gives a new card.
  const KavrelDeckId sandboxDeck = onAir.value_or(KavrelDeckId::a);
  // Passes the muted colour as `outlined`, so a control that is off is drawn as an empty outline,
  // and reports the same state through setToggled().
  auto toggle = [&](const QString& key, const QString& text, bool on, std::function<void()> press) {
    auto* p = plate(key, text, text, accent, on, std::move(press), controls, c.muted);
    p->setToggled(on);
    hbox(controls)->addWidget(p);
  };
  toggle(QStringLiteral("copilot_sandbox_btn"), sandboxText, copilot.headphoneSandboxActive,
         [&copilot, sandboxDeck] { copilot.toggleHeadphoneSandbox(sandboxDeck); });
  toggle(QStringLiteral("copilot_safe_loop_btn"), QStringLiteral("SAFE LOOP"), copilot.emergencyDeadAirLoopEnabled,
         [&copilot] { copilot.toggleEmergencyDeadAirLoop(); });
  toggle(QStringLiteral("copilot_bass_guard_btn"), QStringLiteral("BASS GUARD"), copilot.softBassGuardEnabled,
         [&copilot] { copilot.toggleSoftBassGuard(); });
  hbox(controls)->addStretch(1);
  v->addWidget(controls);
  // Both actions need a deck to act on, so the row is missing on standby.
  if (onAir) {
    QWidget* actions = row(box, 4);
    const KavrelDeckId deck = *onAir;
    KavrelController* ctl = &controller;
    hbox(actions)->addWidget(plate(QStringLiteral("copilot_jump_drop_btn"), QStringLiteral("JUMP DROP"),
                                   QStringLiteral("JUMP DROP"), deckA, false, [&copilot, ctl, deck] {
                                     // The deck is the one from the build, but the drop time is
                                     // looked up at the press and so follows the sections the deck
                                     // has at that moment.
                                     copilot.queueSectionChain(deck, QStringLiteral("Jump to Drop"), jumpDropTimeS(*ctl, deck));
                                   }, actions));
    hbox(actions)->addWidget(plate(QStringLiteral("copilot_loop_4b_btn"), QStringLiteral("LOOP 4B"), QStringLiteral("LOOP 4B"),
                                   deckA, false, [&copilot, deck] {
                                     app::PreTriggerArming arming;
                                     // The 4B on the label means four bars, which at four beats to
                                     // the bar makes 16 beats. The loop is armed for the next bar
                                     // rather than engaged at the press.
                                     arming.loopBeats = 16;
                                     copilot.armPreTrigger(app::PreTriggerBoundary::nextBar, deck,
                                                           QStringLiteral("Loop 4B @ Bar"), app::PreTriggerKind::engageLoop,
                                                           arming);
                                   }, actions));
    hbox(actions)->addStretch(1);
    v->addWidget(actions);
  }
  return box;
}

// ---------------------------------------------------------------------------------------------
// Steer controls and suggestion cards.

QWidget* makeSteerControls(AssistanceCoPilotService& copilot, QLineEdit* prompt, bool daylight, QWidget* parent) {
  const LibraryColours c = LibraryColours::of(daylight);
  const QColor deckA = theme::KavrelTheme::deckColor(0, daylight);
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("copilot_steer_controls"));
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  // Two rows of three chips: indexes 0 to 2 go to the first row and 3 to 5 to the second. There is
  // no third row, so the table of steers must not hold more than six.
  QWidget* chips[2] = {row(w, 4), row(w, 4)};
  int i = 0;
  for (app::CoPilotVibeSteer steer : app::kVibeSteers) {
    const QString label = app::vibeSteerLabel(steer);
    const bool on = copilot.vibeSteer == steer;
    const QColor colour = steer == app::CoPilotVibeSteer::rescue ? amber(daylight) : deckA;
    QWidget* r = chips[i++ / 3];
    auto* p = plate(QStringLiteral("copilot_vibe_%1").arg(static_cast<int>(steer)), label.toUpper(), label, colour, on,
                    [&copilot, steer] { copilot.setVibeSteer(steer); }, r, c.muted);
    p->setSelectedState(on);
    hbox(r)->addWidget(p);
  }
  for (QWidget* r : chips) {
    hbox(r)->addStretch(1);
    v->addWidget(r);
  }
  QWidget* r = row(w, 4);
  // Moves the one prompt field out of whatever held it and into the new row, text included. Its
  // colours are set again here, so a change of theme reaches it.
  prompt->setParent(r);
  prompt->setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid %3;border-radius:4px;padding:0 5px;}")
                            .arg(c.rowFill.name(), c.text.name(), c.border.name()));
  prompt->show();
  hbox(r)->addWidget(prompt, 1);
  std::size_t at = 0;
  while (at < app::kBpmWindows.size() && app::kBpmWindows[at] != copilot.bpmWindow) ++at;
  // Steps to the following window and wraps round: from the last of four, index 3, it goes to (3 +
  // 1) % 4 = 0. The result is copied into the handler, which works because the present window is
  // in the part's signature and a change brings a new plate.
  const app::CoPilotBpmWindow next = app::kBpmWindows[(at + 1) % app::kBpmWindows.size()];
  hbox(r)->addWidget(plate(QStringLiteral("copilot_bpm_window_btn"),
                           QStringLiteral("BPM ") + app::bpmWindowLabel(copilot.bpmWindow),
                           QStringLiteral("Cycle BPM suggestion window"), deckA, false,
                           [&copilot, next] { copilot.setBpmWindow(next); }, r));
  hbox(r)->addWidget(plate(QStringLiteral("copilot_shuffle_btn"), QStringLiteral("FRESH"),
                           QStringLiteral("Fresh shuffle suggestions"), amber(daylight), false,
                           [&copilot] { copilot.shuffleSuggestions(); }, r));
  v->addWidget(r);
  return w;
}

// Builds the title row, the detail line and the row of badges and buttons for one suggestion. The
// labels are fixed when made, and cardSignature() decides when they are out of date. The handlers
// capture the card and read its `track` at the press, so a kept card acts on the latest record;
// the plates are children of the card and do not outlive it.
QWidget* makeSuggestionCard(const app::CoPilotSuggestion& suggestion, KavrelController& controller,
                            AssistanceCoPilotService& copilot, bool daylight, QWidget* parent) {
  const LibraryColours c = LibraryColours::of(daylight);
  const app::KavrelTrack track = suggestion.track;
  const QString key = track.camelotKey;
  // A key that cannot be parsed gets a neutral grey stripe instead of a wheel colour.
  const QColor stripe = CamelotWheel::parse(key) ? CamelotWheel::vividColorFor(key, daylight) : QColor(0x8A8F98);
  auto* w = new SuggestionCard(parent);
  w->track = track;
  w->setObjectName(QStringLiteral("copilot_suggestion_") + track.id);
  w->setAttribute(Qt::WA_StyledBackground);
  w->setStyleSheet(QStringLiteral("#%1{background:%2;border:1px solid %3;border-left:4px solid %4;border-radius:6px;}")
                       .arg(w->objectName(), c.surface.name(), c.border.name(), stripe.name()));
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(9, 5, 6, 5);
  v->setSpacing(3);

  QWidget* title = row(w, 4);
  const QFont titleFont = library::sansFont(10, QFont::Bold);
  auto* name = textLabel(track.title, titleFont, c.text, title);
  name->setMinimumWidth(10);
  // The Ignored policy keeps a long title from widening the pane: the label takes the width left
  // over, down to 10 px, and the text is cut off there. The detail line below is treated in the
  // same way.
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  hbox(title)->addWidget(name, 1);
  const QColor deckB = theme::KavrelTheme::deckColor(1, daylight);
  auto* hide = new PaintedPlate(QStringLiteral("copilot_hide_") + track.id,
                                QStringLiteral("Hide ") + track.title + QStringLiteral(" for tonight"),
                                [&copilot, w] { copilot.hideForTonight(w->track); }, title);
  hide->setHint(QSize(18, 18));
  // Draws the cross itself, in an 8 px square moved so that its centre falls on the plate's
  // centre. It turns from muted to deck B's colour under the pointer.
  hide->setPainter([c, deckB](QPainter& p, const QRectF& r, const design::PressVisual& vis) {
    p.setPen(QPen(vis.hovered ? deckB : alpha(c.muted, 0.65), 1.6));
    const QRectF x = QRectF(0, 0, 8, 8).translated(r.center() - QPointF(4, 4));
    p.drawLine(x.topLeft(), x.bottomRight());
    p.drawLine(x.topRight(), x.bottomLeft());
  });
  hbox(title)->addWidget(hide);
  v->addWidget(title);

  const QString detail = track.artist + QStringLiteral(" · ") + track.formattedBpm() + QStringLiteral(" BPM (") +
                         suggestion.bpmDeltaLabel() + QStringLiteral(") · NRG ") + suggestion.energyDeltaLabel();
  auto* detailLabel = textLabel(detail, monoFont(8.2, QFont::Normal), c.muted, w);
  detailLabel->setObjectName(QStringLiteral("copilot_suggestion_detail"));
  detailLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  v->addWidget(detailLabel);

  QWidget* bottom = row(w, 3);
  auto* relation = new QLabel(suggestion.relation.transitionSummary(), bottom);
  relation->setObjectName(QStringLiteral("copilot_suggestion_relation"));
  relation->setFont(monoFont(7.8, QFont::Bold));
  relation->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border:%3px solid %4;border-radius:4px;padding:0 4px;}")
                              .arg(CamelotWheel::badgeTextFor(key, daylight).name(QColor::HexArgb),
                                   CamelotWheel::vividBadgeBgFor(key, daylight).name(QColor::HexArgb))
                              .arg(std::max(1, int(std::lround(CamelotWheel::badgeBorderWidthFor(key)))))
                              .arg(CamelotWheel::vividBadgeBorderFor(key, daylight).name(QColor::HexArgb)));
  hbox(bottom)->addWidget(relation);
  QLabel* move = tag(suggestion.mixMove, amber(daylight), bottom);
  move->setObjectName(QStringLiteral("copilot_suggestion_move"));
  hbox(bottom)->addWidget(move);
  hbox(bottom)->addStretch(1);
  const bool auditioning = auditions(copilot, track);
  // One plate both starts and stops the audition. Its text follows the state at build time, and
  // cardSignature() includes that state so the text changes with it.
  const QString pfl = auditioning ? QStringLiteral("STOP") : QStringLiteral("PFL");
  // The track id completes the key, so the same button on two cards has different keys, and the
  // title completes the spoken name: "A" alone would not tell which track is loaded.
  auto button = [&](const QString& keyPrefix, const QString& text, QColor colour, std::function<void()> press) {
    hbox(bottom)->addWidget(plate(keyPrefix + track.id, text, text + QStringLiteral(" ") + track.title, colour, false,
                                  std::move(press), bottom));
  };
  button(QStringLiteral("copilot_pfl_"), pfl, auditioning ? amber(daylight) : c.muted,
         [&copilot, w] { copilot.togglePflDropAudition(w->track); });
  KavrelController* ctl = &controller;
  button(QStringLiteral("copilot_load_a_"), QStringLiteral("A"), theme::KavrelTheme::deckColor(0, daylight),
         [ctl, w] { ctl->loadTrack(KavrelDeckId::a, w->track); });
  button(QStringLiteral("copilot_load_b_"), QStringLiteral("B"), deckB, [ctl, w] { ctl->loadTrack(KavrelDeckId::b, w->track); });
  button(QStringLiteral("copilot_queue_"), QStringLiteral("+Q"), amber(daylight),
         [ctl, w] { ctl->enqueueTrackToPlannedSet(w->track); });
  v->addWidget(bottom);
  return w;
}

// ---------------------------------------------------------------------------------------------
// Transition lab and vault card.

namespace {

// Draws from the facts it is given and not from the service, so the card matches the signature
// made from them. The service is used in the press handlers, which hold it by reference.
QWidget* makeLabCard(KavrelController& controller, const LabCardFacts& facts, bool daylight, QWidget* parent) {
  const LibraryColours c = LibraryColours::of(daylight);
  const QColor accent = amber(daylight);
  app::StudioMashupService& studio = app::StudioMashupService::of(controller);
  QVBoxLayout* v = nullptr;
  QWidget* box = card(QStringLiteral("copilot_transition_lab_card"), daylight, parent, v);

  QWidget* r1 = row(box, 3);
  hbox(r1)->addWidget(textLabel(QStringLiteral("VAULT:"), monoFont(8, QFont::Bold), c.muted, r1));
  for (app::MashupVaultMode mode : {app::MashupVaultMode::mixIn, app::MashupVaultMode::heavy, app::MashupVaultMode::off}) {
    const bool on = facts.vault == mode;
    auto* p = plate(QStringLiteral("copilot_vault_mode_") + vaultModeName(mode), vaultModeLabel(mode),
                    QStringLiteral("Mashup Vault ") + vaultModeLabel(mode), accent, on,
                    [&studio, mode] { studio.setMashupVaultMode(mode); }, r1, c.muted);
    p->setSelectedState(on);
    hbox(r1)->addWidget(p);
  }
  hbox(r1)->addStretch(1);
  const bool vetting = facts.vetting;
  auto* score = plate(QStringLiteral("copilot_premix_score_btn"), vetting ? QStringLiteral("VET...") : QStringLiteral("SCORE MIX"),
                      QStringLiteral("Pre-Mix Acoustic Score Card"), accent, false,
                      [&studio] { (void)studio.vetAndAuditionDecks(false); }, r1);
  // While a vetting runs, this plate and the headphone plate are disabled, so a second run cannot
  // be started from the card.
  score->setPlateEnabled(!vetting);
  // The label names the action; the value is what the plate shows now.
  score->setSemanticValue(vetting ? QStringLiteral("VET...") : QStringLiteral("SCORE MIX"));
  hbox(r1)->addWidget(score);
  const bool auditioning = facts.auditioning;
  auto* pfl = plate(QStringLiteral("copilot_audition_pfl_btn"), auditioning ? QStringLiteral("STOP PFL") : QStringLiteral("PFL LAB"),
                    QStringLiteral("Audition Transition in Headphones"), theme::KavrelTheme::deckColor(1, daylight), false,
                    [&studio, auditioning] {
                      // Uses the state copied at build time, so a press does what the label
                      // promised: STOP PFL stops the audition, and PFL LAB starts a vetting with
                      // one.
                      if (auditioning)
                        studio.stopTransitionAudition();
                      else
                        (void)studio.vetAndAuditionDecks(true);
                    }, r1);
  pfl->setPlateEnabled(!vetting);
  pfl->setSemanticValue(auditioning ? QStringLiteral("STOP PFL") : QStringLiteral("PFL LAB"));
  hbox(r1)->addWidget(pfl);
  v->addWidget(r1);

  if (facts.cue) {
    auto* cue = textLabel(*facts.cue, monoFont(8.2), c.text, box);
    cue->setObjectName(QStringLiteral("copilot_smart_cue"));
    // A long cue line is cut off at the pane's width and does not force the pane wider.
    cue->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    v->addWidget(cue);
  }
  if (facts.critic) {
    QWidget* r3 = row(box, 4);
    // The critic's line takes the accent colour for a pass and the skip colour otherwise. The bass
    // and flam figures stand in the same row, as they come from the same score card.
    auto* critic = textLabel(*facts.critic, monoFont(8.2, QFont::Bold), facts.passed ? accent : c.skip, r3);
    critic->setObjectName(QStringLiteral("copilot_critic"));
    hbox(r3)->addWidget(critic);
    hbox(r3)->addStretch(1);
    auto* bass = textLabel(facts.bassAndFlam, monoFont(8.2), c.muted, r3);
    bass->setObjectName(QStringLiteral("copilot_bass_flam"));
    hbox(r3)->addWidget(bass);
    v->addWidget(r3);
  }
  return box;
}

}  // namespace

// Entry for callers outside this source file, which cannot name LabCardFacts: it reads the facts
// itself. The pane calls makeLabCard() directly because it also needs the facts for a signature.
QWidget* makeTransitionLabCard(KavrelController& controller, bool daylight, QWidget* parent) {
  return makeLabCard(controller, LabCardFacts::of(controller), daylight, parent);
}

}  // namespace kavrel::widgets
