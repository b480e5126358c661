/*
 * Shows a dimming layer with a centred card holding a row of controls and a preview of the
 * external output. The widgets are built once; after that refresh() derives their texts, selection
 * and visibility from the controller and the workspace services. Button taps change the controller
 * or the services and do not touch the widgets directly, so what is shown follows from the stored
 * state. The preview stacks a canvas, a party overlay, a karaoke box and a video label, which have
 * no common layout and are placed by hand whenever the size or the content changes.
 */
#include "widgets/setup/dual_screen_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "theme/camelot_wheel.h"
#include "theme/console_palette.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/onboarding/onboarding_parts.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"
#include "widgets/setup/club_visualizer.h"
#include "widgets/workspace/workspace_services.h"

namespace kavrel::widgets {

namespace {

// Takes words from the start of the track, whatever the playing position: with 40 timed words and
// a limit of 12 it joins the first 12. No track, no words or a limit of 0 all give an empty
// string, which the callers use to pick their fallback.
QString lyricLine(const std::optional<app::KavrelTrack>& track, std::size_t limit) {
  if (!track) return {};
  QStringList words;
  for (const app::TimedLyricWord& w : track->timedLyrics) {
    if (words.size() >= static_cast<qsizetype>(limit)) break;
    words << w.word;
  }
  return words.join(QLatin1Char(' '));
}

QLabel* badge(const QString& key, const QString& text, const QColor& ink, const QColor& fill, const QColor& edge, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(key);
  l->setTextFormat(Qt::PlainText);
  l->setFont(navMonoFont(11.5, 700));
  // The ink is written without its alpha (#RRGGBB), while fill and edge use #AARRGGBB so that
  // their transparency survives in the style sheet.
  l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 8px; padding: 4px 8px; }")
                       .arg(ink.name(), fill.name(QColor::HexArgb), edge.name(QColor::HexArgb)));
  return l;
}

}  // namespace

DualScreenDialog::DualScreenDialog(app::KavrelController& controller, QWidget* parent, const QString& shaderPath)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("dual_screen_panel"));
  // build() has to come before the connections and the first refresh(), which uses the widgets
  // without null checks.
  build();
  connect(&controller_, &app::KavrelController::changed, this, &DualScreenDialog::refresh);
  // The services hand over their change signal as an object and a QMetaMethod, so the slot is
  // looked up by its text. refresh() must therefore stay a slot without parameters under this
  // name; otherwise the lookup gives -1 and no connection is made, though the code still compiles.
  const app::Listenable services = workspaceServicesOf(controller_).changes();
  if (services.object)
    connect(services.object, services.signal, this, metaObject()->method(metaObject()->indexOfSlot("refresh()")));
  refresh();
  // The program loads without waiting; the rings show until it is ready.
  canvas_->initShader(shaderPath.isEmpty() ? ClubVisualizerCanvas::shaderAssetPath(controller_) : shaderPath);
}

// Creates the widgets once. Labels and buttons given an empty text here receive it from refresh(),
// so this must not run a second time and must be followed by a refresh.
void DualScreenDialog::build() {
  const WizardColours c = WizardColours::of(controller_.state().daylightTheme);
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("dual_screen_card"));
  panel_->setAttribute(Qt::WA_StyledBackground);
  auto* v = new QVBoxLayout(panel_);
  v->setContentsMargins(18, 14, 18, 16);
  v->setSpacing(10);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = wizardLabel(QStringLiteral("Dual-Screen External Output & Broadcast Visualizer"), navSansFont(16, 800), c.text, panel_);
  title->setObjectName(QStringLiteral("dual_screen_title"));
  // The Ignored policy keeps the long title from dictating the card's minimum width; the header
  // can shrink below the text's natural width.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titles->addWidget(title);
  subtitle_ = wizardLabel(QString(), navMonoFont(11, 600), c.amber, panel_);
  subtitle_->setObjectName(QStringLiteral("dual_screen_subtitle"));
  subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titles->addWidget(subtitle_);
  header->addLayout(titles, 1);
  auto* close = wizardButton("dual_screen_close_btn", AccountButtonLook::text, QStringLiteral("✕"), c.text, c, panel_);
  close->setSemanticLabel(QStringLiteral("Close"));
  close->setFixedWidth(36);
  // The button only flips the controller's flag and neither hides nor deletes this widget; whoever
  // shows the panel has to act on that state.
  close->setTap([this] { controller_.toggleDualScreen(); });
  header->addWidget(close);
  v->addLayout(header);

  // The control row, scrolling sideways.
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  for (int i = 0; i < 3; ++i) {
    const app::KavrelDualScreenMode mode = app::kDualScreenModes[i];
    const QString key = QStringLiteral("dual_screen_mode_%1").arg(i);
    // The temporary from toLatin1() lives until the end of this statement, so the pointer is valid
    // for the duration of the call. The index in the key and in modes_ is the one of
    // kDualScreenModes, which refresh() relies on to mark the selected button.
    modes_[i] = wizardButton(key.toLatin1().constData(), AccountButtonLook::tab, app::dualScreenModeLabel(mode), c.deckA, c, row);
    modes_[i]->setTap([this, mode] { controller_.setDualScreenMode(mode); });
    h->addWidget(modes_[i]);
  }
  partyTv_ = wizardButton("dual_screen_party_tv_toggle", AccountButtonLook::tab, QStringLiteral("Party TV 1080p"), c.amber, c, row);
  partyTv_->setSemanticLabel(QStringLiteral("Toggle 1920x1080 Party TV Mode"));
  // The tap refreshes by itself, because the services' change signal is connected only if they
  // supply an object. With a signal as well, refresh() merely runs twice with the same result.
  partyTv_->setTap([this] {
    WorkspaceServicesPort& services = workspaceServicesOf(controller_);
    services.setPartyTvMode(!services.partyTvMode());
    refresh();
  });
  h->addWidget(partyTv_);
  h->addWidget(badge(QStringLiteral("dual_screen_strobe_guard_badge"), QStringLiteral("SAFE ≤3Hz"), c.amber,
                     theme::consoleAlpha(c.amber, 0.12), theme::consoleAlpha(c.amber, 0.6), row));
  // All five scene buttons are created whatever the mode; refresh() shows them only in visualizer
  // mode. The loop variable is copied into each tap handler, so each button keeps its own scene.
  for (int i = 0; i < 5; ++i) {
    const app::KavrelVisualizerScene scene = app::kVisualizerScenes[i];
    const QString key = QStringLiteral("dual_screen_scene_%1").arg(i);
    scenes_[i] = wizardButton(key.toLatin1().constData(), AccountButtonLook::tab, app::visualizerSceneLabel(scene), c.deckB, c, row);
    scenes_[i]->setTap([this, scene] { controller_.setVisualizerScene(scene); });
    h->addWidget(scenes_[i]);
  }
  vocalMute_ = wizardButton("dual_screen_vocal_mute_btn", AccountButtonLook::filled, QString(), c.deckA, c, row);
  vocalMute_->setTap([this] { controller_.toggleKaraokeVocalMute(); });
  h->addWidget(vocalMute_);
  censor_ = wizardButton("dual_screen_clean_censor_btn", AccountButtonLook::tonal, QString(), c.deckA, c, row);
  censor_->setTap([this] { controller_.toggleKaraokeCleanCensor(); });
  h->addWidget(censor_);
  h->addStretch(1);
  auto* scroller = new HorizontalScroller(row, panel_);
  makeDockScrollTransparent(scroller);
  v->addWidget(scroller);

  // The preview and its layers.
  preview_ = new QWidget(panel_);
  preview_->setObjectName(QStringLiteral("dual_screen_preview"));
  // The stretch of 1 gives the preview the height left over by the header and the control row.
  v->addWidget(preview_, 1);
  // The panel's layout can resize the preview without this widget being resized, so the preview's
  // own resize events are watched too.
  preview_->installEventFilter(this);
  // Siblings created later lie on top, so the canvas has to be the first child of the preview, or
  // it would cover the other layers.
  canvas_ = new ClubVisualizerCanvas(controller_, preview_);

  partyOverlay_ = new QWidget(preview_);
  partyOverlay_->setObjectName(QStringLiteral("party_tv_overlay"));
  partyOverlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* p = new QVBoxLayout(partyOverlay_);
  p->setContentsMargins(14, 14, 14, 14);
  auto* top = new QHBoxLayout;
  top->addWidget(badge(QStringLiteral("party_tv_live_badge"), QStringLiteral("PARTY TV · 1920×1080 LIVE"), c.amber,
                       QColor(0, 0, 0, 184), theme::consoleAlpha(c.amber, 0.6), partyOverlay_));
  top->addStretch(1);
  bpmBadge_ = badge(QStringLiteral("party_tv_bpm_badge"), QString(), QColor(Qt::white), theme::consoleAlpha(c.deckA, 0.85),
                    c.deckA, partyOverlay_);
  top->addWidget(bpmBadge_);
  p->addLayout(top);
  // The stretch keeps the badges at the top edge and pushes the card to the bottom.
  p->addStretch(1);
  auto* card = new QWidget(partyOverlay_);
  card->setObjectName(QStringLiteral("party_tv_card"));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral("#party_tv_card { background: rgba(0,0,0,194); border: 1px solid %1; border-radius: 12px; }")
                          .arg(theme::consoleAlpha(c.deckA, 0.65).name(QColor::HexArgb)));
  auto* cv = new QVBoxLayout(card);
  cv->setContentsMargins(12, 10, 12, 10);
  cv->setSpacing(4);
  cv->addWidget(wizardLabel(QStringLiteral("NOW PLAYING"), navMonoFont(11, 700), c.amber, card));
  nowPlaying_ = new WizardElidedLabel(QString(), navSansFont(17, 800), QColor(Qt::white), card);
  nowPlaying_->setObjectName(QStringLiteral("party_tv_now_playing"));
  cv->addWidget(nowPlaying_);
  auto* next = new QHBoxLayout;
  upNext_ = new WizardElidedLabel(QString(), navSansFont(12.5, 600), QColor(0xDD, 0xDD, 0xDD), card);
  upNext_->setObjectName(QStringLiteral("party_tv_up_next"));
  later_ = new WizardElidedLabel(QString(), navSansFont(12.5, 600), QColor(0xBB, 0xBB, 0xBB), card);
  later_->setObjectName(QStringLiteral("party_tv_later"));
  next->addWidget(upNext_, 1);
  next->addWidget(later_, 1);
  cv->addLayout(next);
  partyLyrics_ = new WizardElidedLabel(QString(), navSansFont(13, 600), c.amber, card);
  partyLyrics_->setObjectName(QStringLiteral("party_tv_lyrics"));
  cv->addWidget(partyLyrics_);
  p->addWidget(card);

  karaokeBox_ = new QWidget(preview_);
  karaokeBox_->setObjectName(QStringLiteral("dual_screen_karaoke_box"));
  karaokeBox_->setAttribute(Qt::WA_StyledBackground);
  karaokeBox_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* k = new QVBoxLayout(karaokeBox_);
  k->setContentsMargins(18, 14, 18, 14);
  karaokeHeadline_ = wizardLabel(QString(), navMonoFont(12, 700), c.amber, karaokeBox_);
  karaokeHeadline_->setObjectName(QStringLiteral("dual_screen_karaoke_headline"));
  karaokeHeadline_->setAlignment(Qt::AlignCenter);
  k->addWidget(karaokeHeadline_);
  karaokeLyrics_ = wizardLabel(QString(), navSansFont(20, 800), QColor(Qt::white), karaokeBox_);
  karaokeLyrics_->setObjectName(QStringLiteral("dual_screen_karaoke_lyrics"));
  karaokeLyrics_->setAlignment(Qt::AlignCenter);
  karaokeLyrics_->setWordWrap(true);
  k->addWidget(karaokeLyrics_);

  videoLabel_ = wizardLabel(QString(), navSansFont(15, 700), QColor(Qt::white), preview_);
  videoLabel_->setObjectName(QStringLiteral("dual_screen_video_label"));
  videoLabel_->setAlignment(Qt::AlignCenter);
  videoLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Recomputes the view from the current state and keeps nothing from the previous call, so it may
// run at any time after build() and as often as needed. It only reads the controller and the
// services; writing to them here could raise the change signal that leads back to this method.
void DualScreenDialog::refresh() {
  const WizardColours c = WizardColours::of(controller_.state().daylightTheme);
  const app::KavrelControllerState& s = controller_.state();
  const bool partyTv = workspaceServicesOf(controller_).partyTvMode();
  const QColor top = c.daylight ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x16, 0x1B, 0x25);
  const QColor bottom = c.daylight ? QColor(0xF1, 0xF0, 0xEC) : QColor(0x0B, 0x0E, 0x14);
  panel_->setStyleSheet(QStringLiteral("#dual_screen_card { border: 1px solid %1; border-radius: 18px;"
                                       " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %2, stop:1 %3); }")
                            .arg(c.border.name(), top.name(), bottom.name()));
  subtitle_->setText(QStringLiteral("120 Hz GPU Shaders · Strobe Limiter ≤3 Hz · Party TV 1080p · Lighting: ") +
                     app::lightingProtocolLabel(s.lightingProtocol));
  for (int i = 0; i < 3; ++i) modes_[i]->setSelected(s.dualScreenMode == app::kDualScreenModes[i]);
  partyTv_->setText(partyTv ? QStringLiteral("PARTY TV 1080p ON") : QStringLiteral("Party TV 1080p"));
  // Only the visible caption varies with the state; the semantic label is the same for on and off.
  partyTv_->setSemanticLabel(QStringLiteral("Toggle 1920x1080 Party TV Mode"));
  partyTv_->setSelected(partyTv);
  const bool visualizer = s.dualScreenMode == app::KavrelDualScreenMode::visualizer;
  const bool karaoke = s.dualScreenMode == app::KavrelDualScreenMode::karaoke;
  for (int i = 0; i < 5; ++i) {
    scenes_[i]->setVisible(visualizer);
    scenes_[i]->setSelected(s.visualizerScene == app::kVisualizerScenes[i]);
  }
  vocalMute_->setVisible(karaoke);
  censor_->setVisible(karaoke);
  // The captions differ in length between their states, so they have to be set before the loop
  // below derives minimum widths from the size hints.
  vocalMute_->setText(s.karaokeVocalMute ? QStringLiteral("Vocals Muted") : QStringLiteral("Mute Vocals (Karaoke)"));
  vocalMute_->setGlyph(s.karaokeVocalMute ? QStringLiteral("⊘") : QStringLiteral("♪"));
  vocalMute_->setAccent(s.karaokeVocalMute ? c.deckB : c.deckA);
  censor_->setText(s.karaokeCleanCensor ? QStringLiteral("Clean Censor ON") : QStringLiteral("Clean Censor OFF"));
  // The row scrolls rather than squeezing its plates.
  for (AccountButton* b : {modes_[0], modes_[1], modes_[2], partyTv_, scenes_[0], scenes_[1], scenes_[2], scenes_[3], scenes_[4],
                           vocalMute_, censor_})
    b->setMinimumWidth(b->sizeHint().width());

  // The preview's layers.
  const app::KavrelDeckState& a = controller_.deck(app::KavrelDeckId::a);
  const app::KavrelDeckState& b = controller_.deck(app::KavrelDeckId::b);
  // Party TV takes precedence over the mode's own layer: in karaoke mode with party TV on, only
  // the overlay lies over the canvas. With party TV off, visualizer mode shows the bare canvas,
  // and karaoke and video each show their one layer.
  partyOverlay_->setVisible(partyTv);
  karaokeBox_->setVisible(!partyTv && karaoke);
  videoLabel_->setVisible(!partyTv && s.dualScreenMode == app::KavrelDualScreenMode::video);
  // The tempo heard is the track's own tempo times the deck's ratio: 120 BPM at 1.05 gives 126,
  // shown as 126.0 in the badge and 126.00 in the video label.
  const double effectiveBpm = a.bpm * a.tempoRatio;
  // The overlay's texts are left as they are while it is hidden; switching it on comes through
  // refresh(), which fills them before they are seen.
  if (partyTv) {
    bpmBadge_->setText(QStringLiteral("%1 BPM · %2").arg(effectiveBpm, 0, 'f', 1).arg(theme::CamelotWheel::displayCode(a.keyText)));
    // Artist and title fall back separately, so a track with a title but no artist reads "KavrelDJ
    // — " followed by its title.
    const QString artist = a.track && !a.track->artist.isEmpty() ? a.track->artist : QStringLiteral("KavrelDJ");
    const QString title = a.track && !a.track->title.isEmpty() ? a.track->title : QStringLiteral("Ready on Deck A");
    nowPlaying_->setText(artist + QStringLiteral(" — ") + title);
    // The queue is fetched once so that both lines below come from the same plan.
    const std::vector<app::KavrelPlannedSlot> queue = controller_.plannedSetQueue();
    // The first planned slot wins over the track on deck B, which counts only when the queue is
    // empty. With one planned slot, that title is next and the later line reads "Open Floor", as
    // it does for an empty queue.
    const QString upNext = !queue.empty() ? queue[0].track.title
                           : b.track      ? b.track->title
                                          : QStringLiteral("Cueing...");
    upNext_->setText(QStringLiteral("UP NEXT: ") + upNext);
    later_->setText(QStringLiteral("LATER: ") + (queue.size() >= 2 ? queue[1].track.title : QStringLiteral("Open Floor")));
    const QString words = lyricLine(a.track, 12);
    // Hiding the empty label takes its line out of the card's layout instead of leaving a gap.
    partyLyrics_->setVisible(!words.isEmpty());
    partyLyrics_->setText(words);
  }
  // isVisibleTo(this) asks whether the box would show if this widget did. isVisible() would be
  // false during the constructor's refresh, before the panel is on screen, and the box would open
  // without text.
  if (karaokeBox_->isVisibleTo(this)) {
    const QColor edge = s.karaokeVocalMute ? theme::consoleAlpha(c.deckB, 0.7) : theme::consoleAlpha(c.deckA, 0.55);
    karaokeBox_->setStyleSheet(QStringLiteral("#dual_screen_karaoke_box { background: rgba(0,0,0,184); border: 1px solid %1;"
                                              " border-radius: 14px; }")
                                   .arg(edge.name(QColor::HexArgb)));
    // The colour is also kept as a dynamic property, so it can be read back without parsing the
    // style sheet.
    karaokeBox_->setProperty("edge", edge);
    karaokeHeadline_->setText(s.karaokeVocalMute ? QStringLiteral("INSTANT AI KARAOKE · VOCAL STEM MUTED")
                                                 : QStringLiteral("LIVE SYNCED LYRICS STAGE"));
    // The limit equals the number of timed words, so here the whole text is joined, unlike the 12
    // words of the party card. A track without timed words falls back to the same message as no
    // track.
    const QString words = lyricLine(a.track, a.track ? a.track->timedLyrics.size() : 0);
    karaokeLyrics_->setText(words.isEmpty() ? QStringLiteral("Karaoke Ready — Load any track to sync lyrics automatically") : words);
  }
  videoLabel_->setText(QStringLiteral("Video Shader Output · 120 Hz Beat-Locked (%1 BPM)").arg(effectiveBpm, 0, 'f', 2));
  // New lyrics change the karaoke box's size hint, so its geometry has to be worked out again even
  // though no resize took place.
  placePreviewLayers();
}

void DualScreenDialog::placePanel() {
  // The card is in no layout of this widget, so its position has to be set anew on each resize.
  placeCentredCard(panel_, this, kPanelMaxWidth, kPanelMaxHeight);
}

// Moves the preview's children and sets its mask but leaves its size alone, so calling this from
// the preview's own resize event does not start another one.
void DualScreenDialog::placePreviewLayers() {
  const QRect r = preview_->rect();
  canvas_->setGeometry(r);
  partyOverlay_->setGeometry(r);
  // Leaves 20 pixels free on either side up to a width of 560: a preview 800 wide gives 560, one
  // 500 wide gives 460. One 30 wide gives -10, which std::max turns into 0 below.
  const int boxW = std::min(r.width() - 40, 560);
  const int boxH = std::min(r.height() - 40, karaokeBox_->sizeHint().height() + 20);
  karaokeBox_->setGeometry(r.center().x() - boxW / 2, r.center().y() - boxH / 2, std::max(0, boxW), std::max(0, boxH));
  videoLabel_->setGeometry(r);
  // The preview's corners are cut at a radius of 10.
  QPainterPath clip;
  clip.addRoundedRect(QRectF(r), 10, 10);
  // The mask is a fixed region of whole pixels that does not scale with the widget, so it is
  // rebuilt at each placement.
  preview_->setMask(QRegion(clip.toFillPolygon().toPolygon()));
}

void DualScreenDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The card goes first, since the preview's size depends on it. If the card's layout hands the
  // preview its new size only later, eventFilter() places the layers again.
  placePanel();
  placePreviewLayers();
}

bool DualScreenDialog::eventFilter(QObject* watched, QEvent* event) {
  // Qt delivers the resize event after the new size is stored, so preview_->rect() is already
  // current here. The event is not consumed and still reaches the preview.
  if (watched == preview_ && event->type() == QEvent::Resize) placePreviewLayers();
  return QWidget::eventFilter(watched, event);
}

void DualScreenDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The widget has no opaque background, so the window below shows through the dimming; the card
  // is a child and is painted on top of it.
  p.fillRect(rect(), QColor(0, 0, 0, 184));  // 72 % black
}

}  // namespace kavrel::widgets
