#pragma once
// The sampler tab's body: bank mode and stop-all, the pad page row (64 pads only), eight pad tiles
// (the four effect-kit sounds on pads 0 to 3, then four pads of the current page), the mix
// recording format and record key, the broadcast protocol and live switch, the voice drops and the
// dual-screen switch. It reads the controller and calls one controller action per control; it
// rebuilds its rows only when their set changes (bank mode, number of kit or voice items, theme),
// otherwise it restyles its keys in place.

#include <QWidget>

#include <functional>
#include <vector>

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class DeckKey;

class SamplerBroadcastBody : public QWidget {
  Q_OBJECT
 public:
  SamplerBroadcastBody(app::KavrelController& controller, bool daylight, QWidget* parent = nullptr);
  // How often the rows were built (tests).
  int builds() const { return builds_; }

 private slots:
  void refresh();

 private:
  struct Shape {
    bool pads64 = false;
    std::size_t kit = 0;
    std::size_t voices = 0;
    bool operator==(const Shape&) const = default;
  };
  Shape currentShape() const;
  void build();

  app::KavrelController& controller_;
  bool daylight_;
  Shape shape_;
  QWidget* content_ = nullptr;
  std::vector<std::function<void()>> restyle_;
  int builds_ = 0;
};

}  // namespace kavrel::widgets
