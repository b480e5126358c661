/*
 * Builds the studio page from a prompt band, an editor band, a whisper panel and a track library,
 * and arranges them either side by side or as one scrolling column. State flows one way:
 * currentKey() gathers what the page shows from the controller and the mashup service, key_
 * signals a change, and refresh() rebuilds the keys and chips and updates the views from that one
 * value. User actions go back as calls on the controller or the service and do not touch the
 * widgets directly. The bands, text fields and timeline are built once and survive both refreshes
 * and rearrangements, while the library is built anew on each switch between the two arrangements.
 * The first resize has to come before the library exists, because only then is the arrangement
 * known.
 */
#include "widgets/layouts/ai_studio_layout.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "theme/kavrel_theme.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/layouts/studio_harmonize_list_card.h"
#include "widgets/layouts/studio_kit.h"
#include "widgets/layouts/studio_mashup_canvas.h"
#include "widgets/library_dialogs/studio_export_dialog.h"
#include "widgets/workspace/repaint_region.h"
#include "widgets/workspace/workspace_parts.h"
#include "design/menu_text.h"

namespace kavrel::widgets {

namespace {

using app::KavrelAutomationParam;
using app::KavrelTransitionStyle;
using app::StudioMashupService;
using app::StudioProjectMode;

// The position in this list becomes the number in the chip's key, so reordering the entries
// renumbers the chips. The same holds for the styles and venues below.
constexpr std::array<KavrelAutomationParam, 6> kParams{KavrelAutomationParam::volume, KavrelAutomationParam::eqLow,
                                                      KavrelAutomationParam::stems,  KavrelAutomationParam::filter,
                                                      KavrelAutomationParam::fxWet,  KavrelAutomationParam::tempo};
constexpr std::array<KavrelTransitionStyle, 4> kStyles{KavrelTransitionStyle::smooth, KavrelTransitionStyle::club,
                                                      KavrelTransitionStyle::peakTime, KavrelTransitionStyle::longBlend};
const std::array<const char*, 3> kVenues{"Main Room Residency", "Rooftop Sunset", "Warehouse Late Night"};

constexpr int kPromptBandHeight = 44;
constexpr int kCompactLibraryHeight = 560;
constexpr int kGap = 8;

// A studio action key: primary (filled with the accent, black face) or plain (accent-tinted).
library::PaintedPlate* actionKey(const QString& key, const QString& icon, const QString& text, QColor accent, bool primary,
                                 std::function<void()> action, QWidget* parent, const QString& semantic = {}) {
  // Exactly one of primary and active is set, so a key that is not primary gets the accent tint
  // from the active fill and outline values.
  StudioPlateLook look;
  look.accent = accent;
  look.primary = primary;
  look.active = !primary;
  look.activeFill = 0.14;
  look.activeOutline = 0.6;
  look.height = 30;
  look.fontSize = 9;
  return studioPlate(key, icon, text, look, std::move(action), parent, semantic);
}

library::PaintedPlate* chip(const QString& key, const QString& text, bool active, QColor accent, const StudioColours& c,
                            std::function<void()> action, QWidget* parent) {
  return studioPlate(key, QString(), text, StudioPlateLook::toggle(accent, active, c, 24, 8), std::move(action), parent);
}

// Empties a layout completely, spacers and stretches included, so callers must add those again.
// Deleting a layout item does not delete its widget, which is why the widget is handed to
// retireView() first.
void clearBox(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    retireView(item->widget());
    delete item;
  }
}

QString panelStyle(const QString& name, const StudioColours& c) {
  // The selector names one object, which keeps the background and border off the child widgets.
  // Colours are written with their alpha, so translucent ones stay so.
  return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
      .arg(name, c.panel.name(QColor::HexArgb), c.border.name(QColor::HexArgb));
}

}  // namespace

// ---- Rules ----

const std::vector<AiStudioLayout::ExportItem>& AiStudioLayout::exportItems() {
  // Each entry pairs a menu text with the value that is passed to exportTimelineAsset(). The list
  // is built on first use and lives until the program ends, so the returned reference stays valid.
  static const std::vector<ExportItem> items{
      {"24-bit WAV (10x Fast)", "Export 24-bit WAV (10x Fast)"},
      {"FLAC Lossless + MP3 320k", "Export Lossless FLAC + MP3"},
      {"Ableton Live Project (.als)", "Export Ableton Live (.als)"},
      {"YouTube / Mixcloud Tracklist", "Export Timestamped Tracklist"},
      {"1080p Audio-Reactive MP4 Video", "Export 1080p Audio-Reactive MP4 Video"},
  };
  return items;
}

bool AiStudioLayout::isCompactFor(QSizeF box) {
  // One short side is enough for the compact arrangement. A box exactly at both limits still
  // counts as wide.
  return box.width() < kCompactBelowWidth || box.height() < kCompactBelowHeight;
}

bool AiStudioLayout::editorBodyFills(bool wide, double contentHeight) { return wide && contentHeight >= kEditorFillFrom; }

std::optional<double> AiStudioLayout::promptFieldWidth(double contentWidth) {
  // No value means that the field stretches with the band. Below the limit it is 40 narrower than
  // the content, kept within 160 to 260: a content width of 240 gives 200, and 150 gives 160,
  // which makes the band scroll.
  if (contentWidth >= kPromptFillFrom) return std::nullopt;
  return std::clamp(contentWidth - 40, 160.0, 260.0);
}

int AiStudioLayout::flowPercent(double factor) {
  const double v = factor * 100;
  // A factor of 0.876 reads as 88. Infinite or undefined factors become 0, since rounding them to
  // an integer has no meaningful result.
  return std::isfinite(v) ? static_cast<int>(std::lround(v)) : 0;
}

// Turns a drag position into a point index and a new value for that point. Without points, or in a
// box without area, there is no target.
std::optional<std::pair<int, double>> AiStudioLayout::dragTarget(QPointF pos, QSizeF size, int pointCount) {
  const double w = size.width(), h = size.height();
  // The negated comparisons also reject sizes that are not numbers, which a plain "<= 0" would let
  // through.
  if (pointCount <= 0 || !(w > 0) || !(h > 0)) return std::nullopt;
  const int n = pointCount;
  // Picks the nearest of n evenly spaced points: with 5 points in a width of 400, x = 130 gives
  // 0.325 * 4 = 1.3, so index 1. Positions beyond the sides pick the first or last point.
  const int i = std::clamp(static_cast<int>(std::lround(std::clamp(pos.x() / w, 0.0, 1.0) * (n - 1))), 0, n - 1);
  // The top 45 percent of the height covers the value range, with the high values at the top. In a
  // height of 200, y = 45 gives 0.5, y = 0 gives 0.95, and everything from 85.5 down gives 0.05.
  const double v = std::clamp(pos.y() / (0.45 * h), 0.05, 0.95);
  return std::make_pair(i, 1 - v);
}

// Turns a tap into the two slots to exchange, namely the tapped one and its right neighbour. At
// least two slots are needed.
std::optional<std::pair<int, int>> AiStudioLayout::tapSwap(QPointF pos, QSizeF size, int slotCount) {
  const double w = size.width(), h = size.height();
  if (!(w > 0) || !(h > 0) || slotCount < 2) return std::nullopt;
  const double r = pos.y() / h;
  // Only taps between 36 and 75 percent of the height count, both limits included; in a height of
  // 200 that is y from 72 to 150.
  if (r < 0.36 || r > 0.75) return std::nullopt;
  const int b = std::min(slotCount, 5);
  // The width is divided among at most five slots, so later ones cannot be reached by a tap. With
  // 8 slots, a tap at 90 percent of the width gives floor(4.5) = 4; the clamp catches a tap on the
  // right edge, which would give 5.
  const int c = std::clamp(static_cast<int>(std::floor(pos.x() / w * b)), 0, b - 1);
  // The last column wraps round to the first, so column 4 of 5 returns the pair 4 and 0.
  return std::make_pair(c, (c + 1) % b);
}

// ---- Construction ----

AiStudioLayout::AiStudioLayout(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("AiStudioLayout"));
  StudioMashupService& studio = StudioMashupService::of(controller_);
  // Both sources are watched because the project mode and the mixed-in-key flag come from the
  // mashup service and the rest from the controller.
  key_ = app::select({app::Listenable::of(&controller_, &app::KavrelController::changed),
                      app::Listenable::of(&studio, &StudioMashupService::changed)},
                     [this] { return currentKey(); });
  // The order matters: refresh() reads key_ and fills layouts that buildBands() creates. It is
  // called once by hand so that the page has content before the first change signal.
  buildBands();
  connect(key_.get(), &app::SelectedValueBase::changed, this, &AiStudioLayout::refresh);
  refresh();
  // Arranged at the first resize, once the box is known, so the library is built once.
}

AiStudioLayout::~AiStudioLayout() = default;

// Collects every state value that the refresh methods display. Anything new they show has to be
// added here too, or a change of it would not lead to a refresh.
AiStudioKey AiStudioLayout::currentKey() const {
  const app::KavrelControllerState& s = controller_.state();
  StudioMashupService& studio = StudioMashupService::of(controller_);
  AiStudioKey k;
  k.daylight = s.daylightTheme;
  k.venue = s.crowdMemoryVenue;
  k.lastVoiceDrop = s.lastVoiceDrop;
  k.transitionStyle = s.transitionStyle;
  k.autoSetRunning = controller_.engineAutoSetActive();
  k.exporting = s.timelineExportBusy;
  k.automationParam = s.activeAutomationParam;
  k.sampleLanes = s.timelineSampleLanes;
  k.flowFactor = s.timelineHarmonicMatch;
  k.points = s.bezierPoints;
  k.plannedSlots = controller_.plannedSetQueue();
  k.fxKit = controller_.fxKitAssets();
  k.voicePacks = controller_.mcVoicePacks();
  const QString deckKey = controller_.deck(app::KavrelDeckId::a).keyText;
  // A blank key text, spaces included, is shown as two dashes. Any other text is kept as it is,
  // without trimming.
  k.deckAKey = deckKey.trimmed().isEmpty() ? QStringLiteral("--") : deckKey;
  k.projectMode = studio.projectMode();
  k.mixedInKey = studio.mixedInKeyActivated();
  return k;
}

QWidget* AiStudioLayout::editorBody() const { return bodyHost_; }

void AiStudioLayout::buildBands() {
  const app::KavrelControllerState& s = controller_.state();
  const StudioColours c = StudioColours::of(s.daylightTheme);
  app::KavrelController* ctl = &controller_;

  // Prompt band: the field lives as long as the layout; the keys after it are rebuilt.
  promptBand_ = new QScrollArea(this);
  promptBand_->setObjectName(QStringLiteral("ai_studio_prompt_band"));
  promptBand_->setFrameShape(QFrame::NoFrame);
  promptBand_->setWidgetResizable(true);
  promptBand_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The band keeps a fixed row height and scrolls sideways when its keys do not fit.
  fitSidewaysScroll(promptBand_, kPromptBandHeight);
  auto* promptRow = new QWidget;
  promptRow->setObjectName(QStringLiteral("ai_studio_prompt_row"));
  auto* pr = new QHBoxLayout(promptRow);
  pr->setContentsMargins(kBandMargin, 7, kBandMargin, 2);
  pr->setSpacing(6);
  pr->addWidget(studioLabel(QStringLiteral("✦"), c.deckC, studioMono(14, QFont::Bold), promptRow));
  // The state supplies only the initial text. Refreshes leave the field alone, so what the user is
  // typing is not overwritten.
  promptField_ = new QLineEdit(s.aiPrompt, promptRow);
  promptField_->setObjectName(QStringLiteral("ai_prompt_architect_field"));
  promptField_->setPlaceholderText(
      QStringLiteral("Ask AI Architect: \"Build a 90m sunset Afro-house to peak techno set\"..."));
  promptField_->setFixedHeight(30);
  promptField_->setCursorPosition(0);
  // Enter does the same as the build key that refreshPromptKeys() creates, and both read the field
  // at the moment of the action.
  connect(promptField_, &QLineEdit::returnPressed, this, [this, ctl] { ctl->runAiPromptArchitect(promptField_->text()); });
  pr->addWidget(promptField_, 1);
  // A layout of its own for the keys lets a refresh clear them without touching the field beside
  // them.
  promptKeys_ = new QHBoxLayout;
  promptKeys_->setSpacing(6);
  pr->addLayout(promptKeys_);
  promptBand_->setWidget(promptRow);
  promptBand_->viewport()->setAutoFillBackground(false);
  // This has to follow setWidget(), because QScrollArea turns on background filling for the widget
  // it is given.
  promptRow->setAutoFillBackground(false);
  // The field width depends on the band's own width, which can change without passing through this
  // widget's resizeEvent(), for example inside the compact column.
  promptBand_->installEventFilter(this);

  // The menu is built once and belongs to the page, not to the key that opens it, since that key
  // is replaced on each refresh.
  exportMenu_ = new QMenu(this);
  exportMenu_->setObjectName(QStringLiteral("timeline_export_menu_items"));
  for (const ExportItem& item : exportItems()) {
    QAction* action = exportMenu_->addAction(design::menuText(QString::fromUtf8(item.text)));
    const QString value = QString::fromUtf8(item.value);
    action->setData(value);
    connect(action, &QAction::triggered, this, [ctl, value] { ctl->exportTimelineAsset(value); });
  }

  // Editor band.
  editorBand_ = new QFrame(this);
  editorBand_->setObjectName(QStringLiteral("ai_studio_editor_band"));
  editorBand_->setStyleSheet(panelStyle(editorBand_->objectName(), c));
  editorColumn_ = new QVBoxLayout(editorBand_);
  editorColumn_->setContentsMargins(kBandMargin, kBandMargin, kBandMargin, kBandMargin);
  editorColumn_->setSpacing(6);
  editorHeader_ = new QHBoxLayout;
  editorHeader_->setSpacing(6);
  editorColumn_->addLayout(editorHeader_);
  bodyHost_ = new QWidget(editorBand_);
  bodyHost_->setObjectName(QStringLiteral("ai_studio_editor_body"));
  bodyColumn_ = new QVBoxLayout(bodyHost_);
  bodyColumn_->setContentsMargins(0, 0, 0, 0);
  timeline_ = new MultitrackTimelineView(bodyHost_);
  bodyColumn_->addWidget(timeline_);
  timeline_->setOnDrag([this, ctl](QPointF pos, QSizeF size) {
    // Reads the number of points when the drag happens, so the index fits the current state even
    // if the last refresh is older. A position without a target changes nothing.
    if (const auto target = dragTarget(pos, size, static_cast<int>(ctl->state().bezierPoints.size())))
      ctl->updateTimelineBezierPoint(target->first, target->second);
  });
  timeline_->setOnTap([ctl](QPointF pos, QSizeF size) {
    if (const auto swap = tapSwap(pos, size, static_cast<int>(ctl->plannedSetQueue().size())))
      ctl->swapTimelineSlots(swap->first, swap->second);
  });
  // The stretch gives the body the spare height of the band. applyEditorBody() decides whether the
  // body may take it.
  editorColumn_->addWidget(bodyHost_, 1);
  auto* chips = new QScrollArea(editorBand_);
  chips->setObjectName(QStringLiteral("ai_studio_chip_row"));
  chips->setFrameShape(QFrame::NoFrame);
  chips->setWidgetResizable(true);
  chips->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fitSidewaysScroll(chips, 26);
  auto* chipWidget = new QWidget;
  chipRow_ = new QHBoxLayout(chipWidget);
  chipRow_->setContentsMargins(0, 0, 0, 0);
  chipRow_->setSpacing(5);
  chips->setWidget(chipWidget);
  chips->viewport()->setAutoFillBackground(false);
  chipWidget->setAutoFillBackground(false);
  editorColumn_->addWidget(chips);
  // Reports height changes of the band to eventFilter(), which then decides again between a
  // filling and a fixed body.
  editorBand_->installEventFilter(this);

  // Whisper and crowd-memory panel.
  whisperPanel_ = new QFrame;
  whisperPanel_->setObjectName(QStringLiteral("ai_studio_whisper_panel"));
  whisperPanel_->setStyleSheet(panelStyle(whisperPanel_->objectName(), c));
  auto* wc = new QVBoxLayout(whisperPanel_);
  wc->setContentsMargins(kBandMargin, kBandMargin, kBandMargin, kBandMargin);
  wc->setSpacing(7);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  wheel_ = new CamelotWheelView(whisperPanel_);
  wheel_->setObjectName(QStringLiteral("ai_studio_camelot_wheel"));
  wheel_->setFixedSize(kWheelSide, kWheelSide);
  top->addWidget(wheel_);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(3);
  titles->addStretch(1);
  QLabel* title = studioLabel(QStringLiteral("Booth Whisper & Crowd Memory"), c.text,
                              theme::KavrelTheme::displayStyle(c.text, 13, 700).font(), whisperPanel_);
  title->setWordWrap(true);
  titles->addWidget(title);
  flowReadout_ = studioLabel(QString(), c.amber, studioMono(8.5, QFont::Bold), whisperPanel_,
                             QStringLiteral("ai_studio_flow_readout"));
  flowReadout_->setWordWrap(true);
  titles->addWidget(flowReadout_);
  titles->addStretch(1);
  top->addLayout(titles, 1);
  wc->addLayout(top);
  auto* venueHost = new QWidget(whisperPanel_);
  // The flow layout is installed on a host widget of its own, which refreshWhisper() reaches again
  // through parentWidget() when it creates the chips.
  venues_ = new StudioFlowLayout(venueHost);
  wc->addWidget(venueHost);
  auto* whisperRow = new QHBoxLayout;
  whisperRow->setSpacing(6);
  whisperField_ = new QLineEdit(s.boothWhisper, whisperPanel_);
  whisperField_->setObjectName(QStringLiteral("ai_booth_whisper_field"));
  whisperField_->setPlaceholderText(QStringLiteral("Whisper direction to AI Co-Pilot..."));
  whisperField_->setFixedHeight(30);
  whisperField_->setCursorPosition(0);
  // Enter and the Apply key submit the same text. This field, too, takes only its initial content
  // from the state.
  connect(whisperField_, &QLineEdit::returnPressed, this, [this, ctl] { ctl->submitBoothWhisper(whisperField_->text()); });
  whisperRow->addWidget(whisperField_, 1);
  whisperRow->addWidget(actionKey(QStringLiteral("ai_booth_whisper_apply_btn"), QStringLiteral("➤"), QStringLiteral("Apply"),
                                  c.deckA, false, [this, ctl] { ctl->submitBoothWhisper(whisperField_->text()); },
                                  whisperPanel_));
  wc->addLayout(whisperRow);
  card_ = new StudioHarmonizeListCard(controller_, whisperPanel_);
  wc->addWidget(card_);
  wc->addWidget(studioLabel(QStringLiteral("AI LIVE SAMPLE LAYERS & VOICE DROPS"), c.muted, studioMono(8, QFont::ExtraBold),
                            whisperPanel_));
  auto* dropHost = new QWidget(whisperPanel_);
  drops_ = new StudioFlowLayout(dropHost);
  wc->addWidget(dropHost);
  wc->addStretch(1);

  whisperScroll_ = new QScrollArea(this);
  whisperScroll_->setObjectName(QStringLiteral("ai_studio_whisper_scroll"));
  whisperScroll_->setFrameShape(QFrame::NoFrame);
  whisperScroll_->setWidgetResizable(true);
  whisperScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  whisperScroll_->viewport()->setAutoFillBackground(false);

  compactScroll_ = new QScrollArea(this);
  compactScroll_->setObjectName(QStringLiteral("ai_studio_compact_scroll"));
  compactScroll_->setFrameShape(QFrame::NoFrame);
  compactScroll_->setWidgetResizable(true);
  compactScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  compactScroll_->viewport()->setAutoFillBackground(false);
  auto* compactPage = new QWidget;
  compactPage->setAutoFillBackground(false);
  compactColumn_ = new QVBoxLayout(compactPage);
  compactColumn_->setContentsMargins(6, 6, 6, 6);
  compactColumn_->setSpacing(kGap);
  compactScroll_->setWidget(compactPage);
  // Stays hidden until arrange() picks the compact arrangement; the wide one places the bands
  // directly on the page.
  compactScroll_->hide();
}

// ---- Arrangement ----

void AiStudioLayout::arrange(bool compact) {
  // Without arranged_, a first call whose flag equals the initial compact_ would return early and
  // leave library_ unset for placeWide().
  if (arranged_ && compact == compact_) return;
  arranged_ = true;
  compact_ = compact;
  if (library_ != nullptr) {
    retireView(library_);
    library_ = nullptr;
  }
  // The library receives the compact flag when it is made, so a switch needs a new one. Being new,
  // it also carries no fixed height over from the compact column.
  library_ = new RepaintRegion(QStringLiteral("library"), makeCrateBrowser(controller_, compact, nullptr), this);
  if (compact) {
    // Takes the panel out of its scroll area before the column adopts it, so that the scroll area
    // no longer manages it.
    whisperScroll_->takeWidget();
    whisperScroll_->hide();
    compactColumn_->addWidget(promptBand_);
    compactColumn_->addWidget(editorBand_);
    compactColumn_->addWidget(whisperPanel_);
    // Inside a scrolling column there is no outer height to fill, so the library gets a fixed one.
    library_->setFixedHeight(kCompactLibraryHeight);
    compactColumn_->addWidget(library_);
    compactScroll_->show();
    compactScroll_->setGeometry(rect());
  } else {
    // Releases the bands from the column first, or its layout would go on placing widgets that
    // placeWide() positions by hand.
    compactColumn_->removeWidget(promptBand_);
    compactColumn_->removeWidget(editorBand_);
    compactColumn_->removeWidget(whisperPanel_);
    compactScroll_->hide();
    promptBand_->setParent(this);
    editorBand_->setParent(this);
    whisperScroll_->setWidget(whisperPanel_);
    // Changing a widget's parent hides it in Qt, so the moved bands have to be shown again
    // explicitly.
    promptBand_->show();
    editorBand_->show();
    whisperScroll_->show();
    whisperPanel_->show();
    placeWide();
  }
  library_->show();
  // Both depend on compact_ or on the sizes just set, so they run after the bands have been moved.
  applyEditorBody();
  applyPromptWidth();
}

// Places the wide arrangement by hand: the prompt band on top, then the editor and whisper areas
// side by side, then the library. The lower bounds of 0 keep a very small page from producing
// negative sizes.
void AiStudioLayout::placeWide() {
  const int w = width(), h = height();
  const int inset = 6;
  const int ph = promptBand_->height();
  promptBand_->setGeometry(0, 0, w, ph);
  // Example for a page of 1200 by 800 with a prompt band 44 high: rest is 750, top is 47 and rowH
  // is 450. The upper row is 442 high and ends at 489, and the library runs from 497 to 797.
  const int rest = std::max(0, h - ph - inset);
  const int top = ph + inset / 2;
  const int rowH = static_cast<int>(std::lround(rest * 0.6));
  // The editor gets 65 percent of the inner width. For 1200 that is round(1188 * 0.65) = 772; the
  // gap of 8 is split between the neighbours, so the editor spans 6 to 774 and the whisper area
  // 782 to 1194.
  const int editorW = static_cast<int>(std::lround((w - 2 * inset) * 0.65));
  editorBand_->setGeometry(inset, top, std::max(0, editorW - kGap / 2), std::max(0, rowH - kGap));
  whisperScroll_->setGeometry(inset + editorW + kGap / 2, top, std::max(0, w - 2 * inset - editorW - kGap / 2),
                              std::max(0, rowH - kGap));
  library_->setGeometry(inset, top + rowH, std::max(0, w - 2 * inset), std::max(0, rest - rowH));
}

void AiStudioLayout::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Must come before placeWide(), which uses the library that the first arrange() creates.
  arrange(isCompactFor(QSizeF(size())));
  if (compact_) compactScroll_->setGeometry(rect());
  else placeWide();
}

// Refits the contents of a band when that band is resized. The event is only observed and still
// reaches the band.
bool AiStudioLayout::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == editorBand_) applyEditorBody();
    else if (watched == promptBand_) applyPromptWidth();
  }
  return QWidget::eventFilter(watched, event);
}

void AiStudioLayout::applyEditorBody() {
  // Subtracts the top and bottom margins of the band, so the limit is compared with the height
  // that the contents really have. In the compact arrangement the body never fills.
  const bool fills = editorBodyFills(!compact_, editorBand_->height() - 2 * kBandMargin);
  if (fills) {
    // setFixedHeight() in the other branch sets both limits, so both must be lifted here before
    // the body can stretch again.
    bodyHost_->setMinimumHeight(0);
    bodyHost_->setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    bodyHost_->setFixedHeight(kEditorBodyHeight);
  }
}

void AiStudioLayout::applyPromptWidth() {
  // Works with the width inside the band's margins and undoes or applies a fixed field width to
  // match.
  const std::optional<double> width = promptFieldWidth(promptBand_->width() - 2 * kBandMargin);
  if (width) {
    promptField_->setFixedWidth(static_cast<int>(std::lround(*width)));
    // A fixed field can make the row wider than the band, so the scroll bar may appear. While the
    // field stretches it is switched off.
    promptBand_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  } else {
    promptField_->setMinimumWidth(0);
    promptField_->setMaximumWidth(QWIDGETSIZE_MAX);
    promptBand_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
}

// ---- Refresh ----

void AiStudioLayout::refresh() {
  // One copy of the key serves all three parts, so they show the same state even if the controller
  // changes in the meantime.
  const AiStudioKey k = key_->value();
  ++refreshes_;
  refreshPromptKeys(k);
  refreshEditor(k);
  refreshWhisper(k);
}

// Replaces all keys after the prompt field. Their actions capture pointers and plain values, not
// the key passed in, which does not outlive the refresh.
void AiStudioLayout::refreshPromptKeys(const AiStudioKey& k) {
  clearBox(promptKeys_);
  const StudioColours c = StudioColours::of(k.daylight);
  app::KavrelController* ctl = &controller_;
  StudioMashupService* studio = &StudioMashupService::of(controller_);
  QWidget* row = promptField_->parentWidget();
  promptKeys_->addWidget(actionKey(QStringLiteral("ai_prompt_build_btn"), QStringLiteral("⚡"), QStringLiteral("Build Set"),
                                   c.deckC, true, [this, ctl] { ctl->runAiPromptArchitect(promptField_->text()); }, row));
  promptKeys_->addWidget(actionKey(QStringLiteral("timeline_harmonize_btn"), QStringLiteral("◎"),
                                   QStringLiteral("Harmonize %1%").arg(flowPercent(k.flowFactor)), c.amber, false,
                                   [studio] { studio->harmonizeCurrentSet(); }, row));
  const bool mashup = k.projectMode == StudioProjectMode::mashupCanvas;
  StudioPlateLook mode = StudioPlateLook::toggle(c.amber, mashup, c, 30, 9);
  mode.idleText = c.text;
  promptKeys_->addWidget(studioPlate(
      QStringLiteral("studio_mode_toggle_btn"), QStringLiteral("▦"),
      mashup ? QStringLiteral("Mashup Canvas") : QStringLiteral("Mashup Mode"), mode,
      [studio, mashup] { studio->setProjectMode(mashup ? StudioProjectMode::djSet : StudioProjectMode::mashupCanvas); }, row,
      QStringLiteral("Toggle DJ Set vs Open Mashup Canvas")));
  // The badge is present only while the flag is set; as the row is rebuilt, nothing has to be
  // hidden when it clears.
  if (k.mixedInKey) {
    auto* badge = new StudioBadge(QStringLiteral("MIK ✓"), c.deckC, withOpacity(c.deckC, 0.14), withOpacity(c.deckC, 0.6), 1, row);
    badge->setObjectName(QStringLiteral("mixed_in_key_badge"));
    badge->setFont(studioMono(8.5, QFont::ExtraBold));
    badge->setContentsMargins(6, 2, 6, 2);
    badge->setFixedHeight(24);
    promptKeys_->addWidget(badge);
  }
  // Starts from the mode key's look so that the measures match, then drops the active state, which
  // would otherwise light these keys in mashup mode.
  StudioPlateLook plain = mode;
  plain.active = false;
  promptKeys_->addWidget(studioPlate(QStringLiteral("studio_export_modal_btn"), QStringLiteral("⇪"), QStringLiteral("Export…"),
                                     plain, [this, ctl] { (void)library_dialogs::StudioExportDialog::show(this, *ctl); }, row,
                                     QStringLiteral("Open Export Studio")));
  library::PaintedPlate* menuKey = studioPlate(QStringLiteral("timeline_export_menu"), QString(),
                                               k.exporting ? QStringLiteral("Exporting…") : QStringLiteral("10× Export ▾"),
                                               plain, {}, row);
  // Set after creation because the handler needs the key itself to open the menu at its lower left
  // corner. popup() returns at once and does not wait for a choice.
  menuKey->setOnPressed([this, menuKey] { exportMenu_->popup(menuKey->mapToGlobal(QPoint(0, menuKey->height()))); });
  promptKeys_->addWidget(menuKey);
  promptKeys_->addWidget(actionKey(QStringLiteral("timeline_perform_live_btn"), QStringLiteral("▶"),
                                   QStringLiteral("Perform Live →"), c.deckA, true, [ctl] { ctl->performTimelineLive(); },
                                   row));
}

// Rebuilds the header and the chips, but keeps the timeline view and feeds it new data.
void AiStudioLayout::refreshEditor(const AiStudioKey& k) {
  const StudioColours c = StudioColours::of(k.daylight);
  app::KavrelController* ctl = &controller_;
  clearBox(editorHeader_);
  QLabel* title = studioLabel(QStringLiteral("Energy Arc & Transition Curve Editor"), c.text,
                              theme::KavrelTheme::displayStyle(c.text, 13, 700).font(), editorBand_,
                              QStringLiteral("ai_studio_editor_title"));
  title->setMinimumWidth(60);
  // Ignoring the text's own width lets the title shrink down to 60, so a long title does not push
  // the badge and keys out of a narrow header.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  editorHeader_->addWidget(title, 1);
  auto* badge = new StudioBadge(QStringLiteral("%1/10 Sample Lanes").arg(k.sampleLanes), c.amber, withOpacity(c.amber, 0.12),
                                withOpacity(c.amber, 0.5), 1, editorBand_);
  badge->setObjectName(QStringLiteral("timeline_lane_badge"));
  badge->setFont(studioMono(8, QFont::Bold));
  badge->setContentsMargins(6, 2, 6, 2);
  editorHeader_->addWidget(badge);
  editorHeader_->addWidget(actionKey(QStringLiteral("timeline_add_sample_lane_btn"), QStringLiteral("☰"),
                                     QStringLiteral("+ Lane (%1/10)").arg(k.sampleLanes), c.amber, false,
                                     [ctl] { ctl->addTimelineSampleLane(); }, editorBand_));
  // While the auto-set runs, the key says stop and is filled in the deck B colour; otherwise it
  // says start and has only a deck C tint. Both cases call the same toggle.
  editorHeader_->addWidget(actionKey(QStringLiteral("ai_studio_auto_set_btn"), QString(),
                                     k.autoSetRunning ? QStringLiteral("Stop Auto-Set") : QStringLiteral("Start AI Auto-Set"),
                                     k.autoSetRunning ? c.deckB : c.deckC, k.autoSetRunning, [ctl] { ctl->toggleAutoSet(); },
                                     editorBand_));

  // Body: the canvas in mashup mode, else the timeline of the planned set.
  const bool mashup = k.projectMode == StudioProjectMode::mashupCanvas;
  // The canvas is created on entering mashup mode and kept through later refreshes in that mode,
  // so its own state is not lost each time something else changes.
  if (mashup && canvas_ == nullptr) {
    canvas_ = new StudioMashupCanvas(controller_, bodyHost_);
    bodyColumn_->addWidget(canvas_);
  } else if (!mashup && canvas_ != nullptr) {
    bodyColumn_->removeWidget(canvas_);
    retireView(canvas_);
    // The null pointer tells the next refresh that a canvas has to be built again and keeps it
    // from retiring the old one twice.
    canvas_ = nullptr;
  }
  // The timeline is only hidden, so the drag and tap handlers set in buildBands() stay attached.
  timeline_->setVisible(!mashup);
  // Carries copies of everything that the timeline draws, so the view does not read the controller
  // itself.
  MultitrackTimelinePainter painter;
  painter.points = k.points;
  painter.plannedSlots = k.plannedSlots;
  painter.sampleLanes = k.sampleLanes;
  painter.parameterLabel = app::automationParamLabel(k.automationParam);
  painter.deckA = c.deckA;
  painter.deckB = c.deckB;
  painter.deckC = c.deckC;
  painter.accent = painter.secondAccent = c.amber;
  painter.panel = c.well;
  painter.border = c.border;
  painter.text = c.text;
  painter.muted = c.muted;
  timeline_->setPainter(std::move(painter));

  clearBox(chipRow_);
  QWidget* chipParent = chipRow_->parentWidget();
  chipRow_->addWidget(studioLabel(QStringLiteral("AUTOMATION:"), c.muted, studioMono(8, QFont::ExtraBold), chipParent));
  // The one chip whose parameter equals the active one is lit. The parameter is copied into the
  // action because the loop variable ends with each pass.
  for (std::size_t i = 0; i < kParams.size(); ++i) {
    const KavrelAutomationParam p = kParams[i];
    chipRow_->addWidget(chip(QStringLiteral("ai_studio_automation_chip_%1").arg(i), app::automationParamLabel(p),
                             p == k.automationParam, c.deckA, c, [ctl, p] { ctl->setActiveAutomationParam(p); }, chipParent));
  }
  chipRow_->addSpacing(8);
  chipRow_->addWidget(studioLabel(QStringLiteral("TRANSITION:"), c.muted, studioMono(8, QFont::ExtraBold), chipParent));
  for (std::size_t i = 0; i < kStyles.size(); ++i) {
    const KavrelTransitionStyle st = kStyles[i];
    chipRow_->addWidget(chip(QStringLiteral("ai_studio_transition_chip_%1").arg(i), app::transitionStyleLabel(st),
                             st == k.transitionStyle, c.amber, c, [ctl, st] { ctl->setAiTransitionStyle(st); }, chipParent));
  }
  // The trailing stretch keeps the chips at the left when the row is wider than they are. It is
  // added each time because clearBox() removed it.
  chipRow_->addStretch(1);
}

// Updates the wheel and the readout in place, then rebuilds the venue and voice chips. The whisper
// field and the list card are left untouched.
void AiStudioLayout::refreshWhisper(const AiStudioKey& k) {
  const StudioColours c = StudioColours::of(k.daylight);
  app::KavrelController* ctl = &controller_;
  wheel_->setPainter({k.deckAKey, theme::KavrelTheme::deckColor(0, k.daylight), c.amber, k.daylight});
  flowReadout_->setText(QStringLiteral("Camelot Harmonizer · %1% Harmonic Flow").arg(flowPercent(k.flowFactor)));

  clearBox(venues_);
  QWidget* venueParent = venues_->parentWidget();
  for (std::size_t i = 0; i < kVenues.size(); ++i) {
    // The action keeps its own copy of the name, which is also what the comparison with the
    // current venue uses. A venue that is not in the list lights no chip.
    const QString venue = QString::fromLatin1(kVenues[i]);
    venues_->addWidget(chip(QStringLiteral("ai_studio_venue_chip_%1").arg(i), venue, venue == k.venue, c.deckC, c,
                            [ctl, venue] { ctl->setCrowdMemoryVenue(venue); }, venueParent));
  }
  // A different set of chips may wrap onto more or fewer lines, so the surrounding layout is told
  // to ask for the host's size again.
  venueParent->updateGeometry();

  clearBox(drops_);
  QWidget* dropParent = drops_->parentWidget();
  for (const app::KavrelFxPackItem& pack : k.voicePacks) {
    // Copied because the pack belongs to the key snapshot, which is gone by the time the chip is
    // pressed.
    const QString id = pack.id;
    drops_->addWidget(chip(QStringLiteral("ai_studio_voice_chip_") + id, QStringLiteral("🎙 ") + pack.title,
                           k.lastVoiceDrop == id, c.amber, c, [ctl, id] { ctl->triggerVoiceDrop(id); }, dropParent));
  }
  for (std::size_t i = 0; i < k.fxKit.size(); ++i) {
    // The position in the kit doubles as the sampler pad number, so the order of the assets
    // decides which pad a chip triggers. These chips are never lit, whereas a voice chip is lit
    // when it was the last drop.
    const int pad = static_cast<int>(i);
    drops_->addWidget(chip(QStringLiteral("ai_studio_fx_chip_%1").arg(i), QStringLiteral("⚡ ") + k.fxKit[i].title, false,
                           c.deckB, c, [ctl, pad] { ctl->triggerSamplerPad(pad); }, dropParent));
  }
  dropParent->updateGeometry();
}

}  // namespace kavrel::widgets
