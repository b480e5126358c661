#pragma once
// The mic tab's body: the talkover mode tiles (OFF, TALK, LOCK, AUTO), the ducking depth readout
// and slider, and one tile per MC voice pack. It keeps nothing of its own: every control calls one
// controller action, and on each notification the tiles and the slider take the controller's
// values again (the voice tiles are built again only when the packs change).

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class DockText;
class DockWrap;
class SectionSlider;

class MicTalkoverDockBody : public QWidget {
  Q_OBJECT
 public:
  MicTalkoverDockBody(app::KavrelController& controller, bool daylight, QColor accent, QWidget* parent = nullptr);
  SectionSlider* duckSlider() const { return duck_; }
  DockText* duckReadout() const { return duckText_; }
  // "Duck -12.0 dB".
  static QString duckText(double depthDb);

 private slots:
  void refresh();

 private:
  void buildVoiceTiles();

  app::KavrelController& controller_;
  bool daylight_;
  QColor accent_;
  DockText* duckText_ = nullptr;
  SectionSlider* duck_ = nullptr;
  DockWrap* voices_ = nullptr;
  QStringList voiceIds_;
  std::vector<std::function<void()>> restyle_;
  std::vector<std::function<void()>> restyleVoices_;
};

}  // namespace kavrel::widgets
