// The suite's groove and sampler tab: the groove circuit of the suite's deck (drum swap or layer
// with a built-in kit, capture, gain, roll, transition, release and presets) and the settings of
// the first eight sampler slots with the sampler sequencer.

#include <QStringList>

#include <cmath>

#include "performance/pro_dj_deck_fx_service.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/pro_suite/pro_suite_tabs.h"

namespace kavrel::widgets {

namespace {

// Builds two cards, one for the groove circuit of the suite's deck and one for the sampler, whose
// controls read the deck effects service through lambdas and change it through its methods. The
// deck and the chosen sampler slot are read once while a card is built and captured by value, so
// the callbacks keep to them until the tab is built again. Saved presets are copied at build time
// as well, and the shape string carries their names so that a changed list can be told apart. An
// entry's position in this array is the pattern number given to the service.
const char* const kGrooveKits[] = {"House 4x4", "Techno Rumble", "Breakbeat", "Boom-Bap", "Afro Perc",
                             "Trap Roll", "UK Garage", "Latin Club", "Captured Drums"};

// "OFF" for no length, else the beats in their shortest form with at least one decimal and "B".
QString beatsLabel(double beats) {
  // The callers pass the literal 0.0 for no length, so an exact comparison is enough.
  if (beats == 0) return QStringLiteral("OFF");
  // QString::number writes 1.0 as "1", which the next step extends to "1.0B"; 0.25 already has its
  // point and becomes "0.25B".
  QString n = QString::number(beats);
  if (!n.contains(QLatin1Char('.'))) n += QStringLiteral(".0");
  return n + QLatin1Char('B');
}

QWidget* grooveCard(ProDjSuiteDialog& s) {
  // The callbacks below hold this service by reference, so it has to outlive the widgets. They
  // write with the deck id and read the per-deck arrays with the index d made from it.
  app::ProDjDeckFxService& fx = s.fx();
  const app::KavrelDeckId deck = s.deck();
  const std::size_t d = suiteDeck(deck);

  // The numbers 0, 1 and 2 are the mode codes of the service, and one field decides which of the
  // three pills is lit. Capture is a plain action without a lit state.
  std::vector<QWidget*> modes{
      s.pill([&fx, d] { return fx.grooveMode[d] == 0; }, QStringLiteral("OFF"), [&fx, deck] { fx.setGrooveCircuitMode(deck, 0); }),
      s.pill([&fx, d] { return fx.grooveMode[d] == 1; }, QStringLiteral("SINGLE MODE (DRUM SWAP)"),
             [&fx, deck] { fx.setGrooveCircuitMode(deck, 1); }, QStringLiteral("groove_single_swap_btn")),
      s.pill([&fx, d] { return fx.grooveMode[d] == 2; }, QStringLiteral("MULTI MODE (LAYER)"),
             [&fx, deck] { fx.setGrooveCircuitMode(deck, 2); }, QStringLiteral("groove_multi_layer_btn")),
      s.action(QStringLiteral("DRUM CAPTURE (4B)"), [&fx, deck] { fx.captureGrooveDrums(deck); }),
  };

  // A kit pressed while the groove is off turns it on as a drum swap.
  std::vector<QWidget*> kits;
  // The bound 9 has to match the number of names in kGrooveKits. Captured Drums, at index 8, is
  // selected in the same way as the built-in kits.
  for (int k = 0; k < 9; ++k)
    kits.push_back(s.pill([&fx, d, k] { return fx.groovePattern[d] == k; }, QString::fromUtf8(kGrooveKits[k]), [&fx, deck, d, k] {
      // The mode is read at the press, not at the build. With mode 2 and kit 4 the call is (deck,
      // 2, 4), which keeps the layer; with mode 0 it becomes (deck, 1, 4).
      const int shown = fx.grooveMode[d];
      fx.setGrooveCircuitMode(deck, shown == 0 ? 1 : shown, k);
    }));

  QWidget* gain = s.sliderRow(
      QStringLiteral("DRUM GAIN"), [&fx, deck](double v) { fx.setGrooveCircuitGain(deck, v); },
      [&fx, d] { return suitePercent(fx.grooveGain[d]); }, [&fx, d] { return fx.grooveGain[d]; }, 0, 2);

  std::vector<QWidget*> moves{s.label(QStringLiteral("DRUM ROLL:"))};
  // The closest two lengths are 0.25 apart, so the tolerance of 0.01 absorbs rounding and still
  // lights at most one pill. OFF is simply the length 0 sent through the same setter.
  for (double beats : {0.0, 0.25, 0.5, 1.0})
    moves.push_back(s.pill([&fx, d, beats] { return std::abs(fx.grooveRollBeats[d] - beats) < 0.01; }, beatsLabel(beats),
                           [&fx, deck, beats] { fx.setGrooveDrumRoll(deck, beats); }));
  moves.push_back(s.label(QStringLiteral("DRUM TRANS:")));
  for (double beats : {0.0, 0.25, 0.5})
    moves.push_back(s.pill([&fx, d, beats] { return std::abs(fx.grooveTransBeats[d] - beats) < 0.01; }, beatsLabel(beats),
                           [&fx, deck, beats] { fx.setGrooveDrumTrans(deck, beats); }));
  moves.push_back(s.label(QStringLiteral("DRUM RELEASE:")));
  // Release kinds count from 1 while the array counts from 0: kind 2 takes releases[1], ECHO.
  const char* releases[] = {"BRAKE", "ECHO", "BACKSPIN"};
  for (int kind = 1; kind <= 3; ++kind)
    moves.push_back(s.action(QString::fromUtf8(releases[kind - 1]), [&fx, deck, kind] { fx.triggerGrooveDrumRelease(deck, kind); }));

  std::vector<QWidget*> presets{s.label(QStringLiteral("DRUM PRESETS:"))};
  // Each pill keeps its own copy of the preset, so it does not depend on the list after the build.
  // It is lit by mode and kit alone; two presets that share both light up together.
  for (const app::GrooveCircuitPreset& preset : fx.savedGroovePresets())
    presets.push_back(s.pill(
        [&fx, d, mode = preset.mode, kit = preset.patternIndex] { return fx.grooveMode[d] == mode && fx.groovePattern[d] == kit; },
        preset.name, [&fx, deck, preset] { fx.applyGroovePreset(deck, preset); }));

  return s.sectionCard(QStringLiteral("GROOVE CIRCUIT — DRUM SWAP, CAPTURE, ROLL, TRANS, RELEASE & BANKS (DECK ") +
                           app::deckLetter(deck) + QLatin1Char(')'),
                       s.column({s.flow(modes), s.flow(kits), gain, s.flow(moves), s.flow(presets)}, 8));
}

QWidget* samplerCard(ProDjSuiteDialog& s) {
  app::ProDjDeckFxService& fx = s.fx();
  const app::KavrelDeckId deck = s.deck();
  // The gain slider and the slot row below are tied to this slot for the life of the card, while
  // the pad pills ask the dialog for the current pad each time.
  const int slot = s.samplerPad();

  std::vector<QWidget*> pads;
  for (int p = 0; p < 8; ++p)
    pads.push_back(s.pill([&s, p] { return s.samplerPad() == p; }, QStringLiteral("PAD %1").arg(p + 1), [&s, &fx, p] {
      // One press both selects the pad for the settings below and triggers it. The index runs from
      // 0 to 7, the labels from 1 to 8.
      s.setSamplerPad(p);
      fx.triggerSamplerPadWithMode(p);
    }));

  QWidget* gain = s.sliderRow(
      QStringLiteral("PAD %1 GAIN").arg(slot + 1), [&fx, slot](double v) { fx.setSamplerSlotGain(slot, v); },
      [&fx, slot] { return suitePercent(fx.samplerSlotGain(slot)); }, [&fx, slot] { return fx.samplerSlotGain(slot); }, 0, 2);

  std::vector<QWidget*> slotRow;
  for (app::SamplerTriggerMode mode :
       {app::SamplerTriggerMode::oneShot, app::SamplerTriggerMode::gate, app::SamplerTriggerMode::trigger, app::SamplerTriggerMode::loop})
    slotRow.push_back(s.pill([&fx, slot, mode] { return fx.samplerModes[static_cast<std::size_t>(slot)] == mode; }, app::label(mode),
                             [&fx, slot, mode] { fx.setSamplerSlotMode(slot, mode); }));
  // Sync and quantize share one setter; std::nullopt stands in for the half that the pressed pill
  // does not set.
  slotRow.push_back(s.pill([&fx, slot] { return fx.samplerSlotSync(slot); }, QStringLiteral("SAMPLE SYNC"),
                           [&fx, slot] { fx.setSamplerSlotSyncQuantize(slot, !fx.samplerSlotSync(slot), std::nullopt); }));
  slotRow.push_back(s.pill([&fx, slot] { return fx.samplerSlotQuantize(slot); }, QStringLiteral("SAMPLE QUANTIZE"),
                           [&fx, slot] { fx.setSamplerSlotSyncQuantize(slot, std::nullopt, !fx.samplerSlotQuantize(slot)); }));
  slotRow.push_back(s.action(QStringLiteral("CAPTURE LOOP FROM DECK ") + app::deckLetter(deck),
                             [&fx, deck, slot] { fx.captureLoopToSampler(deck, slot); }));
  // The route is stored and compared as text, so these strings are keys as well as labels. It is
  // one value for the whole sampler, not one per slot.
  for (const char* route : {"Master", "Master + Cue", "Cue Only"}) {
    const QString text = QString::fromUtf8(route);
    slotRow.push_back(s.pill([&fx, text] { return fx.samplerOutputRoute == text; }, QStringLiteral("OUT: ") + text,
                             [&fx, text] { fx.setSamplerOutputRoute(text); }));
  }

  // Record and overdub differ in the flag given to startSequenceRecord and end through the same
  // stop-and-save call. Label and press both look at the current flag, so a press does what the
  // label says.
  std::vector<QWidget*> sequencer{
      s.pill([&fx] { return fx.sequenceRecording; },
             [&fx] { return fx.sequenceRecording ? QStringLiteral("STOP & SAVE SEQ") : QStringLiteral("REC SEQ"); },
             [&fx] {
               if (fx.sequenceRecording) fx.stopSequenceRecordAndSave();
               else fx.startSequenceRecord(false);
             }),
      s.pill([&fx] { return fx.sequenceOverdub; },
             [&fx] { return fx.sequenceOverdub ? QStringLiteral("STOP OVERDUB") : QStringLiteral("OVERDUB"); },
             [&fx] {
               if (fx.sequenceOverdub) fx.stopSequenceRecordAndSave();
               else fx.startSequenceRecord(true);
             }),
      s.pill([&fx] { return fx.sequencePlaying; },
             [&fx] { return fx.sequencePlaying ? QStringLiteral("STOP PLAY") : QStringLiteral("PLAY SEQ"); },
             [&fx] {
               if (fx.sequencePlaying) fx.stopSequencePlayback();
               else fx.playSequence(fx.sequenceSlot);
             }),
  };
  // A slot pill starts playback of its slot; the play pill above starts whichever slot is current.
  for (int i = 0; i < 4; ++i)
    sequencer.push_back(s.pill([&fx, i] { return fx.sequenceSlot == i; }, QStringLiteral("SLOT %1").arg(i + 1),
                               [&fx, i] { fx.playSequence(i); }));

  return s.sectionCard(
      QStringLiteral("SAMPLER PRO — PER-SLOT GAIN, PLAYBACK MODE, SYNC, QUANTIZE, CAPTURE & SEQUENCER"),
      s.column({s.flow(pads), gain, s.flow(slotRow), s.label(QStringLiteral("SAMPLER SEQUENCER:")), s.flow(sequencer)}, 8));
}

}  // namespace

// Both the names and their order enter the string, and no presets give an empty one.
QString grooveSamplerTabShape(ProDjSuiteDialog& s) {
  QStringList names;
  for (const app::GrooveCircuitPreset& preset : s.fx().savedGroovePresets()) names << preset.name;
  return names.join(QLatin1Char('\n'));
}

QWidget* buildGrooveSamplerTab(ProDjSuiteDialog& s) { return s.column({grooveCard(s), samplerCard(s)}); }

}  // namespace kavrel::widgets
