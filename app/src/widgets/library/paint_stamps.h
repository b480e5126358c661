#pragma once
// What painters that draw the same things over and over keep between paints (the rows of the
// library table: button labels, tempos, keys, times, badges, card and plate outlines): texts
// shaped once per font, and antialiased rounded boxes drawn once per size, place and colours and
// then copied. Both give the pixels the direct drawing gives. UI thread only.

#include <QBrush>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPen>
#include <QRectF>
#include <QStaticText>
#include <QString>

class QPainter;

namespace kavrel::widgets::library {

class TextStamps {
 public:
  explicit TextStamps(const QFont& font);
  const QFont& font() const { return font_; }
  const QFontMetricsF& metrics() const { return metrics_; }

  struct Stamp {
    QStaticText text;
    // The advance the font's metrics give the text (what an ellipsis is decided by).
    double advance = 0;
    // The advance and the height of the text laid out as one line (what it is aligned by).
    double lineAdvance = 0;
    double lineHeight = 0;
  };
  // The text laid out in the font, made on first use.
  const Stamp& of(const QString& text);
  // Draws `text` in `r` with `align` in the painter's pen, cut with an ellipsis when it is wider
  // than `r`, as QPainter::drawText with that rectangle and alignment places one line.
  void draw(QPainter& p, const QRectF& r, Qt::Alignment align, const QString& text);

 private:
  // More texts than this and the set starts over (a long scroll through unique titles).
  static constexpr int kMostTexts = 4096;
  QFont font_;
  QFontMetricsF metrics_;
  QHash<QString, Stamp> texts_;
};

// QPainter::drawRoundedRect of `box` with the painter's pen and brush (plain colours), copied from
// a kept picture of it when the painter allows it exactly (a whole-pixel translation at a whole
// device pixel ratio); drawn directly otherwise.
void drawRoundedStamp(QPainter& p, const QRectF& box, double radius);

}  // namespace kavrel::widgets::library
