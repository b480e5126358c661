#pragma once
// The first band of the workspace. The wide form is a 46 px bar of three groups: identity and the
// layout choice, the rail keys, and the master section (tempo, engine chip, quantize, link,
// streaming hub, recording). Above 1520 px the groups spread over the whole width; at 1520 px or
// less they follow each other in a row that scrolls sideways. The compact form is a 44 px bar of
// the brand tile, a scrolling row of pills and, at the right, the engine chip, the theme key and
// the profile key.
//
// The bar keeps no controller state: every key reads the controller (or the hardware, Bluetooth,
// engine, streaming and recording controllers) when the bar refreshes and calls one operation.
// It listens to each of those sources itself and restyles only when something it shows changed.
//
// A scrolling row shows that it holds more: at each end beyond which keys lie, the bar's backdrop
// fades in over the row with a chevron plate that scrolls the row on by a page. A key that takes
// the keyboard's focus is scrolled clear of those ends.

#include <QWidget>

#include <optional>
#include <vector>

#include "controller/controller_state.h"
#include "theme/console_palette.h"
#include "widgets/top_bar/top_bar_parts.h"

class QScrollArea;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class EngineChipMenu;
class QuantizeControl;

class TopBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideHeight = 46;
  static constexpr int kCompactHeight = 44;
  // Widths above this spread the wide form's groups over the full width.
  static constexpr int kSpreadAbove = 1520;
  // Space between the bar's edges and its outer groups.
  static constexpr int kEdgePadding = 10;

  TopBar(app::KavrelController& controller, bool compact, QWidget* parent = nullptr);
  ~TopBar() override;

  bool isCompact() const { return compact_; }
  // Wide form: whether the groups fill the width (true) or scroll in a row (false). Groups that
  // are together wider than the bar scroll at any width.
  bool spreadsGroups() const { return spread_; }
  // Wide form: the identity (0), rail (1) and master (2) groups.
  QWidget* group(int index) const;
  QScrollArea* scrollRow() const { return scroll_; }
  // The ends of the scrolling row: left (false) and right (true); shown while keys lie beyond.
  TopBarEdge* edge(bool right) const { return edges_[right ? 1 : 0]; }
  // Scrolls the row by a page towards the right (+1) or the left (-1).
  void scrollPage(int direction);
  EngineChipMenu* engineChip() const { return engineChip_; }
  QuantizeControl* quantize() const { return quantize_; }
  const theme::ConsolePalette& consolePalette() const { return palette_; }
  // How many times the bar restyled after a change it shows.
  int restyleCount() const { return restyles_; }

  // The master tempo with two decimals (wide) or one (compact), rounded half away from zero.
  static QString tempoText(double bpm, bool compact);

  QSize sizeHint() const override;

 public slots:
  void refresh();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Everything the keys show; the bar restyles when it changes.
  struct Look {
    bool daylight = false;
    app::KavrelLayoutMode layoutMode = app::KavrelLayoutMode::proBooth;
    bool fourDeck = false, dualScreen = false, clubUsb = false, midiLearn = false, onboarding = false;
    bool palette = false, setArchitect = false, musicDiscovery = false, hubOpen = false, recording = false;
    bool libraryExpanded = false, bleConnected = false;
    double masterBpm = 0;
    QString stageName, bleLabel;
    bool operator==(const Look&) const = default;
  };
  Look readLook() const;

  void buildWide();
  void buildCompact();
  void layoutWide();
  void buildEdges();
  void placeEdges();
  void reveal(QWidget* key);
  TopBarKey* key(QWidget* parent, const QString& name, TopBarKey::FaceFn face, std::function<void()> action);
  TopBarKey* railKey(QWidget* parent, const QString& name, std::function<TopBarIcon()> icon, std::function<QString()> label,
                     std::function<bool()> lit, std::function<QColor()> accent, std::function<void()> action,
                     bool monoLabel = false, bool isSwitch = false);
  TopBarKey* compactPill(QWidget* parent, const QString& name, TopBarIcon icon, const QString& label, std::function<bool()> lit,
                         std::function<QColor()> accent, std::function<void()> action);
  TopBarKey* recordKey(QWidget* parent);

  app::KavrelController& controller_;
  const bool compact_;
  theme::ConsolePalette palette_;
  std::optional<Look> look_;
  bool spread_ = false;
  bool laying_ = false;
  int restyles_ = 0;
  std::vector<TopBarKey*> keys_;
  std::vector<TopBarText*> texts_;
  std::vector<QWidget*> painted_;
  QWidget* groups_[3] = {nullptr, nullptr, nullptr};
  QWidget* row_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  TopBarEdge* edges_[2] = {nullptr, nullptr};
  bool atEnd_ = false;  // the row is scrolled to its very end
  EngineChipMenu* engineChip_ = nullptr;
  QuantizeControl* quantize_ = nullptr;
};

}  // namespace kavrel::widgets
