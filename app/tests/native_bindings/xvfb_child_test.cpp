// The runner of programs under Xvfb: a child gets no session bus, and one that hangs is ended
// with its X server and everything else of its process group, its output kept for the failure.
#include <QtTest>

#include <chrono>
#include <string>

#include "test_registry.h"
#include "xvfb_child.h"

namespace xvfb_child_test {

using kavrel::app::test::haveAll;
using kavrel::app::test::runUnderXvfb;

class XvfbChildTest : public QObject {
  Q_OBJECT
 private slots:
  void aChildRunsWithoutASessionBus() {
    if (!haveAll({"xvfb-run"})) QSKIP("xvfb-run is needed (scripts/setup.sh installs it)");
    const auto r = runUnderXvfb({"sh", "-c", "echo \"bus=$DBUS_SESSION_BUS_ADDRESS display=$DISPLAY\""}, {"EXTRA=1"});
    QVERIFY2(r.status == 0 && !r.timed_out, r.output.c_str());
    QVERIFY2(r.output.find("bus=disabled: display=:") != std::string::npos, r.output.c_str());
  }

  void aHungChildIsEndedWithItsXServer() {
    if (!haveAll({"xvfb-run"})) QSKIP("xvfb-run is needed (scripts/setup.sh installs it)");
    const auto r = runUnderXvfb({"sh", "-c", "echo waiting; exec sleep 600"}, {}, std::chrono::seconds(5));
    QVERIFY(r.timed_out);
    QVERIFY2(r.output.find("waiting") != std::string::npos, r.output.c_str());
    QVERIFY2(r.output.find("did not end within 5 s") != std::string::npos, r.output.c_str());
    // Neither the command nor xvfb-run nor its X server is left.
    QVERIFY2(kavrel::test_support::process_group_members(r.pid).empty(), r.output.c_str());
  }
};

KAVREL_TEST_SUITE(XvfbChildTest)

}  // namespace xvfb_child_test

#include "xvfb_child_test.moc"
