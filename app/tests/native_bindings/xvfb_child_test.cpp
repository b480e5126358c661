// The runner of programs under Xvfb: a child gets no session bus, and one that hangs is ended
// with its X server and everything else of its process group, its output kept for the failure.
// Runs started together each get a server of their own, and a run's server is gone when it ends.
#include <QFileInfo>
#include <QtTest>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "test_registry.h"
#include "xvfb_child.h"

namespace xvfb_child_test {

using kavrel::app::test::haveAll;
using kavrel::app::test::runUnderXvfb;

class XvfbChildTest : public QObject {
  Q_OBJECT
 private slots:
  void aChildRunsWithoutASessionBus() {
    if (!haveAll({"Xvfb"})) QSKIP("Xvfb is needed (scripts/setup.sh installs it)");
    const auto r = runUnderXvfb({"sh", "-c", "echo \"bus=$DBUS_SESSION_BUS_ADDRESS display=$DISPLAY\""}, {"EXTRA=1"});
    QVERIFY2(r.status == 0 && !r.timed_out, r.output.c_str());
    QVERIFY2(r.output.find("bus=disabled: display=:") != std::string::npos, r.output.c_str());
  }

  void aHungChildIsEndedWithItsXServer() {
    if (!haveAll({"Xvfb"})) QSKIP("Xvfb is needed (scripts/setup.sh installs it)");
    const auto r = runUnderXvfb({"sh", "-c", "echo waiting; exec sleep 600"}, {}, std::chrono::seconds(5));
    QVERIFY(r.timed_out);
    QVERIFY2(r.output.find("waiting") != std::string::npos, r.output.c_str());
    QVERIFY2(r.output.find("did not end within 5 s") != std::string::npos, r.output.c_str());
    // Neither the command nor the runner nor its X server is left.
    QVERIFY2(kavrel::test_support::process_group_members(r.pid).empty(), r.output.c_str());
  }

  // A display number from "display=:N" in `output`, or -1.
  static int displayOf(const std::string& output) {
    const auto at = output.find("display=:");
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + 9);
  }

  // Two dozen runs at once, as a busy test run starts them: each reaches a server, no two share
  // one, and each passes its command's status on. (xvfb-run -a ran some of them against a display
  // no server held.)
  void runsStartedTogetherEachReachAServerOfTheirOwn() {
    if (!haveAll({"Xvfb", "xdotool"})) QSKIP("Xvfb and xdotool are needed (scripts/setup.sh installs them)");
    std::vector<std::future<kavrel::test_support::ProcessResult>> runs;
    for (int i = 0; i < 24; ++i)
      runs.push_back(std::async(std::launch::async, [i] {
        return runUnderXvfb({"sh", "-c", "xdotool getdisplaygeometry && echo \"display=$DISPLAY\" && sleep 1 && exit " +
                                             std::to_string(i % 3)});
      }));
    std::set<int> displays;
    for (int i = 0; i < 24; ++i) {
      const auto r = runs[i].get();
      QVERIFY2(r.status == i % 3 && !r.timed_out, r.output.c_str());
      QVERIFY2(r.output.find("1280 1024") != std::string::npos, r.output.c_str());
      displays.insert(displayOf(r.output));
    }
    QCOMPARE(displays.size(), std::size_t{24});
    QVERIFY(!displays.count(-1));
  }

  // The run ends after its server: the display's lock is gone, the number free again.
  void aRunEndsAfterItsServer() {
    if (!haveAll({"Xvfb"})) QSKIP("Xvfb is needed (scripts/setup.sh installs it)");
    const auto r = runUnderXvfb({"sh", "-c", "echo \"display=$DISPLAY\""});
    QVERIFY2(r.status == 0 && !r.timed_out, r.output.c_str());
    const int display = displayOf(r.output);
    QVERIFY2(display >= 0, r.output.c_str());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)));
  }
};

KAVREL_TEST_SUITE(XvfbChildTest)

}  // namespace xvfb_child_test

#include "xvfb_child_test.moc"
