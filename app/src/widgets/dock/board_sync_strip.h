#pragma once
// The board strip under the dock's header while BOARD is on: the level and beat-FX section of a DJ
// controller on screen. Three level dials (master, headphone cue mix, headphone level), the beat-FX
// type, channel and division keys, the FX depth dial and the FX on/off, smart fader and smart
// crossfader FX keys. Every value shown is the hardware controller's, and every dial and key calls
// one of its operations (the smart fader key the auto-DJ switch), so the strip and a connected
// controller stay in step. The strip redraws whenever the controller or its hardware controller
// notifies. Its one row is scaled down, never up, to fit the width.

#include <QColor>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::design {
class KKnob;
}

namespace kavrel::widgets {

class DeckKey;

// A 32 px knob showing a 0..1 value (clamped) in the accent, the label as its tooltip; beside it
// (3 px) the label (7.5 px, bold) over the value as a whole percent (8.4 px, bold). A centred dial
// resets to 0.5 with a 0.02 centre detent, any other to 0.78; a double tap resets.
class MiniBoardDial : public QWidget {
  Q_OBJECT
 public:
  MiniBoardDial(const QString& label, double value, QColor accent, QColor valueColour, QColor labelColour,
                std::function<void(double)> onChanged, bool centred, QWidget* parent = nullptr);
  void setValue(double value);
  double value() const { return value_; }
  QString label() const { return label_; }
  design::KKnob* knob() const { return knob_; }
  // "50%": the value clamped to 0..1, times 100, rounded.
  static QString percentText(double value);
  // The size at scale 1, and the scale the strip draws it at.
  QSize naturalSize() const;
  void setScale(double scale);

  static constexpr double kKnobSize = 32;
  static constexpr double kTextGap = 3;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString label_;
  double value_;
  QColor valueColour_, labelColour_;
  double scale_ = 1;
  design::KKnob* knob_ = nullptr;
};

class BoothBoardSyncStrip : public QWidget {
  Q_OBJECT
 public:
  BoothBoardSyncStrip(app::KavrelController& controller, QColor bay, QColor edge, QColor ink, QColor muted,
                      QColor deckA, QColor deckB, QColor deckC, QWidget* parent = nullptr);

  // "ECHO 1B": the label of the type at `typeIndex` (clamped to the seven types), upper-cased, a
  // space and the division label.
  static QString fxTypeText(int typeIndex, const QString& divisionLabel);
  // "CH1", "CH2", else "MST".
  static QString channelText(int channel);
  // The factor the row is drawn at (1 when it fits).
  double rowScale() const { return scale_; }
  // How often the strip took the values again (tests).
  int refreshes() const { return refreshes_; }

  static constexpr int kInsetH = 5;
  static constexpr int kInsetV = 2;
  static constexpr int kKeyHeight = 22;
  static constexpr int kGap = 5;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private slots:
  void refresh();

 private:
  void placeRow();

  app::KavrelController& controller_;
  QColor bay_, edge_;
  // The row in order: dials, the divider and keys.
  std::vector<QWidget*> items_;
  std::vector<MiniBoardDial*> dials_;
  std::vector<DeckKey*> keys_;
  QWidget* divider_ = nullptr;
  std::vector<std::function<void()>> restyle_;
  double scale_ = 1;
  int refreshes_ = 0;
};

}  // namespace kavrel::widgets
