/*
 * Builds a page of wrapping key rows above a karaoke lyrics panel and keeps it in step with the
 * controller and the live tools port. Key faces read their state when they are asked for, so
 * refresh() mostly restyles texts and tells keys to update. Three signals drive the page: the
 * controller's change signal runs refresh(), the live tools' signal runs refreshStudioStrip()
 * alone, and frame ticks run followFrame(), which moves the lyric highlight. LyricsBody turns deck
 * A's position into one state per word and repaints when a state changes.
 */
#include "widgets/sections/vocal_booth_view.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/sections/section_parts.h"
#include "widgets/sections/studio_live_tools.h"
#include "widgets/waveform/waveform_lane.h"

namespace kavrel::widgets {

using app::KavrelController;
using app::KavrelDeckId;
using app::KavrelLightingProtocol;

namespace {

// Seconds a word stays lit after its end, which bridges shorter gaps before the next word.
constexpr double kWordLinger = 0.35;
// These strings are the captions and also the exact values compared with and written to the
// controller's talkoverMode, so changing a caption changes the stored mode. The count must match
// the talkover_ array.
constexpr std::array<const char*, 4> kTalkoverModes{"OFF", "TALK", "LOCK", "AUTO"};
// Sets the order of the lighting chips. A further protocol also needs a larger protocols_ array
// and a case in protocolName().
constexpr std::array<KavrelLightingProtocol, 4> kProtocols{KavrelLightingProtocol::artNetDmx,
                                                           KavrelLightingProtocol::philipsHue,
                                                           KavrelLightingProtocol::wledUdp,
                                                           KavrelLightingProtocol::soundSwitch};
// Paired by index with kVoiceFxIds, whose size bounds the loop that reads this array, so both
// lists need the same length and order.
constexpr std::array<const char*, 6> kVoiceFxChips{"DE-ESS", "COMP", "PLATE", "DOUBLER", "AI CLEAN", "VOX SWAP"};

// Gives the fixed identifier used in a chip's object name; the visible caption comes from
// lightingProtocolLabel() instead. A value outside the cases gives an empty string.
QString protocolName(KavrelLightingProtocol p) {
  switch (p) {
    case KavrelLightingProtocol::artNetDmx: return QStringLiteral("artNetDmx");
    case KavrelLightingProtocol::philipsHue: return QStringLiteral("philipsHue");
    case KavrelLightingProtocol::wledUdp: return QStringLiteral("wledUdp");
    case KavrelLightingProtocol::soundSwitch: return QStringLiteral("soundSwitch");
  }
  return {};
}


// Shared by layoutFor() and paintEvent(), so words are drawn with the same font their boxes were
// measured with.
QFont lyricFont() { return deckSansFont(26, 800); }

// A small microphone glyph, crossed out when `crossed`.
void paintMic(QPainter& p, QPointF c, double s, const QColor& colour, bool crossed) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, std::max(1.2, s * 0.1), Qt::SolidLine, Qt::RoundCap));
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(c.x() - s * 0.18, c.y() - s * 0.5, s * 0.36, s * 0.6), s * 0.18, s * 0.18);
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting at
  // 180 and sweeping 180 draws the lower half, a cradle under the capsule whose lowest point, 0.3
  // s below the centre, is where the stem starts.
  p.drawArc(QRectF(c.x() - s * 0.32, c.y() - s * 0.3, s * 0.64, s * 0.6), 180 * 16, 180 * 16);
  p.drawLine(QPointF(c.x(), c.y() + s * 0.3), QPointF(c.x(), c.y() + s * 0.48));
  if (crossed) p.drawLine(QPointF(c.x() - s * 0.45, c.y() - s * 0.5), QPointF(c.x() + s * 0.45, c.y() + s * 0.5));
  p.restore();
}

// A megaphone glyph.
void paintMegaphone(QPainter& p, QPointF c, double s, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  QPainterPath horn;
  horn.moveTo(c.x() - s * 0.45, c.y() - s * 0.14);
  horn.lineTo(c.x() + s * 0.4, c.y() - s * 0.42);
  horn.lineTo(c.x() + s * 0.4, c.y() + s * 0.42);
  horn.lineTo(c.x() - s * 0.45, c.y() + s * 0.14);
  horn.closeSubpath();
  p.drawPath(horn);
  p.drawRect(QRectF(c.x() - s * 0.3, c.y() + s * 0.1, s * 0.14, s * 0.32));
  p.restore();
}

}  // namespace

// The past test comes first, so the second test needs no upper bound. For a word from 9.5 to 10.0,
// t = 9.4 is upcoming, 10.3 is current and 10.4 is past. Because of the linger, two words can be
// current together: if the next one starts at 10.1, both are lit at 10.2.
LyricWordState lyricWordState(const app::TimedLyricWord& word, double t) {
  if (t > word.endS + kWordLinger) return LyricWordState::past;
  if (word.startS <= t) return LyricWordState::current;
  return LyricWordState::upcoming;
}

// ---- Lyrics body ----

LyricsBody::LyricsBody(KavrelController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("vocal_lyrics_body"));
  QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // A resizable QScrollArea asks a widget without a layout for heightForWidth() when its size
  // policy has this flag; without it the wrapped lines would not set the scroll height.
  p.setHeightForWidth(true);
  setSizePolicy(p);
}

void LyricsBody::setWords(std::vector<app::TimedLyricWord> words) {
  // refresh() passes the words on each controller change, so an unchanged list must cost no new
  // layout.
  if (words == words_) return;
  words_ = std::move(words);
  // The old states belong to the old words by index. Clearing them makes followPlayhead() see a
  // difference whenever the new list has words.
  states_.clear();
  updateGeometry();
  followPlayhead();
  // Needed for an empty list: followPlayhead() then compares two empty vectors and returns early,
  // which would leave the old words on screen.
  update();
}

void LyricsBody::followPlayhead() {
  const double t = controller_.deck(KavrelDeckId::a).positionS;
  std::vector<LyricWordState> next;
  next.reserve(words_.size());
  for (const app::TimedLyricWord& w : words_) next.push_back(lyricWordState(w, t));
  // Runs at frame rate, so the repaint is skipped while the states stay the same.
  if (next == states_) return;
  states_ = std::move(next);
  // Counts changes of the state list, not paint events: the direct update() calls in setWords()
  // and refresh() are not included.
  ++repaints_;
  update();
}

// Places the words from left to right and starts a new line when the next one would cross the
// width. With a width of 400, words 150 wide and a space of 10, the first two start at 0 and 160;
// the third would start at 320 and end at 470, so it moves to x = 0 one line down.
std::vector<QRectF> LyricsBody::layoutFor(double width) const {
  const QFontMetricsF fm(lyricFont());
  const double space = fm.horizontalAdvance(QLatin1Char(' ')) * 1.4, lineH = fm.height() * 1.25;
  std::vector<QRectF> out;
  double x = 0, y = 0;
  for (const app::TimedLyricWord& w : words_) {
    const double ww = fm.horizontalAdvance(w.word);
    // The x > 0 test keeps a word wider than the whole width on its current line, where it
    // overflows; without it such a word would leave an empty line above itself.
    if (x > 0 && x + ww > width) {
      x = 0;
      y += lineH;
    }
    out.emplace_back(x, y, ww, fm.height());
    x += ww + space;
  }
  return out;
}

int LyricsBody::heightForWidth(int width) const {
  // The floor of 40 avoids one-word columns when Qt asks about a tiny width.
  const std::vector<QRectF> boxes = layoutFor(std::max(40, width));
  // Lines are added downwards, so the last box is also the lowest. With a font height of 40 the
  // line step is 50; two lines end at 90 and the result is 94. No words give 0.
  return boxes.empty() ? 0 : static_cast<int>(std::ceil(boxes.back().bottom())) + 4;
}

QSize LyricsBody::sizeHint() const { return {400, heightForWidth(400)}; }

void LyricsBody::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const SectionColours c = sectionColoursOf(controller_);
  p.setFont(lyricFont());
  const QFontMetricsF fm(p.font());
  const std::vector<QRectF> boxes = layoutFor(width());
  for (std::size_t i = 0; i < words_.size() && i < boxes.size(); ++i) {
    // A word that has no state yet is drawn as upcoming.
    const LyricWordState s = i < states_.size() ? states_[i] : LyricWordState::upcoming;
    p.setPen(s == LyricWordState::current ? c.deckA : (s == LyricWordState::past ? withOpacity(c.ink, 0.52) : c.ink));
    // drawText() takes the baseline, so the ascent is added to the top of the box.
    p.drawText(QPointF(boxes[i].left(), boxes[i].top() + fm.ascent()), words_[i].word);
  }
}

// ---- The view ----

VocalBoothView::VocalBoothView(KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), services_(studioLiveToolsOf(controller)) {
  setObjectName(QStringLiteral("vocal_booth_view"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(12, 10, 12, 10);
  root->setSpacing(8);

  // Header row.
  auto* header = new QWidget(this);
  auto* headerFlow = new FlowLayout(header, 10, 6);
  title_ = new SectionText(QStringLiteral("vocal_booth_title"), header);
  title_->setText(QStringLiteral("Vocal Booth · Instant AI Karaoke, MC Talkover & Lighting Bridge"));
  headerFlow->addWidget(title_);
  // The caption depends on the state, so no label is passed here; refresh() sets the semantic
  // label, and its texts must match those in the face below.
  karaoke_ = makeSectionKey(
      header, QStringLiteral("instant_karaoke_vocal_mute_btn"), QString(),
      [this](const design::PressVisual& v) {
        const SectionColours c = sectionColoursOf(controller_);
        const bool on = controller_.state().karaokeVocalMute;
        DeckKeyFace f = sectionFilledFace(on ? QStringLiteral("Karaoke ON (Vocals Muted)")
                                             : QStringLiteral("1-Click AI Karaoke (Mute Vocals)"),
                                          on ? c.deckB : c.deckA, c.onAmber, v, 11);
        f.insetH = 12;
        f.icon = DeckKeyIcon::dot;  // room for the microphone, painted over it
        f.iconSize = 14;
        f.iconColour = Qt::transparent;
        return f;
      },
      [this] { controller_.toggleKaraokeVocalMute(); });
  karaoke_->setPainter([this](QPainter& p, const QRectF& box, const design::PressVisual&) {
    const DeckKeyFace f = karaoke_->face();
    paintDeckKeyFace(p, box, f);
    const QFontMetricsF fm(f.font);
    const double contentW = f.iconSize + f.iconGap + fm.horizontalAdvance(f.text);
    // Recomputes where the centred icon and text begin, so the microphone lands on the transparent
    // dot. In a box 200 wide with an inset of 12, content of 150 starts at 25 and the microphone's
    // centre is at 32. Content of 190 is limited to 176 and starts at 12, the inset itself.
    const double left = box.center().x() - std::min(contentW, box.width() - 2 * f.insetH) / 2;
    paintMic(p, QPointF(left + f.iconSize / 2, box.center().y()), f.iconSize, f.textColour,
             controller_.state().karaokeVocalMute);
  });
  karaoke_->setMinimumWidth(static_cast<int>(std::ceil(karaoke_->naturalWidth())) + 10);
  headerFlow->addWidget(karaoke_);
  censor_ = makeSectionKey(
      header, QStringLiteral("karaoke_clean_censor_btn"), QString(),
      [this](const design::PressVisual& v) {
        const SectionColours c = sectionColoursOf(controller_);
        const bool on = controller_.state().karaokeCleanCensor;
        DeckKeyFace f = sectionChipFace(c, on ? QStringLiteral("Clean Censor: ON") : QStringLiteral("Clean Censor: OFF"),
                                        false, QColor(), v, 11);
        // The chip is requested as unselected and then recoloured, so the on state shows in the
        // outline and text and the fill stays transparent.
        f.fill = Qt::transparent;
        f.border = on ? c.deckB : c.edge;
        f.textColour = on ? c.deckB : c.ink;
        return f;
      },
      [this] { controller_.toggleKaraokeCleanCensor(); });
  censor_->setMinimumWidth(static_cast<int>(std::ceil(censor_->naturalWidth())) + 8);
  headerFlow->addWidget(censor_);
  root->addWidget(header);

  // Talkover and lighting bar.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("vocal_talkover_lighting_bar"));
  auto* barFlow = new FlowLayout(bar, 6, 6);
  talkoverText_ = new SectionText(QStringLiteral("vocal_talkover_label"), bar);
  talkoverText_->setText(QStringLiteral("TALKOVER:"));
  barFlow->addWidget(talkoverText_);
  for (std::size_t i = 0; i < kTalkoverModes.size(); ++i) {
    const QString mode = QString::fromLatin1(kTalkoverModes[i]);
    talkover_[i] = makeSectionKey(
        bar, QStringLiteral("vocal_talkover_") + mode.toLower(), mode,
        [this, mode](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          return sectionChipFace(c, mode, controller_.state().talkoverMode == mode, c.deckB, v, 9.5);
        },
        [this, mode] { controller_.setTalkoverMode(mode); });
    talkover_[i]->setMinimumWidth(talkover_[i]->minimumWidth() + 4);
    barFlow->addWidget(talkover_[i]);
  }
  duckText_ = new SectionText(QStringLiteral("vocal_duck_readout"), bar);
  barFlow->addWidget(duckText_);
  // The depth is a positive number from 0 to 24; the minus sign exists in the readout text alone.
  duck_ = new SectionSlider(QStringLiteral("vocal_duck_slider"), 0, 24, 110,
                            [this](double v) { controller_.setDuckDepthDb(v); }, bar);
  barFlow->addWidget(duck_);
  lightingText_ = new SectionText(QStringLiteral("vocal_lighting_label"), bar);
  lightingText_->setText(QStringLiteral("LIGHTING:"));
  barFlow->addWidget(lightingText_);
  for (std::size_t i = 0; i < kProtocols.size(); ++i) {
    const KavrelLightingProtocol protocol = kProtocols[i];
    protocols_[i] = makeSectionKey(
        bar, QStringLiteral("vocal_lighting_") + protocolName(protocol), app::lightingProtocolLabel(protocol),
        [this, protocol](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          return sectionChipFace(c, app::lightingProtocolLabel(protocol),
                                 controller_.state().lightingProtocol == protocol, c.deckC, v, 9.5);
        },
        [this, protocol] { controller_.setLightingProtocol(protocol); });
    protocols_[i]->setMinimumWidth(protocols_[i]->minimumWidth() + 4);
    barFlow->addWidget(protocols_[i]);
  }
  // Its caption changes with the state, so refresh() renews the semantic label along with the
  // picture.
  strobe_ = makeSectionKey(
      bar, QStringLiteral("vocal_strobe_chip"), QString(),
      [this](const design::PressVisual& v) {
        const SectionColours c = sectionColoursOf(controller_);
        const bool armed = controller_.state().strobeArmed;
        return sectionChipFace(c, armed ? QStringLiteral("STROBE ON") : QStringLiteral("DROP STROBE"), armed, c.amber, v,
                               9.5);
      },
      [this] { controller_.toggleLightingStrobe(); });
  strobe_->setMinimumWidth(static_cast<int>(std::ceil(strobe_->naturalWidth())) + 8);
  barFlow->addWidget(strobe_);
  root->addWidget(bar);

  // Studio strip.
  studio_ = new SectionPanel(QStringLiteral("vocal_booth_studio_strip"), this);
  auto* studioFlow = new FlowLayout(studio_, 6, 6);
  studioFlow->setContentsMargins(10, 8, 10, 8);
  guideText_ = new SectionText(QStringLiteral("vocal_booth_guide_readout"), studio_);
  studioFlow->addWidget(guideText_);
  // The level runs from 0 to 1 and is shown as a percentage by refreshStudioStrip().
  guide_ = new SectionSlider(QStringLiteral("vocal_booth_guide_slider"), 0, 1, 110,
                             [this](double v) { services_.setGuideVocalLevel(v); }, studio_);
  studioFlow->addWidget(guide_);
  // The id names the key and addresses the effect in the live tools; the chip text is display
  // only. fx_ has six slots, so the id list must not grow beyond that without it.
  for (std::size_t i = 0; i < kVoiceFxIds.size(); ++i) {
    const QString id = QString::fromLatin1(kVoiceFxIds[i]);
    const QString chip = QString::fromLatin1(kVoiceFxChips[i]);
    fx_[i] = makeSectionKey(
        studio_, QStringLiteral("vocal_fx_") + id, chip,
        [this, id, chip](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          return sectionChipFace(c, chip, services_.voiceFxOn(id), c.deckC, v, 9.5);
        },
        [this, id] { services_.toggleVoiceFx(id); });
    fx_[i]->setMinimumWidth(fx_[i]->minimumWidth() + 4);
    studioFlow->addWidget(fx_[i]);
  }
  dryTake_ = makeSectionKey(
      studio_, QStringLiteral("vocal_record_dry_take_btn"), QStringLiteral("Record Latency-Compensated Dry Mic Take"),
      [this](const design::PressVisual& v) {
        const SectionColours c = sectionColoursOf(controller_);
        const bool recording = services_.dryTakeRecording();
        // While idle the caption carries the number of takes, so three takes read "● REC DRY TAKE
        // (3)". The width therefore varies and is measured again in refreshStudioStrip().
        const QString text = recording ? QStringLiteral("■ STOP TAKE")
                                       : QStringLiteral("● REC DRY TAKE (%1)").arg(services_.dryTakes().size());
        // The selected argument is fixed at true, so the key is highlighted even when idle and the
        // colour alone tells recording from ready.
        return sectionChipFace(c, text, true, recording ? c.red : c.amber, v, 9.5);
      },
      [this] { services_.toggleDryMicTakeRecording(); });
  studioFlow->addWidget(dryTake_);
  QSizePolicy stripPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  stripPolicy.setHeightForWidth(true);
  studio_->setSizePolicy(stripPolicy);
  root->addWidget(studio_);

  // Voice drop row.
  auto* drops = new QWidget(this);
  drops->setObjectName(QStringLiteral("vocal_voice_drop_row"));
  auto* dropFlow = new FlowLayout(drops, 6, 6);
  dropsText_ = new SectionText(QStringLiteral("vocal_voice_drops_label"), drops);
  dropsText_->setText(QStringLiteral("AI MC VOICE DROPS:"));
  dropFlow->addWidget(dropsText_);
  // The packs are read once, so the row of keys stays as built for the life of the view.
  for (const app::KavrelFxPackItem& pack : controller_.mcVoicePacks()) {
    // Copies for the handlers below, which outlive the loop's reference to the pack.
    const QString id = pack.id, label = pack.title;
    DeckKey* key = makeSectionKey(
        drops, QStringLiteral("vocal_voice_drop_") + id, label,
        [this, label](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          // A factor of 100 leaves the colour unchanged, so daylight uses the plain well colour,
          // while the dark theme brightens it by a quarter.
          DeckKeyFace f = sectionFilledFace(label, c.well.lighter(c.daylight ? 100 : 125), c.ink, v, 10);
          f.border = c.edge;
          f.icon = DeckKeyIcon::dot;  // room for the megaphone, painted over it
          f.iconSize = 13;
          f.iconColour = Qt::transparent;
          return f;
        },
        [this, id] { services_.triggerVocalSwapVoiceDrop(id); });
    // The key pointer is captured by value, since each painter must ask its own key for the face.
    // The megaphone is placed as the microphone is above.
    key->setPainter([this, key, id](QPainter& p, const QRectF& box, const design::PressVisual&) {
      const SectionColours c = sectionColoursOf(controller_);
      const DeckKeyFace f = key->face();
      paintDeckKeyFace(p, box, f);
      const QFontMetricsF fm(f.font);
      const double contentW = f.iconSize + f.iconGap + fm.horizontalAdvance(f.text);
      const double left = box.center().x() - std::min(contentW, box.width() - 2 * f.insetH) / 2;
      // The pack dropped last gets a white megaphone; the painter reads this at paint time, so
      // refresh() has to update the drop keys.
      const bool last = controller_.state().lastVoiceDrop == id;
      paintMegaphone(p, QPointF(left + f.iconSize / 2, box.center().y()), f.iconSize, last ? QColor(Qt::white) : c.deckD);
    });
    key->setMinimumWidth(static_cast<int>(std::ceil(key->naturalWidth())) + 6);
    drops_.push_back(key);
    dropFlow->addWidget(key);
  }
  root->addWidget(drops);

  // Lyrics panel.
  lyricsPanel_ = new SectionPanel(QStringLiteral("vocal_lyrics_panel"), this);
  auto* lyricsColumn = new QVBoxLayout(lyricsPanel_);
  lyricsColumn->setContentsMargins(14, 10, 14, 10);
  lyricsColumn->setSpacing(8);
  auto* lyricsHead = new QHBoxLayout;
  lyricsTitle_ = new SectionText(QStringLiteral("vocal_lyrics_title"), lyricsPanel_);
  lyricsHead->addWidget(lyricsTitle_, 1);
  lyricsLighting_ = new SectionText(QStringLiteral("vocal_lyrics_lighting"), lyricsPanel_);
  lyricsHead->addWidget(lyricsLighting_);
  lyricsColumn->addLayout(lyricsHead);
  invitation_ = new SectionText(QStringLiteral("vocal_lyrics_invitation"), lyricsPanel_);
  invitation_->setText(
      QStringLiteral("Turn any track into karaoke — KavrelDJ syncs the lyrics and mutes the lead vocal in one click."));
  invitation_->setWrapping(true);
  invitation_->setAlignment(Qt::AlignCenter);
  lyricsColumn->addWidget(invitation_, 1);
  lyricsScroll_ = new QScrollArea(lyricsPanel_);
  lyricsScroll_->setObjectName(QStringLiteral("vocal_lyrics_scroll"));
  lyricsScroll_->setFrameShape(QFrame::NoFrame);
  lyricsScroll_->setWidgetResizable(true);
  lyricsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the panel's own background show through behind the lyrics.
  lyricsScroll_->viewport()->setAutoFillBackground(false);
  lyrics_ = new LyricsBody(controller_, lyricsScroll_);
  lyricsScroll_->setWidget(lyrics_);
  // QScrollArea::setWidget() switches the widget's background fill on, so this has to come after
  // it.
  lyrics_->setAutoFillBackground(false);
  lyricsColumn->addWidget(lyricsScroll_, 1);
  // The single stretch factor in the root column gives the lyrics panel the height the rows above
  // do not use.
  root->addWidget(lyricsPanel_, 1);

  connect(&controller_, &KavrelController::changed, this, &VocalBoothView::refresh);
  connect(&controller_.frameTicks(), &app::ValueNotifierBase::changed, this, &VocalBoothView::followFrame);
  const app::Listenable changes = services_.changes();
  // The port hands over its signal as a QMetaMethod, and that overload of connect() wants the slot
  // in the same form. The lookup goes by text, so refreshStudioStrip must stay a declared slot
  // with this exact name and no arguments; a mismatch shows up at run time, not when compiling.
  connect(changes.object, changes.signal, this, metaObject()->method(metaObject()->indexOfSlot("refreshStudioStrip()")));
  // Must come last, because refresh() dereferences the widgets made above.
  refresh();
}

void VocalBoothView::followFrame() { lyrics_->followPlayhead(); }

// Runs on its own when the live tools change and as part of refresh(), since the colours here
// depend on the theme too.
void VocalBoothView::refreshStudioStrip() {
  const SectionColours c = sectionColoursOf(controller_);
  studio_->setLook(c.well.darker(c.daylight ? 102 : 112), c.edge, 1);
  const double level = services_.guideVocalLevel();
  // The last percent sign has no digit after it, so arg() leaves it as text: a level of 0.456
  // reads "GUIDE VOCAL 46%".
  guideText_->setText(QStringLiteral("GUIDE VOCAL %1%").arg(qRound(level * 100)));
  guideText_->setStyle(c.deckA, deckMonoFont(11, 700));
  guide_->setValueQuietly(level);
  for (DeckKey* k : fx_) k->update();
  // The caption switches between the stop text and a count, so the minimum width follows it before
  // the repaint.
  dryTake_->setMinimumWidth(static_cast<int>(std::ceil(dryTake_->naturalWidth())) + 4);
  dryTake_->update();
  // A new key width can change how the strip wraps, and with that its height.
  studio_->updateGeometry();
}

void VocalBoothView::refresh() {
  const SectionColours c = sectionColoursOf(controller_);
  const app::KavrelControllerState& s = controller_.state();
  title_->setStyle(c.ink, deckSansFont(16, 700));
  karaoke_->setSemanticLabel(s.karaokeVocalMute ? QStringLiteral("Karaoke ON (Vocals Muted)")
                                                : QStringLiteral("1-Click AI Karaoke (Mute Vocals)"));
  karaoke_->update();
  censor_->setSemanticLabel(s.karaokeCleanCensor ? QStringLiteral("Clean Censor: ON") : QStringLiteral("Clean Censor: OFF"));
  censor_->update();
  talkoverText_->setStyle(c.muted, deckMonoFont(10, 700));
  for (DeckKey* k : talkover_) k->update();
  // One decimal is kept even for whole values: a depth of 12 reads "Duck -12.0 dB".
  duckText_->setText(QStringLiteral("Duck -%1 dB").arg(QString::number(s.duckDepthDb, 'f', 1)));
  duckText_->setStyle(c.deckB, deckMonoFont(10.5, 700));
  duck_->setValueQuietly(s.duckDepthDb);
  lightingText_->setStyle(c.deckC, deckMonoFont(10, 700));
  for (DeckKey* k : protocols_) k->update();
  strobe_->setSemanticLabel(s.strobeArmed ? QStringLiteral("STROBE ON") : QStringLiteral("DROP STROBE"));
  strobe_->update();
  refreshStudioStrip();
  dropsText_->setStyle(c.deckD, deckMonoFont(10, 700));
  for (DeckKey* k : drops_) k->update();

  // While the lead vocal is muted the lyrics panel gets a thicker border in deck B's colour, a
  // sign of karaoke visible away from the key.
  lyricsPanel_->setLook(c.well.darker(c.daylight ? 102 : 112), s.karaokeVocalMute ? withOpacity(c.deckB, 0.65) : c.edge,
                        s.karaokeVocalMute ? 1.5 : 1.0);
  const auto& track = controller_.deck(KavrelDeckId::a).track;
  lyricsTitle_->setText(QStringLiteral("Synced Karaoke Lyrics · ") + (track ? track->title : QStringLiteral("Deck A")));
  lyricsTitle_->setStyle(c.ink, deckSansFont(12, 700));
  lyricsLighting_->setText(QStringLiteral("DMX/LIGHTING: ") + app::lightingProtocolLabel(s.lightingProtocol).toUpper() +
                           QStringLiteral(" · BEAT LOCKED"));
  lyricsLighting_->setStyle(c.amber, deckMonoFont(10, 700));
  invitation_->setStyle(c.muted, deckSansFont(13, 500));
  std::vector<app::TimedLyricWord> words;
  // With no track on deck A the list stays empty, which leads to the invitation below.
  if (track) words = app::waveformViewsOf(controller_).lyricWordsFor(*track);
  // Must be read before the move, which leaves the vector in an unspecified state.
  const bool hasWords = !words.empty();
  lyrics_->setWords(std::move(words));
  // setWords() returns early for an unchanged list, so the playhead is read again here in case the
  // position moved.
  lyrics_->followPlayhead();
  // followPlayhead() ignores colour changes, so a theme switch needs this repaint.
  lyrics_->update();
  // The invitation and the scroll area share the same space in the column, so exactly one of them
  // is shown.
  invitation_->setVisible(!hasWords);
  lyricsScroll_->setVisible(hasWords);
}

}  // namespace kavrel::widgets
