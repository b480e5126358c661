// The deck strip as assistive technology sees it: the deck scene of the screenshot tool runs under
// Xvfb inside a private D-Bus session with the accessibility bus, and its tree is read back with
// pyatspi. The transport keys are named buttons, the quantize key names its state, the pads are
// buttons named by their labels and described by their sub labels, the mode chips a radio group,
// the stem tiles toggles that are on while the stem plays, and the tempo-range key names its range.
#include <QtTest>

#include "atspi_tree.h"
#include "test_registry.h"

namespace atspi_deck_test {

using kavrel::app::test::AtspiNode;
using kavrel::app::test::AtspiTree;

class AtspiDeckTest : public QObject {
  Q_OBJECT
 private slots:
  void stripKeysAsAssistiveTechnologySeesThem() {
    if (const QString missing = kavrel::app::test::atspiMissing(); !missing.isEmpty()) QSKIP(qPrintable(missing));
    AtspiTree tree;
    kavrel::app::test::dumpAtspiTree({"deck", "--size", "320x580"}, KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp",
                                     tree);
    if (QTest::currentTestFailed()) return;
    auto node = [&tree](const QString& name) {
      if (!tree.byName.contains(name)) QTest::qFail(qPrintable(name + QStringLiteral(" missing from\n") + tree.dump), __FILE__, __LINE__);
      return tree.byName.value(name);
    };
    // Deck A plays in the scene with quantize on at a quarter beat.
    struct Row {
      const char* name;
      const char* role;
      const char* description;
      std::vector<const char*> states;
      std::vector<const char*> notStates;
    };
    const Row rows[] = {
        {"PAUSE", "push button", "", {"enabled", "focusable"}, {"checked"}},
        {"CUE", "push button", "", {"enabled", "focusable"}, {}},
        {"SYNC", "push button", "", {"enabled", "focusable"}, {}},
        {"Quantize on (1/4)", "push button", "", {"enabled"}, {}},
        {"Deck A tempo range ±8%", "push button", "", {"enabled"}, {}},
        {"Intro", "push button", "", {"enabled"}, {"pressed"}},
        {"Drop", "push button", "LOOP 8B", {"enabled"}, {"pressed"}},
        {"Hot Cue", "radio button", "", {"checked"}, {}},
        {"Beat Loop", "radio button", "", {"enabled"}, {"checked"}},
        {"VOCALS stem active", "check box", "", {"checked", "focusable"}, {}},
    };
    for (const Row& r : rows) {
      const AtspiNode n = node(QString::fromUtf8(r.name));
      if (QTest::currentTestFailed()) return;
      const QString at = QString::fromUtf8(r.name) + QStringLiteral(": ") + n.role + QLatin1Char(' ') + n.states.join(',');
      QVERIFY2(n.role == QLatin1String(r.role), qPrintable(at));
      QVERIFY2(n.description == QString::fromUtf8(r.description), qPrintable(at + QStringLiteral(" / ") + n.description));
      for (const char* s : r.states) QVERIFY2(n.has(s), qPrintable(at));
      for (const char* s : r.notStates) QVERIFY2(!n.has(s), qPrintable(at));
    }
    // Eight pads in all, each one a button: three hot cues set, one unset, and the loop pads of the
    // second row.
    for (const char* name : {"Intro", "Drop", "Cue 3", "Cue 4", "1B", "2B", "4B", "8B"}) {
      const QString pad = QString::fromLatin1(name);
      QVERIFY2(tree.byName.count(pad) == 1 && tree.byName.value(pad).role == QLatin1String("push button"), name);
    }
  }
};

KAVREL_TEST_SUITE(AtspiDeckTest)

}  // namespace atspi_deck_test

#include "atspi_deck_test.moc"
