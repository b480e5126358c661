// The studio's live tools over the central controller on the logging stand-in engine (one line per
// engine call): clip slots capturing deck A's loop into their pads and playing them in sync, the
// voice effect mask with its microphone routing, voice drops ducking deck A's vocals for one bar
// on a clock of the test's own, dry takes; and the remix bounce's request and answers through the
// JSON stand-in, and without any engine.

#include <QRegularExpression>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../copilot_rig.h"
#include "copilot/studio/studio_mashup_service.h"
#include "json_support.h"
#include "studio_rig.h"
#include "test_registry.h"

namespace kavrel::app::test {

namespace {

// The voice drop's restore timer, fired by hand.
struct ManualTimer {
  // The delay last asked for, with -1 meaning that no timer has been started yet.
  int delayMs = -1;
  // The two counters are never reset, so a test compares totals since the timer was made.
  int started = 0;
  int cancelled = 0;
  // The callback waiting to run; empty when nothing is pending.
  std::function<void()> fire;

  // The returned function starts a timer and hands back another function that cancels it. Both
  // keep a pointer to this object, so it must stay in place while a restore is pending.
  StudioMashupService::OneShotTimer port() {
    return [this](int ms, std::function<void()> f) -> std::function<void()> {
      delayMs = ms;
      ++started;
      // There is room for one callback only, so a second start replaces the first. The studio is
      // expected to cancel the old one beforehand, which `cancelled` makes visible.
      fire = std::move(f);
      return [this] {
        ++cancelled;
        fire = nullptr;
      };
    };
  }
  void fireNow() {
    QVERIFY(fire);
    // The callback is taken out before it runs: it may start or cancel a timer itself, which would
    // overwrite or destroy the function while it is being executed.
    std::function<void()> f = std::move(fire);
    // A moved-from std::function is not guaranteed to be empty, so it is cleared explicitly.
    fire = nullptr;
    f();
  }
};

// The engine lines of the sampler, microphone and stem calls, in call order.
QStringList liveToolCalls(const CoPilotRig& rig) {
  QStringList out;
  // Transport lines are kept only if their second argument is 38, 39, 42 or 43. Other engine
  // traffic is dropped, so the tests can compare whole lists without depending on unrelated calls.
  static const QRegularExpression kept(
      QStringLiteral("^(sampler_|trigger_sampler|set_stem_gain|transport\\(\\d+,(38|39|42|43),)"));
  for (const QString& line : rig.engineCallsOf(QString()))
    if (kept.match(line).hasMatch()) out << line;
  return out;
}

// The controller is given a change rather than a value, so the difference is passed: going from
// 128 to 126 nudges by -2.
void setMasterBpm(KavrelController& c, double bpm) { c.nudgeMasterBpm(bpm - c.state().masterBpm); }

// The text of the last bounce request the JSON stand-in logged.
std::string lastBounceRequest(const JsonStub& json) {
  const std::string log = json.log();
  const std::string head = "bounce_stem_remix_json(";
  // The search runs from the end of the log, so after several bounces the latest request is found.
  const std::size_t at = log.rfind(head);
  // An empty string means that no bounce was logged; parsing it as JSON then throws instead of
  // checking stale data.
  if (at == std::string::npos) return {};
  // A closing bracket alone is not enough to find the end, since titles such as "... (Peak Tech
  // House 128 BPM Remix)" contain one. A bracket followed by a line break cannot occur inside a
  // JSON string, where line breaks are escaped.
  const std::size_t end = log.find(")\n", at);
  return log.substr(at + head.size(), end - at - head.size());
}

}  // namespace

// The tests compare complete lists of engine calls, order included. The log is therefore cleared
// after the set-up and before each action, and only that action's calls are left to compare.
class StudioLiveToolsTest : public QObject {
  Q_OBJECT
 private slots:
  void slotsStartSeededAndCaptureBeforeTheirFirstPlay() {
    CoPilotRig rig;
    if (!rig.mix.ok()) QSKIP("the logging stand-in engine is not built");
    StudioMashupService& studio = StudioMashupService::of(*rig.controller);
    // This is a copy taken before any action, so it keeps the seeded state while the studio's own
    // slots change.
    const std::vector<StudioClipSlot> seeded = studio.clipSlots();
    QCOMPARE(seeded.size(), std::size_t{16});
    // The number after the kind is the length in bars, and the last flag tells whether the slot
    // holds a clip. Slot 14 starts without one.
    QCOMPARE(seeded[0], (StudioClipSlot{0, QStringLiteral("DRUMS 1A"), QStringLiteral("DRUMS"), 4, false, true}));
    QCOMPARE(seeded[7], (StudioClipSlot{7, QStringLiteral("VOX 2A"), QStringLiteral("VOX"), 8, false, true}));
    QCOMPARE(seeded[14], (StudioClipSlot{14, QStringLiteral("SYNTH 4A"), QStringLiteral("SYNTH"), 8, false, false}));
    // The master tempo is set so that the 126 in the lines below is a known value.
    setMasterBpm(*rig.controller, 126);
    rig.clearLogs();

    // Slot 9 holds nothing yet: deck A's loop goes into pad 41 (eight bars) before it plays.
    studio.toggleClipSlot(9);
    // Slot 9 maps to pad 32 + 9 = 41, and its eight bars make 8 × 4 = 32 beats. The loop is
    // captured first, then the pad is configured and given its tempo, and only then triggered;
    // triggering earlier would play an unprepared pad.
    QCOMPARE(liveToolCalls(rig), (QStringList{"transport(0,43,41,32)", "sampler_configure_slot(41,1,0,32,126)",
                                              "transport(1,42,41,126)", "trigger_sampler(41,1)"}));
    QVERIFY(studio.clipSlots()[9].isPlaying && studio.clipSlots()[9].hasClip);
    rig.clearLogs();
    studio.toggleClipSlot(2);
    // Slot 2 was seeded with a clip, so there is no capture line. It uses pad 34, and its four
    // bars give 16 beats.
    QCOMPARE(liveToolCalls(rig), (QStringList{"sampler_configure_slot(34,1,0,16,126)", "transport(1,42,34,126)",
                                              "trigger_sampler(34,1)"}));
    rig.clearLogs();
    // Stopping stops the pad; the slot keeps its clip, so a restart captures nothing.
    studio.toggleClipSlot(9);
    QCOMPARE(liveToolCalls(rig), QStringList{"sampler_stop(41)"});
    QVERIFY(!studio.clipSlots()[9].isPlaying && studio.clipSlots()[9].hasClip);
    rig.clearLogs();
    studio.toggleClipSlot(9);
    // Only a capture sends the 43 command, so its absence shows that the restart reuses the clip
    // already in the pad.
    QVERIFY(!liveToolCalls(rig).join(u' ').contains(QStringLiteral(",43,")));
    // One past the end and one before the start: both must be ignored without adding a slot or
    // reading outside the list.
    studio.toggleClipSlot(16);
    studio.toggleClipSlot(-1);
    QCOMPARE(studio.clipSlots().size(), std::size_t{16});
  }

  void captureLabelsAfterDeckAAtItsTempo_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("deckBpm");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tempo");
    // Long titles are cut to 13 characters plus an ellipsis, 14 in all: "Midnight Driv" and the
    // sign.
    QTest::newRow("long title cut") << QStringLiteral("Midnight Drive Extended Vocal!") << 128.0 << 1.0
                                    << QStringLiteral("Midnight Driv…") << QStringLiteral("128");
    // Exactly 14 characters fit and are not cut. The tempo is the deck's own times its ratio: 120
    // × 1.05 = 126.
    QTest::newRow("fourteen stay") << QStringLiteral("Fourteen Chars") << 120.0 << 1.05 << QStringLiteral("Fourteen Chars")
                                   << QStringLiteral("126");
    // Without a title the label counts slots from one, so slot 0 becomes "Live Loop 1".
    QTest::newRow("no track") << QString() << 128.0 << 1.0 << QStringLiteral("Live Loop 1") << QStringLiteral("128");
    // 64 × 0.5 = 32 BPM is too slow to be used, so the master tempo of 124 takes its place. Too
    // fast a deck is treated differently: the next row's 250 is limited to 200.
    QTest::newRow("slow deck: master tempo") << QStringLiteral("Slow") << 64.0 << 0.5 << QStringLiteral("Slow")
                                             << QStringLiteral("124");
    QTest::newRow("fast deck clamped") << QStringLiteral("Fast") << 250.0 << 1.0 << QStringLiteral("Fast")
                                       << QStringLiteral("200");
  }

  void captureLabelsAfterDeckAAtItsTempo() {
    QFETCH(QString, title);
    QFETCH(double, deckBpm);
    QFETCH(double, ratio);
    QFETCH(QString, label);
    QFETCH(QString, tempo);
    CoPilotRig rig;
    if (!rig.mix.ok()) QSKIP("the logging stand-in engine is not built");
    // No row's deck plays at 124, so this value in the engine lines can only have come from the
    // master tempo.
    setMasterBpm(*rig.controller, 124);
    KavrelDeckState& a = rig.deck(KavrelDeckId::a);
    if (!title.isEmpty()) {
      KavrelTrack t = CoPilotRig::track(QStringLiteral("a"), deckBpm);
      t.title = title;
      rig.put(KavrelDeckId::a, t);
    }
    // Tempo and ratio are written to the deck directly, so the row without a track has them too.
    a.bpm = deckBpm;
    a.tempoRatio = ratio;
    StudioMashupService& studio = StudioMashupService::of(*rig.controller);
    rig.clearLogs();
    // Slot 0 already holds a clip: the capture takes deck A's loop all the same.
    studio.captureDeckLoopToClipSlot(0);
    // The capture line comes first although slot 0 was seeded with a clip. Its four bars give 16
    // beats, and the same tempo goes to both the pad's configuration and its sync line.
    QCOMPARE(liveToolCalls(rig), (QStringList{"transport(0,43,32,16)", "sampler_configure_slot(32,1,0,16," + tempo + ")",
                                              "transport(1,42,32," + tempo + ")", "trigger_sampler(32,1)"}));
    QCOMPARE(studio.clipSlots()[0].label, label);
    QVERIFY(studio.clipSlots()[0].isPlaying);
  }

  // The mask goes out at start and after each switch; the routing only with a mask, with auto
  // talkover while the talkover mode is AUTO.
  void voiceFxMaskWithItsRouting() {
    CoPilotRig rig;
    if (!rig.mix.ok()) QSKIP("the logging stand-in engine is not built");
    StudioMashupService& studio = StudioMashupService::of(*rig.controller);
    // Creating the service is enough to send both lines. The mask starts at 19, which is 16 + 2 +
    // 1.
    QCOMPARE(liveToolCalls(rig), (QStringList{"transport(0,38,1,5)", "transport(0,39,5,19)"}));
    rig.controller->setTalkoverMode(QStringLiteral("AUTO"));
    rig.clearLogs();
    studio.toggleVoiceFx(QStringLiteral("verb"));
    // Switching verb on adds 4 to the mask, 19 to 23. AUTO talkover raises the routing value from
    // 5 to 13, and the routing goes out before the mask.
    QCOMPARE(liveToolCalls(rig), (QStringList{"transport(0,38,1,13)", "transport(0,39,5,23)"}));
    QCOMPARE(studio.voiceFxMask(), 23);
    // Each name is switched once, which takes the mask from 23 down to 0. The unknown name
    // contributes no bit.
    for (const char* name : {"deess", "comp", "verb", "aiclean", "voxswap", "bogus"}) studio.toggleVoiceFx(QLatin1String(name));
    rig.clearLogs();
    studio.toggleVoiceFx(QStringLiteral("bogus"));
    // An unknown name still sends the mask but leaves it at 0, and with an empty mask the routing
    // line is left out.
    QCOMPARE(liveToolCalls(rig), QStringList{"transport(0,39,5,0)"});
    QVERIFY(!studio.voiceFxOn(QStringLiteral("voxswap")));
    QVERIFY(!studio.voiceFxOn(QStringLiteral("bogus")));
  }

  void voiceDropDucksDeckAVocalsForOneBar_data() {
    // One bar is four beats, so the delay is 4 × 60000 / BPM: 2000 ms at 120, 1200 at 200 and 4000
    // at 60. The phrase picks the pad: the "hands" and "put" phrases use pad 6 whatever their
    // case, the other one pad 7.
    QTest::addColumn<double>("bpm");
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<int>("pad");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("120 BPM, Hands") << 120.0 << QStringLiteral("HANDS Up") << 6 << 2000;
    QTest::newRow("200 BPM, put") << 200.0 << QStringLiteral("put your") << 6 << 1200;
    QTest::newRow("60 BPM, other") << 60.0 << QStringLiteral("Air horn") << 7 << 4000;
  }

  void voiceDropDucksDeckAVocalsForOneBar() {
    QFETCH(double, bpm);
    QFETCH(QString, phrase);
    QFETCH(int, pad);
    QFETCH(int, delayMs);
    CoPilotRig rig;
    if (!rig.mix.ok()) QSKIP("the logging stand-in engine is not built");
    StudioMashupService& studio = StudioMashupService::of(*rig.controller);
    ManualTimer timer;
    // The timer is replaced before the drop, so the restore happens when the test says so and
    // nobody waits out a real bar.
    studio.setOneShotTimer(timer.port());
    setMasterBpm(*rig.controller, bpm);
    rig.clearLogs();
    studio.triggerVocalSwapVoiceDrop(phrase);
    const QString p = QString::number(pad);
    // The vocals are silenced before the sample is triggered, so the two are not heard together.
    // The tempo is sent as a negative number here, while the clip slots send it as a positive one.
    QCOMPARE(liveToolCalls(rig), (QStringList{"transport(1,42," + p + ",-" + QString::number(bpm) + ")",
                                              "set_stem_gain(0,0,0)", "trigger_sampler(" + p + ",1)"}));
    QCOMPARE(timer.delayMs, delayMs);
    QVERIFY(studio.voiceDropRestorePending());
    rig.clearLogs();
    timer.fireNow();
    // The restore touches only the vocal stem of deck A and sets it back to full level.
    QCOMPARE(liveToolCalls(rig), QStringList{"set_stem_gain(0,0,1)"});
    QVERIFY(!studio.voiceDropRestorePending());
  }

  // A new drop cancels the pending restore; the restore keeps a karaoke mute; with voxswap off
  // deck A's vocals are left alone.
  void voiceDropRestoreIsOneAndHonoursTheKaraokeMute() {
    CoPilotRig rig;
    if (!rig.mix.ok()) QSKIP("the logging stand-in engine is not built");
    StudioMashupService& studio = StudioMashupService::of(*rig.controller);
    ManualTimer timer;
    studio.setOneShotTimer(timer.port());
    studio.triggerVocalSwapVoiceDrop(QStringLiteral("one"));
    studio.triggerVocalSwapVoiceDrop(QStringLiteral("two"));
    QCOMPARE(timer.started, 2);
    // If the first restore stayed pending, it would bring the vocals back in the middle of the
    // second drop.
    QCOMPARE(timer.cancelled, 1);
    // The mute is switched on after the drop, so the restore has to read the state when it fires
    // and not when it was scheduled.
    rig.controller->toggleKaraokeVocalMute();
    QVERIFY(rig.controller->state().karaokeVocalMute);
    rig.clearLogs();
    timer.fireNow();
    // With the mute on, the restore sends 0 instead of 1.
    QCOMPARE(liveToolCalls(rig), QStringList{"set_stem_gain(0,0,0)"});

    studio.toggleVoiceFx(QStringLiteral("voxswap"));
    rig.clearLogs();
    studio.triggerVocalSwapVoiceDrop(QStringLiteral("three"));
    QVERIFY(!liveToolCalls(rig).join(u' ').contains(QStringLiteral("set_stem_gain")));
    // A drop that ducks nothing needs no restore, so no third timer is started. The phrase is
    // still recorded as the last drop.
    QCOMPARE(timer.started, 2);
    QCOMPARE(rig.controller->state().lastVoiceDrop.value_or(QString()), QStringLiteral("three"));

    studio.setGuideVocalLevel(1.7);
    // Levels above 1 are limited, so 1.7 is stored as 1.0 and sent to the engine once as 1.
    QCOMPARE(studio.guideVocalLevel(), 1.0);
    QVERIFY(rig.engineCallsOf(QStringLiteral("set_stem_gain(0,0,1)")).size() == 1);
  }

  // A take is routed to master and recording with auto talkover, and counted when it ends even
  // though this engine writes nothing.
  void dryTakesAreCountedNewestFirst() {
    CoPilotRig rig;
    if (!rig.mix.ok()) QSKIP("the logging stand-in engine is not built");
    StudioMashupService& studio = StudioMashupService::of(*rig.controller);
    rig.clearLogs();
    studio.toggleDryMicTakeRecording();
    QVERIFY(studio.dryTakeRecording());
    QVERIFY(studio.dryTakeStartedAtMicros().has_value());
    // The value is the same 13 that the AUTO talkover mode gives, although this test never sets
    // that mode: recording a take is enough.
    QCOMPARE(liveToolCalls(rig), QStringList{"transport(0,38,1,13)"});
    studio.toggleDryMicTakeRecording();
    studio.toggleDryMicTakeRecording();
    // After four switches in total, start and stop twice, the list must hold two takes.
    studio.toggleDryMicTakeRecording();
    QVERIFY(!studio.dryTakeRecording() && !studio.dryTakeStartedAtMicros());
    const std::vector<StudioDryTake> takes = studio.dryTakes();
    QCOMPARE(takes.size(), std::size_t{2});
    QCOMPARE(takes[0].label, QStringLiteral("Dry Take #2"));
    // The folder is escaped because its dots would otherwise match any character. The 16 digits
    // are the length of a present-day time in microseconds since 1970.
    const QRegularExpression name(QRegularExpression::escape(rig.home.root() + QStringLiteral("/.kavreldj/VocalTakes/")) +
                                  QStringLiteral("take_\\d{16}\\.wav"));
    QVERIFY2(name.match(takes[0].wavPath).hasMatch(), qPrintable(takes[0].wavPath));
    // The takes follow each other without a pause and still need different names, or the second
    // would overwrite the first.
    QVERIFY(takes[0].wavPath != takes[1].wavPath);
    // The folder has to be there even though this engine writes no file into it.
    QVERIFY(QFileInfo(takes[0].wavPath).dir().exists());
  }

  void remixSettingsAndBaseNames() {
    StudioRig rig;
    StudioMashupService& studio = rig.studio();
    QCOMPARE(studio.remixGrooveTemplate(), QStringLiteral("Peak Tech House"));
    QCOMPARE(studio.remixTargetBpm(), 128.0);
    studio.setRemixTargetBpm(200);
    // The target tempo is held between 90 and 175, so 200 becomes 175 and 60 becomes 90.
    QCOMPARE(studio.remixTargetBpm(), 175.0);
    studio.setRemixTargetBpm(60);
    QCOMPARE(studio.remixTargetBpm(), 90.0);
    // Letters are lowered, each run of other characters becomes one underscore, and none is left
    // at the ends: " (" turns into a single underscore and the closing bracket disappears.
    QCOMPARE(StudioMashupService::remixBaseName(QStringLiteral("Night Drive (Club Mix)")), QStringLiteral("night_drive_club_mix"));
    QCOMPARE(StudioMashupService::remixBaseName(QStringLiteral("--Deck A Groove!")), QStringLiteral("deck_a_groove"));
    // Nothing usable is left of this title, so a fixed name stands in; otherwise the file name
    // would start with the tempo part.
    QCOMPARE(StudioMashupService::remixBaseName(QStringLiteral("?!* ")), QStringLiteral("deck_a"));
  }

  void bounceWithoutAnEngineFails() {
    StudioRig rig;
    StudioMashupService& studio = rig.studio();
    QFuture<void> bounce = studio.bounceStemHouseRemix();
    // The rendering text is set before the call returns, so the user sees it at once; the failure
    // follows later through the future.
    QCOMPARE(studio.remixStatusText(), QStringLiteral("Rendering beat-warped stems + Peak Tech House @ 128 BPM..."));
    QTRY_VERIFY(bounce.isFinished());
    QCOMPARE(studio.remixStatusText(), QStringLiteral("Bounce failed: engine_unavailable"));
    // A failed bounce must not put a track into the library.
    QVERIFY(rig.controller->catalog().crateTracks().empty());
  }

  // The request in its key order; a report without id or path gives the id from the path and the
  // requested file; failures show the engine's text, else "engine_error".
  void bounceRequestAndAnswers() {
    JsonStub json;
    if (!json.ok()) QSKIP("the JSON stand-in engine is not built");
    // The library's saves store their database copy.
    json.reply("crate_sync_catalog_json", R"({"ok":true})");
    // The scratch home is made before the controller, so it also outlives it; the vault and data
    // paths below are all under it.
    TempHome home;
    auto fakes = std::make_shared<RecordingNeighbours>();
    KavrelControllerOptions options;
    options.bindings.nativeLoader = stubLoader("json");
    options.autoStartTicker = false;
    // The data folder is deliberately not the default one, which shows that the database path
    // follows this option while the vault stays under .kavreldj.
    options.dataFolder = home.root() + QStringLiteral("/data");
    options.musicDiscovery.home = QString();
    options.musicDiscovery.volumes = ExternalVolumeSource{QString(), {}};
    options.neighbours = RecordingNeighbours::all(fakes);
    KavrelController controller(std::move(options));
    KavrelTrack older = StudioRig::track(QStringLiteral("older"));
    controller.catalog().replaceTracks({older});
    StudioMashupService& studio = StudioMashupService::of(controller);
    const QString folder = home.root() + QStringLiteral("/.kavreldj/MashupVault/FINAL");

    // Nothing on deck A: the first library track is the source.
    json.reply("bounce_stem_remix_json", R"({"ok":true,"report":{"durationS":12.5,"title":"Older Remix","integratedLufs":-10.5}})");
    QFuture<void> bounce = studio.bounceStemHouseRemix();
    QTRY_VERIFY(bounce.isFinished());
    const nlohmann::ordered_json request = nlohmann::ordered_json::parse(lastBounceRequest(json));
    std::vector<std::string> keys;
    for (const auto& item : request.items()) keys.push_back(item.key());
    // crateDbPath closes the list and camelotKey comes just before it; the key is present here
    // because the source track has one.
    QCOMPARE(keys, (std::vector<std::string>{"sourcePath", "outputPath", "sourceBpm", "targetBpm", "grooveTemplate", "format",
                                             "title", "artist", "camelotKey", "crateDbPath"}));
    // The older track's title, "older title", gives the base name older_title, followed by the
    // default target of 128.
    const QString output = folder + QStringLiteral("/older_title_128bpm_remix.wav");
    QCOMPARE(QString::fromStdString(request["outputPath"].get<std::string>()), output);
    QCOMPARE(request["sourcePath"], older.assetPath.toStdString());
    QCOMPARE(request["title"], "older title (Peak Tech House 128 BPM Remix)");
    QCOMPARE(request["camelotKey"], "4A");
    QCOMPARE(QString::fromStdString(request["crateDbPath"].get<std::string>()),
             home.root() + QStringLiteral("/data/kavrel_library.db"));
    QVERIFY(QFileInfo(folder).isDir());

    const std::vector<KavrelTrack>& library = controller.catalog().crateTracks();
    QCOMPARE(library.size(), std::size_t{2});
    const KavrelTrack& bounced = library.front();
    QVERIFY2(QRegularExpression(QStringLiteral("^remix_[0-9a-f]{16}$")).match(bounced.id).hasMatch(), qPrintable(bounced.id));
    // The id is derived from the output path, so bouncing to the same file again gives the same id
    // and can replace the entry instead of adding a second one.
    QCOMPARE(bounced.id, KavrelBindings::deterministicTrackId(QStringLiteral("remix"), output));
    QCOMPARE(bounced.assetPath, output);
    // The engine's report has the last word on the title; the request had sent a different one.
    QCOMPARE(bounced.title, QStringLiteral("Older Remix"));
    QCOMPARE(bounced.genre, QStringLiteral("Tech House"));
    QCOMPARE(bounced.durationS, 12.5);
    QCOMPARE(bounced.integratedLufs, -10.5);
    // Neither the request nor the report contains this value, so the studio sets it itself. The
    // tempo below is the requested target.
    QCOMPARE(bounced.energy, 0.86);
    QCOMPARE(bounced.bpm, 128.0);
    QVERIFY(bounced.isAnalyzed && bounced.autoFiled && bounced.addedEpochMs > 0);
    QCOMPARE(studio.remixStatusText(), QStringLiteral("Bounced \"Older Remix\" → ") + output);
    QCOMPARE(studio.lastOutputPath().value_or(QString()), output);
    QCOMPARE(controller.statusNotice().value_or(QString()), studio.remixStatusText());

    struct Failure {
      const char* reply;
      const char* status;
    };
    // The second row answers "yes", a string and not the boolean true, which counts as a failure;
    // its error text is empty, so the general one is shown. The null reply in the third row stands
    // for an engine that gives no answer.
    for (const Failure& f : {Failure{R"({"ok":false,"error":"disk full"})", "Bounce failed: disk full"},
                             Failure{R"({"ok":"yes","error":""})", "Bounce failed: engine_error"},
                             Failure{nullptr, "Bounce failed: engine_error"}}) {
      json.reply("bounce_stem_remix_json", f.reply);
      QFuture<void> failed = studio.bounceStemHouseRemix();
      QTRY_VERIFY(failed.isFinished());
      QCOMPARE(studio.remixStatusText(), QLatin1String(f.status));
    }
    // Three failed bounces later the library still holds the older track and the one good remix.
    QCOMPARE(controller.catalog().crateTracks().size(), std::size_t{2});
    controller.dispose();
  }

  // With no track anywhere the request names the studio's own groove, without a key.
  void bounceWithoutASourceTrack() {
    JsonStub json;
    if (!json.ok()) QSKIP("the JSON stand-in engine is not built");
    TempHome home;
    KavrelControllerOptions options;
    options.bindings.nativeLoader = stubLoader("json");
    options.autoStartTicker = false;
    options.musicDiscovery.home = QString();
    options.musicDiscovery.volumes = ExternalVolumeSource{QString(), {}};
    options.neighbours = RecordingNeighbours::all(std::make_shared<RecordingNeighbours>());
    KavrelController controller(std::move(options));
    StudioMashupService& studio = StudioMashupService::of(controller);
    // A failing answer is enough, because this test only looks at the request.
    json.reply("bounce_stem_remix_json", R"({"ok":false,"error":"x"})");
    QFuture<void> bounce = studio.bounceStemHouseRemix();
    QTRY_VERIFY(bounce.isFinished());
    const nlohmann::json request = nlohmann::json::parse(lastBounceRequest(json));
    QCOMPARE(request["sourcePath"], "");
    QCOMPARE(request["sourceBpm"], 126.0);
    QCOMPARE(request["artist"], "KavrelDJ");
    QCOMPARE(request["title"], "Deck A Groove (Peak Tech House 128 BPM Remix)");
    // A missing key is omitted altogether, so the engine does not receive an empty one.
    QVERIFY(!request.contains("camelotKey"));
    QVERIFY(QString::fromStdString(request["outputPath"].get<std::string>()).endsWith(QStringLiteral("/deck_a_groove_128bpm_remix.wav")));
    // No data folder was set in the options, so the database path falls back to .kavreldj under
    // the home.
    QCOMPARE(QString::fromStdString(request["crateDbPath"].get<std::string>()),
             home.root() + QStringLiteral("/.kavreldj/kavrel_library.db"));
    controller.dispose();
  }
};

static RegisterSuite<StudioLiveToolsTest> registerStudioLiveToolsTest;

}  // namespace kavrel::app::test

#include "studio_live_tools_test.moc"
