/*
 * Builds the auto-DJ body as a rounded, framed panel that shows just its title: the factory hands
 * over the texts, three colours and a height, and the panel paints from its own copies.
 */
#include "widgets/dock/dock_bodies.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "widgets/deck/deck_colours.h"

namespace kavrel::widgets {

namespace {

// A framed panel with its title, standing in for a body that is not built yet.
class PendingDockPanel : public QWidget {
 public:
  PendingDockPanel(const QString& key, const QString& title, QColor fill, QColor edge, QColor text, int height,
                   QWidget* parent)
      : QWidget(parent), title_(title), fill_(fill), edge_(edge), text_(text) {
    setObjectName(key);
    setMinimumHeight(height);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(height);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, fill_);
    p.strokePath(path, QPen(edge_, 1));
    p.setFont(deckMonoFont(9, 700));
    p.setPen(text_);
    // The 10 px taken off each side keep the title clear of the frame, while the full height lets
    // it be centred vertically.
    p.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter, title_);
  }

 private:
  QString title_;
  QColor fill_, edge_, text_;
};

}  // namespace

// Only bay, edge and muted are used, as fill, border and text colour. The other arguments are
// unnamed, so neither daylight nor the controller's state affects the drawing.
QWidget* makeAutoDjDockBody(app::KavrelController&, bool, QColor bay, QColor, QColor edge, QColor, QColor muted,
                            QColor, QColor, QColor, QWidget* parent) {
  return new PendingDockPanel(QStringLiteral("dock_auto_dj_body"), QStringLiteral("AUTO DJ"), bay, edge, muted, 120,
                              parent);
}

}  // namespace kavrel::widgets
