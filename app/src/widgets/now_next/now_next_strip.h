#pragma once
// The booth console line above the decks: in one 36 px row it shows which track is on air and
// which is next, and carries the deck view switch, the set transport, the AI set keys, the AI
// actions intensity bar and the performance keys. It holds no state of its own: it reads the
// central controller and its hardware controller and calls one of their operations per key, and
// it refreshes when either notifies or the window's width crosses the wide-screen line.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "controller/controller_state.h"
#include "state/deck_state.h"
#include "widgets/now_next/now_next_keys.h"

class QScrollArea;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class AiActionsIntensityBar;

// The field that names the track on air and the next one.
class NowNextField : public QWidget {
  Q_OBJECT
 public:
  explicit NowNextField(QWidget* parent = nullptr);
  struct Content {
    std::optional<QString> nowTitle;
    std::optional<QString> nextTitle;
    bool setActivelyPlaying = false;
    bool daylight = false;
    bool operator==(const Content&) const = default;
  };
  void setContent(const Content& content);
  // The title, or "Empty" / "Queue" without a track.
  QString nowText() const { return content_.nowTitle.value_or(QStringLiteral("Empty")); }
  QString nextText() const { return content_.nextTitle.value_or(QStringLiteral("Queue")); }
  QColor dotColour() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Content content_;
};

class NowNextStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 36;
  // Windows wider than this take the large hero keys and the NEXT hero key.
  static constexpr int kWideScreenWidth = 1480;

  explicit NowNextStrip(app::KavrelController& controller, QWidget* parent = nullptr);
  ~NowNextStrip() override;

  // Deck B while B plays and A does not; deck A otherwise. The next deck is the other one.
  static app::KavrelDeckId nowDeck(const app::KavrelController& controller);
  // "OFF", "SAFE", "LOCK"; "Unavailable" without a state or for any other value.
  static QString showmanLockWord(std::optional<int> state);

  bool isWide() const { return view_.wide; }
  NowNextField* field() const { return field_; }
  NowNextKey* holdKey() const { return hold_; }
  AiActionsIntensityBar* intensityBar() const { return intensity_; }
  // How often the keys were restyled (each time what they show changed).
  int refreshCount() const { return refreshCount_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Everything the strip shows, read from the controllers.
  struct View {
    bool daylight = false;
    bool wide = false;
    bool separateStems = false;
    bool exitFullView = false;
    bool activelyPlaying = false;
    bool paused = false;
    bool canResume = false;
    bool setArchitectOpen = false;
    bool autoMix = false;
    bool autoDj = false;
    bool hold = false;
    bool dropSwap = false;
    bool sly = false;
    bool scratch = false;
    bool grid = false;
    bool beatFx = false;
    bool smartCfx = false;
    int beatFxPercent = 0;
    std::optional<int> showman;
    app::KavrelAiActionLevel aiLevel = app::KavrelAiActionLevel::off;
    NowNextField::Content field;
    bool operator==(const View&) const = default;
  };
  View read() const;
  void refresh();
  void apply(const View& v);
  void watchWindow();
  NowNextKey* key(NowNextConsoleGroup* group, const QString& name, std::function<void()> tap);

  app::KavrelController& controller_;
  // Empty once the controller is gone: the strip then reads nothing more.
  QPointer<QObject> controllerAlive_;
  View view_;
  bool applied_ = false;
  int refreshCount_ = 0;
  QPointer<QWidget> watchedWindow_;

  NowNextConsoleGroup* viewSwitch_ = nullptr;
  NowNextKey* decks_ = nullptr;
  NowNextKey* waveforms_ = nullptr;
  NowNextKey* exitFullView_ = nullptr;
  NowNextField* field_ = nullptr;
  QScrollArea* consoleScroll_ = nullptr;
  NowNextConsoleGroup* transport_ = nullptr;
  NowNextKey* playResume_ = nullptr;
  NowNextKey* pause_ = nullptr;
  NowNextKey* stop_ = nullptr;
  NowNextKey* prev_ = nullptr;
  NowNextKey* next_ = nullptr;
  NowNextConsoleGroup* aiSet_ = nullptr;
  NowNextKey* aiSetKey_ = nullptr;
  NowNextKey* mixNow_ = nullptr;
  NowNextKey* autoDj_ = nullptr;
  AiActionsIntensityBar* intensity_ = nullptr;
  NowNextConsoleGroup* performance_ = nullptr;
  NowNextKey* takeover_ = nullptr;
  NowNextKey* hold_ = nullptr;
  NowNextKey* mashup_ = nullptr;
  NowNextKey* dropSwap_ = nullptr;
  NowNextKey* showman_ = nullptr;
  NowNextKey* beatFx_ = nullptr;
  NowNextKey* smartCfx_ = nullptr;
  NowNextKey* sly_ = nullptr;
  NowNextKey* scratch_ = nullptr;
  NowNextKey* grid_ = nullptr;
};

}  // namespace kavrel::widgets
