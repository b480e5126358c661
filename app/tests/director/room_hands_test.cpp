// Whose hand keeps a deck out of the room: the engine's bridge origin per control says a DJ
// controller's move, the bus's last request of the app's says whose the app's own move was, with
// no window of time and whatever value the move took.
#include <QtTest>

#include "autodj/room_hands.h"
#include "test_registry.h"

using namespace kavrel::app;
using D = KavrelDeckId;

namespace room_hands_test {

struct Rig {
  DeckActionBus bus{[] { return std::chrono::microseconds(0); }};
  RoomHands hands{bus};
  EngineMixerCells cells;
  std::array<KavrelDeckState, 4> decks{KavrelDeckState(D::a), KavrelDeckState(D::b), KavrelDeckState(D::c),
                                       KavrelDeckState(D::d)};
  RoomMix room;

  Rig() {
    for (std::size_t i = 0; i < 4; ++i) room.decks[i] = &decks[i];
    room.engine = EngineRoomMix{};
    for (EngineRoomMixDeck& d : room.engine->decks) d = {1, 1, 1, 1, CrossfaderAssign::a};
    hands.observe(cells);
  }
  // The app's request of a control, accepted.
  void ask(DeckActionKind kind, std::optional<D> deck, ActionSource source, double value) {
    (void)bus.run(kind, [] { return 0; }, deck, source, value);
  }
  // The engine's next report: deck B's fader or the crossfader changed, by the bridge or not.
  void faderB(double v, bool fromBridge) {
    change(cells.channels[1].fader, v, fromBridge);
    EngineRoomMixDeck& b = room.engine->decks[1];
    b.channelFader = b.faderGain = v;
    b.masterGain = v * b.crossfaderGain;
  }
  void crossfader(double v, bool fromBridge) {
    change(cells.crossfader, v, fromBridge);
    EngineRoomMixDeck& b = room.engine->decks[1];
    b.crossfaderGain = v;
    b.masterGain = b.faderGain * v;
  }
  static void change(EngineMixerCell& c, double v, bool fromBridge) {
    c.value = v;
    c.version += 2;
    c.fromBridge = fromBridge;
  }
  bool djKeepsB() {
    hands.observe(cells);
    return hands.djKeepsOut(room, D::b);
  }
};

class RoomHandsTest : public QObject {
  Q_OBJECT
 private slots:
  void theBridgeOriginAndTheLastRequestTellTheHand() {
    struct Case {
      const char* what;
      std::function<void(Rig&)> moves;
      bool dj;
    };
    const std::vector<Case> cases{
        {"the AI closes B's fader", [](Rig& r) {
           r.ask(DeckActionKind::fader, D::b, ActionSource::ai, 0);
           r.faderB(0, false);
         }, false},
        {"a controller closes it, to the value the AI asked for a moment before", [](Rig& r) {
           r.ask(DeckActionKind::fader, D::b, ActionSource::ai, 0);
           r.faderB(0.5, false);
           r.faderB(0, true);
         }, true},
        {"the screen closes it", [](Rig& r) {
           r.ask(DeckActionKind::fader, D::b, ActionSource::ui, 0);
           r.faderB(0, false);
         }, true},
        {"the AI closes it and the replay after a start sends it again", [](Rig& r) {
           r.ask(DeckActionKind::fader, D::b, ActionSource::ai, 0);
           r.faderB(0, false);
           (void)r.djKeepsB();
           r.ask(DeckActionKind::fader, D::b, ActionSource::system, 0);
           r.faderB(0.5, false);
           r.faderB(0, false);
         }, false},
        {"the AI takes the crossfader to A", [](Rig& r) {
           r.ask(DeckActionKind::crossfader, std::nullopt, ActionSource::ai, 0);
           r.crossfader(0, false);
         }, false},
        {"a controller takes the crossfader to A", [](Rig& r) {
           r.ask(DeckActionKind::crossfader, std::nullopt, ActionSource::ai, 0.4);
           r.crossfader(0, true);
         }, true},
        {"a controller's crossfader, then the AI's", [](Rig& r) {
           r.crossfader(0.5, true);
           (void)r.djKeepsB();
           r.ask(DeckActionKind::crossfader, std::nullopt, ActionSource::ai, 0);
           r.crossfader(0, false);
         }, false},
        {"nobody was seen to move it", [](Rig& r) { r.room.engine->decks[1] = {0, 0, 1, 0, CrossfaderAssign::b}; }, true},
    };
    for (const Case& c : cases) {
      Rig rig;
      c.moves(rig);
      QVERIFY2(keptOutOfRoom(rig.room, D::b).has_value(), c.what);
      QVERIFY2(rig.djKeepsB() == c.dj, c.what);
    }
    // A deck the room hears is kept out by nobody.
    Rig heard;
    heard.faderB(0.7, false);
    QVERIFY(!heard.djKeepsB());
  }
};

KAVREL_TEST_SUITE(RoomHandsTest)

}  // namespace room_hands_test

#include "room_hands_test.moc"
