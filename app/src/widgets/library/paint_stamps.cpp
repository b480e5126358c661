/*
 * Trades memory for repeated layout and antialiasing work. TextStamps looks a text up in its own
 * set, lays it out on a miss and places the result by its measured line; drawRoundedStamp does the
 * same for boxes with one set of pictures shared by its callers. Both sets are emptied as a whole
 * at their bounds, so a dropped entry is simply made again.
 */
#include "widgets/library/paint_stamps.h"

#include <QPainter>
#include <QTextLayout>

#include <QPaintDevice>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace kavrel::widgets::library {

TextStamps::TextStamps(const QFont& font) : font_(font), metrics_(font) {}

// The reference holds only until the next call, which may insert into the set or clear it.
const TextStamps::Stamp& TextStamps::of(const QString& text) {
  auto it = texts_.constFind(text);
  if (it != texts_.constEnd()) return *it;
  if (texts_.size() >= kMostTexts) texts_.clear();
  Stamp stamp;
  stamp.text.setText(text);
  stamp.text.setTextFormat(Qt::PlainText);
  // Laid out here in `font_`; drawing it with a painter in another font would lay it out again, so
  // draw() sets the same font first.
  stamp.text.prepare(QTransform(), font_);
  stamp.advance = metrics_.horizontalAdvance(text);
  QTextLayout layout(text, font_);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  stamp.lineAdvance = line.isValid() ? line.horizontalAdvance() : stamp.advance;
  // Unrounded, as one line of QPainter::drawText is centred by.
  stamp.lineHeight = line.isValid() ? line.ascent() + line.descent() : metrics_.ascent() + metrics_.descent();
  return *texts_.insert(text, std::move(stamp));
}

void TextStamps::draw(QPainter& p, const QRectF& r, Qt::Alignment align, const QString& text) {
  if (text.isEmpty()) return;
  const Stamp* stamp = &of(text);
  if (stamp->advance > r.width()) {
    // A rectangle of negative width counts as 0 wide.
    const QString cut = metrics_.elidedText(text, Qt::ElideRight, std::max(0.0, r.width()));
    if (cut.isEmpty()) return;
    // The first stamp is not used past this call, which may have moved or cleared it.
    stamp = &of(cut);
  }
  double x = r.left();
  if (align & Qt::AlignRight) x = r.right() - stamp->lineAdvance;
  else if (align & Qt::AlignHCenter) x = r.left() + (r.width() - stamp->lineAdvance) / 2;
  double y = r.top();
  if (align & Qt::AlignBottom) y = r.bottom() - stamp->lineHeight;
  else if (align & Qt::AlignVCenter) y = r.top() + (r.height() - stamp->lineHeight) / 2;
  if (p.font() != font_) p.setFont(font_);
  p.drawStaticText(QPointF(x, y), stamp->text);
}

namespace {

// Whole numbers, so that equality and hash agree exactly. A new property that changes the pixels
// has to go into the fields, operator== and qHash alike.
struct BoxKey {
  // The box within its picture, in 1/256 px, the radius, the pen and the fill, the device ratio.
  int x, y, w, h, radius;
  QRgb pen, fill;
  int penWidth, penShape, dpr, hints;
  bool operator==(const BoxKey& o) const {
    return std::tie(x, y, w, h, radius, pen, fill, penWidth, penShape, dpr, hints) ==
           std::tie(o.x, o.y, o.w, o.h, o.radius, o.pen, o.fill, o.penWidth, o.penShape, o.dpr, o.hints);
  }
};
size_t qHash(const BoxKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.x, k.y, k.w, k.h, k.radius, k.pen, k.fill, k.penWidth, k.penShape, k.dpr, k.hints);
}

// 0.5 px gives 128 and 2.25 px gives 576.
int sub(double v) { return int(std::lround(v * 256)); }

constexpr int kMostBoxes = 512;
constexpr qint64 kMostBoxBytes = 24 * 1024 * 1024;

}  // namespace

void drawRoundedStamp(QPainter& p, const QRectF& box, double radius) {
  const QPen pen = p.pen();
  const QBrush brush = p.brush();
  const QTransform& t = p.worldTransform();
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // The key holds one colour each for pen and fill, so dashes, gradients and textures are drawn
  // directly.
  const bool plainPen = pen.style() == Qt::NoPen || (pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern);
  const bool plainBrush = brush.style() == Qt::NoBrush || brush.style() == Qt::SolidPattern;
  const bool whole = t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy()) &&
                     dpr == std::floor(dpr) && dpr >= 1;
  if (!plainPen || !plainBrush || !whole || box.isEmpty() || p.opacity() <= 0 ||
      p.compositionMode() != QPainter::CompositionMode_SourceOver) {
    p.drawRoundedRect(box, radius, radius);
    return;
  }
  // Room for the outline and its soft edge. A box at x = 0.5 with a 1 px pen has reach 2, origin
  // floor(-1.5) = -2 and local x 2.5; a box at 30.5 has origin 28 and local x 2.5 too, so boxes of
  // the same size and look share one picture.
  const double reach = (pen.style() == Qt::NoPen ? 0 : std::max(1.0, pen.widthF())) + 1;
  const QPointF origin(std::floor(box.left() - reach), std::floor(box.top() - reach));
  const QRectF local = box.translated(-origin);
  const BoxKey key{sub(local.x()), sub(local.y()), sub(local.width()), sub(local.height()), sub(radius),
                   pen.style() == Qt::NoPen ? 0u : pen.color().rgba(), brush.style() == Qt::NoBrush ? 0u : brush.color().rgba(),
                   pen.style() == Qt::NoPen ? -1 : sub(pen.widthF()), int(pen.capStyle()) | int(pen.joinStyle()),
                   int(dpr), int(p.renderHints())};
  static QHash<BoxKey, QPixmap> kept;
  static qint64 keptBytes = 0;
  auto it = kept.constFind(key);
  if (it == kept.constEnd()) {
    const QSize size(int(std::ceil(local.right() + reach)), int(std::ceil(local.bottom() + reach)));
    // Four bytes a pixel: 105 x 25 at ratio 2 takes 105 * 25 * 2 * 2 * 4 = 42000 bytes.
    const qint64 bytes = qint64(size.width()) * size.height() * int(dpr) * int(dpr) * 4;
    // Every width a resize passes through is a picture of its own: the set is bounded in count
    // and in memory, and starts over past either bound.
    if (kept.size() >= kMostBoxes || keptBytes + bytes > kMostBoxBytes) {
      kept.clear();
      keptBytes = 0;
    }
    keptBytes += bytes;
    QPixmap picture(size * int(dpr));
    picture.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, which would show around the rounded corners.
    picture.fill(Qt::transparent);
    {
      // The inner block ends the painter before the picture is copied into the set.
      QPainter q(&picture);
      q.setRenderHints(p.renderHints());
      q.setPen(pen);
      q.setBrush(brush);
      q.drawRoundedRect(local, radius, radius);
    }
    it = kept.insert(key, picture);
  }
  // The origin, the translation and the ratio are whole here, so the picture's pixels land one to
  // one on the device's.
  p.drawPixmap(origin, *it);
}

}  // namespace kavrel::widgets::library
