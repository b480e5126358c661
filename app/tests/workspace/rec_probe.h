// The real-window record probe: the workspace in a top-level window on the display of the run,
// over the real engine playing to the JACK server its parent started. At 1280 × 800 and
// 1440 × 900, in both themes, REC lies beyond the top bar's right edge; xdotool reaches it once
// by pressing the edge's chevron and clicking it, and once by Tab from the bar's first key and
// Return, through the X server; the recorder must start each time. Then the window goes compact and back, and
// the wide bar must stand again. It prints one line per step and "rec_probe=ok" at the end
// (exit 0), or the failed step (exit 1).
#pragma once

#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>

#include <memory>
#include <string>

#include "state/telemetry/telemetry_hub.h"
#include "widgets/top_bar/top_bar.h"
#include "workspace_rig.h"

namespace kavrel::app::test {

inline constexpr const char* kRecProbeVariable = "KAVREL_WORKSPACE_REC_PROBE";
inline constexpr const char* kRecProbeTitle = "KavrelWorkspaceRecProbe";

class RecProbe {
 public:
  RecProbe() : out_(stdout) {}

  int run() {
    rig_ = std::make_unique<WorkspaceRig>(QSize(1280, 800), false,
                                          [](KavrelControllerOptions& o) { o.bindings.simulatedEngine = false; });
    rig_->perf->recordingPath = rig_->dir.filePath(QStringLiteral("mix_session"));
    KavrelController& c = *rig_->controller;
    if (!c.engineSession().isRunning()) return failCode("engine_not_running " + c.engineSession().status().technicalLine());
    pump_ = c.telemetryHub().createPump();
    ticker_ = std::make_unique<FrameTicker>(pump_.get());
    ticker_->start();
    rig_->window->setWindowTitle(QString::fromLatin1(kRecProbeTitle));
    rig_->window->show();
    if (!QTest::qWaitForWindowExposed(rig_->window.get(), 10000)) return failCode("window_not_exposed");
    if (!QTest::qWaitFor([&] { return c.recording().snapshot().has_value(); }, 10000)) return failCode("no_recorder_status");
    if (!xdotool({"search", "--sync", "--name", kRecProbeTitle, "windowfocus", "--sync"})) return failCode("window_focus");
    const int result = steps();
    ticker_->stop();
    return result;
  }

 private:
  int steps() {
    KavrelController& c = *rig_->controller;
    for (bool daylight : {false, true}) {
      if (c.state().daylightTheme != daylight) c.toggleTheme();
      for (QSize size : {QSize(1280, 800), QSize(1440, 900)}) {
        const QString where = QStringLiteral("%1 %2x%3").arg(daylight ? "daylight" : "obsidian").arg(size.width()).arg(size.height());
        if (!resize(size)) return failCode("no_wide_bar " + where);
        if (!byTheEdge(where)) return 1;
        if (!byTheKeyboard(where)) return 1;
      }
    }
    // A compact spell and back: the same size gives the same bar.
    for (QSize size : {QSize(1440, 900), QSize(1024, 700), QSize(1440, 900)}) {
      rig_->window->resize(size);
      const bool compact = size.width() < 1100;
      const char* name = compact ? "top_bar_compact" : "top_bar";
      const int height = compact ? widgets::TopBar::kCompactHeight : widgets::TopBar::kWideHeight;
      const bool back = QTest::qWaitFor(
          [&] {
            auto* bar = rig_->find<widgets::TopBar>(QString::fromLatin1(name));
            return rig_->workspace->size() == size && bar && bar->isVisible() &&
                   rig_->workspace->topBarBand()->height() == height && bar->height() == height &&
                   !bar->visibleRegion().isEmpty();
          },
          5000);
      if (!back) return failCode(QStringLiteral("bar_lost %1 at %2x%3").arg(name).arg(size.width()).arg(size.height()));
      out_ << "bar " << name << ' ' << size.width() << 'x' << size.height() << Qt::endl;
    }
    out_ << "rec_probe=ok" << Qt::endl;
    return 0;
  }

  bool resize(QSize size) {
    rig_->window->resize(size);
    return QTest::qWaitFor(
        [&] {
          bar_ = rig_->find<widgets::TopBar>(QStringLiteral("top_bar"));
          rec_ = bar_ ? bar_->findChild<widgets::TopBarKey*>(QStringLiteral("master_rec_btn")) : nullptr;
          return rig_->workspace->size() == size && bar_ && rec_ && bar_->isVisible() && bar_->width() == size.width();
        },
        5000);
  }

  QScrollBar* scroll() const { return bar_->scrollRow()->horizontalScrollBar(); }

  // REC stands in the row's visible part, clear of any end shown.
  bool recInView() const {
    const QRect key(rec_->mapTo(bar_, QPoint(0, 0)), rec_->size());
    const QRect view(bar_->scrollRow()->viewport()->mapTo(bar_, QPoint(0, 0)), bar_->scrollRow()->viewport()->size());
    if (!view.contains(key)) return false;
    for (bool right : {false, true})
      if (bar_->edge(right)->isVisible() && bar_->edge(right)->geometry().intersects(key)) return false;
    return true;
  }

  bool byTheEdge(const QString& where) {
    KavrelController& c = *rig_->controller;
    scroll()->setValue(0);
    QApplication::processEvents();
    if (recInView()) return fail("rec_already_in_view " + where);
    widgets::TopBarEdge* edge = bar_->edge(true);
    int presses = 0;
    while (!recInView() && presses < 12) {
      if (!edge->isVisible()) return fail("no_right_edge " + where);
      const int before = scroll()->value();
      if (!click(edge, edge->plateRect().center())) return fail("edge_click " + where);
      ++presses;
      if (!QTest::qWaitFor([&] { return scroll()->value() != before; }, 3000)) return fail("edge_did_not_scroll " + where);
    }
    if (!recInView()) return fail("edge_never_reached_rec " + where);
    if (!click(rec_, rec_->rect().center())) return fail("rec_click " + where);
    if (!QTest::qWaitFor([&] { return c.recording().isRecording(); }, 8000))
      return fail("not_recording_after_click " + where + " " + c.recording().notice().value_or(QStringLiteral("no notice")));
    out_ << "edge " << where << " presses=" << presses << " recording=1" << Qt::endl;
    return stop(where);
  }

  bool byTheKeyboard(const QString& where) {
    scroll()->setValue(0);
    QApplication::processEvents();
    auto* first = bar_->findChild<widgets::TopBarKey*>(QStringLiteral("topbar_layout_stage_btn"));
    first->setFocus(Qt::TabFocusReason);
    int tabs = 0;
    while (QApplication::focusWidget() != rec_ && tabs < 60) {
      QWidget* before = QApplication::focusWidget();
      if (!xdotool({"key", "--clearmodifiers", "Tab"})) return fail("tab " + where);
      ++tabs;
      if (!QTest::qWaitFor([&] { return QApplication::focusWidget() != before; }, 3000)) return fail("tab_did_not_move " + where);
      QWidget* now = QApplication::focusWidget();
      if (!now || !bar_->isAncestorOf(now)) return fail("tab_left_the_bar " + where);
      // Every key the keyboard lands on comes into view, clear of the ends.
      const QRect key(now->mapTo(bar_, QPoint(0, 0)), now->size());
      const QRect view(bar_->scrollRow()->viewport()->mapTo(bar_, QPoint(0, 0)), bar_->scrollRow()->viewport()->size());
      bool clear = view.contains(key);
      for (bool right : {false, true})
        clear = clear && !(bar_->edge(right)->isVisible() && bar_->edge(right)->geometry().intersects(key));
      if (!clear) return fail("focused_key_hidden " + now->objectName() + " " + where);
    }
    if (QApplication::focusWidget() != rec_) return fail("tab_never_reached_rec " + where);
    if (!recInView()) return fail("focused_rec_hidden " + where);
    KavrelController& c = *rig_->controller;
    // Return presses the focused key (Space is deck A's play key everywhere in the booth).
    if (!xdotool({"key", "--clearmodifiers", "Return"})) return fail("return " + where);
    if (!QTest::qWaitFor([&] { return c.recording().isRecording(); }, 8000))
      return fail("not_recording_after_return " + where + " " + c.recording().notice().value_or(QStringLiteral("no notice")));
    out_ << "keyboard " << where << " tabs=" << tabs << " recording=1" << Qt::endl;
    return stop(where);
  }

  // Stops the take with a press of REC and waits until a new one may start.
  bool stop(const QString& where) {
    KavrelController& c = *rig_->controller;
    if (!click(rec_, rec_->rect().center())) return fail("rec_stop_click " + where);
    const bool stopped = QTest::qWaitFor(
        [&] {
          const auto& s = c.recording().snapshot();
          return s && s->phase != RecordingPhase::recording && s->phase != RecordingPhase::finalising;
        },
        20000);
    return stopped || fail("take_did_not_stop " + where);
  }

  bool click(QWidget* w, QPoint at) {
    const QPoint g = w->mapToGlobal(at);
    return xdotool({"mousemove", "--sync", std::to_string(g.x()), std::to_string(g.y()), "click", "1"});
  }

  // Runs xdotool while the window keeps answering the X server.
  bool xdotool(const std::vector<std::string>& args) {
    QProcess p;
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("xdotool"), list);
    const bool finished = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000);
    if (!finished || p.exitCode() != 0) {
      out_ << "xdotool " << list.join(' ') << ": " << p.readAll().trimmed() << Qt::endl;
      return false;
    }
    QApplication::processEvents();
    return true;
  }

  bool fail(const QString& what) {
    out_ << "rec_probe_failed " << what << Qt::endl;
    return false;
  }
  int failCode(const QString& what) {
    fail(what);
    return 1;
  }

  QTextStream out_;
  std::unique_ptr<WorkspaceRig> rig_;
  std::unique_ptr<TelemetryPump> pump_;
  std::unique_ptr<FrameTicker> ticker_;
  widgets::TopBar* bar_ = nullptr;
  widgets::TopBarKey* rec_ = nullptr;
};

inline int runRecProbe() {
  RecProbe probe;
  return probe.run();
}

}  // namespace kavrel::app::test
