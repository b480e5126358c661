// Every pill of the FX, groove and sampler, and mixer, mic and DVS tabs pressed in turn over the
// logging stand-in engine; the transport calls it logged are replayed into the real engine library
// on a simulated handle, which must take every one of them (a loop capture only finds no audio).
#include <dlfcn.h>

#include <QRegularExpression>

#include "real_engine_loader.h"
#include "suite_rig.h"

using namespace kavrel::app;
using kavrel::app::test::SuiteRig;
using kavrel::widgets::SuitePill;

namespace pro_suite_replay_test {

class ProSuiteTransportReplayTest : public QObject {
  Q_OBJECT
 private slots:
  void everyPillsTransportCallIsTakenByTheEngine() {
    SuiteRig rig;
    rig.fx().monotonicMs = [n = std::int64_t(0)]() mutable { return n += 400; };
    KavrelTrack track;
    track.id = QStringLiteral("replay");
    track.title = QStringLiteral("Replay");
    track.durationS = 200;
    track.bpm = 124;
    rig.controller->loadTrack(KavrelDeckId::a, track);
    ProDjSuiteDialog* s = rig.open(0);
    int presses = 0;
    for (int tab : {0, 1, 2}) {
      s->setTabIndex(tab);
      // Pressing may build the tab again (another bank's chips): walk it by index.
      for (int i = 0;; ++i) {
        QList<SuitePill*> pills;
        for (SuitePill* p : s->tabContent()->findChildren<SuitePill*>())
          if (p->isVisibleTo(s)) pills << p;
        if (i >= pills.size() || presses > 400) break;
        rig.press(pills[i]);
        ++presses;
      }
    }
    QVERIFY2(presses > 120, qPrintable(QString::number(presses)));

    void* lib = dlopen(kavrel::app::test::realEngineLibraryPath().toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(lib != nullptr, dlerror());
    auto create = reinterpret_cast<void* (*)(std::uint32_t, std::uint32_t)>(dlsym(lib, "kavrel_engine_create_simulated"));
    auto transport = reinterpret_cast<std::int32_t (*)(void*, std::uint8_t, std::uint8_t, double, double)>(
        dlsym(lib, "kavrel_engine_transport"));
    auto maintain = reinterpret_cast<std::int32_t (*)(void*)>(dlsym(lib, "kavrel_engine_maintain"));
    auto destroy = reinterpret_cast<void (*)(void*)>(dlsym(lib, "kavrel_engine_destroy"));
    QVERIFY(create && transport && maintain && destroy);
    void* engine = create(48000, 256);
    QVERIFY(engine != nullptr);
    static const QRegularExpression call(QStringLiteral("^transport\\((\\d+),(\\d+),([^,]+),([^)]+)\\)$"));
    int replayed = 0;
    QStringList refused;
    for (const QString& line : QString::fromStdString(rig.mix.log()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      const QRegularExpressionMatch m = call.match(line);
      if (!m.hasMatch()) continue;
      const std::int32_t status = transport(engine, static_cast<std::uint8_t>(m.captured(1).toUInt()),
                                            static_cast<std::uint8_t>(m.captured(2).toUInt()), m.captured(3).toDouble(),
                                            m.captured(4).toDouble());
      // The loop capture (op 43) copies audio from the deck: the simulated handle has none loaded
      // and answers the back end's -5 for arguments it accepted.
      const bool capture = m.captured(2).toUInt() == 43;
      if (status != 0 && !(capture && status == -5)) refused << QStringLiteral("%1 -> %2").arg(line).arg(status);
      (void)maintain(engine);
      ++replayed;
    }
    destroy(engine);
    dlclose(lib);
    QVERIFY(replayed > 100);
    QVERIFY2(refused.isEmpty(), qPrintable(refused.join(QLatin1Char('\n'))));
  }
};

KAVREL_TEST_SUITE(ProSuiteTransportReplayTest)

}  // namespace pro_suite_replay_test

#include "transport_replay_test.moc"
