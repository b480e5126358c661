// Typed booth commands: the clauses and labels read from a table of typed lines, the patterns
// checked against an ECMAScript engine (node) over the same lines, and commands performed on
// the controller over the logging stand-in engine.

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include "copilot/commands/command_brain_service.h"
#include "copilot_rig.h"
#include "crates/diagnostics/diagnostics_snapshot_service.h"
#include "test_registry.h"

namespace kavrel::app::test {

using D = KavrelDeckId;

namespace {

// Typed lines shared by the label table and the pattern check.
const QStringList kLines{
    "sync b to a then loop 8 bars",
    "kill bass for 8 bars then echo out",
    "kill bass for 2 bars; loop 4 beats; play",
    "mute bass",
    "MUTE VOCALS FOR 4 BARS",
    "pitch -3",
    "pitch 15",
    "pitch 0",
    "play a track",
    "loop 0.5 beats",
    "loop 100 bars",
    "tempo range 3%",
    "tempo range 250",
    "load Daft Punk",
    "load salt and pepper",
    "load Around The World to deck c",
    "hello",
    "   ;  then ; ",
    "instant double a onto b",
    "phrase sync deck c with d",
    "tempo sync b",
    "exit loop on c",
    "unloop",
    "restore drums on d",
    "reset key on b",
    "echo throw",
    "space wash",
    "jump to drop on b",
    "chain verse to chorus",
    "cue breakdown",
    "go to outro",
    "co-pilot",
    "full ai",
    "manual mode",
    "semi assist",
    "mix now",
    "mix",
    "stop b",
    "snapshot",
    "export diagnostics",
    "sync\u00a0b to a",
    "loop\u00a08\u00a0bars",
    "load ab\u2028cd",
};

// One typed line and the labels it must give, one for each clause and in the order typed; an empty
// list means no clause at all.
struct Expect {
  QString line;
  QStringList labels;
};

// Keeps the clause order, so comparing the lists also checks the sequence.
QStringList labelsOf(const std::vector<ParsedBoothClause>& clauses) {
  QStringList out;
  for (const ParsedBoothClause& c : clauses) out << c.label;
  return out;
}

}  // namespace

// The slots follow a command from text to effect. The first three only read: parse turns a line
// into clauses, and the patterns behind it are compared with node's. The others call execute and
// look at the decks, the mixer, the armed pre-triggers and the decision log. Each has its own rig;
// the pattern check needs node on the path.
class CommandBrainTest : public QObject {
  Q_OBJECT
 private slots:
  void labels() {
    CoPilotRig rig;
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")), true);
    rig.mixer().setCrossfader(0.0);  // A on air: B is the co-pilot's target
    // Clauses that name no deck fall on A, which is on air, but a load goes to B. A clause can
    // take its deck from the one before: the loop after "sync b to a" lands on B. Bars become
    // beats at 4 to 1, so 8 bars read 32B. Values are held in range: pitch 15 gives +12, a tempo
    // range of 3 gives 6, and 250 gives 100. "and" separates clauses, so "salt and pepper" loads
    // "salt" and leaves "pepper" unrecognised. Separators alone give no clause.
    const std::vector<Expect> table{
        {"sync b to a then loop 8 bars", {"Sync B → A (BEAT)", "Loop 32B on B"}},
        {"kill bass for 8 bars then echo out", {"Kill Bass on A (8B)", "Echo Out on A (after 8B)"}},
        {"mute bass", {"Mute BASS on A"}},
        {"pitch -3", {"Key Shift -3 st on A"}},
        {"pitch 15", {"Key Shift +12 st on A"}},
        {"pitch 0", {"Key Shift +0 st on A"}},
        {"play a track", {"Play Deck A"}},
        {"loop 0.5 beats", {"Loop 0.50B on A"}},
        {"loop 100 bars", {"Loop 400B on A"}},
        {"tempo range 3%", {"Tempo Range ±6% on A"}},
        {"tempo range 250", {"Tempo Range ±100% on A"}},
        {"load Daft Punk", {"Load \"Daft Punk\" → Deck B"}},
        {"load salt and pepper", {"Load \"salt\" → Deck B", "Unrecognized clause: \"pepper\""}},
        {"load Around The World to deck c", {"Load \"Around The World\" → Deck C"}},
        {"hello", {"Unrecognized clause: \"hello\""}},
        {"   ;  then ; ", {}},
        {"instant double a onto b", {"Instant Double A → B"}},
        {"phrase sync deck c with d", {"Sync C → D (PHRASE)"}},
        {"exit loop on c", {"Exit Loop on C"}},
        {"restore drums on d", {"Restore DRUMS on D"}},
        {"jump to drop on b", {"Cue DROP on B"}},
        {"chain verse to chorus", {"Chain CHORUS on A"}},
        {"co-pilot", {"Assistance → CO-PILOT"}},
        {"full ai", {"Assistance → FULL AI"}},
        {"mix", {"Trigger Mix Now"}},
        {"stop b", {"Pause Deck B"}},
        {"export diagnostics", {"Export SNAPSHOT Diagnostics"}},
        {"sync\u00a0b to a", {"Sync B → A (BEAT)"}},
    };
    for (const Expect& e : table)
      QVERIFY2(labelsOf(CommandBrainService::parse(e.line, *rig.controller)) == e.labels,
               qPrintable(e.line + QStringLiteral(": ") +
                          labelsOf(CommandBrainService::parse(e.line, *rig.controller)).join(QStringLiteral(" | "))));
  }

  void fieldsCarryOver() {
    CoPilotRig rig;
    const std::vector<ParsedBoothClause> sync = CommandBrainService::parse(QStringLiteral("sync b to a then loop 8 bars"), *rig.controller);
    // The deck named first follows and the second leads: in "sync b to a", A is the second deck.
    QCOMPARE(sync[0].secondDeck, std::optional<D>(D::a));
    QCOMPARE(sync[0].value, std::optional<double>(2));
    QCOMPARE(sync[1].deck, std::optional<D>(D::b));
    QCOMPARE(sync[1].value, std::optional<double>(32));
    const std::vector<ParsedBoothClause> three =
        CommandBrainService::parse(QStringLiteral("kill bass for 2 bars; loop 4 beats; play"), *rig.controller);
    // The length given to one clause delays the next: "for 2 bars" puts the loop 2 bars later. The
    // delay is not passed on, so the play after the loop has 0.
    QCOMPARE(three[0].forBars, std::optional<int>(2));
    QCOMPARE(three[1].afterBars, 2);
    QCOMPARE(three[2].afterBars, 0);
    const std::vector<ParsedBoothClause> big = CommandBrainService::parse(QStringLiteral("loop 100 bars"), *rig.controller);
    // Here the value is held at 64 beats, while the label for the same line shows the full 100 * 4
    // = 400.
    QCOMPARE(big[0].value, std::optional<double>(64));
    const std::vector<ParsedBoothClause> stem = CommandBrainService::parse(QStringLiteral("mute bass"), *rig.controller);
    // "mute bass" acts on the stem and "kill bass" on the mixer's low EQ, so the two words must
    // remain separate kinds.
    QCOMPARE(stem[0].kind, QStringLiteral("stem_mute"));
    QCOMPARE(stem[0].argument, std::optional<QString>(QStringLiteral("bass")));
    QCOMPARE(CommandBrainService::parse(QStringLiteral("kill bass"), *rig.controller)[0].kind, QStringLiteral("kill_bass"));
  }

  // Every pattern gives the same groups here as in an ECMAScript engine, on every line and
  // every clause of it.
  void patternsMatchLikeEcmaScript() {
    // The lines with U+00A0 and U+2028 probe places where regex dialects can part: in ECMAScript
    // \s takes the no-break space, and a dot stops at the line separator.
    QStringList inputs = kLines;
    // Walks kLines and not inputs, because inputs grows inside the loop and appending could
    // invalidate its iterators.
    for (const QString& line : kLines) {
      inputs << line.toUpper();
      // Adjacent separators leave empty pieces, so the patterns are tried on empty text too. A
      // line without a separator comes back whole, a harmless repeat.
      for (const QString& piece : line.split(QRegularExpression(QStringLiteral("\\s*(?:;|\\bthen\\b|\\band\\b)\\s*"),
                                                                 QRegularExpression::CaseInsensitiveOption)))
        inputs << piece;
    }
    const QStringList patterns = CommandBrainService::patternSources();
    QJsonArray mine;
    for (int p = 0; p < patterns.size(); ++p)
      for (const QString& input : inputs) {
        const std::optional<QStringList> m = CommandBrainService::matchPattern(p, input);
        // No match is stored as null, which keeps it apart from a match whose groups are all
        // empty.
        mine.append(m ? QJsonValue(QJsonArray::fromStringList(*m)) : QJsonValue());
      }
    // Loops over patterns outside and inputs inside, as the C++ loop does, so that equal indexes
    // mean the same pair. A group that took no part is undefined in JavaScript and is turned into
    // an empty string to compare with Qt's capture.
    const QByteArray script = R"(
      const [patterns, inputs] = JSON.parse(require('fs').readFileSync(0, 'utf8'));
      const out = [];
      for (const p of patterns) for (const s of inputs) {
        const m = new RegExp(p, 'i').exec(s);
        out.push(m ? Array.from(m, g => g === undefined ? '' : g) : null);
      }
      process.stdout.write(JSON.stringify(out));)";
    QProcess node;
    node.start(QStringLiteral("node"), {QStringLiteral("-e"), QString::fromUtf8(script)});
    QVERIFY(node.waitForStarted());
    // Patterns and lines go in as JSON on standard input, so no quoting of backslashes or control
    // characters is needed.
    node.write(QJsonDocument(QJsonArray{QJsonArray::fromStringList(patterns), QJsonArray::fromStringList(inputs)})
                   .toJson(QJsonDocument::Compact));
    // The script reads its input to the end; without this close it would wait for more until the
    // timeout below.
    node.closeWriteChannel();
    QVERIFY(node.waitForFinished(30000));
    QCOMPARE(node.exitCode(), 0);
    const QJsonArray theirs = QJsonDocument::fromJson(node.readAllStandardOutput()).array();
    // Checked before the elements: output that is not valid JSON parses to an empty array and is
    // caught here.
    QCOMPARE(theirs.size(), mine.size());
    // The flat index gives back the pair: dividing by the number of inputs yields the pattern, and
    // the remainder the input.
    for (qsizetype i = 0; i < mine.size(); ++i)
      QVERIFY2(theirs[i] == mine[i], qPrintable(QStringLiteral("pattern %1 on \"%2\"")
                                                   .arg(i / inputs.size())
                                                   .arg(inputs[i % inputs.size()])));
  }

  void killBassThenEcho() {
    CoPilotRig rig;
    AssistanceCoPilotService& s = rig.service();
    // The bar is set by hand because both targets below are counted from it.
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")), true).barIndex = 13;
    rig.mixer().setCrossfader(0.0);
    CommandBrainService::execute(QStringLiteral("kill bass for 8 bars then echo out"), *rig.controller);
    // The kill takes effect at once; only its undoing and the echo wait for a later bar.
    QCOMPARE(rig.mixer().channel(D::a).value().eqLowDb, -36.0);
    const std::vector<ArmedPreTrigger>& list = s.armedPreTriggers(D::a);
    QCOMPARE(list.size(), std::size_t(2));
    QCOMPARE(list[0].kind, PreTriggerKind::restoreBassEq);
    // The restore counts from the current bar, 13 + 8 = 21.
    QCOMPARE(list[0].targetBar, 21);
    QCOMPARE(list[0].label, QStringLiteral("Restore Bass EQ on A after 8B"));
    QCOMPARE(list[1].kind, PreTriggerKind::echoOut);
    QCOMPARE(list[1].boundary, PreTriggerBoundary::next8Bars);
    // The echo waits for a phrase boundary instead: after bar 13, the next multiple of 8 is 16.
    QCOMPARE(list[1].targetBar, 16);
    // Bar 21 is the first tick given, past 16 and exactly on 21, and both fire. A trigger is thus
    // due once its bar is reached or passed, and a skipped bar does not lose it.
    QCOMPARE(s.processQuantizedBoundaryTick(D::a, 21), 2);
    QCOMPARE(rig.mixer().channel(D::a).value().eqLowDb, 0.0);
    const auto& log = DiagnosticsSnapshotService::of(*rig.controller).decisionLog();
    QVERIFY(!log.empty());
  }

  void syncSetsTheRatio_data() {
    QTest::addColumn<double>("slaveBpm");
    QTest::addColumn<double>("ratio");
    QTest::newRow("124 to 128") << 124.0 << 128.0 / 124.0;
    // 128 / 60 is about 2.13, above the highest ratio allowed, so the expected value is 2 and the
    // tempos do not meet.
    QTest::newRow("60 to 128 is held at 2") << 60.0 << 2.0;
  }
  void syncSetsTheRatio() {
    QFETCH(double, slaveBpm);
    QFETCH(double, ratio);
    CoPilotRig rig;
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a"), 128), true);
    rig.put(D::b, CoPilotRig::track(QStringLiteral("b"), slaveBpm), false);
    rig.clearLogs();
    CommandBrainService::execute(QStringLiteral("sync b to a"), *rig.controller);
    // The ratio is set on B, the following deck.
    QCOMPARE(rig.deck(D::b).tempoRatio, ratio);
    // Checks the table itself: 128 / 124 is about 1.03226, within 0.0001 of 1.0323.
    QVERIFY(qAbs(ratio - 1.0323) < 1e-4 || ratio == 2.0);
  }

  void anUnknownClauseRefusesTheWholeCommand() {
    CoPilotRig rig;
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")), false);
    const std::size_t before = DiagnosticsSnapshotService::of(*rig.controller).decisionLog().size();
    // Clears the calls made while the deck was filled, so that a transport call found later could
    // only come from the commands.
    rig.clearLogs();
    // The first clause is valid by itself, yet deck A must stay stopped: all clauses are read
    // before any of them is carried out. The blank command after it must leave no log entry
    // either.
    CommandBrainService::execute(QStringLiteral("play a; hello"), *rig.controller);
    CommandBrainService::execute(QStringLiteral("   "), *rig.controller);
    QVERIFY(!rig.deck(D::a).isPlaying);
    QCOMPARE(DiagnosticsSnapshotService::of(*rig.controller).decisionLog().size(), before);
    QVERIFY(rig.engineCallsOf(QStringLiteral("transport(")).isEmpty());
  }

  void aSkippedLoadIsLoggedButNotCounted() {
    CoPilotRig rig;
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")), false);
    // The only track in the catalog does not fit the title asked for, so the load has nothing to
    // put on the deck.
    rig.controller->catalog().replaceTracks({CoPilotRig::track(QStringLiteral("x"))});
    CommandBrainService::execute(QStringLiteral("load nothing like it to a; mute vocals for 4 bars on a"), *rig.controller);
    const auto& log = DiagnosticsSnapshotService::of(*rig.controller).decisionLog();
    QVERIFY(!log.empty());
    // Both labels are listed, but the count is 1, as only the mute was carried out. The newest
    // entry is at the back of this log.
    QCOMPARE(log.back().message,
             QStringLiteral("Executed 1 clause(s): Load \"nothing like it\" → Deck A · Mute VOCALS on A"));
    const std::vector<ArmedPreTrigger>& list = AssistanceCoPilotService::of(*rig.controller).armedPreTriggers(D::a);
    QCOMPARE(list.size(), std::size_t(1));
    // The length "for 4 bars" arms the opposite action, which must name the same stem, here slot
    // 0.
    QCOMPARE(list[0].kind, PreTriggerKind::stemUnmute);
    QCOMPARE(list[0].stemSlot, std::optional<int>(0));
    QCOMPARE(list[0].label, QStringLiteral("Restore VOCALS on A after 4B"));
  }
};

// A static object at namespace scope, set up without a call from elsewhere; it comes after the
// class because the template needs the complete type.
static RegisterSuite<CommandBrainTest> registerCommandBrain;

}  // namespace kavrel::app::test

#include "command_brain_test.moc"
