#pragma once
// The thin strip under every dock body but the sampler's: under a top rule, one sideways-scrolling
// row with the "REC" label, the three recording format keys, the broadcast switch and a quick
// voice drop (the first MC voice pack, or the sampler tab when there is none).

#include <QColor>
#include <QWidget>

#include <functional>
#include <vector>

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class QuickRecordBroadcastStrip : public QWidget {
  Q_OBJECT
 public:
  QuickRecordBroadcastStrip(app::KavrelController& controller, bool daylight, QColor panel, QColor border, QColor text,
                            QColor muted, QColor deckA, QColor deckB, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private slots:
  void refresh();

 private:
  app::KavrelController& controller_;
  bool daylight_;
  QColor panel_, border_, text_, muted_, deckA_, deckB_;
  std::vector<std::function<void()>> restyle_;
};

}  // namespace kavrel::widgets
