#pragma once
// The pro DJ suite: one modal layer over the window (a dimmed scrim whose click closes it, and a
// 1080 × 700 panel) gathering the advanced deck, sampler, mixer, lighting, video, library and
// audio-interface settings in eight tabs. It keeps no copy of what it shows: every value is read
// from the controller and its performance and library tool services, every control calls one of
// their operations, and their notifications redraw it. Its own state (tab, deck, sampler pad and
// the texts of its fields) lasts while it is open.
//
// Tabs are built by the functions of the tab table (pro_suite_tabs.h) with the row builders
// below. A control's look is bound to the services through `bind`: each notification runs the
// bindings again, and rebuilds the tab only when its shape (the list of its controls) changed, so a
// slider keeps its drag and a pill its press.

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

#include "state/deck_action_bus.h"
#include "widgets/pro_suite/pro_suite_kit.h"

class QLabel;
class QScrollArea;

namespace kavrel::app {
class KavrelController;
struct KavrelTrack;
class PerformancePadsService;
class ProDjDeckFxService;
class ProLibraryEditService;
class RoutinePackService;
}  // namespace kavrel::app

namespace kavrel::widgets {

// The colours of the suite's lines of text.
enum class SuiteTone { primary, secondary, muted, accent };

// The ten single-line fields of the suite.
enum class ProSuiteField { fxPresetName, cueName, dmxHost, videoText, relocateFolder, title, artist, album, genre, myTag };

class ProDjSuiteDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPanelWidth = 1080;
  static constexpr int kPanelHeight = 700;
  static constexpr int kTabCount = 8;

  // Shows the suite over the window of `context` at `initialTab` (clamped to 0..7) and answers the
  // dialog; it emits `closed` when it closes and then deletes itself. A suite already open over
  // that window closes first.
  static ProDjSuiteDialog* open(QWidget* context, app::KavrelController& controller, int initialTab = 0);
  // The suite open over the window of `widget`, if any.
  static ProDjSuiteDialog* openOver(const QWidget* widget);

  app::KavrelController& controller() const { return controller_; }
  app::ProDjDeckFxService& fx() const { return fx_; }
  app::ProLibraryEditService& library() const { return library_; }
  app::PerformancePadsService& pads() const { return pads_; }
  app::RoutinePackService& routines() const { return routines_; }

  int tabIndex() const { return tabIndex_; }
  app::KavrelDeckId deck() const { return deck_; }
  // The track loaded on the suite's deck now; none while it is empty.
  const app::KavrelTrack* track() const;
  int samplerPad() const { return samplerPad_; }
  void setTabIndex(int index);
  void setDeck(app::KavrelDeckId deck);
  void setSamplerPad(int pad);
  SuiteText& text(ProSuiteField field) { return *texts_[static_cast<std::size_t>(field)]; }
  QWidget* panel() const { return panel_; }
  // The selected tab's column.
  QWidget* tabContent() const { return content_; }
  // Closes the suite (its CLOSE pill, the scrim, Escape).
  void closeSuite();

  // ---- Row builders ----
  // A caption in small bold capitals ("SYNC MODE:").
  QWidget* label(const QString& text);
  // The suite's one button: active and label follow the given readings on every notification.
  SuitePill* pill(std::function<bool()> active, std::function<QString()> label, std::function<void()> onPressed,
                  const QString& key = {});
  SuitePill* pill(std::function<bool()> active, const QString& label, std::function<void()> onPressed,
                  const QString& key = {});
  // A pill that only runs an action: always drawn inactive.
  SuitePill* action(const QString& label, std::function<void()> onPressed, const QString& key = {});
  // A titled card; cards stack 10 px apart, two side by side share the width equally.
  QWidget* sectionCard(const QString& title, QWidget* content);
  // A 96-px label, a continuous slider over min..max showing `value` clamped, and the 44-px value
  // text the caller formats. `onChanged` runs while dragging.
  QWidget* sliderRow(const QString& label, std::function<void(double)> onChanged, std::function<QString()> valueText,
                     std::function<double()> value, double min, double max);
  // A line of text (IBM Plex Mono when `mono`) whose text and colour follow the readings on every
  // notification; `elide` cuts it with an ellipsis to the width it gets.
  QLabel* line(std::function<QString()> text, std::function<SuiteTone()> tone, int pixelSize = 11, bool mono = true,
               bool elide = false);
  QLabel* line(std::function<QString()> text, SuiteTone tone, int pixelSize = 11, bool mono = true, bool elide = false);
  // A 30-px single-line field on one of the suite's texts, with `hint` while empty.
  QWidget* textField(ProSuiteField field, const QString& hint);

  // ---- Layout helpers of the tabs ----
  // Controls left to right, wrapping when the width runs out (`gap` px between them).
  QWidget* flow(const std::vector<QWidget*>& items, int gap = 6);
  // A fixed horizontal gap inside a flow.
  QWidget* gap(int px);
  // Equal-width children side by side, `gap` px apart.
  QWidget* sideBySide(const std::vector<QWidget*>& items, int gap = 10);
  // Children left to right, vertically centred, 6 px apart; the one at `stretch` takes the width
  // the others leave.
  QWidget* row(const std::vector<QWidget*>& items, std::size_t stretch = 0);
  // Children top to bottom, `gap` px apart.
  QWidget* column(const std::vector<QWidget*>& items, int gap = 10);
  // Runs `refresh` now and after every notification while `owner` lives.
  void bind(QObject* owner, std::function<void()> refresh);

 signals:
  void closed();

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ProDjSuiteDialog(QWidget* host, app::KavrelController& controller, int initialTab);
  void buildFrame();
  // `keepScroll`: the new column keeps the scrolled place (another tab starts at its top).
  void rebuildTab(bool keepScroll = true);
  void onNotified();
  void refreshAll();
  void placePanel();

  app::KavrelController& controller_;
  app::ProDjDeckFxService& fx_;
  app::ProLibraryEditService& library_;
  app::PerformancePadsService& pads_;
  app::RoutinePackService& routines_;
  int tabIndex_ = 0;
  app::KavrelDeckId deck_ = app::KavrelDeckId::a;
  int samplerPad_ = 0;
  std::array<SuiteText*, 10> texts_{};

  QWidget* panel_ = nullptr;
  QLabel* title_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QString shape_;
  struct Binding {
    QPointer<QObject> owner;
    std::function<void()> refresh;
  };
  std::vector<Binding> bindings_;
  // The header's and the strip's bindings come first and stay; the tab's follow.
  std::size_t frameBindings_ = 0;
  bool closing_ = false;
};

}  // namespace kavrel::widgets
