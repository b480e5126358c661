#pragma once
// The video mixer's preview box: video decks A and B as two layers blended by opacity by the
// video crossfader (A at 1 − x, B at x), the live text banner centred over them and the logo
// badge at the top right. It shows what it is given and decodes no video.

#include <QString>
#include <QWidget>

#include <optional>

namespace kavrel::widgets {

class SuiteVideoPreview : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 170;
  struct Look {
    double crossfader = 0.5;
    // The titles of the tracks on decks A and B; none for an empty deck.
    std::optional<QString> titleA, titleB;
    // Shown when not empty, exactly as given (blanks too).
    QString banner;
    bool logo = false;
    bool operator==(const Look&) const = default;
  };

  explicit SuiteVideoPreview(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("pro_suite_video_preview"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setLook(const Look& look);
  const Look& look() const { return look_; }
  // The opacity deck 0 (A) or 1 (B) is painted with.
  double layerOpacity(int deck) const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Look look_;
};

}  // namespace kavrel::widgets
