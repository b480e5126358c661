// The suite's FX tab: the extended sound effects of the catalogue with their bank, assign target,
// stem bus, beat division and parameters; the channel colour FX; the merge, release and scene FX;
// and the saved FX presets. The colour FX amount and the merge FX act on the suite's deck.

#include <QStringList>

#include <cmath>

#include "performance/pro_dj_deck_fx_service.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/pro_suite/pro_suite_tabs.h"

namespace kavrel::widgets {

namespace {

// 1/8, 1/4, 1/2 and 3/4 below one beat, else 1B, 2B, 4B, 8B.
QString divisionLabel(double beats) {
  if (beats < 1) {
    // Three quarters needs its own case: 1 / 0.75 is about 1.33, which would round to 1 and give
    // "1/1". The other short divisions are one over a whole number, so 0.125 gives 8 and "1/8".
    if (std::abs(beats - 0.75) < 1e-9) return QStringLiteral("3/4");
    return QStringLiteral("1/%1").arg(std::lround(1 / beats));
  }
  // Whole beats from one upwards get the letter, so 1.0 reads "1B" and 8.0 reads "8B".
  return QString::number(std::lround(beats)) + QLatin1Char('B');
}

QWidget* soundEffectsCard(ProDjSuiteDialog& s) {
  app::ProDjDeckFxService& fx = s.fx();
  // The place in this array is the bank number passed to the service and compared with fxBank, so
  // the names must stay in bank order.
  const char* banks[] = {"BANK A · CLUB", "BANK B · CREATIVE", "BANK C · FILTER & TRANSITION"};
  std::vector<QWidget*> bankLine;
  for (int b = 0; b < 3; ++b)
    bankLine.push_back(s.pill([&fx, b] { return fx.fxBank == b; }, QString::fromUtf8(banks[b]), [&fx, b] { fx.selectFxBank(b); }));
  bankLine.push_back(s.gap(12));
  bankLine.push_back(s.pill([&fx] { return fx.extendedFxEnabled; },
                            [&fx] { return fx.extendedFxEnabled ? QStringLiteral("FX ON") : QStringLiteral("FX OFF"); },
                            [&fx] { fx.setExtendedFxEnabled(!fx.extendedFxEnabled); }, QStringLiteral("pro_fx_master_toggle")));
  // A tap tempo of 0 means that none is set. A press adds a tap in either state and does not
  // switch the tempo off; that is left to the reset button beside it.
  bankLine.push_back(s.pill([&fx] { return fx.fxTapTempoBpm > 0; },
                            [&fx] {
                              return fx.fxTapTempoBpm > 0 ? QStringLiteral("FX TAP ") + QString::number(fx.fxTapTempoBpm, 'f', 1)
                                                          : QStringLiteral("FX TAP TEMPO");
                            },
                            [&fx] { fx.tapFxTempo(); }));
  SuitePill* resetTap = s.action(QStringLiteral("RESET TAP"), [&fx] { fx.clearFxTapTempoOverride(); });
  // The button is made in every case and only shown or hidden, so the tap tempo need not be part
  // of the shape. It is visible under the same condition that lights the tap pill.
  s.bind(resetTap, [resetTap, &fx] { resetTap->setVisible(fx.fxTapTempoBpm > 0); });
  bankLine.push_back(resetTap);

  // The chips of the selected bank, from the service's own catalogue.
  std::vector<QWidget*> chips;
  for (const app::ProSoundFxItem& item : app::proSoundFxCatalog()) {
    // The bank is read at build time, so choosing another one cannot change these chips by itself.
    // The shape starts with the bank number, and the rebuild that follows brings in the other
    // chips.
    if (item.bank != fx.fxBank) continue;
    const int id = item.id;
    chips.push_back(s.pill([&fx, id] { return fx.extendedFxId == id; }, item.name, [&fx, id] { fx.selectExtendedFx(id, true); },
                           QStringLiteral("pro_fx_item_%1").arg(id)));
  }

  std::vector<QWidget*> routing{s.label(QStringLiteral("ASSIGN:"))};
  const char* targets[] = {"DECK A", "DECK B", "DECK C", "DECK D", "MASTER", "ALL 4"};
  // The target is a number taken from the place in the array: 0 to 3 for the decks, 4 for MASTER
  // and 5 for ALL 4. The suite's own deck plays no part in this choice.
  for (int t = 0; t < 6; ++t)
    routing.push_back(s.pill([&fx, t] { return fx.extendedFxAssignTarget == t; }, QString::fromUtf8(targets[t]),
                             [&fx, t] { fx.setExtendedFxAssignTarget(t); }));
  routing.push_back(s.gap(12));
  routing.push_back(s.label(QStringLiteral("STEM FX BUS:")));
  const char* stems[] = {"VOCALS", "DRUMS", "BASS", "MELODY"};
  // Each stem is one bit of the mask, so several can be lit at once. The mask is shifted first and
  // then cut to its lowest bit: a mask of 5 has bits 0 and 2 set and lights VOCALS and BASS. The
  // brackets around that part are needed because != binds tighter than &.
  for (int bit = 0; bit < 4; ++bit)
    routing.push_back(s.pill([&fx, bit] { return (fx.extendedFxStemMask >> bit & 1) != 0; }, QString::fromUtf8(stems[bit]),
                             [&fx, bit] { fx.toggleExtendedFxStemBit(bit); }, QStringLiteral("pro_fx_stem_bit_%1").arg(bit)));

  std::vector<QWidget*> divisions{s.label(QStringLiteral("BEAT DIV:"))};
  // The division is compared with a tolerance because it is a double. At 0.01 it is far below the
  // smallest step in the list, 0.125, so two pills cannot be lit together.
  for (double beats : {0.125, 0.25, 0.5, 0.75, 1.0, 2.0, 4.0, 8.0})
    divisions.push_back(s.pill([&fx, beats] { return std::abs(fx.extendedFxDivisionBeats - beats) < 0.01; }, divisionLabel(beats),
                               [&fx, beats] { fx.setExtendedFxDivision(beats); }));

  // PARAM and TONE share one setter with two optional arguments. Each slider fills its own and
  // passes nullopt for the other, so a move names only the value that was dragged.
  QWidget* sliders = s.sideBySide(
      {s.sliderRow(QStringLiteral("WET / DEPTH"), [&fx](double v) { fx.setExtendedFxWet(v); },
                   [&fx] { return suitePercent(fx.extendedFxWet); }, [&fx] { return fx.extendedFxWet; }, 0, 1),
       s.sliderRow(QStringLiteral("PARAM / FB"), [&fx](double v) { fx.setExtendedFxParams(v, std::nullopt); },
                   [&fx] { return suitePercent(fx.extendedFxParam); }, [&fx] { return fx.extendedFxParam; }, 0, 1),
       s.sliderRow(QStringLiteral("TONE / COLOR"), [&fx](double v) { fx.setExtendedFxParams(std::nullopt, v); },
                   [&fx] { return suitePercent(fx.extendedFxTone); }, [&fx] { return fx.extendedFxTone; }, 0, 1)});

  return s.sectionCard(QStringLiteral("35 PRO SOUND EFFECTS — BANK SELECTOR, ASSIGN, PARAMETERS & PER-STEM FX ROUTING"),
                       s.column({s.flow(bankLine), s.flow(chips), s.flow(routing), s.flow(divisions), sliders}, 8));
}

// The mode is a single value without a deck index, while the amount is held per deck. A mode pill
// therefore changes the one shared mode, and the slider changes only the deck the card was built
// for.
QWidget* colourFxCard(ProDjSuiteDialog& s) {
  app::ProDjDeckFxService& fx = s.fx();
  const app::KavrelDeckId deck = s.deck();
  const char* modes[] = {"Filter", "Space", "Dub Echo", "Sweep", "Noise", "Crush", "Smart CFX"};
  std::vector<QWidget*> pills;
  // The place in the array is the mode number sent to the service, and it also ends the pill's
  // key, so reordering the names would change both.
  for (int m = 0; m < 7; ++m)
    pills.push_back(s.pill([&fx, m] { return fx.colorFxMode == m; }, QString::fromUtf8(modes[m]), [&fx, m] { fx.setColorFxMode(m); },
                           QStringLiteral("pro_cfx_mode_%1").arg(m)));
  // The amount is signed, from -1 to 1 with 0 in the middle, so it is shown as a number with two
  // decimals and not as a percentage like the other sliders of this tab.
  QWidget* sweep = s.sliderRow(
      QStringLiteral("DECK ") + app::deckLetter(deck) + QStringLiteral(" CFX SWEEP"),
      [&fx, deck](double v) { fx.setDeckColorFxAmount(deck, v); },
      [&fx, deck] { return QString::number(fx.colorFxAmount[suiteDeck(deck)], 'f', 2); }, [&fx, deck] { return fx.colorFxAmount[suiteDeck(deck)]; },
      -1, 1);
  return s.sectionCard(QStringLiteral("SOUND COLOR FX / CHANNEL FX & SMART CFX"), s.column({s.flow(pills), sweep}, 8));
}

QWidget* mergeReleaseCard(ProDjSuiteDialog& s) {
  app::ProDjDeckFxService& fx = s.fx();
  const app::KavrelDeckId deck = s.deck();
  QWidget* build = s.sliderRow(
      QStringLiteral("MERGE FX BUILD"), [&fx, deck](double v) { fx.setMergeFxProgress(deck, v); },
      [&fx, deck] { return suitePercent(fx.mergeFxProgress[suiteDeck(deck)]); }, [&fx, deck] { return fx.mergeFxProgress[suiteDeck(deck)]; }, 0, 1);
  // MERGE DROP! lights once the build passes 0.05, so 0.05 itself leaves it dark and 0.06 lights
  // it. The light is only a hint, since a press triggers the drop at any progress. The release
  // effects are chosen by number and take no deck, while the scene and RMX effects take the deck
  // and a name that must match what the service expects.
  std::vector<QWidget*> pills{
      s.pill([&fx, deck] { return fx.mergeFxProgress[suiteDeck(deck)] > 0.05; }, QStringLiteral("MERGE DROP!"),
             [&fx, deck] { fx.triggerMergeFxDrop(deck); }),
      s.action(QStringLiteral("REL: VINYL BRAKE"), [&fx] { fx.triggerReleaseFx(1); }),
      s.action(QStringLiteral("REL: ECHO OUT"), [&fx] { fx.triggerReleaseFx(2); }),
      s.action(QStringLiteral("REL: BACKSPIN"), [&fx] { fx.triggerReleaseFx(3); }),
      s.action(QStringLiteral("SCENE: BUILD UP"), [&fx, deck] { fx.triggerSceneOrRmxFx(deck, QStringLiteral("Build Up")); }),
      s.action(QStringLiteral("RMX: STUTTER"), [&fx, deck] { fx.triggerSceneOrRmxFx(deck, QStringLiteral("RMX Stutter")); }),
      s.action(QStringLiteral("RMX: HELIX"), [&fx, deck] { fx.triggerSceneOrRmxFx(deck, QStringLiteral("RMX Helix")); }),
  };
  return s.sectionCard(QStringLiteral("MERGE FX · RELEASE FX · SCENE / RMX FX"), s.column({build, s.flow(pills)}, 6));
}

QWidget* presetsCard(ProDjSuiteDialog& s) {
  app::ProDjDeckFxService& fx = s.fx();
  std::vector<QWidget*> pills;
  for (const app::ProFxPreset& preset : fx.fxPresets()) {
    const int fxId = preset.fxId;
    // A preset is lit when effects are on and its effect is the selected one. Its other values are
    // not compared, so two presets of the same effect light together. The press applies the copy
    // of the preset taken at build time.
    pills.push_back(s.pill([&fx, fxId] { return fx.extendedFxEnabled && fx.extendedFxId == fxId; }, preset.name,
                           [&fx, preset] { fx.applyFxPreset(preset); }));
  }
  SuiteText& name = s.text(ProSuiteField::fxPresetName);
  QWidget* field = s.textField(ProSuiteField::fxPresetName, QStringLiteral("New FX preset name..."));
  field->setMinimumWidth(260);
  // The text is copied before the field is cleared, and it goes to the service as typed, so a
  // blank name is passed on as well. A preset that joins the list changes the shape, and the
  // rebuild gives it a pill.
  SuitePill* save = s.pill([] { return true; }, QStringLiteral("SAVE PRESET"), [&fx, &name] {
    const QString typed = name.text();
    fx.saveCurrentFxPreset(typed);
    name.clear();
  });
  return s.sectionCard(QStringLiteral("SAVED FX PRESETS"), s.column({s.flow(pills), s.flow({field, save})}, 8));
}

}  // namespace

QString fxTabShape(ProDjSuiteDialog& s) {
  // The bank and the preset names decide which buttons exist, so they make up the shape. The
  // selected effect, its target, stems and sliders are read through closures and need no rebuild.
  QStringList parts{QString::number(s.fx().fxBank)};
  for (const app::ProFxPreset& preset : s.fx().fxPresets()) parts << preset.id + QLatin1Char('=') + preset.name;
  return parts.join(QLatin1Char('\n'));
}

QWidget* buildFxTab(ProDjSuiteDialog& s) {
  return s.column({soundEffectsCard(s), s.sideBySide({colourFxCard(s), mergeReleaseCard(s)}), presetsCard(s)});
}

}  // namespace kavrel::widgets
