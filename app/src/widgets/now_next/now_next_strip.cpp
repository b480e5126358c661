/*
 * Shows the state of the set and sends taps back to the controllers. Taps never restyle a key
 * directly: a changed signal from the controller or its hardware part leads to refresh(), which
 * takes a snapshot with read(), compares it with the last one and calls apply() only on a
 * difference. apply() then gives the keys their faces, and painting uses the stored snapshot. The
 * window's width is part of the snapshot, so the strip also watches its window for resizes.
 */
#include "widgets/now_next/now_next_strip.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

#include "controller/kavrel_controller.h"
#include "hardware/hardware_controller.h"
#include "widgets/ai_actions/ai_actions_intensity_bar.h"
#include "theme/console_palette.h"

namespace kavrel::widgets {

using app::KavrelDeckId;
using Face = NowNextKey::FaceFn;
using Visual = design::PressVisual;

namespace {

// A face that does not change with the press.
Face fixed(NowNextKeyFace face) {
  // The face is copied into the function, so it outlives the call that built it.
  return [face](const Visual&) { return face; };
}

}  // namespace

// ---- NowNextField ----

NowNextField::NowNextField(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("now_next_field"));
  setFixedHeight(24);
  setMinimumWidth(0);
  // With the width hint ignored, a long title cannot widen the strip; the field takes its share of
  // the row and shortens the text instead.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void NowNextField::setContent(const Content& content) {
  if (content == content_) return;
  content_ = content;
  // The tooltip carries the titles in full, as the painted ones may be cut short.
  setToolTip(QStringLiteral("NOW ") + nowText() + QStringLiteral(" → ") + nextText());
  update();
}

QColor NowNextField::dotColour() const {
  const theme::ConsolePalette pal = theme::ConsolePalette::of(content_.daylight);
  return content_.setActivelyPlaying ? pal.amber : pal.deckA;
}

void NowNextField::paintEvent(QPaintEvent*) {
  const theme::ConsolePalette pal = theme::ConsolePalette::of(content_.daylight);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath plate;
  plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  p.fillPath(plate, pal.bay);
  p.strokePath(plate, QPen(pal.edge, 1));

  // x is the pen position that moves right as parts are drawn. The dot takes 5 px and a gap 5
  // more, so the first word starts at 17.
  double x = 7;
  const double cy = height() / 2.0;
  const double right = width() - 6;
  p.setPen(Qt::NoPen);
  p.setBrush(dotColour());
  p.drawEllipse(QPointF(x + 2.5, cy), 2.5, 2.5);
  x += 5 + 5;
  // Draws one piece at x, shortened to fit maxWidth, and moves x past it plus a 5 px gap. With no
  // width left it draws nothing and leaves x alone, so a narrow field drops its last pieces.
  const auto text = [&](const QString& s, const QFont& font, const QColor& colour, double maxWidth) {
    if (maxWidth <= 0) return;
    const QFontMetricsF fm(font);
    const QString shown = fm.elidedText(s, Qt::ElideRight, maxWidth);
    const double w = std::min(fm.horizontalAdvance(shown), maxWidth);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRectF(x, cy - fm.height() / 2, w + 1, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    x += w + 5;
  };
  text(QStringLiteral("NOW"), nowNextMonoFont(9, 700), pal.deckA, right - x);
  // The now title takes at most 60 % of what is left; the next title the rest.
  const QFont arrowFont = nowNextSansFont(10, 700);
  const double arrowW = QFontMetricsF(arrowFont).horizontalAdvance(QStringLiteral("→")) + 5;
  const QFont nowFont = nowNextSansFont(10, 700);
  // In a field 300 px wide, right is 294. If NOW measures 20, x stands at 42, and an arrow of 10
  // with its gap takes 15, which leaves 237; the now title gets at most 142.2 of that. A shorter
  // title takes only its own width.
  const double room = std::max(0.0, right - x - arrowW);
  const double nowW = std::min(QFontMetricsF(nowFont).horizontalAdvance(nowText()), room * 0.6);
  text(nowText(), nowFont, pal.ink, nowW);
  text(QStringLiteral("→"), arrowFont, pal.deckC, right - x);
  text(nextText(), nowNextSansFont(10, 600), pal.muted, right - x);
}

// ---- NowNextStrip ----

KavrelDeckId NowNextStrip::nowDeck(const app::KavrelController& c) {
  // Deck B counts as now only when it plays alone. With both decks playing, as in a mix, or
  // neither, the answer is deck A.
  return c.deck(KavrelDeckId::b).isPlaying && !c.deck(KavrelDeckId::a).isPlaying ? KavrelDeckId::b : KavrelDeckId::a;
}

QString NowNextStrip::showmanLockWord(std::optional<int> state) {
  // An absent mode and a number outside 0 to 2 read the same, so the caller needs no check of its
  // own.
  if (!state) return QStringLiteral("Unavailable");
  switch (*state) {
    case 0: return QStringLiteral("OFF");
    case 1: return QStringLiteral("SAFE");
    case 2: return QStringLiteral("LOCK");
    default: return QStringLiteral("Unavailable");
  }
}

NowNextKey* NowNextStrip::key(NowNextConsoleGroup* group, const QString& name, std::function<void()> tap) {
  // The group is the key's parent and owns it; the order of these calls is the order on screen.
  auto* k = new NowNextKey(name, group);
  k->setTap(std::move(tap));
  group->addKey(k);
  return k;
}

NowNextStrip::NowNextStrip(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), controllerAlive_(&controller) {
  setObjectName(QStringLiteral("now_next_strip"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The taps capture these pointers by value, since the lambdas run long after the constructor has
  // returned.
  app::KavrelController* c = &controller_;
  app::HardwareController* hw = &controller_.hardware();

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(5, 0, 5, 0);
  row->setSpacing(6);

  viewSwitch_ = new NowNextConsoleGroup(QStringLiteral("now_next_view_switch"), this);
  decks_ = key(viewSwitch_, QStringLiteral("perform_mode_decks"), [c] { c->setSeparateStemsMode(false); });
  waveforms_ = key(viewSwitch_, QStringLiteral("perform_mode_waveforms"), [c] { c->setSeparateStemsMode(true); });
  row->addWidget(viewSwitch_, 0, Qt::AlignVCenter);

  exitFullView_ = new NowNextKey(QStringLiteral("now_next_exit_full_view_btn"), this);
  // Named before the first refresh(), because setLook() keeps a label it finds and would otherwise
  // use the face's text. The keys that can be a bare icon need this most, as their text is empty.
  exitFullView_->setSemanticLabel(QStringLiteral("Exit Full View"));
  // Both calls are toggles, so each is made only if its view is open; an unchecked call would open
  // the other one.
  exitFullView_->setTap([c, hw] {
    if (c->state().autoDjExpandedWorkspace) c->toggleAutoDjExpandedWorkspace();
    if (hw->libraryExpanded()) hw->toggleLibraryExpanded();
  });
  row->addWidget(exitFullView_, 0, Qt::AlignVCenter);

  field_ = new NowNextField(this);
  // The field and the console share the free width as 8 to 92: with 1000 px to spare, about 80 and
  // 920.
  row->addWidget(field_, 8, Qt::AlignVCenter);

  consoleScroll_ = new QScrollArea(this);
  consoleScroll_->setObjectName(QStringLiteral("now_next_console"));
  consoleScroll_->setFrameShape(QFrame::NoFrame);
  consoleScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The bars are hidden, not the scrolling: when the groups are wider than the space, the area
  // still scrolls sideways.
  consoleScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  consoleScroll_->setWidgetResizable(true);
  consoleScroll_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  consoleScroll_->setFixedHeight(kHeight);
  consoleScroll_->viewport()->setAutoFillBackground(false);
  // The ground stays clear so that the strip's painted gradient shows through behind the groups.
  consoleScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto* console = new QWidget(consoleScroll_);
  console->setAutoFillBackground(false);
  auto* groups = new QHBoxLayout(console);
  groups->setContentsMargins(0, 0, 0, 0);
  groups->setSpacing(4);
  // With room to spare this stretch pushes the groups to the right end; when space is short it
  // shrinks to nothing.
  groups->addStretch(1);

  transport_ = new NowNextConsoleGroup(QStringLiteral("now_next_set_transport"), console);
  playResume_ = key(transport_, QStringLiteral("set_play_resume_btn"), [c] { c->playOrResumeSet(); });
  pause_ = key(transport_, QStringLiteral("set_pause_btn"), [c] { c->pauseSet(); });
  stop_ = key(transport_, QStringLiteral("set_stop_btn"), [c] { c->stopSet(); });
  prev_ = key(transport_, QStringLiteral("set_prev_btn"), [c] { c->skipBackSet(); });
  prev_->setSemanticLabel(QStringLiteral("Previous"));
  next_ = key(transport_, QStringLiteral("set_next_btn"), [c] { c->skipNextSet(); });
  next_->setSemanticLabel(QStringLiteral("Next"));
  groups->addWidget(transport_, 0, Qt::AlignVCenter);

  aiSet_ = new NowNextConsoleGroup(QStringLiteral("now_next_ai_set"), console);
  aiSetKey_ = key(aiSet_, QStringLiteral("now_next_ai_set_btn"), [c] { c->openSetArchitect(); });
  aiSetKey_->setSemanticLabel(QStringLiteral("Open AI Set Builder"));
  mixNow_ = key(aiSet_, QStringLiteral("mix_now_btn"), [c] { c->triggerAutoMixNow(); });
  autoDj_ = key(aiSet_, QStringLiteral("auto_dj_btn"), [c] { c->toggleAutoDj(); });
  groups->addWidget(aiSet_, 0, Qt::AlignVCenter);

  intensity_ = new AiActionsIntensityBar(controller_, console);
  groups->addWidget(intensity_, 0, Qt::AlignVCenter);

  performance_ = new NowNextConsoleGroup(QStringLiteral("now_next_performance"), console);
  takeover_ = key(performance_, QStringLiteral("ai_takeover_btn"), [c] { c->triggerSeamlessAiTakeover(); });
  hold_ = key(performance_, QString(), [c] { c->toggleAutoDjHold(); });
  mashup_ = key(performance_, QStringLiteral("live_mashup_btn"), [c] { c->triggerLiveMashup(); });
  dropSwap_ = key(performance_, QStringLiteral("drop_swap_btn"), [c] { c->toggleDropSwap(); });
  showman_ = key(performance_, QStringLiteral("showman_lock_btn"), [hw] { hw->cycleShowmanLock(); });
  // The current state is read at the tap, not when the key is built, so the flip starts from what
  // the hardware holds then.
  beatFx_ = key(performance_, QStringLiteral("now_next_beat_fx_btn"), [hw] { hw->setBeatFxEnabled(!hw->beatFxEnabled()); });
  beatFx_->setSemanticLabel(QStringLiteral("Toggle Beat FX"));
  smartCfx_ = key(performance_, QStringLiteral("now_next_smart_cfx_btn"), [hw] { hw->toggleSmartCfx(); });
  smartCfx_->setSemanticLabel(QStringLiteral("Toggle Smart CFX"));
  sly_ = key(performance_, QStringLiteral("sly_pivot_btn"), [c] { c->toggleSlyPopover(); });
  scratch_ = key(performance_, QStringLiteral("scratch_pads_btn"), [c] { c->toggleScratchPopover(); });
  grid_ = key(performance_, QStringLiteral("grid_edit_btn"), [c] {
    // With a deck already in the grid editor the call passes an empty deck; otherwise it asks for
    // deck A.
    if (c->state().gridEditorDeck)
      c->openGridEditor(std::optional<KavrelDeckId>());
    else
      c->openGridEditor(KavrelDeckId::a);
  });
  groups->addWidget(performance_, 0, Qt::AlignVCenter);

  consoleScroll_->setWidget(console);
  row->addWidget(consoleScroll_, 92, Qt::AlignVCenter);

  // Both signals are needed, as read() mixes fields from the controller's state with values held
  // by the hardware controller.
  connect(&controller_, &app::KavrelController::changed, this, &NowNextStrip::refresh);
  connect(hw, &app::HardwareController::changed, this, &NowNextStrip::refresh);
  refresh();
}

NowNextStrip::~NowNextStrip() {
  // Ends the watch on the window, which can live longer than the strip.
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

// Gathers whatever the strip shows into one comparable value. A new thing to show must be added
// here as well as in apply(), or refresh() will see no difference and skip the update.
NowNextStrip::View NowNextStrip::read() const {
  const app::KavrelController& c = controller_;
  const app::KavrelControllerState& s = c.state();
  const app::HardwareController& hw = controller_.hardware();
  View v;
  v.daylight = s.daylightTheme;
  // Measured on the whole window, not on the strip, which is why resizes of the window have to be
  // followed.
  v.wide = window()->width() > kWideScreenWidth;
  v.separateStems = s.separateStemsMode;
  v.exitFullView = s.autoDjExpandedWorkspace || hw.libraryExpanded();
  v.activelyPlaying = c.isSetActivelyPlaying();
  v.paused = s.setPaused;
  v.canResume = c.canResumeSet();
  v.setArchitectOpen = s.setArchitectOpen;
  v.autoMix = s.autoMixInProgress;
  v.autoDj = s.autoDjOn;
  v.hold = s.autoDjHold;
  v.dropSwap = s.dropSwapArmed;
  v.sly = s.slyPopoverOpen;
  v.scratch = s.scratchPopoverOpen;
  v.grid = s.gridEditorDeck.has_value();
  v.beatFx = hw.beatFxEnabled();
  v.smartCfx = hw.smartCfx();
  // Clamped before rounding so the label stays within 0 to 100; a depth of 0.64 shows as 64.
  v.beatFxPercent = static_cast<int>(std::lround(std::clamp(hw.beatFxDepth(), 0.0, 1.0) * 100));
  v.showman = hw.showmanLockMode();
  v.aiLevel = s.aiActionLevel;
  const KavrelDeckId now = nowDeck(c);
  const KavrelDeckId next = now == KavrelDeckId::a ? KavrelDeckId::b : KavrelDeckId::a;
  // An empty deck leaves the title at its default.
  if (const auto& t = c.deck(now).track) v.field.nowTitle = t->title;
  if (const auto& t = c.deck(next).track) v.field.nextTitle = t->title;
  v.field.setActivelyPlaying = v.activelyPlaying;
  v.field.daylight = v.daylight;
  return v;
}

void NowNextStrip::refresh() {
  // The existence check comes first, since isDisposed() may only be asked of a controller that is
  // still there.
  if (!controllerAlive_ || controller_.isDisposed()) return;
  const View v = read();
  // applied_ forces the first pass, when the default view could happen to equal the one just read
  // and the keys would be left without a face.
  if (applied_ && v == view_) return;
  // Stored before apply(), because paintEvent() takes its theme from view_.
  view_ = v;
  applied_ = true;
  ++refreshCount_;
  apply(v);
}

void NowNextStrip::apply(const View& v) {
  const theme::ConsolePalette pal = theme::ConsolePalette::of(v.daylight);
  const QColor amber = pal.amber;
  intensity_->rebuild();

  // The deck view switch.
  viewSwitch_->setColours(pal.bay, pal.edge);
  decks_->setLook(fixed(consoleKeyFace(QStringLiteral("Decks"), NowNextIcon::none, !v.separateStems, pal.deckA, pal.muted)),
                  !v.separateStems);
  waveforms_->setLook(
      fixed(consoleKeyFace(QStringLiteral("Waveforms"), NowNextIcon::none, v.separateStems, pal.deckA, pal.muted)),
      v.separateStems);

  // EXIT FULL VIEW.
  NowNextKeyFace exit;
  exit.text = QStringLiteral("EXIT FULL VIEW");
  exit.icon = NowNextIcon::collapse;
  exit.iconSize = 12;
  exit.iconGap = 4;
  exit.font = nowNextMonoFont(8.4, 800);
  exit.fill = pal.amber;
  exit.content = pal.onAmber;
  exit.radius = 5;
  exit.insetH = 8;
  exit.insetV = 4;
  // Drawn as lit for the filled look, but not announced as a toggle, since the key is a plain
  // action.
  exitFullView_->setLook(fixed(exit), true, false);
  exitFullView_->setVisible(v.exitFullView);

  field_->setContent(v.field);

  // Set transport.
  transport_->setColours(pal.bay, v.activelyPlaying ? theme::consoleAlpha(amber, 0.70) : pal.edge);
  transport_->setSpacing(v.wide ? 4 : 2);
  const bool large = v.wide;
  const auto hero = [large](QString label, NowNextIcon icon, bool lit, bool solid, QColor accent, QColor idle,
                            bool isLarge) -> Face {
    (void)large;
    // Captures by value, as the face is called at later repaints when the locals of apply() no
    // longer exist. Unlike a fixed face, it reads the press state each time.
    return [=](const Visual& visual) {
      return heroKeyFace(label, icon, lit, solid, accent, idle, isLarge, visual.pressed);
    };
  };
  QString playLabel = QStringLiteral("PLAY");
  NowNextIcon playIcon = NowNextIcon::play;
  // Being on air wins over being resumable, so a playing set never offers RESUME.
  if (v.activelyPlaying) {
    playLabel = QStringLiteral("ON AIR");
    playIcon = NowNextIcon::recordDot;
  } else if (v.canResume) {
    playLabel = QStringLiteral("RESUME");
  }
  const bool playLit = v.activelyPlaying || v.canResume;
  playResume_->setLook(hero(playLabel, playIcon, playLit, true, amber, pal.ink, large), playLit);
  pause_->setLook(hero(QStringLiteral("PAUSE"), NowNextIcon::pause, v.paused, false, QColor::fromRgba(theme::kConsoleFixedAmber), pal.ink, large),
                  v.paused);
  stop_->setLook(hero(QStringLiteral("STOP"), NowNextIcon::stop, false, false, QColor::fromRgba(theme::kConsoleRecordRed), pal.ink, large), false);
  prev_->setLook(fixed(consoleKeyFace(QString(), NowNextIcon::skipBack, false, pal.deckA, pal.muted)), false);
  // A wide window gives this key its word and the large hero look; a narrow one leaves the icon
  // alone, with the semantic label from the constructor still naming it.
  if (v.wide)
    next_->setLook(hero(QStringLiteral("NEXT"), NowNextIcon::skipForward, false, false, pal.deckB, pal.ink, true), false);
  else
    next_->setLook(fixed(consoleKeyFace(QString(), NowNextIcon::skipForward, false, pal.deckB, pal.muted)), false);

  // AI set.
  aiSet_->setColours(pal.bay, pal.edge);
  const bool architect = v.setArchitectOpen;
  // This look has its own function because the icon can differ in colour from the text: amber
  // beside ink text while the set builder is closed. Once it is open the fill is amber, both parts
  // turn black and the press no longer shows.
  aiSetKey_->setLook(
      [architect, amber, ink = pal.ink](const Visual& visual) {
        NowNextKeyFace f;
        f.text = QStringLiteral("AI SET");
        f.icon = NowNextIcon::sparkle;
        f.iconSize = 11.5;
        f.iconGap = 3;
        f.font = nowNextMonoFont(9.2, 800);
        f.radius = 4.5;
        f.insetH = 6;
        f.insetV = 3.8;
        if (architect) {
          f.fill = amber;
          f.content = Qt::black;
          f.border = amber;
          // The same width as in the closed state, so the key keeps its size when the builder
          // opens.
          f.borderWidth = 1.1;
        } else {
          f.fill = theme::consoleAlpha(amber, visual.pressed ? 0.30 : 0.20);
          f.border = amber;
          f.borderWidth = 1.1;
          f.content = ink;
          f.iconColour = amber;
        }
        return f;
      },
      architect);
  // The keys of this group stay at the small hero size, whatever the window's width.
  mixNow_->setLook(hero(QStringLiteral("MIX NOW"), NowNextIcon::none, v.autoMix, true, pal.deckB, pal.ink, false), v.autoMix);
  autoDj_->setLook(hero(v.autoDj ? QStringLiteral("AUTO: ON") : QStringLiteral("AUTO: OFF"), NowNextIcon::none, v.autoDj,
                        false, amber, pal.ink, false),
                   v.autoDj);

  // Performance keys.
  performance_->setColours(pal.bay, pal.edge);
  // Holding the palette by reference is fine here: the lambda is used only inside apply(), and
  // fixed() stores the finished face.
  const auto console = [&pal](const QString& label, bool lit, const QColor& accent) {
    return fixed(consoleKeyFace(label, NowNextIcon::none, lit, accent, pal.muted));
  };
  // Label and light both follow the auto-DJ flag, the same one the AUTO key shows, so the two keys
  // change together.
  takeover_->setLook(console(v.autoDj ? QStringLiteral("Manual") : QStringLiteral("Takeover"), v.autoDj, amber), v.autoDj);
  hold_->setLook(console(v.hold ? QStringLiteral("Held") : QStringLiteral("Hold"), v.hold, pal.deckA), v.hold);
  mashup_->setLook(console(QStringLiteral("Mashup"), false, pal.deckB), false);
  dropSwap_->setLook(console(v.dropSwap ? QStringLiteral("Cancel Swap") : QStringLiteral("Drop Swap"), v.dropSwap,
                             QColor::fromRgba(theme::kConsoleFixedAmber)),
                     v.dropSwap);
  const QString word = showmanLockWord(v.showman);
  // Lit for 1 and 2, the modes that read SAFE and LOCK; an absent or unknown mode stays dark
  // beside the word Unavailable.
  const bool showmanLit = v.showman && (*v.showman == 1 || *v.showman == 2);
  // The colour is chosen by comparing the word itself, so a new wording in showmanLockWord() must
  // be carried over here.
  showman_->setLook(console(QStringLiteral("Showman: ") + word, showmanLit, word == QStringLiteral("LOCK") ? pal.deckC : amber),
                    showmanLit);
  // Only %1 is replaced and the last percent sign is printed, so 64 gives FX 64%.
  NowNextKeyFace fx = consoleKeyFace(QStringLiteral("FX %1%").arg(v.beatFxPercent), NowNextIcon::none, v.beatFx, pal.deckA,
                                     pal.muted);
  if (v.beatFx) {
    fx.fill = theme::consoleAlpha(pal.deckA, 0.24);
    fx.font = nowNextMonoFont(7.8, 800);
  } else {
    fx.font = nowNextMonoFont(7.8, 600);
  }
  beatFx_->setLook(fixed(fx), v.beatFx);
  smartCfx_->setLook(console(QStringLiteral("CFX"), v.smartCfx, pal.deckB), v.smartCfx);
  sly_->setLook(console(QStringLiteral("Sly Pivot"), v.sly, pal.deckC), v.sly);
  scratch_->setLook(console(QStringLiteral("Scratch"), v.scratch, pal.deckA), v.scratch);
  grid_->setLook(console(QStringLiteral("Grid"), v.grid, pal.deckB), v.grid);
  // The keys repaint themselves; this call renews the strip's own gradient and edge, which depend
  // on the theme.
  update();
}

void NowNextStrip::paintEvent(QPaintEvent*) {
  // Painting relies on the last snapshot and not on the controller, so a late repaint does not
  // touch a controller that has gone.
  const theme::ConsolePalette pal = theme::ConsolePalette::of(view_.daylight);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, theme::nowNextGradient(pal.daylight).top);
  g.setColorAt(1, theme::nowNextGradient(pal.daylight).bottom);
  QPainterPath plate;
  plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(plate, g);
  p.strokePath(plate, QPen(pal.edge, 1));
}

void NowNextStrip::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The strip may have been moved to another window since it was built, so the watch is renewed
  // before refresh() reads the width.
  watchWindow();
  refresh();
}

void NowNextStrip::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // As a top-level widget the strip is its own window and has no filter installed, so its own
  // resize does the work of eventFilter().
  if (window() == this) refresh();
}

void NowNextStrip::watchWindow() {
  QWidget* w = window();
  // Returning early for the same window avoids needless work at each show; for a new one the old
  // filter is removed first, so only one window is followed.
  if (w == watchedWindow_) return;
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = w;
  if (w != this) w->installEventFilter(this);
}

bool NowNextStrip::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed and then passed on, so the window still handles its resize. Most
  // resizes stay cheap, since refresh() stops unless the wide flag or another value has changed.
  if (watched == watchedWindow_ && event->type() == QEvent::Resize) refresh();
  return QWidget::eventFilter(watched, event);
}

}  // namespace kavrel::widgets
