// The performance pads over the routine pack service, the controller's other services and
// the logging engine: every mode's
// eight pads (label, lit state, the calls of a press and of a release, as a user's pointer makes
// them), the sampler pads of decks B and D, the hot-cue row rule, the mode chips and bars, the
// lyrics field's look, the hex colour texts of hot cues, and a lit pad repainting only its own area.
#include <QAccessible>
#include <QtTest>

#include <vector>

#include "copilot/assistance_copilot_service.h"
#include "deck_rig.h"
#include "crates/tools/pro_library_edit_service.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "uishot_shot.h"
#include "performance/pads/performance_pads_service.h"
#include "widgets/deck/deck_performance_pads.h"

using namespace kavrel::app;
using kavrel::app::test::DeckRig;
using kavrel::widgets::DeckPerformancePads;
using kavrel::widgets::ExtendedPadMode;
using kavrel::app::RoutineKeyboardConfig;
using kavrel::app::TrackMemoryCue;
using kavrel::app::TrackSavedLoop;
using kavrel::app::PerformancePadsService;
using kavrel::app::RoutinePackService;
using kavrel::app::RoutineTrackEntry;
using kavrel::widgets::PerformancePad;
using D = KavrelDeckId;
using PM = ExtendedPadMode;

namespace pads_test {

// The services as the table expects them on deck A.
void padFixture(DeckRig& rig) {
  RoutinePackService& r = rig.routine();
  RoutineTrackEntry entry;
  entry.id = QStringLiteral("t1");
  entry.hotCues = {{0, 10, QStringLiteral("Drop"), QStringLiteral("#FF0000"), 14, 8}};
  entry.keyboard = RoutineKeyboardConfig{0, {0, 2, 4, 5, 7, 9, 11, 12}};
  r.entriesByTrackId[entry.id] = entry;
  r.activeRollPad[0] = 2;
  r.deckKeyShift[0] = 5;
  // Each row starts at the top of the track without a loop (an earlier row's cues move both).
  KavrelDeckState& deck = rig.controller->deckForServices(D::a);
  deck.loop = KavrelLoopRegion{};
  deck.positionS = 0;
  deck.isPlaying = false;
  // The performance pads: one word, a free keyboard, a lit pad FX preset, slicer and stem pad, and
  // one stashed scratch place.
  PerformancePadsService& p = PerformancePadsService::of(*rig.controller);
  const KavrelTrack& track = *rig.controller->deck(D::a).track;
  p.wordSlicesByTrackKey[PerformancePadsService::_trackCacheKey(track)] = {{0, QStringLiteral("hello"), 1.25, 1.6, true}};
  p.activeWordPad[0].reset();
  p.followOtherDeck[0] = false;
  p.padFxChainActive[0] = 3;
  p.padFxChainLatched[0] = false;
  p.slicerActivePad[0] = 4;
  p.pitchPlayRange[0] = 1;
  p.stemPadFxActive[0] = 1;
  p.savedStemGains[0].reset();
  KavrelTrack other = track;
  other.title = QStringLiteral("Other tune");
  other.assetPath = QStringLiteral("/music/other.flac");
  p.assignScratchBankSlot(2, other, 30);
  p.quickCensorOn[0] = false;
  // The clean edit's censor stays on for the rest of the table.
  p.cleanEditMs = 600000;
  kavrel::app::ProLibraryEditService::of(*rig.controller).censorZones[kavrel::app::ProLibraryEditService::trackKey(track)] =
      {{QStringLiteral("cz_1"), 30, 31, QStringLiteral("mute"), QStringLiteral("Swear")}};
  // The loaded track's saved loops and memory cue, kept by the deck performance service.
  kavrel::app::ProDjDeckFxService& fx = kavrel::app::ProDjDeckFxService::of(*rig.controller);
  const QString key = kavrel::app::ProDjDeckFxService::_trackKey(*rig.controller->deck(D::a).track);
  fx.savedLoops[key] = {{QStringLiteral("lp_1"), 20, 36, 8, QStringLiteral("Verse"), false, 2},
                        {QStringLiteral("lp_2"), 40, 42, 4, QStringLiteral("Hook"), true, 2}};
  fx.memoryCues[key] = {{QStringLiteral("mem_1"), 0.5, QStringLiteral("Start"), 0}};
  fx.selectExtendedFx(24, true);
  // Slot 0 holds a sequence of one hit at beat 2; the clock stands still, so playing it fires
  // nothing while the pads are pressed.
  auto nowMs = std::make_shared<std::int64_t>(0);
  fx.monotonicMs = [nowMs] { return *nowMs; };
  fx.stopSequencePlayback();
  fx.sequenceSlot = 0;
  fx.startSequenceRecord();
  *nowMs = 60000 / 124 * 2;
  fx.triggerSamplerPadWithMode(5);
  fx.stopSequenceRecordAndSave();
  *nowMs = 0;
  rig.controller->applyDeckStemIsolation(D::a, QStringLiteral("FULL"));
}

// Eight lines from a pattern with %1 the pad number.
QStringList each(const QString& pattern) {
  QStringList out;
  for (int n = 0; n < 8; ++n) out << pattern.arg(n);
  return out;
}
QStringList none8() { return QStringList(8, QString()); }

// Records every paint event in the application: the widget and the painted area in the
// coordinates of `top`.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QWidget* top) : top_(top) { qApp->installEventFilter(this); }
  ~PaintLog() override { qApp->removeEventFilter(this); }
  struct Entry {
    QWidget* widget;
    QRect area;
  };
  std::vector<Entry> entries;
  bool painted(const QWidget* w) const {
    return std::any_of(entries.begin(), entries.end(), [w](const Entry& e) { return e.widget == w; });
  }
  QString names() const {
    QStringList out;
    for (const Entry& e : entries)
      out << QStringLiteral("%1 %2,%3 %4x%5")
                 .arg(e.widget->objectName().isEmpty() ? QString::fromLatin1(e.widget->metaObject()->className())
                                                       : e.widget->objectName())
                 .arg(e.area.x())
                 .arg(e.area.y())
                 .arg(e.area.width())
                 .arg(e.area.height());
    return out.join(QStringLiteral("; "));
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && o->isWidgetType()) {
      auto* w = static_cast<QWidget*>(o);
      if (w == top_ || top_->isAncestorOf(w)) {
        const QRect r = static_cast<QPaintEvent*>(e)->region().boundingRect();
        entries.push_back({w, r.translated(w->mapTo(top_, QPoint(0, 0)))});
      }
    }
    return false;
  }

 private:
  QWidget* top_;
};

// Lets queued repaints run.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QTest::qWait(20);
  }
}

QRect areaIn(const QWidget* w, const QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

// Each press and release is compared with what it alone armed.
void forgetCoPilotTriggers(DeckRig& rig) {
  for (KavrelDeckId id : {D::a, D::b, D::c, D::d}) AssistanceCoPilotService::of(*rig.controller).clearDeckPreTriggersOnTrackSwap(id);
}

// What the co-pilot holds: its armed pre-triggers ("coPilot:arm(A,<label>,<kind>,<loop beats>)",
// the section jumps left to the chain) and its section chains ("coPilot:chain(A,<label>@<start>)").
QStringList coPilotHeld(DeckRig& rig) {
  QStringList out;
  AssistanceCoPilotService& coPilot = AssistanceCoPilotService::of(*rig.controller);
  for (KavrelDeckId id : {D::a, D::b, D::c, D::d}) {
    for (const ArmedPreTrigger& p : coPilot.armedPreTriggers(id))
      if (p.kind != PreTriggerKind::jumpSection)
        out << QStringLiteral("coPilot:arm(%1,%2,%3,%4)")
                   .arg(deckLetter(id), p.label)
                   .arg(int(p.kind))
                   .arg(QString::number(p.loopBeats.value_or(0), 'g', 10));
    for (const LiveSectionChainItem& item : coPilot.sectionChain(id))
      out << QStringLiteral("coPilot:chain(%1,%2@%3)").arg(deckLetter(id), item.label, QString::number(item.startS, 'g', 10));
  }
  return out;
}

// Whether a press or release did what `expected` says: the services' and neighbours' calls and
// then what the co-pilot holds, exactly, in order; each "engine:" line among the engine's calls
// (none at all when none is named).
QString mismatch(DeckRig& rig, const QString& expected) {
  QStringList calls, engine;
  for (const QString& part : expected.split(QLatin1Char(';'), Qt::SkipEmptyParts))
    (part.startsWith(QLatin1String("engine:")) ? engine : calls) << part;
  const QStringList got = rig.fakes->calls + coPilotHeld(rig);
  if (got != calls) return QStringLiteral("calls ") + got.join(QLatin1Char(';'));
  const QString log = QString::fromStdString(rig.engineLog());
  if (engine.isEmpty() && !log.isEmpty()) return QStringLiteral("engine ") + log;
  for (const QString& line : engine)
    if (!log.contains(line.mid(7) + QLatin1Char('\n'))) return QStringLiteral("engine ") + log;
  return {};
}

struct ModeRow {
  PM mode;
  QStringList labels;
  const char* lit;
  QStringList press;    // per pad, several calls joined by ";"; empty: nothing
  QStringList release;  // likewise
};

class PadsTest : public QObject {
  Q_OBJECT
 private slots:
  void everyModeShowsAndDispatchesItsEightPads() {
    DeckRig rig(false, QSize(320, 580));
    rig.load(D::a, rig.track(QStringLiteral("t1")));
    const QStringList jumps{"«16", "«8", "«4", "«2", "«1", "1»", "2»", "8»"};
    const std::vector<ModeRow> rows = {
        // The loop cue recalls its 8-beat loop and, on the paused deck, plays it held; the empty
        // pads store a cue without an engine call; every release lets the hot cue go. The 8-beat
        // pad then ends the recalled loop.
        {PM::hotCue, {"Drop", "Cue 2", "Cue 3", "Cue 4", "1B", "2B", "4B", "8B"}, "10000000",
         QStringList{"engine:transport(0,7,10,14);engine:play_pause(0,1)", "", "", "", "engine:transport(0,2,1,0)",
                     "engine:transport(0,2,2,0)", "engine:transport(0,2,4,0)", "engine:transport(0,5,0,0)"},
         QStringList(4, QStringLiteral("engine:transport(0,10,0,0)")) + QStringList(4, QString())},
        // The word plays from its start, held on the paused deck; every release lets it go.
        {PM::wordPads, {"HELLO", "—", "—", "—", "—", "—", "—", "—"}, "10000000",
         QStringList{"engine:transport(0,9,1.25,1)"} + QStringList(7, QString()),
         QStringList(8, QStringLiteral("engine:transport(0,10,0,0)"))},
        // A free keyboard around the deck's A minor: each pad shifts the key and plays the pack's
        // first cue, held on the paused deck.
        {PM::melodyPads, {"F4", "F#4", "G4", "Ab4", "A4", "Bb4", "B4", "C5"}, "00000000",
         {"engine:set_pitch_cents(0,-400);engine:transport(0,9,10,1)", "engine:set_pitch_cents(0,-300)",
          "engine:set_pitch_cents(0,-200)", "engine:set_pitch_cents(0,-100)", "engine:set_pitch_cents(0,0)",
          "engine:set_pitch_cents(0,100)", "engine:set_pitch_cents(0,200)", "engine:set_pitch_cents(0,300)"},
         QStringList(8, QStringLiteral("engine:transport(0,10,0,0)"))},
        {PM::loopRoll, {"⅛B", "¼B", "½B", "1B", "2B", "4B", "8B", "16B"}, "00100000",
         {"engine:transport(0,8,0.125,1)", "engine:transport(0,8,0.25,1)", "engine:transport(0,8,0.5,1)",
          "engine:transport(0,8,1,1)", "engine:transport(0,8,2,1)", "engine:transport(0,8,4,1)",
          "engine:transport(0,8,8,1)", "engine:transport(0,8,16,1)"},
         {"engine:transport(0,8,0.125,0)", "engine:transport(0,8,0.25,0)", "engine:transport(0,8,0.5,0)",
          "engine:transport(0,8,1,0)", "engine:transport(0,8,2,0)", "engine:transport(0,8,4,0)",
          "engine:transport(0,8,8,0)", "engine:transport(0,8,16,0)"}},
        {PM::beatJump, jumps, "00000000",
         {"engine:transport(0,11,-16,0)", "engine:transport(0,11,-8,0)", "engine:transport(0,11,-4,0)",
          "engine:transport(0,11,-2,0)", "engine:transport(0,11,-1,0)", "engine:transport(0,11,1,0)",
          "engine:transport(0,11,2,0)", "engine:transport(0,11,8,0)"},
         none8()},
        // The built-in sounds name their slots; one-shot slots ignore the release.
        {PM::sampler,
         {"Arena Air Horn", "Club Riser Sweep", "Sub Impact Drop", "Dub Siren Sweep", "S5", "S6", "Hands Up Hype",
          "3-2-1 Drop Countdown"},
         "11110011", each("engine:trigger_sampler(%1,1)"), none8()},
        // The pack's keyboard: each pad shifts the key (key lock on) and plays its cue from 10 s,
        // held while the deck is paused.
        {PM::keyboard, {"0 st", "+2 st", "+4 st", "+5 st", "+7 st", "+9 st", "+11 st", "+12 st"}, "00010000",
         {"engine:set_key_lock(0,1);engine:set_pitch_cents(0,0);engine:transport(0,9,10,1)",
          "engine:set_pitch_cents(0,200);engine:transport(0,9,10,1)", "engine:set_pitch_cents(0,400)",
          "engine:set_pitch_cents(0,500)", "engine:set_pitch_cents(0,700)", "engine:set_pitch_cents(0,900)",
          "engine:set_pitch_cents(0,1100)", "engine:set_pitch_cents(0,1200)"},
         QStringList(8, QStringLiteral("engine:transport(0,10,0,0)"))},
        {PM::padFx,
         {"ECHO 1/2", "ECHO 3/4", "SPACE WASH", "PHASER SWP", "FLANGE JET", "ROLL 1/4", "TRANS 1/8", "VINYL BRK"},
         "00010000",
         {"engine:transport(0,18,1,0.5);engine:set_fx_owned(0,1,0,0.65,1,3)", "engine:transport(0,18,1,0.75)",
          "engine:transport(0,18,1,1);engine:set_fx_owned(0,1,1,0.72,1,3)", "engine:transport(0,18,1,2)",
          "engine:transport(0,18,1,4)", "engine:transport(0,18,1,0.25)", "engine:transport(0,18,1,0.125)",
          "engine:set_fx_owned(0,1,6,1,1,3)"},
         QStringList(8, QStringLiteral("engine:release_fx_owner(0,1,3)"))},
        {PM::padFx2, {"PING PNG", "DUB ECHO", "SPIRAL+", "BITCRUSH", "BACKSPIN", "STUTTER", "HELIX", "COMBO FX"},
         "00100000",
         // Each selects its FX on deck A (with the effect's own wet) and off on the other decks.
         {"engine:transport(0,22,26,0.58);engine:transport(1,22,0,0)", "engine:transport(0,22,12,0.62)",
          "engine:transport(0,22,24,0.62)", "engine:transport(0,22,16,0.68)", "engine:transport(0,22,28,1)",
          "engine:transport(0,22,30,0.95)", "engine:transport(0,22,33,0.58)", "engine:transport(0,22,35,0.68)"},
         QStringList(8, QStringLiteral("engine:transport(0,22,0,0)"))},
        {PM::beatLoop, {"¼B", "½B", "1B", "2B", "4B", "8B", "16B", "32B"}, "00000000",
         {"engine:transport(0,2,0.25,0)", "engine:transport(0,2,0.5,0)", "engine:transport(0,2,1,0)",
          "engine:transport(0,2,2,0)", "engine:transport(0,2,4,0)", "engine:transport(0,2,8,0)",
          "engine:transport(0,2,16,0)", "engine:transport(0,2,32,0)"},
         none8()},
        {PM::keyShift, {"+4 st", "+5 st", "+6 st", "+7 st", "RESET", "+1 st", "+2 st", "+3 st"}, "01000000",
         {"engine:set_key_lock(0,1);engine:set_pitch_cents(0,400)", "engine:set_pitch_cents(0,500)",
          "engine:set_pitch_cents(0,600)", "engine:set_pitch_cents(0,700)", "engine:set_pitch_cents(0,0)",
          "engine:set_pitch_cents(0,100)", "engine:set_pitch_cents(0,200)", "engine:set_pitch_cents(0,300)"},
         none8()},
        {PM::slicer, {"SLICE 1", "SLICE 2", "SLICE 3", "SLICE 4", "SLICE 5", "SLICE 6", "SLICE 7", "SLICE 8"}, "00001000",
         // Slip on and a jump into the 8-beat window; the release slips back.
         {"engine:transport(0,13,1,0);engine:seek(0,0)", "engine:transport(0,13,1,0);engine:seek(0,0.5)",
          "engine:transport(0,13,1,0);engine:seek(0,1)", "engine:transport(0,13,1,0);engine:seek(0,1.5)",
          "engine:transport(0,13,1,0);engine:seek(0,2)", "engine:transport(0,13,1,0);engine:seek(0,2.5)",
          "engine:transport(0,13,1,0);engine:seek(0,3)", "engine:transport(0,13,1,0);engine:seek(0,3.5)"},
         QStringList(8, QStringLiteral("engine:transport(0,13,0,0);engine:seek(0,0)"))},
        {PM::slicerLoop, {"SL-LP 1", "SL-LP 2", "SL-LP 3", "SL-LP 4", "SL-LP 5", "SL-LP 6", "SL-LP 7", "SL-LP 8"},
         "00001000", each("engine:transport(0,2,8,0);engine:transport(0,13,1,0)"),
         QStringList(8, QStringLiteral("engine:transport(0,13,0,0)"))},
        // Key shifts from -3 to +4 and a jump to the first cue.
        {PM::pitchPlay, {"-3 st", "-2 st", "-1 st", "ROOT", "+1 st", "+2 st", "+3 st", "+4 st"}, "00000000",
         {"engine:set_pitch_cents(0,-300)", "engine:set_pitch_cents(0,-200)", "engine:set_pitch_cents(0,-100)",
          "engine:set_pitch_cents(0,0)", "engine:set_pitch_cents(0,100)", "engine:set_pitch_cents(0,200)",
          "engine:set_pitch_cents(0,300)", "engine:set_pitch_cents(0,400)"},
         QStringList(8, QStringLiteral("engine:transport(0,10,0,0)"))},
        {PM::stemsFx, {"VOX ECHO", "INST ECHO", "DRM ROLL", "BASS DRP", "Vocal", "Drum", "Bass", "Melody"}, "01001111",
         QStringList{"engine:set_stem_gain(0,0,0);engine:set_fx_owned(0,2,0,0.8,1,3)",
                     "engine:set_stem_gain(0,3,0);engine:set_stem_gain(0,1,0);engine:set_fx_owned(0,2,0,0.78,1,3)",
                     "engine:transport(0,8,0.25,1)", "engine:set_stem_gain(0,2,0)", "engine:set_stem_gain(0,0,0)",
                     "engine:set_stem_gain(0,1,0)", "engine:set_stem_gain(0,2,0)", "engine:set_stem_gain(0,3,0)"},
         QStringList{"engine:set_stem_gain(0,0,1);engine:release_fx_owner(0,2,3)",
                     "engine:set_stem_gain(0,3,1);engine:set_stem_gain(0,1,1);engine:release_fx_owner(0,2,3)",
                     "engine:transport(0,8,0.25,0);engine:release_fx_owner(0,2,3)",
                     "engine:set_stem_gain(0,2,1);engine:release_fx_owner(0,2,3)"} +
             QStringList(4, QString())},
        {PM::savedLoop, {"Verse", "Hook", "+ SAVE", "+ SAVE", "+ SAVE", "+ SAVE", "+ SAVE", "+ SAVE"}, "11000000",
         // Recalls go to the engine; saving a loop stores it without an engine call.
         QStringList{"engine:transport(0,7,20,36)", "engine:transport(0,7,40,42)"} + QStringList(6, QString()),
         none8()},
        // Playing a sequence sends nothing by itself; empty slots do nothing.
        {PM::sequenceCall, {"SEQ 1", "SEQ 2", "SEQ 3", "SEQ 4", "SEQ 5", "SEQ 6", "SEQ 7", "SEQ 8"}, "10000000", none8(),
         none8()},
        {PM::scratchBank, {"BANK 1", "BANK 2", "Other tune", "BANK 4", "BANK 5", "BANK 6", "BANK 7", "BANK 8"}, "00100000",
         // Empty slots stash the deck's place without an engine call; the filled one seeks there and
         // starts the deck (its track is not in the library, so nothing loads).
         {"", "", "engine:seek(0,30);engine:play_pause(0,1)", "", "", "", "", ""}, none8()},
        {PM::sampleScratch, {"SCR S1", "SCR S2", "SCR S3", "SCR S4", "SCR S5", "SCR S6", "SCR S7", "SCR S8"}, "11111111",
         each("engine:trigger_sampler(%1,1)"), none8()},
        {PM::activeCensor,
         {"Swear", "+ CENSOR", "+ CENSOR", "+ CENSOR", "+ CENSOR", "+ CENSOR", "+ CENSOR", "+ CENSOR"}, "10000000",
         // An empty pad adds a zone at the playhead, with no engine call.
         QStringList{"engine:seek(0,30)"} + QStringList(7, QString()), none8()},
        {PM::flip, {"INTRO +8", "SKIP VRS", "CLN EDIT", "RE-DROP", "REC FLIP", "PLAY FLIP", "CENSOR", "SLIP REV"},
         "11110000",
         // The edits go to the co-pilot, which mirrors each into the engine's queue for bar 2
         // (beat 8; the loop's exit 32 beats after the next bar line, at beat 36), the jumps with
         // their target (the re-drop to the first cue the hot cue row stored); or they hold the
         // censor (slip and reverse, vocals muted); the clean edit's censor is on when pad 6 is
         // pressed.
         {"coPilot:arm(A,INTRO +8 (8-Bar Loop),1,32);coPilot:arm(A,Auto Exit Loop (32B),2,0);"
          "engine:queue_pre_trigger(0,4,1,8,32,0,1);engine:queue_pre_trigger(0,5,4,36,0,0,1)",
          "coPilot:chain(A,SKIP VRS → DROP@16);engine:queue_pre_trigger(0,3,1,8,16,0,1)",
          "engine:transport(0,13,1,0);engine:transport(0,14,1,0);engine:set_stem_gain(0,0,0)",
          "coPilot:chain(A,RE-DROP@10);engine:queue_pre_trigger(0,3,1,8,10,0,1)", "", "", "",
          "engine:transport(0,13,1,0);engine:transport(0,14,1,0)"},
         QStringList(6, QString()) +
             QStringList(2, QStringLiteral("engine:transport(0,14,0,0);engine:transport(0,13,0,0);engine:set_stem_gain(0,0,1)"))},
        {PM::memoryCue, {"Start", "+ MEM", "+ MEM", "+ MEM", "+ MEM", "+ MEM", "+ MEM", "+ MEM"}, "10000000",
         QStringList{"engine:seek(0,0.5)"} + QStringList(7, QString()), none8()},
        // The built-in user pads: a 4-beat loop, a jump, FX on the assign target, slip reverse,
        // the groove circuit and the air horn.
        {PM::userPad, {"LOOP 4B", "JUMP +4", "ECHO OUT", "CENSOR", "DRM SWAP", "PING PNG", "AIR HORN", "BACKSPIN"}, "11111111",
         {"engine:transport(0,2,4,0)", "engine:transport(0,11,4,0)", "engine:transport(0,22,2,0.78)",
          "engine:transport(0,13,1,0);engine:transport(0,14,1,0)", "engine:transport(0,31,1,1)",
          "engine:transport(0,22,26,0.62)", "engine:trigger_sampler(0,1)", "engine:transport(0,22,28,1)"},
         {"", "", "engine:transport(0,22,0,0)", "engine:transport(0,13,0,0);engine:transport(0,14,0,0)", "",
          "engine:transport(0,22,0,0)", "", "engine:transport(0,22,0,0)"}},
        {PM::stemMute, {"Vocal", "Drum", "Bass", "Melody", "ACAP", "INST", "DRUM+", "ALL"}, "11110000",
         {"engine:set_stem_gain(0,0,0)", "engine:set_stem_gain(0,1,0)", "engine:set_stem_gain(0,2,0)",
          "engine:set_stem_gain(0,3,0)", "engine:set_stem_gain(0,0,1)", "engine:set_stem_gain(0,1,1)",
          "engine:set_stem_gain(0,2,0)", "engine:set_stem_gain(0,3,1)"},
         none8()},
    };
    QCOMPARE(rows.size(), std::size_t(24));
    DeckPerformancePads* pads = rig.strip->pads();
    for (const ModeRow& row : rows) {
      const QString mode = kavrel::widgets::padModeName(row.mode);
      padFixture(rig);
      rig.setPadMode(D::a, row.mode);
      QApplication::processEvents();
      rig.clearLogs();
      for (int n = 0; n < 8; ++n) {
        PerformancePad* pad = rig.find<PerformancePad>(QStringLiteral("deck_A_pad_%1_%2").arg(mode).arg(n));
        QVERIFY2(pad && pad == pads->pad(n), qPrintable(mode));
        const QString where = QStringLiteral("%1 pad %2").arg(mode).arg(n);
        QVERIFY2(pad->face().label == row.labels[n], qPrintable(where + QStringLiteral(": ") + pad->face().label));
        QVERIFY2(pad->face().lit == (row.lit[n] == '1'), qPrintable(where + QStringLiteral(" lit")));
      }
      for (int n = 0; n < 8; ++n) {
        PerformancePad* pad = pads->pad(n);
        const QString where = QStringLiteral("%1 pad %2").arg(mode).arg(n);
        forgetCoPilotTriggers(rig);
        rig.clearLogs();
        QTest::mousePress(pad, Qt::LeftButton, {}, pad->rect().center());
        QString bad = mismatch(rig, row.press[n]);
        QVERIFY2(bad.isEmpty(), qPrintable(where + QStringLiteral(" press: ") + bad));
        forgetCoPilotTriggers(rig);
        rig.clearLogs();
        QTest::mouseRelease(pad, Qt::LeftButton, {}, pad->rect().center());
        bad = mismatch(rig, row.release[n]);
        QVERIFY2(bad.isEmpty(), qPrintable(where + QStringLiteral(" release: ") + bad));
      }
      if (row.mode == PM::activeCensor)  // the seven empty pads added one zone each
        QCOMPARE(kavrel::app::ProLibraryEditService::of(*rig.controller)
                     .censorZonesFor(&*rig.controller->deck(D::a).track)
                     .size(),
                 std::size_t(8));
    }
  }

  void samplerPadsOfDecksBAndDAreEightToFifteen() {
    for (bool fourDeck : {false, true}) {
      const D deck = fourDeck ? D::d : D::b;
      DeckRig rig(fourDeck, QSize(300, 580), deck);
      rig.setPadMode(deck, PM::sampler);
      DeckPerformancePads* pads = rig.strip->pads();
      const QString letter = deckLetter(deck);
      QCOMPARE(pads->face(0).label, QStringLiteral("S9"));
      QCOMPARE(pads->face(7).label, QStringLiteral("S16"));
      QCOMPARE(pads->face(7).sub, std::optional<QString>(QStringLiteral("#16")));
      for (int n = 0; n < 8; ++n) {
        rig.clearLogs();
        PerformancePad* pad = rig.find<PerformancePad>(QStringLiteral("deck_%1_pad_sampler_%2").arg(letter).arg(n));
        QVERIFY(pad);
        QTest::mousePress(pad, Qt::LeftButton, {}, pad->rect().center());
        QTest::mouseRelease(pad, Qt::LeftButton, {}, pad->rect().center());
        QVERIFY2(rig.logged(QStringLiteral("trigger_sampler(%1,1)").arg(n + 8).toStdString()), rig.engineLog().c_str());
      }
      // Four-deck strips leave the chip row and the mode bar out; the pads follow the mode.
      QCOMPARE(rig.find(QStringLiteral("deck_%1_pad_mode_hotCue").arg(letter))->isVisibleTo(rig.window.get()), !fourDeck);
      QCOMPARE(rig.find(QStringLiteral("deck_%1_sampler_vol_up").arg(letter))->isVisibleTo(rig.window.get()), !fourDeck);
    }
  }

  void hotCueRowTwoTurnsIntoCuesOnceAFifthCueIsSet() {
    DeckRig rig(true, QSize(260, 400), D::c);
    rig.load(D::c, rig.track(QStringLiteral("t2")));
    DeckPerformancePads* pads = rig.strip->pads();
    // Four-deck mode: unset cues read "C" and their number; a set cue with no label "Cue n".
    RoutinePackService& r = rig.routine();
    RoutineTrackEntry entry;
    entry.id = QStringLiteral("t2");
    entry.hotCues = {{1, 5, QString(), std::nullopt, std::nullopt, std::nullopt}};
    r.entriesByTrackId[entry.id] = entry;
    emit r.changed();
    QCOMPARE(pads->face(0).label, QStringLiteral("C1"));
    QCOMPARE(pads->face(1).label, QStringLiteral("Cue 2"));
    QCOMPARE(pads->face(4).label, QStringLiteral("1B"));
    QVERIFY(!pads->face(0).lit && pads->face(1).lit);
    entry.hotCues.push_back({5, 0, QStringLiteral("Break"), QStringLiteral("80FF0000"), std::nullopt, std::nullopt});
    r.entriesByTrackId[entry.id] = entry;
    emit r.changed();
    QCOMPARE(pads->face(4).label, QStringLiteral("C5"));
    QCOMPARE(pads->face(5).label, QStringLiteral("Break"));
    QCOMPARE(pads->face(5).colour.alpha(), 128);
    // Without a track, hot cues read unset whatever the pack says.
    rig.controller->ejectDeck(D::c);
    QApplication::processEvents();
    QCOMPARE(pads->face(1).label, QStringLiteral("C2"));
    QVERIFY(!pads->face(1).lit);
  }

  void hexColourTexts() {
    struct Row {
      const char* text;
      std::optional<QRgb> argb;
    };
    const Row rows[] = {{"FF8800", 0xFFFF8800}, {"  #00ff00 ", 0xFF00FF00}, {"80FF0000", 0x80FF0000},
                        {"#80112233", 0x80112233}, {"FF880", std::nullopt}, {"##FF8800", std::nullopt},
                        {"GG8800", std::nullopt},  {"", std::nullopt}};
    for (const Row& r : rows) {
      const auto c = kavrel::widgets::parseHexColor(QString::fromLatin1(r.text));
      QVERIFY2(c.has_value() == r.argb.has_value(), r.text);
      if (c) QCOMPARE(c->rgba(), *r.argb);
    }
  }

  void chipsChooseOnPointerDownAndBarsCallTheServices() {
    DeckRig rig(false, QSize(320, 580));
    rig.load(D::a, rig.track(QStringLiteral("t1")));
    QWidget* chip = rig.find(QStringLiteral("deck_A_pad_mode_wordPads"));
    QVERIFY(chip);
    QTest::mousePress(chip, Qt::LeftButton, {}, chip->rect().center());
    // No words yet and a track loaded: transcription starts without a forced refresh; the track
    // has no file, so placeholders on its beat follow.
    QVERIFY(rig.routine().padModes[0] == PM::wordPads);
    PerformancePadsService& p = PerformancePadsService::of(*rig.controller);
    QTRY_COMPARE(p.wordSlicesForDeck(D::a).size(), std::size_t(8));
    QCOMPARE(p.wordSlicesForDeck(D::a)[0].word, QStringLiteral("WORD 1"));
    QVERIFY(rig.strip->metrics().heavy);
    // The word bar: LYRICS opens the editor, MAP maps its text and closes it again.
    auto* lyrics = rig.find<kavrel::widgets::DeckKey>(QStringLiteral("deck_A_word_align_btn"));
    QVERIFY(lyrics && lyrics->isVisible());
    QTest::mouseClick(lyrics, Qt::LeftButton, {}, lyrics->rect().center());
    QVERIFY(rig.strip->pads()->lyricsEditorOpen());
    rig.strip->pads()->lyricsField()->setText(QStringLiteral("one two three"));
    rig.clearLogs();
    QTest::keyClick(rig.strip->pads()->lyricsField(), Qt::Key_Return);
    const std::vector<kavrel::app::WordPadSlice> words = p.wordSlicesForDeck(D::a);
    QCOMPARE(words.size(), std::size_t(3));
    QCOMPARE(words[2].word, QStringLiteral("three"));
    QCOMPARE(rig.strip->pads()->face(0).label, QStringLiteral("ONE"));
    QVERIFY(!rig.strip->pads()->lyricsEditorOpen());
    // The sampler bar's volume steps stop at 2.0.
    rig.routine().samplerMasterVolume = 1.95;
    rig.setPadMode(D::a, PM::sampler);
    auto* up = rig.find<kavrel::widgets::DeckKey>(QStringLiteral("deck_A_sampler_vol_up"));
    QVERIFY(up && up->isVisible());
    QTest::mouseClick(up, Qt::LeftButton, {}, up->rect().center());
    QTest::mouseClick(up, Qt::LeftButton, {}, up->rect().center());
    QCOMPARE(rig.routine().samplerMasterVolume, 2.0);
    // The controller sends the level within the engine's range.
    QVERIFY2(rig.logged("sampler_set_level(1.5)"), rig.engineLog().c_str());
    // Melody bar: the pads follow deck B at first with the mode pills shown; FOLLOW B frees them.
    rig.setPadMode(D::a, PM::melodyPads);
    auto* follow = rig.find<kavrel::widgets::DeckKey>(QStringLiteral("deck_A_melody_follow_toggle"));
    QCOMPARE(follow->face().text, QStringLiteral("FOLLOW B"));
    QVERIFY(rig.find(QStringLiteral("deck_A_melody_mode_riff"))->isVisible());
    QTest::mouseClick(follow, Qt::LeftButton, {}, follow->rect().center());
    QCOMPARE(follow->face().text, QStringLiteral("FREE"));
    QVERIFY(!p.followOtherDeck[0]);
    QVERIFY(!rig.find(QStringLiteral("deck_A_melody_mode_riff"))->isVisible());
  }

  void lyricsFieldLooksAsTheBarDraws() {
    DeckRig rig(false, QSize(320, 580));
    rig.load(D::a, rig.track(QStringLiteral("t1")));
    rig.setPadMode(D::a, PM::wordPads);
    auto* lyrics = rig.find<kavrel::widgets::DeckKey>(QStringLiteral("deck_A_word_align_btn"));
    QTest::mouseClick(lyrics, Qt::LeftButton, {}, lyrics->rect().center());
    kavrel::widgets::DeckLyricsField* field = rig.strip->pads()->lyricsField();
    QVERIFY(field->isVisible());
    QCOMPARE(field->height(), 22);
    QCOMPARE(field->font().family(), QStringLiteral("IBM Plex Sans"));
    QCOMPARE(field->font().pixelSize(), 10);
    const auto c = kavrel::widgets::DeckColours::of(0, false);
    auto near = [](QRgb a, QColor b, int tol) { return kavrel::app::test::rgbNear(a, b.rgb(), tol); };
    // Ink drawn inside the padding: all of it in one colour, which the test names.
    auto inkIs = [&](const QImage& img, QColor colour) {
      int strong = 0, wrong = 0;
      for (int y = 3; y < img.height() - 3; ++y)
        for (int x = 3; x < img.width() - 3; ++x) {
          const QRgb px = img.pixel(x, y);
          if (qAlpha(px) < 160) continue;
          ++strong;
          if (!near(px, colour, 14)) ++wrong;
        }
      return strong > 10 && wrong == 0;
    };
    const QImage empty = field->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // A 1-pixel outline in the border colour, its corners rounded.
    const int mid = empty.height() / 2;
    QVERIFY(qAlpha(empty.pixel(0, mid)) > 200 && near(empty.pixel(0, mid), c.outline, 6));
    QVERIFY(near(empty.pixel(empty.width() - 1, mid), c.outline, 6));
    QVERIFY(qAlpha(empty.pixel(0, 0)) < qAlpha(empty.pixel(0, mid)) / 2);
    // The hint in the secondary text colour while empty; typed words in the text colour.
    QVERIFY2(inkIs(empty, c.inkDim), "the hint is not drawn in the secondary text colour");
    field->setText(QStringLiteral("WORDS HERE"));
    const QImage typed = field->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(inkIs(typed, c.ink), "typed text is not drawn in the text colour");
  }

  void aLitPadRepaintsOnlyItsOwnArea() {
    DeckRig rig(false, QSize(320, 580));
    rig.load(D::a, rig.track(QStringLiteral("t1")));
    rig.routine().activeRollPad[0].reset();
    rig.setPadMode(D::a, PM::loopRoll);
    settle();
    QWidget* top = rig.window.get();
    DeckPerformancePads* pads = rig.strip->pads();
    {
      // A notification that changes nothing shown rebuilds the strip and repaints nothing.
      PaintLog log(top);
      const int rebuilds = rig.strip->rebuildCount();
      emit rig.controller->changed();
      emit rig.routine().changed();
      settle();
      QVERIFY(rig.strip->rebuildCount() > rebuilds);
      QVERIFY2(log.entries.empty(), qPrintable(log.names()));
    }
    PaintLog log(top);
    rig.routine().activeRollPad[0] = 3;
    emit rig.routine().changed();
    settle();
    QVERIFY(pads->face(3).lit);
    QVERIFY(log.painted(pads->pad(3)));
    QVERIFY(!log.painted(pads->pad(2)) && !log.painted(rig.strip->header()) && !log.painted(rig.strip->transport()));
    const QRect padsArea = areaIn(pads, top), padArea = areaIn(pads->pad(3), top);
    for (const auto& e : log.entries) {
      QVERIFY2(padsArea.contains(e.area), qPrintable(log.names()));
      QVERIFY2(padArea.contains(e.area), qPrintable(log.names()));
    }
    // Assistive technology hears the engaged pad as pressed; its action presses and releases it.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(pads->pad(3));
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::Button);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("1B"));
    QCOMPARE(a->text(QAccessible::Description), QStringLiteral("ROLL"));
    QVERIFY(a->state().pressed);
    QVERIFY(!QAccessible::queryAccessibleInterface(pads->pad(2))->state().pressed);
    rig.clearLogs();
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY2(rig.logged("transport(0,8,1,1)") && rig.logged("transport(0,8,1,0)"), rig.engineLog().c_str());
  }
};

KAVREL_TEST_SUITE(PadsTest)

}  // namespace pads_test

#include "pads_test.moc"
