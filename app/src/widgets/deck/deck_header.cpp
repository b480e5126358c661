#include "widgets/deck/deck_header.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <functional>
#include <cmath>
#include <numbers>

#include "theme/camelot_wheel.h"

namespace kavrel::widgets {

namespace {

constexpr QRgb kStarGold = 0xFFD9A441;
constexpr double kStarSize = 11.5;

const QString& quantizeDescription() {
  static const QString text = QStringLiteral(
      "Quantize — keeps setting/triggering hot cues, loops, beat jumps, and Beat FX locked to the track's beatgrid "
      "(even if pressed slightly early or late). Does not auto-beatmatch; relies on an analyzed beatgrid. Shortcut: "
      "Shift+Q");
  return text;
}

QPainterPath starPath(const QRectF& box) {
  QPainterPath path;
  const QPointF c = box.center();
  const double R = box.width() / 2, r = R * 0.45;
  for (int i = 0; i < 10; ++i) {
    const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    const double rad = i % 2 == 0 ? R : r;
    const QPointF pt = c + QPointF(std::cos(a) * rad, std::sin(a) * rad);
    if (i == 0) path.moveTo(pt);
    else path.lineTo(pt);
  }
  path.closeSubpath();
  return path;
}

QFont timeFont() { return deckMonoFont(9.2, 700); }

}  // namespace

QString deckHeaderTimeText(const DeckStripContext& ctx, bool hasTelemetry) {
  const app::KavrelDeckState& d = *ctx.state;
  // Over a track the room hears, the time is that track's; the loading one is named beside the title.
  if (hasTelemetry && d.loading && !d.loadingTrack) return QStringLiteral("LOADING…");
  if (!hasTelemetry || !d.isLoaded) return QStringLiteral("--:--");
  QString text = ctx.services->formatDeckTime(d);
  const std::optional<double> beats = ctx.services->nextCueCountdownBeats(ctx.deck);
  if (beats && d.isPlaying && std::isfinite(*beats) && d.bpm * d.tempoRatio > 20)
    text += QStringLiteral(" · %1B").arg(static_cast<long long>(std::ceil(std::max(0.0, *beats) / 4)));
  return text;
}

QString deckQuantizeKeyLabel(bool on, const QString& division) {
  if (on && division != QLatin1String("1B") && division != QLatin1String("OFF")) return QStringLiteral("Q ") + division;
  return QStringLiteral("Q");
}

QString deckQuantizeTooltip(const QString& letter, bool on, const QString& division) {
  if (on)
    return QStringLiteral("Deck %1 Quantize ON (%2) · Click to turn off, right-click/hold to change beatgrid division "
                          "(1/16–4B). ")
               .arg(letter, division) +
           quantizeDescription();
  return QStringLiteral("Deck %1 Quantize OFF · Click to enable beatgrid alignment, right-click/hold to pick division "
                        "(1/16–4B). ")
             .arg(letter) +
         quantizeDescription();
}

KavrelDeckId instantDoubleSource(KavrelDeckId deck) { return deck == KavrelDeckId::a ? KavrelDeckId::b : KavrelDeckId::a; }

// ---- DeckTimeReadout ----

DeckTimeReadout::DeckTimeReadout(app::KavrelController& controller, KavrelDeckId deck, QWidget* parent)
    : QWidget(parent), controller_(controller), deck_(deck) {
  setObjectName(QStringLiteral("deck_time_") + app::deckLetter(deck));
  visuals_ = app::selectShownDeckVisuals(controller_, deck_);
  connect(visuals_.get(), &app::SelectedValueBase::changed, this, &DeckTimeReadout::recompute);
}

DeckTimeReadout::~DeckTimeReadout() = default;

void DeckTimeReadout::setContext(const DeckStripContext& ctx) {
  ctx_ = ctx;
  recompute();
}

void DeckTimeReadout::recompute() {
  if (!ctx_.state) return;
  const QString text = deckHeaderTimeText(ctx_, controller_.engineSession().hasTelemetry());
  const bool accent = deckNearEnd(*ctx_.state);
  if (text == text_ && accent == accent_) return;
  text_ = text;
  accent_ = accent;
  update();
}

double DeckTimeReadout::textWidth() const { return QFontMetricsF(timeFont()).horizontalAdvance(text_) + 1; }

void DeckTimeReadout::paintEvent(QPaintEvent*) {
  ++paints_;
  QPainter p(this);
  p.setFont(timeFont());
  p.setPen(accent_ ? ctx_.colours.accent : ctx_.colours.inkDim);
  p.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, text_);
}

// ---- DeckStripHeader ----

DeckStripHeader::DeckStripHeader(app::KavrelController& controller, KavrelDeckId deck, QWidget* parent)
    : QWidget(parent), controller_(controller), deck_(deck) {
  const QString letter = app::deckLetter(deck);
  setObjectName(QStringLiteral("deck_header_") + letter);
  for (int i = 0; i < 5; ++i) {
    auto* star = new DeckKey(this);
    star->setObjectName(QStringLiteral("deck_star_%1_%2").arg(letter).arg(i + 1));
    star->setSemanticLabel(QStringLiteral("%1 stars").arg(i + 1));
    star->setTap([this, i] { controller_.setStarRating(deck_, i + 1); });
    star->setPainter([this, i](QPainter& p, const QRectF& box, const design::PressVisual&) {
      p.setRenderHint(QPainter::Antialiasing);
      const QRectF s(box.center().x() - kStarSize / 2, box.center().y() - kStarSize / 2, kStarSize, kStarSize);
      if (i < ctx_.rating) p.fillPath(starPath(s), QColor::fromRgba(kStarGold));
      else p.strokePath(starPath(s.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(withOpacity(ctx_.colours.inkDim, 0.3), 1));
    });
    stars_[static_cast<std::size_t>(i)] = star;
  }
  time_ = new DeckTimeReadout(controller_, deck_, this);

  auto micro = [this, &letter](const QString& name, std::function<DeckKeyFace()> face, std::function<void()> tap) {
    auto* key = new DeckKey(this);
    key->setObjectName(name + letter);
    key->setFace([face](const design::PressVisual&) { return face(); });
    key->setTap(std::move(tap));
    return key;
  };
  keyLock_ = micro(
      QStringLiteral("deck_keylock_btn_"),
      [this] {
        const bool on = ctx_.state && ctx_.state->keyLock;
        return deckMicroKeyFace(on ? QStringLiteral("KEY") : QStringLiteral("PITCH"), on, ctx_.colours.accent,
                                ctx_.daylight, true);
      },
      [this] { controller_.toggleKeyLock(deck_); });
  grid_ = micro(
      QStringLiteral("deck_grid_btn_"),
      [this] {
        return deckMicroKeyFace(QStringLiteral("Grid"), controller_.state().gridEditorDeck == deck_, ctx_.colours.deck,
                                ctx_.daylight, true);
      },
      [this] { controller_.openGridEditor(deck_); });
  load_ = micro(
      QStringLiteral("deck_load_btn_"),
      [this] { return deckMicroKeyFace(QStringLiteral("Load"), false, ctx_.colours.deck, ctx_.daylight, true); },
      [this] { (void)controller_.pickLocalAudioViaNativeDialog(false, deck_); });
  double_ = micro(
      QStringLiteral("deck_double_btn_"),
      [this] { return deckMicroKeyFace(QStringLiteral("2×"), false, ctx_.colours.inkDim, ctx_.daylight, true); },
      [this] { controller_.cloneDeckTo(instantDoubleSource(deck_), deck_); });
  quantize_ = micro(
      QStringLiteral("deck_quantize_btn_"),
      [this] {
        const bool on = ctx_.state && ctx_.state->quantizeOn;
        const QString division = formatQuantizeLabel(deckServicesOf(controller_).activeQuantizeBeatsFor(deck_));
        return deckMicroKeyFace(deckQuantizeKeyLabel(on, division), on, ctx_.colours.accent, ctx_.daylight, true);
      },
      [this] { controller_.toggleQuantizeDeck(deck_); });
  quantize_->setOnSecondary([this] { deckServicesOf(controller_).cycleQuantize(deck_); });
  slip_ = micro(
      QStringLiteral("deck_slip_btn_"),
      [this] {
        return deckMicroKeyFace(QStringLiteral("SLIP"), ctx_.state && ctx_.state->slipOn, ctx_.colours.accent,
                                ctx_.daylight, true);
      },
      [this] { controller_.toggleSlipMode(deck_); });
  controls_ = app::selectDeckTransportControls(controller_, controller_.deck(deck_));
  connect(controls_.get(), &app::SelectedValueBase::changed, this, [this] {
    refreshQuantizeKey();
    quantize_->refreshLook();
    slip_->refreshLook();
    layoutRows();
  });
}

DeckStripHeader::~DeckStripHeader() = default;

DeckKey* DeckStripHeader::key(const QString& name) const { return findChild<DeckKey*>(name + ctx_.letter); }

QString DeckStripHeader::title() const {
  if (ctx_.state && ctx_.state->track) return ctx_.state->track->title;
  return QStringLiteral("Empty Deck");
}

QString DeckStripHeader::loadingTitle() const {
  if (!ctx_.state || !ctx_.state->loadingTrack) return {};
  const app::KavrelTrack& t = *ctx_.state->loadingTrack;
  return QStringLiteral("LOADING… ") + (t.title.isEmpty() ? t.id : t.title);
}

QString DeckStripHeader::keyBadgeText() const {
  if (!ctx_.state) return {};
  if (ctx_.services->keyNotationCamelot()) return theme::CamelotWheel::displayCode(ctx_.state->keyText);
  return ctx_.services->formatKey(ctx_.state->keyText);
}

QString DeckStripHeader::bpmText() const {
  return ctx_.state ? QString::number(ctx_.state->bpm * ctx_.state->tempoRatio, 'f', 2) : QString();
}

void DeckStripHeader::setContext(const DeckStripContext& ctx) {
  ctx_ = ctx;
  hasArtwork_ = !ctx.artwork.isEmpty();
  if (ctx.artwork != artworkBytes_) {
    // Decoded once per picture, scaled down (never up) to fit the 16-pixel box.
    artworkBytes_ = ctx.artwork;
    thumb_ = {};
    const QImage full = hasArtwork_ ? QImage::fromData(artworkBytes_) : QImage();
    if (!full.isNull()) {
      const double dpr = std::max(1.0, devicePixelRatioF());
      const QSize box(static_cast<int>(std::ceil(16 * dpr)), static_cast<int>(std::ceil(16 * dpr)));
      thumb_ = full.width() > box.width() || full.height() > box.height()
                   ? full.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                   : full;
    }
  }
  time_->setContext(ctx);
  refreshQuantizeKey();
  for (DeckKey* k : {keyLock_, grid_, load_, double_, quantize_, slip_}) {
    k->refreshSemanticLabel();
    k->refreshLook();
  }
  if (ctx.rating != starRating_ || ctx.colours.inkDim != starDim_) {
    starRating_ = ctx.rating;
    starDim_ = ctx.colours.inkDim;
    for (DeckKey* s : stars_) s->update();
  }
  layoutRows();
  if (!painted_ || !(look() == *painted_)) update();
}

void DeckStripHeader::refreshQuantizeKey() {
  const bool on = ctx_.state && ctx_.state->quantizeOn;
  const QString division = formatQuantizeLabel(deckServicesOf(controller_).activeQuantizeBeatsFor(deck_));
  quantize_->setToolTip(deckQuantizeTooltip(ctx_.letter, on, division));
  quantize_->setSemanticLabel(on ? QStringLiteral("Quantize on (%1)").arg(division) : QStringLiteral("Quantize off"));
}

DeckStripHeader::Look DeckStripHeader::look() const {
  Look l;
  if (!ctx_.state) return l;
  l.daylight = ctx_.daylight;
  l.colours = ctx_.colours;
  l.thumb = thumb_.cacheKey();
  l.thumbBox = thumbBox_;
  l.badgeBox = badgeBox_;
  l.titleBox = titleBox_;
  l.keyBadgeBox = keyBadgeBox_;
  l.bpmBox = bpmBox_;
  l.title = title();
  l.loading = loadingTitle();
  l.keyBadge = keyBadgeText();
  l.bpm = bpmText();
  l.titleSize = ctx_.metrics.titleSize;
  l.growth = ctx_.metrics.growth;
  l.squeeze = squeeze_;
  l.fourDeck = ctx_.fourDeck;
  l.harmonicMatch = ctx_.state->harmonicMatch;
  l.badgeFill = ctx_.badgeFill;
  l.badgeBorder = ctx_.badgeBorder;
  l.camelot = ctx_.camelot;
  return l;
}

double DeckStripHeader::titleRowHeight() const {
  const double title = QFontMetricsF(deckSansFont(ctx_.metrics.titleSize, 700)).height();
  return std::max({title, 16.0, QFontMetricsF(deckMonoFont(8.8, 700)).height() + 3});
}

double DeckStripHeader::readoutRowHeight() const {
  return std::max(QFontMetricsF(deckSansFont(8.5, 700)).height() + 6, QFontMetricsF(deckMonoFont(9.5, 800)).height() + 3);
}

int DeckStripHeader::preferredHeight() const {
  const DeckStripMetrics& m = ctx_.metrics;
  return static_cast<int>(std::ceil(2 * m.headerInsetV + titleRowHeight() + (m.compact ? 1.5 : 3) + readoutRowHeight()));
}

void DeckStripHeader::resizeEvent(QResizeEvent*) { layoutRows(); }

void DeckStripHeader::layoutRows() {
  if (!ctx_.state) return;
  const DeckStripMetrics& m = ctx_.metrics;
  const double W = width() - 2 * m.headerInsetH;
  showStars_ = !ctx_.fourDeck && W >= 235;
  showTime_ = W >= 145;
  const double titleH = titleRowHeight(), rowH = readoutRowHeight();
  const double top = (height() - (titleH + (m.compact ? 1.5 : 3) + rowH)) / 2;
  double x = m.headerInsetH;
  const double right = width() - m.headerInsetH;
  thumbBox_ = {};
  if (hasArtwork_) {
    if (!thumb_.isNull()) {
      thumbBox_ = QRectF(x, top + (titleH - 16) / 2, 16, 16);
      x += 16;
    }
    x += 4;
  }
  const QFont badgeFont = deckMonoFont(8.8, 700);
  const QFontMetricsF bm(badgeFont);
  const double badgeW = bm.horizontalAdvance(QStringLiteral("Deck ") + ctx_.letter) + 9;
  badgeBox_ = QRectF(x, top + (titleH - (bm.height() + 3)) / 2, badgeW, bm.height() + 3);
  x += badgeW + 5;
  double end = right;
  if (showTime_) {
    const double tw = std::max(time_->textWidth(), QFontMetricsF(timeFont()).horizontalAdvance(QStringLiteral("00:00")));
    time_->setGeometry(QRectF(end - tw, top, tw, titleH).toRect());
    end -= tw + 4;
  }
  time_->setVisible(showTime_);
  for (int i = 4; i >= 0; --i) {
    DeckKey* s = stars_[static_cast<std::size_t>(i)];
    s->setVisible(showStars_);
    if (!showStars_) continue;
    end -= kStarSize;
    s->setGeometry(QRectF(end, top + (titleH - kStarSize) / 2, kStarSize, kStarSize).toRect());
  }
  if (showStars_) end -= 4;
  titleBox_ = QRectF(x, top, std::max(0.0, end - x), titleH);

  // Readout row.
  const double y = top + titleH + (m.compact ? 1.5 : 3);
  const QFont keyFont = deckMonoFont(9.5, 800);
  const double keyW = QFontMetricsF(keyFont).horizontalAdvance(keyBadgeText()) + 10;
  const QFont bpmFont = deckMonoFont(ctx_.fourDeck ? 11.5 : 2.8 * m.growth + 12.6, 700);
  const double bpmW = QFontMetricsF(bpmFont).horizontalAdvance(bpmText()) + 1;
  std::array<DeckKey*, 6> keys{keyLock_, grid_, load_, double_, quantize_, slip_};
  double natural = keyW + 5 + bpmW + 6;
  for (DeckKey* k : keys) natural += k->naturalWidth() + 3;
  natural -= 3;
  const double avail = right - m.headerInsetH;
  const double squeeze = natural > avail && natural > 0 ? avail / natural : 1.0;
  squeeze_ = squeeze;
  x = m.headerInsetH;
  keyBadgeBox_ = QRectF(x, y + (rowH - (QFontMetricsF(keyFont).height() + 3)) / 2, keyW * squeeze,
                        QFontMetricsF(keyFont).height() + 3);
  x += (keyW + 5) * squeeze;
  bpmBox_ = QRectF(x, y, bpmW * squeeze, rowH);
  x += (bpmW + 6) * squeeze;
  for (DeckKey* k : keys) {
    const double w = k->naturalWidth() * squeeze;
    k->setGeometry(QRectF(x, y, w, rowH).toRect());
    x += w + 3 * squeeze;
  }
}

void DeckStripHeader::paintEvent(QPaintEvent*) {
  ++paints_;
  painted_ = look();
  if (!ctx_.state) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const DeckColours& c = ctx_.colours;
  DeckKeyFace card;
  card.fill = QColor::fromRgba(ctx_.daylight ? 0xFFDEDDDA : 0xFF06080E);
  card.border = withOpacity(c.outline, 0.85);
  card.borderWidth = 1;
  card.radius = 6;
  paintDeckKeyFace(p, QRectF(0, 0, width(), height()), card);
  if (!thumbBox_.isEmpty()) {
    QPainterPath clip;
    clip.addRoundedRect(thumbBox_, 3, 3);
    p.save();
    p.setClipPath(clip);
    // Kept in proportion and centred in the box.
    const double dpr = std::max(1.0, devicePixelRatioF());
    QSizeF shown = QSizeF(thumb_.size()) / dpr;
    shown.scale(shown.boundedTo(thumbBox_.size()), Qt::KeepAspectRatio);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(thumbBox_.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), thumb_);
    p.restore();
  }
  DeckKeyFace badge;
  badge.fill = withOpacity(c.deck, 0.2);
  badge.border = withOpacity(c.deck, 0.7);
  badge.borderWidth = 1;
  badge.radius = 4;
  badge.insetH = 4.5;
  badge.insetV = 1.5;
  badge.text = QStringLiteral("Deck ") + ctx_.letter;
  badge.font = deckMonoFont(8.8, 700);
  badge.textColour = c.deck;
  paintDeckKeyFace(p, badgeBox_, badge);
  const QFont titleFont = deckSansFont(ctx_.metrics.titleSize, 700);
  p.setFont(titleFont);
  p.setPen(c.ink);
  const QFontMetricsF titleMetrics(titleFont);
  const QString loading = loadingTitle();
  if (loading.isEmpty()) {
    p.drawText(titleBox_, Qt::AlignLeft | Qt::AlignVCenter, titleMetrics.elidedText(title(), Qt::ElideRight, titleBox_.width()));
  } else {
    // The track the room hears first, the one on its way after it, dimmed.
    const QString heard = titleMetrics.elidedText(title(), Qt::ElideRight, titleBox_.width() * 0.55);
    p.drawText(titleBox_, Qt::AlignLeft | Qt::AlignVCenter, heard);
    const double used = titleMetrics.horizontalAdvance(heard) + 8;
    const QFont loadingFont = deckMonoFont(std::max(7.5, ctx_.metrics.titleSize - 2.5), 700);
    const QRectF rest = titleBox_.adjusted(used, 0, 0, 0);
    p.setFont(loadingFont);
    p.setPen(c.inkDim);
    p.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(loadingFont).elidedText(loading, Qt::ElideRight, std::max(0.0, rest.width())));
    p.setFont(titleFont);
    p.setPen(c.ink);
  }

  DeckKeyFace key;
  key.fill = ctx_.badgeFill;
  key.border = ctx_.state->harmonicMatch ? c.accent : ctx_.badgeBorder;
  key.borderWidth = ctx_.state->harmonicMatch ? 1.2 : 0.9;
  key.radius = 4;
  key.insetH = 5;
  key.insetV = 1.5;
  key.text = keyBadgeText();
  key.font = deckMonoFont(9.5, 800);
  key.textColour = ctx_.camelot;
  // A readout row wider than the card is drawn scaled down as a whole.
  auto scaled = [&](const QRectF& box, const std::function<void(const QRectF&)>& draw) {
    p.save();
    p.translate(box.topLeft());
    p.scale(squeeze_, squeeze_);
    draw(QRectF(0, 0, box.width() / squeeze_, box.height() / squeeze_));
    p.restore();
  };
  scaled(keyBadgeBox_, [&](const QRectF& r) { paintDeckKeyFace(p, r, key); });
  const QFont bpmFont = deckMonoFont(ctx_.fourDeck ? 11.5 : 2.8 * ctx_.metrics.growth + 12.6, 700);
  scaled(bpmBox_, [&](const QRectF& r) {
    p.setFont(bpmFont);
    p.setPen(c.deck);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, bpmText());
  });
}

}  // namespace kavrel::widgets
