// The suite's mixer, microphone and DVS tab: the software mixer's professional options (EQ curve
// and kills, auto gain, fader curve, headroom, limiter, fader start, monitoring, booth and
// crossfader), the live microphone, and the timecode input's mode and calibration with the jog
// settings. Kills, fader start, DVS mode, jog mode and sensitivity act on the suite's deck.

#include <cmath>

#include "crates/tools/pro_library_edit_service.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/pro_suite/pro_suite_tabs.h"

namespace kavrel::widgets {

namespace {

// Lays out the mixer, microphone and timecode cards, sending the mixer, microphone and jog
// settings to the deck effects service and the timecode settings to the library edit service. The
// rows do not depend on the state of either service, so this tab has no shape function here.
// Per-deck controls write with the deck id and read with the index made from it, both taken from
// one s.deck() call so that they mean the same deck. In many groups the loop index is the code or
// bit the service keeps, which makes the order of the label arrays part of the contract.
QWidget* mixerCard(ProDjSuiteDialog& s) {
  app::ProDjDeckFxService& fx = s.fx();
  const app::KavrelDeckId deck = s.deck();
  const std::size_t d = suiteDeck(deck);
  const QString x = app::deckLetter(deck);

  // One flag drives both curve pills through opposite conditions, so exactly one of them is lit.
  std::vector<QWidget*> eq{
      s.label(QStringLiteral("EQ CURVE:")),
      s.pill([&fx] { return !fx.classicEqMode; }, QStringLiteral("ISOLATOR (FULL KILL)"), [&fx] { fx.setClassicEqMode(false); },
             QStringLiteral("pro_mixer_isolator_btn")),
      s.pill([&fx] { return fx.classicEqMode; }, QStringLiteral("CLASSIC EQ (-23 dB)"), [&fx] { fx.setClassicEqMode(true); },
             QStringLiteral("pro_mixer_classic_eq_btn")),
      s.label(QStringLiteral("DECK ") + x + QStringLiteral(" EQ KILL:")),
  };
  // The bands count from the top here: 0 is high, 1 is mid and 2 is low. The microphone's EQ
  // differs, with its low band at index 0.
  const char* kills[] = {"KILL HI", "KILL MID", "KILL LOW"};
  for (int band = 0; band < 3; ++band)
    eq.push_back(s.pill([&fx, d, band] { return fx.eqKillActive[d][static_cast<std::size_t>(band)]; }, QString::fromUtf8(kills[band]),
                        [&fx, deck, band] { fx.toggleEqKill(deck, band); }));

  std::vector<QWidget*> curves{s.label(QStringLiteral("AUTO GAIN:"))};
  // The position is the target code, so -12 LUFS is sent as 2. The service gets the code and not
  // the loudness value.
  const char* gains[] = {"OFF", "-14 LUFS", "-12 LUFS", "-9 LUFS"};
  for (int code = 0; code < 4; ++code)
    curves.push_back(s.pill([&fx, code] { return fx.autoGainTargetCode == code; }, QString::fromUtf8(gains[code]),
                            [&fx, code] { fx.setAutoGainTarget(code); }));
  curves.push_back(s.label(QStringLiteral("FADER CURVE:")));
  // Coded by position like the gain targets: FAST CUT is 2.
  const char* faders[] = {"LINEAR", "CONST PWR", "FAST CUT", "LOG CLUB"};
  for (int code = 0; code < 4; ++code)
    curves.push_back(s.pill([&fx, code] { return fx.channelFaderCurveCode == code; }, QString::fromUtf8(faders[code]),
                            [&fx, code] { fx.setChannelFaderCurve(code); }));

  // The limiter pill in this row decides at -0.65, the midpoint between its ceilings. From -0.3 a
  // press sets -1.0, and from -1.0 it sets -0.3; comparing against the midpoint avoids an exact
  // test of floating-point values.
  std::vector<QWidget*> headroom{s.label(QStringLiteral("HEADROOM:"))};
  // The steps are 3 dB apart, so a tolerance of 0.1 lights at most one pill. A headroom of -6.05
  // lights -6, and -4.5 lights none.
  for (double db : {0.0, -3.0, -6.0, -9.0, -12.0})
    headroom.push_back(s.pill([&fx, db] { return std::abs(fx.headroomDb - db) < 0.1; }, suiteWhole(db) + QStringLiteral(" dB"),
                              [&fx, db] { fx.setHeadroomDb(db); }));
  // Always lit; it toggles between the two ceilings.
  headroom.push_back(s.pill([] { return true; },
                            [&fx] { return QStringLiteral("LIMITER ") + QString::number(fx.limiterCeilingDb, 'f', 1) + QStringLiteral(" dBTP"); },
                            [&fx] { fx.setLimiterCeilingDb(fx.limiterCeilingDb > -0.65 ? -1.0 : -0.3); }));
  // The flag is read again at the press, so the setter gets the inverse of the current state and
  // not of the state at build time.
  headroom.push_back(s.pill([&fx, d] { return fx.faderStart[d]; }, QStringLiteral("FADER START ") + x,
                            [&fx, deck, d] { fx.setFaderStart(deck, !fx.faderStart[d]); }));

  using Flag = bool app::ProDjDeckFxService::*;
  using Setter = void (app::ProDjDeckFxService::*)(bool);
  // Ties a flag of the service to the setter for the same option. The flag is only read through
  // its pointer; a change goes through the setter.
  struct Monitor {
    const char* label;
    Flag flag;
    Setter set;
  };
  // Flag and setter of a row must name the same option. The types cannot catch a mismatch, since
  // all flags share one type and all setters another.
  const Monitor monitors[] = {
      {"SPLIT CUE", &app::ProDjDeckFxService::splitCue, &app::ProDjDeckFxService::setSplitCue},
      {"MASTER CUE", &app::ProDjDeckFxService::masterCue, &app::ProDjDeckFxService::setMasterCue},
      {"SAMPLER CUE", &app::ProDjDeckFxService::samplerCue, &app::ProDjDeckFxService::setSamplerCue},
      {"MASTER MONO", &app::ProDjDeckFxService::masterMono, &app::ProDjDeckFxService::setMasterMono},
      {"BOOTH MONO", &app::ProDjDeckFxService::boothMono, &app::ProDjDeckFxService::setBoothMono},
  };
  std::vector<QWidget*> monitoring;
  // Both member pointers are copied into the lambdas because the table is local and gone once the
  // card is built.
  for (const Monitor& m : monitors)
    monitoring.push_back(s.pill([&fx, flag = m.flag] { return fx.*flag; }, QString::fromUtf8(m.label),
                                [&fx, flag = m.flag, set = m.set] { (fx.*set)(!(fx.*flag)); }));

  // The booth slider ends at 1.5; the text shows the true volume (the service takes up to 1.99).
  QWidget* sliders = s.sideBySide({
      s.sliderRow(QStringLiteral("BOOTH VOL"), [&fx](double v) { fx.setBoothVolume(v); },
                  [&fx] { return suitePercent(fx.boothVolume); }, [&fx] { return fx.boothVolume; }, 0, 1.5),
      s.sliderRow(QStringLiteral("XFADER CONTOUR"), [&fx](double v) { fx.setCrossfaderContour(v); },
                  [&fx] { return QString::number(fx.crossfaderContour, 'f', 2); }, [&fx] { return fx.crossfaderContour; }, 0, 1),
      s.sliderRow(QStringLiteral("XFADER CUT-IN"), [&fx](double v) { fx.setCrossfaderCutIn(v); },
                  [&fx] { return QString::number(fx.crossfaderCutIn * 100, 'f', 1) + QLatin1Char('%'); },
                  [&fx] { return fx.crossfaderCutIn; }, 0, 0.1),
  });

  return s.sectionCard(QStringLiteral("PRO MIXER · AUTO GAIN · EQ MODE & KILL · HEADROOM · BOOTH · MONITORING"),
                       s.column({s.flow(eq), s.flow(curves), s.flow(headroom), s.flow(monitoring), sliders}, 8));
}

// The microphone settings are not indexed by deck, so this card does not ask for the suite's deck.
QWidget* micCard(ProDjSuiteDialog& s) {
  app::ProDjDeckFxService& fx = s.fx();
  std::vector<QWidget*> rows{
      s.sliderRow(QStringLiteral("MIC LEVEL"), [&fx](double v) { fx.setMicLevel(v); }, [&fx] { return suitePercent(fx.micLevel); },
                  [&fx] { return fx.micLevel; }, 0, 2),
      // Only the low band is reachable here.
      s.sliderRow(QStringLiteral("MIC LOW / MID / HI"), [&fx](double v) { fx.setMicEq(v); },
                  [&fx] { return QStringLiteral("L:") + suiteWhole(fx.micEqDb()[0]); }, [&fx] { return fx.micEqDb()[0]; }, -18, 12),
      s.sliderRow(QStringLiteral("MIC FX REVERB"), [&fx](double v) { fx.setMicReverb(v); },
                  [&fx] { return suitePercent(fx.micReverb); }, [&fx] { return fx.micReverb; }, 0, 1),
  };
  std::vector<QWidget*> routes;
  // The position is the bit number in the route mask, so the order must agree with the bits used
  // by the service.
  const char* names[] = {"TO MASTER", "TO BOOTH", "TO REC", "AUTO TALKOVER"};
  // The shift binds tighter than the &, so this tests a single bit. A mask of 5, binary 101,
  // lights TO MASTER and TO REC. The bits are independent, and any combination can be on.
  for (int bit = 0; bit < 4; ++bit)
    routes.push_back(s.pill([&fx, bit] { return (fx.micRouteMask >> bit & 1) != 0; }, QString::fromUtf8(names[bit]),
                            [&fx, bit] { fx.toggleMicRouteBit(bit); }));
  rows.push_back(s.flow(routes));
  return s.sectionCard(QStringLiteral("LIVE MICROPHONE · LEVEL · 3-BAND EQ · FX · AUTO-TALKOVER · ROUTING"), s.column(rows, 8));
}

QWidget* dvsCard(ProDjSuiteDialog& s) {
  app::ProDjDeckFxService& fx = s.fx();
  app::ProLibraryEditService& lib = s.library();
  const app::KavrelDeckId deck = s.deck();
  const std::size_t d = suiteDeck(deck);

  std::vector<QWidget*> modes{s.label(QStringLiteral("DECK ") + app::deckLetter(deck) + QStringLiteral(" DVS:"))};
  // The position is the mode code: 0 for internal, 1 for relative and 2 for absolute. The mode is
  // kept per deck, unlike the calibration below.
  const char* names[] = {"INTERNAL", "RELATIVE", "ABSOLUTE"};
  for (int mode = 0; mode < 3; ++mode)
    modes.push_back(s.pill([&lib, d, mode] { return lib.dvsModes[d] == mode; }, QString::fromUtf8(names[mode]),
                           [&lib, deck, mode] { lib.setDvsMode(deck, mode); }));

  std::vector<QWidget*> calibration;
  // The profile is stored and compared as text, so these strings are keys as well as labels:
  // rewording one changes what is sent and which stored profile lights the pill.
  for (const char* carrier : {"Vinyl 1 kHz", "Vinyl 2 kHz", "Timecode CD 2.5 kHz"}) {
    const QString text = QString::fromUtf8(carrier);
    calibration.push_back(s.pill([&lib, text] { return lib.dvsCarrierProfile == text; }, text,
                                 [&lib, text] { lib.setDvsCalibration(text, std::nullopt, std::nullopt); }));
  }
  // setDvsCalibration takes carrier, preamp and noise floor in that order, and std::nullopt fills
  // the places a control does not set. The carrier pills, this pill and the noise floor slider
  // each fill one.
  calibration.push_back(s.pill([&lib] { return lib.dvsPhonoPreamp; },
                               [&lib] { return lib.dvsPhonoPreamp ? QStringLiteral("PREAMP: PHONO") : QStringLiteral("PREAMP: LINE"); },
                               [&lib] { lib.setDvsCalibration(std::nullopt, !lib.dvsPhonoPreamp, std::nullopt); }));

  // A single pill shows both jog modes: it is lit in vinyl mode, and its label names the mode now
  // in force, not the one a press would bring.
  QWidget* jog = s.pill([&fx, d] { return fx.vinylMode[d]; },
                        [&fx, d] { return fx.vinylMode[d] ? QStringLiteral("JOG: VINYL MODE") : QStringLiteral("JOG: CDJ MODE"); },
                        [&fx, deck, d] { fx.setVinylMode(deck, !fx.vinylMode[d]); });

  // Jog sensitivity belongs to the suite's deck and runs from 0.25 to 3, with 1 shown as "1.00x".
  // The noise floor is one value for all decks and runs from -60 to -12 dB.
  return s.sectionCard(
      QStringLiteral("DVS TIMECODE · CALIBRATION · VINYL / CDJ MODE & JOG SENSITIVITY"),
      s.column({s.flow(modes), s.flow(calibration), s.flow({jog}),
                s.sliderRow(QStringLiteral("JOG SENSITIVITY"), [&fx, deck](double v) { fx.setJogSensitivity(deck, v); },
                            [&fx, d] { return QString::number(fx.jogSensitivity[d], 'f', 2) + QLatin1Char('x'); },
                            [&fx, d] { return fx.jogSensitivity[d]; }, 0.25, 3),
                s.sliderRow(QStringLiteral("DVS NOISE FLOOR"),
                            [&lib](double v) { lib.setDvsCalibration(std::nullopt, std::nullopt, v); },
                            [&lib] { return suiteWhole(lib.dvsNoiseFloorDb) + QStringLiteral(" dB"); },
                            [&lib] { return lib.dvsNoiseFloorDb; }, -60, -12)},
               8));
}

}  // namespace

QWidget* buildMixerMicDvsTab(ProDjSuiteDialog& s) { return s.column({mixerCard(s), s.sideBySide({micCard(s), dvsCard(s)})}); }

}  // namespace kavrel::widgets
