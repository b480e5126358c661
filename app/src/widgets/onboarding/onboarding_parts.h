#pragma once
// The small kit of the first-run wizard and the setup dialogs: plain labels in a colour, buttons
// and chips on the account screens' pressable plate, boxes with a tinted fill and a border, thin
// dividers, a one-line label cut with an ellipsis, and wrapping rows of chips.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "controller/controller_state.h"
#include "widgets/account/account_kit.h"

namespace kavrel::widgets {

struct WizardColours;
class DockWrap;

// The wizard's name of a routing: "Quad Master + PFL", "Split Mono Cue", "System Stereo".
QString wizardRoutingLabel(app::KavrelAudioRouting routing);

QLabel* wizardLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
void setWizardLabelColour(QLabel* label, const QColor& colour);
// A button of `look` keyed `key` with `accent`, in the daylight or dark colours of `c`.
AccountButton* wizardButton(const char* key, AccountButtonLook look, const QString& text, const QColor& accent,
                            const WizardColours& c, QWidget* parent);
QWidget* wizardDivider(const WizardColours& c, QWidget* parent);
// A box keyed `key`: `fill` behind a border of `edge` `edgeWidth` wide, corners of 12.
QWidget* wizardBox(const QString& key, const QColor& fill, const QColor& edge, double edgeWidth, QWidget* parent);
// Centres `card` in `host`, at most `maxWidth` × `maxHeight` and `margin` short of the host's
// size on each axis; answers the card's width.
int placeCentredCard(QWidget* card, const QWidget* host, int maxWidth, int maxHeight, int margin = 24);
// A wrapping row: chips are sized to their hint when added.
DockWrap* wizardChipRow(QWidget* parent);
void addWizardChip(DockWrap* row, QWidget* chip);

// One line of text cut with an ellipsis at the right when it does not fit; `text()` is the whole.
class WizardElidedLabel : public QWidget {
  Q_OBJECT
 public:
  WizardElidedLabel(QString text, QFont font, QColor colour, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  void setText(const QString& text);
  void setColour(const QColor& colour);
  // What shows at the present width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QFont font_;
  QColor colour_;
};

}  // namespace kavrel::widgets
