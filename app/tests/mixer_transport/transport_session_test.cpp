// The transport session: failing commands become one status line, refused commands reported once
// per change, instant doubles confirmed by the copy receipt within their sequence window; the
// deck selectors notify only when what they show changes.
#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

#include "ffi/transport_bindings.h"
#include "mix_stub.h"
#include "state/transport_session.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::FrameBuilder;
using kavrel::app::test::MixFixture;

namespace transport_session_test {

// The callbacks capture this, so a Host must stay where it was built and not be copied or moved.
// The session is declared last: the fields its callbacks use exist before it and outlive it.
struct Host {
  std::optional<QString> status;
  std::optional<StatusKind> kind;
  int notified = 0;
  TransportSession session{{[this] { return status; }, [this] { ++notified; },
                            [this](const StatusNotice& n) {
                              status = n.text;
                              kind = n.kind;
                            }}};
};

// The text of what a frame brought, if anything.
std::optional<QString> said(const std::optional<StatusNotice>& notice) {
  return notice ? std::optional<QString>(notice->text) : std::nullopt;
}

// An empty entry leaves the deck without a transport reading, which the session treats differently
// from a reading of 0, meaning no error.
TelemetryFrame withErrors(std::uint64_t sequence, std::array<std::optional<int>, 4> errors) {
  TelemetryFrame f;
  f.sequence = sequence;
  for (std::size_t i = 0; i < 4; ++i)
    if (errors[i]) f.decks[i].transportState = ReadingValue<TransportState>{TransportState{.commandError = *errors[i]}};
  return f;
}

// Builds the frame a finished copy would bring: the deck is loaded, names the track and carries a
// transport reading. A nonzero error turns it into a failed copy.
TelemetryFrame showing(std::uint64_t sequence, int deck, const char* trackId, int error = 0) {
  TelemetryFrame f = withErrors(sequence, {});
  DeckTelemetry& d = f.decks[static_cast<std::size_t>(deck)];
  d.loaded = true;
  d.trackId = TrackIdText(trackId);
  d.transportState = ReadingValue<TransportState>{TransportState{.commandError = error}};
  return f;
}

class TransportSessionTest : public QObject {
  Q_OBJECT
 private slots:
  void failingCommandBecomesTheStatusLine() {
    Host h;
    QVERIFY(h.session.run([] {}));
    // A successful run notifies once and writes no status; the failing run below adds one more,
    // hence 2.
    QCOMPARE(h.notified, 1);
    QVERIFY(!h.status);
    QVERIFY(!h.session.run([] { throw TransportCommandException(-3); }));
    QCOMPARE(h.status, std::optional<QString>(QStringLiteral("Transport unavailable: Transport command rejected (native status -3)")));
    QCOMPARE(h.kind, std::optional<StatusKind>(StatusKind::failure));
    QCOMPARE(h.notified, 2);
    // A command the deck's state does not allow is refused, not failed.
    QVERIFY(!h.session.run([] { throw StateError("Bad state: Load a track on Deck B before looping"); }));
    QCOMPARE(h.kind, std::optional<StatusKind>(StatusKind::refusal));
    QCOMPARE(h.session.visibleNotice(), h.status);
    // The notice counts as visible only while the host's status still holds its text, so another
    // message written over it hides it.
    h.status = QStringLiteral("Something else");
    QVERIFY(!h.session.visibleNotice());
  }

  void refusedCommandsAreReportedOncePerChange() {
    Host h;
    using E = std::array<std::optional<int>, 4>;
    QCOMPARE(said(h.session.observe(withErrors(1, E{{3, {}, {}, {}}}))),
             std::optional<QString>(QStringLiteral("Deck A: transport command unavailable (3)")));
    // The same code on the same deck stays silent; the change from 3 to 5 in the next frame is
    // reported again.
    QVERIFY(!h.session.observe(withErrors(2, E{{3, {}, {}, {}}})));
    QCOMPARE(said(h.session.observe(withErrors(3, E{{5, {}, {}, {}}}))),
             std::optional<QString>(QStringLiteral("Deck A: transport command unavailable (5)")));
    QVERIFY(!h.session.observe(withErrors(4, E{{0, {}, {}, {}}})));
    QVERIFY(!h.session.observe(withErrors(5, E{{{}, {}, {}, {}}})));  // no reading: remembered as it was
    // Code 3 was reported in frame 1, but the 0 in frame 4 cleared it, so it counts as new. The
    // frame without a reading in between did not bring the old code back.
    QVERIFY(h.session.observe(withErrors(6, E{{3, {}, {}, {}}})));
    // Decks B and D both bring new codes in one frame, yet a single notice comes out, and it names
    // the later deck.
    QCOMPARE(said(h.session.observe(withErrors(7, E{{{}, 4, 0, 6}}))),
             std::optional<QString>(QStringLiteral("Deck D: transport command unavailable (6)")));
    QVERIFY(!h.status);  // observe leaves the status line to its caller
  }

  void deckCopyIsConfirmedByItsReceipt() {
    MixFixture f;
    Host h;
    KavrelBindings& b = *f.bindings;
    FrameBuilder frame;
    // Sets the newest sequence to 10, from which the copy's window is counted: it opens at 10 + 2
    // = 12 and its deadline is 10 + 256 = 266.
    f.poll(frame.sequence(10));
    b.loadTrack(1, QStringLiteral("old"), QStringLiteral("/missing/old.wav"), 120, 0, 0);
    int applied = 0;
    QVERIFY(h.session.run([&] { h.session.copy(b, 0, 1, QStringLiteral("song"), [&] { ++applied; }); }));
    // The load before it does not appear, since the overlay has no logged load call.
    QCOMPARE(f.mix.log(), std::string("copy_deck(0,1)\n"));
    QCOMPARE(h.session.pendingCopies().at(1).firstSequence, std::uint64_t(12));
    QCOMPARE(h.session.pendingCopies().at(1).deadlineSequence, std::uint64_t(266));
    // Frame 11 shows the right track but lies before the window, so it cannot confirm the copy. In
    // frame 12 another track leaves the copy waiting, and the expected one confirms it.
    QVERIFY(!h.session.observe(showing(11, 1, "song")));
    QCOMPARE(applied, 0);
    QVERIFY(!h.session.observe(showing(12, 1, "other")));
    QVERIFY(!h.session.observe(showing(12, 1, "song")));
    QCOMPARE(applied, 1);
    QVERIFY(h.session.pendingCopies().empty());
    QVERIFY(!b.isDeckSwapPending(1));  // the copy replaced the pending load

    // A copy the engine refuses leaves no receipt.
    QVERIFY(!h.session.run([&] { h.session.copy(b, 2, 2, QStringLiteral("song"), [] {}); }));
    QCOMPARE(h.status, std::optional<QString>(QStringLiteral("Transport unavailable: Transport command rejected (native status -2)")));
    QVERIFY(h.session.pendingCopies().empty());
  }

  void deckCopyTimesOutOrFails() {
    MixFixture f;
    Host h;
    h.session.observe(withErrors(100, {}));
    h.session.copy(*f.bindings, 0, 2, QStringLiteral("song"), [] { QFAIL("applied"); });
    // Counted from observed frame 100, the deadline is 100 + 256 = 356. A frame at the deadline is
    // already too late, even though it shows the expected track.
    QCOMPARE(said(h.session.observe(showing(356, 2, "song"))),
             std::optional<QString>(
                 QStringLiteral("Instant doubles confirmation timed out. Check the destination deck before retrying.")));
    QVERIFY(h.session.pendingCopies().empty());
    h.session.copy(*f.bindings, 0, 3, QStringLiteral("song"), [] { QFAIL("applied"); });
    // Frame 400 is in time and shows the right track, but its command error decides: the copy
    // fails, and its notice is returned in place of the usual one for a refused command.
    QCOMPARE(said(h.session.observe(showing(400, 3, "song", 2))),
             std::optional<QString>(QStringLiteral("Instant doubles could not be applied by the engine")));
    QVERIFY(h.session.pendingCopies().empty());
  }

  void loadingATrackEndsCopiesAndPerformanceEffects() {
    MixFixture f;
    Host h;
    // The copy goes to deck 1, which is deck B, the deck reset below; that is why the reset drops
    // it.
    h.session.copy(*f.bindings, 0, 1, QStringLiteral("song"), [] {});
    KavrelDeckState deck(KavrelDeckId::b);
    deck.fx = {KavrelFxSlot{KavrelFxType::loopRoll, 0.4, true}, KavrelFxSlot{KavrelFxType::echo, 0.3, true},
               KavrelFxSlot{KavrelFxType::vinylBrake, 0.9, true}};
    h.session.resetTrack(deck);
    QVERIFY(h.session.pendingCopies().empty());
    // Loop roll and vinyl brake are switched off but keep their type and amount, while the echo
    // stays on.
    QCOMPARE(deck.fx[0], (KavrelFxSlot{KavrelFxType::loopRoll, 0.4, false}));
    QVERIFY(deck.fx[1].enabled);
    QCOMPARE(deck.fx[2], (KavrelFxSlot{KavrelFxType::vinylBrake, 0.9, false}));
  }

  void deckSelectorsNotifyOnlyOnChange() {
    // Selectors look at the deck again only when this value changes, so each edit of the plain
    // deck state below needs a new tick to be seen.
    ValueNotifier<std::int64_t> ticks(0);
    KavrelDeckState deck(KavrelDeckId::a);
    bool telemetry = false;
    auto visuals = selectDeckVisuals(ticks, [&] { return telemetry; }, deck);
    auto controls = selectDeckTransportControls(ticks, deck);
    QSignalSpy visualsSpy(visuals.get(), &SelectedValueBase::changed);
    QSignalSpy controlsSpy(controls.get(), &SelectedValueBase::changed);
    ticks.set(1);
    QCOMPARE(visualsSpy.count(), 0);
    deck.positionS = 12;
    ticks.set(2);
    QCOMPARE(visualsSpy.count(), 1);
    QCOMPARE(controlsSpy.count(), 0);
    QCOMPARE(visuals->value().positionS, 12.0);
    deck.tempoRatio = 1.5;
    deck.bpm = 120;
    telemetry = true;
    ticks.set(3);
    // Tempo, BPM and telemetry change together but give one signal, because they are compared at
    // the tick. The effective BPM is 120 * 1.5 = 180 and the pitch (1.5 - 1) * 100 = 50 percent.
    QCOMPARE(visualsSpy.count(), 2);
    QCOMPARE(visuals->value().effectiveBpm, 180.0);
    QCOMPARE(visuals->value().pitchPercent, 50.0);
    QVERIFY(visuals->value().hasTelemetry);
    deck.slipOn = true;
    ticks.set(4);
    // This is the first signal from the controls, so the tempo and BPM edits of the previous tick
    // did not touch what they show.
    QCOMPARE(controlsSpy.count(), 1);
    QVERIFY(controls->value().slip);
    ticks.set(5);
    QCOMPARE(controlsSpy.count(), 1);
  }
};

KAVREL_TEST_SUITE(TransportSessionTest)

}  // namespace transport_session_test

#include "transport_session_test.moc"
