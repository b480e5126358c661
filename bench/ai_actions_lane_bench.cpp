// One displayed frame of four playing AI actions lanes over the controller's own director: the
// telemetry pump's tick with a new frame (each lane reads the director's snapshot of its deck and
// moves its playhead), then the repaint the toolkit does of what changed (offscreen platform).
// Beside it, the paint of the caption-and-status band the deck strip showed before the lane, as a
// floor. A steady plan builds no marker again (the marker_builds counter). Budget: the 16.7 ms
// frame.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>

#include "controller_bench_rig.h"
#include "design/kavrel_design.h"
#include "director/ai_action_director.h"
#include "widgets/ai_actions/ai_actions_lane.h"
#include "widgets/deck/deck_colours.h"

namespace {

using namespace kavrel::app;
using namespace kavrel::app::bench;

void BM_FourPlayingLanes(benchmark::State& state) {
  benchApplication();
  auto neighbours = std::make_shared<RecordingNeighbours>();
  FramePort* port = nullptr;
  auto controller = benchController(neighbours, port, 4, [](KavrelControllerOptions& o) {
    o.neighbours.director = nullptr;
    o.neighbours.makeDirector = AiActionDirector::factory(AiActionDirector::isolatedOptions());
  });
  auto pump = controller->telemetryHub().createPump();
  std::int64_t micros = 0;
  port->frame = decodeTelemetryFrame(fourPlayingDecksFrame(1, 0).data());
  pump->debugTick(std::chrono::microseconds(micros));

  QWidget booth;
  kavrel::design::KavrelDesign::install(&booth, kavrel::design::KavrelPalette::obsidian(), 1.0);
  std::vector<kavrel::widgets::AiActionsLane*> lanes;
  int x = 0;
  for (KavrelDeckId d : controller->visibleDecks()) {
    auto* lane = new kavrel::widgets::AiActionsLane(*controller, d, true, &booth);
    lane->setGeometry(x, 0, 300, lane->preferredHeight());
    x += 320;
    lanes.push_back(lane);
  }
  booth.resize(x, 40);
  booth.show();
  QApplication::processEvents();
  std::vector<std::shared_ptr<const TelemetryFrame>> frames;
  for (std::uint64_t s = 2; s < 130; ++s)
    frames.push_back(decodeTelemetryFrame(fourPlayingDecksFrame(s, static_cast<float>((s % 28) / 28.0)).data()));
  std::size_t i = 0;
  for (int warm = 0; warm < 8; ++warm) {
    port->frame = frames[i++ % frames.size()];
    micros += 16700;
    pump->debugTick(std::chrono::microseconds(micros));
    QApplication::processEvents();
  }
  int buildsBefore = 0;
  for (auto* l : lanes) buildsBefore += l->markerBuilds();
  for (auto _ : state) {
    port->frame = frames[i++ % frames.size()];
    micros += 16700;
    pump->debugTick(std::chrono::microseconds(micros));
    QApplication::processEvents();
  }
  int builds = -buildsBefore;
  for (auto* l : lanes) builds += l->markerBuilds();
  state.counters["marker_builds"] = builds;
  std::size_t markers = 0;
  for (auto* l : lanes) markers += l->markers().size();
  state.counters["markers"] = static_cast<double>(markers);
  state.SetLabel("budget: the 16.7 ms frame");
  qDeleteAll(lanes);
  pump.reset();
  controller->dispose();
}
BENCHMARK(BM_FourPlayingLanes)->Unit(benchmark::kMillisecond);

// Four caption-and-status bands painted into an image, as the strip drew them before the lane.
void BM_FourCaptionBandsPaint(benchmark::State& state) {
  benchApplication();
  QImage target(1280, 22, QImage::Format_ARGB32_Premultiplied);
  const kavrel::widgets::DeckColours c = kavrel::widgets::DeckColours::of(0, false);
  const QFont caption = kavrel::widgets::deckMonoFont(8, 800);
  const QFont body = kavrel::widgets::deckSansFont(8.5, 500);
  const QString status = QStringLiteral("NEXT · BAS in 4B (BASS SWAP)");
  for (auto _ : state) {
    QPainter p(&target);
    for (int d = 0; d < 4; ++d) {
      const QRectF band(d * 320, 0, 300, 22);
      p.setPen(QPen(kavrel::widgets::withOpacity(c.outline, 0.8), 0.8));
      p.setBrush(kavrel::widgets::withOpacity(c.accent, 0.06));
      p.drawRoundedRect(band, 4, 4);
      p.setFont(caption);
      p.setPen(c.accent);
      p.drawText(band.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("AI ACTIONS"));
      p.setFont(body);
      p.setPen(c.inkDim);
      p.drawText(band.adjusted(80, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter,
                 QFontMetricsF(body).elidedText(status, Qt::ElideRight, 214));
    }
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_FourCaptionBandsPaint)->Unit(benchmark::kMicrosecond);

}  // namespace
