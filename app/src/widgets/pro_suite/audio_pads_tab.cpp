// The suite's audio and pads tab: the audio interface (rate, buffer, mixer, speakers, device),
// deck load behaviour, sync and key preferences with the key and master actions of the suite's
// deck, the user pad editor, and the laptop shortcuts with the flip and pitch-play settings. The
// engine's device list is read once per notification (in the shape); the tab is built again when
// the first five devices or the shortcut list change.

#include <QLabel>
#include <QStringList>
#include <QVariantMap>

#include "controller/kavrel_controller.h"
#include "crates/tools/pro_library_edit_service.h"
#include "ffi/kavrel_bindings.h"
#include "performance/pads/performance_pads_service.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/pro_suite/pro_suite_tabs.h"

namespace kavrel::widgets {

namespace {

using app::ProLibraryEditService;
using Audio = ProLibraryEditService::AudioInterfaceChanges;

// The shape and the interface card both take their devices through this limit, so a sixth device
// neither rebuilds the tab nor gets a button.
constexpr int kDeviceButtons = 5;
// The order here is the order of the pad cycle, and the last entry leads back to the first. The
// same strings are stored as a pad's actionKind, so an entry that is renamed would no longer be
// found for pads that hold the old one.
const char* const kPadKinds[] = {"auto_loop", "beat_jump", "fx", "censor", "groove", "sampler", "hot_cue", "key_shift"};

struct Device {
  QString id;  // empty when the engine gave none
  QString label;
};

// The first five devices the engine lists, each named by its name, else its id.
std::vector<Device> firstDevices(ProDjSuiteDialog& s) {
  std::vector<Device> out;
  for (const QVariantMap& d : s.controller().bindings().listAudioDevices()) {
    // The size is tested before the next device is added, so the list stops at exactly five and
    // later devices are not looked at.
    if (static_cast<int>(out.size()) == kDeviceButtons) break;
    const QVariant id = d.value(QStringLiteral("id"));
    const QVariant name = d.value(QStringLiteral("name"));
    // A missing key and a null value both end as an empty id. The label then falls back to that
    // id, so a device with neither still takes one of the five places, with an empty label.
    Device device{id.isValid() && !id.isNull() ? id.toString() : QString(), QString()};
    device.label = name.isValid() && !name.isNull() ? name.toString() : device.id;
    out.push_back(device);
  }
  return out;
}

}  // namespace

// The kind after `kind` in the pad cycle; an unknown kind starts it again.
QString nextUserPadKind(const QString& kind) {
  const int count = static_cast<int>(std::size(kPadKinds));
  // For "groove" at index 4 the result is "sampler" at index 5. For "key_shift" at index 7, (7 +
  // 1) % 8 is 0 and the cycle returns to "auto_loop". A kind that matches no entry leaves the loop
  // without a result and gets the first kind below.
  for (int i = 0; i < count; ++i)
    if (kind == QLatin1String(kPadKinds[i])) return QString::fromUtf8(kPadKinds[(i + 1) % count]);
  return QString::fromUtf8(kPadKinds[0]);
}

namespace {

// Builds the card from pills whose lit state and changing labels are closures that read the
// services each time, so a setting changed elsewhere shows without a new widget. The deck is read
// once and copied into the deck actions, which keep acting on the deck the card was built for.
QWidget* interfaceCard(ProDjSuiteDialog& s, const std::vector<Device>& devices) {
  ProLibraryEditService& lib = s.library();
  app::ProDjDeckFxService& fx = s.fx();
  app::KavrelController& controller = s.controller();
  const app::KavrelDeckId deck = s.deck();
  const QString x = app::deckLetter(deck);

  std::vector<QWidget*> format{s.label(QStringLiteral("SAMPLE RATE:"))};
  // The button text is the rate in kHz with one decimal: 44100 gives "44.1 kHz" and 48000 gives
  // "48.0 kHz". The change object names only sampleRate, and its other fields keep their defaults,
  // so a press asks for this one setting.
  for (int rate : {44100, 48000, 88200, 96000})
    format.push_back(s.pill([&lib, rate] { return lib.sampleRate == rate; }, QString::number(rate / 1000.0, 'f', 1) + QStringLiteral(" kHz"),
                            [&lib, rate] { lib.applyAudioInterfaceSettings(Audio{.sampleRate = rate}); }));
  format.push_back(s.label(QStringLiteral("BUFFER:")));
  // A pill lights only on an exact match, so when the service holds a buffer size outside this
  // list none of the five is lit.
  for (int frames : {64, 128, 256, 512, 1024})
    format.push_back(s.pill([&lib, frames] { return lib.bufferFrames == frames; }, QString::number(frames),
                            [&lib, frames] { lib.applyAudioInterfaceSettings(Audio{.bufferFrames = frames}); }));

  // The toggles negate the value found at the moment of the press, not the one seen when the card
  // was built, so they stay right when the setting was changed elsewhere in between.
  std::vector<QWidget*> routing{
      s.pill([&lib] { return lib.externalMixer; },
             [&lib] { return lib.externalMixer ? QStringLiteral("MIXER: EXTERNAL") : QStringLiteral("MIXER: INTERNAL"); },
             [&lib] { lib.applyAudioInterfaceSettings(Audio{.externalMixer = !lib.externalMixer}); }),
      s.pill([&lib] { return lib.computerSpeakers; }, QStringLiteral("COMPUTER SPEAKERS"),
             [&lib] { lib.applyAudioInterfaceSettings(Audio{.computerSpeakers = !lib.computerSpeakers}); }),
      s.pill([&fx] { return fx.trackLoadLockEnabled; }, QStringLiteral("TRACK LOAD LOCK"),
             [&fx] { fx.setTrackLoadLockEnabled(!fx.trackLoadLockEnabled); }),
      s.pill([&fx] { return fx.autoCueEnabled; }, QStringLiteral("AUTO CUE ON LOAD"), [&fx] { fx.setAutoCueEnabled(!fx.autoCueEnabled); }),
  };

  // Sync mode and key display each work as a choice of one: every pill compares its own value with
  // the single value in the service, so choosing one turns the others off with no code for it
  // here.
  std::vector<QWidget*> syncKey{s.label(QStringLiteral("SYNC MODE:"))};
  const std::pair<app::ProSyncPreference, const char*> syncs[] = {{app::ProSyncPreference::simpleTempo, "Simple Sync (BPM)"},
                                                                   {app::ProSyncPreference::smartBeat, "Smart Sync (Beat)"},
                                                                   {app::ProSyncPreference::barPhrase, "Bar/Phrase Sync"}};
  for (const auto& [pref, label] : syncs)
    syncKey.push_back(s.pill([&fx, pref] { return fx.syncPreference == pref; }, QString::fromUtf8(label),
                             [&fx, pref] { fx.setSyncPreference(pref); }));
  syncKey.push_back(s.label(QStringLiteral("KEY DISPLAY:")));
  const std::pair<app::ProKeyNotation, const char*> keys[] = {
      {app::ProKeyNotation::camelot, "Camelot"}, {app::ProKeyNotation::openKey, "Open Key"}, {app::ProKeyNotation::musical, "Musical"}};
  for (const auto& [notation, label] : keys)
    syncKey.push_back(s.pill([&fx, notation] { return fx.keyNotation == notation; }, QString::fromUtf8(label),
                             [&fx, notation] { fx.setKeyNotation(notation); }));

  std::vector<QWidget*> deckRow{
      s.action(QStringLiteral("KEY SYNC DECK ") + x, [&fx, deck] { fx.keySyncDeck(deck); }),
      s.action(QStringLiteral("KEY RESET DECK ") + x, [&fx, deck] { fx.resetKeyShift(deck); }),
      s.pill([&fx, deck] { return fx.manualMasterDeck == deck; },
             [&fx, deck, x] {
               // The manual master is optional, and an empty one equals no deck. When this deck
               // holds it, the label says LOCKED and a press passes nullopt to release it. When
               // another deck or none holds it, a press hands it to this deck.
               return fx.manualMasterDeck == deck ? QStringLiteral("MASTER: DECK ") + x + QStringLiteral(" (LOCKED)")
                                                  : QStringLiteral("SET DECK ") + x + QStringLiteral(" MASTER");
             },
             [&fx, deck] { fx.setManualMasterDeck(fx.manualMasterDeck == deck ? std::nullopt : std::optional(deck)); }),
      s.action(QStringLiteral("EJECT DECK ") + x, [&controller, deck] { controller.ejectDeck(deck); }),
  };

  std::vector<QWidget*> rows{s.flow(format), s.flow(routing), s.flow(syncKey), s.flow(deckRow)};
  // With no devices the whole row is left out, its heading included. The first device to appear
  // changes the shape, and the rebuild brings the row in.
  if (!devices.empty()) {
    std::vector<QWidget*> interfaces{s.label(QStringLiteral("INTERFACES:"))};
    // Each closure takes its own copy of the id, because the device list is a temporary of the
    // build and is gone while the buttons still stand.
    for (const Device& d : devices)
      // A device without an id selects none and is never shown as the chosen one.
      interfaces.push_back(s.pill([&lib, id = d.id] { return !id.isEmpty() && lib.deviceId == id; }, d.label,
                                  [&lib, id = d.id] { lib.applyAudioInterfaceSettings(Audio{.deviceId = id}); }));
    rows.push_back(s.flow(interfaces));
  }
  return s.sectionCard(QStringLiteral("AUDIO INTERFACE · SAMPLE RATE · BUFFER SIZE · EXTERNAL MIXER · SYNC & KEY"), s.column(rows, 8));
}

// Makes one row per user pad. The closures keep the row number and fetch the pad again when they
// run, so a cycled pad shows its new label and kind in place, without a rebuild.
QWidget* padEditorCard(ProDjSuiteDialog& s) {
  app::ProDjDeckFxService& fx = s.fx();
  std::vector<QWidget*> rows;
  for (std::size_t i = 0; i < fx.userPads().size(); ++i) {
    // This returns a copy, which the cycle action can change freely before handing it back. The
    // row number must stay within the pad list for as long as the tab stands, since the tab's
    // shape does not count pads.
    auto padAt = [&fx, i] { return fx.userPads()[i]; };
    QWidget* text = s.line(
        [padAt] {
          // The stored padIndex counts from zero and is shown from one, so index 0 reads "PAD 1".
          // The number comes from the pad itself, not from its row.
          const app::UserPadAssignment p = padAt();
          return QStringLiteral("PAD ") + QString::number(p.padIndex + 1) + QStringLiteral(": ") + p.label + QStringLiteral(" (") +
                 p.actionKind + QLatin1Char(')');
        },
        SuiteTone::primary, 11, true, true);
    // The edit starts from the pad as it is at the press, so fields other than the kind and label
    // pass through unchanged. The label is replaced by the new kind in capitals: a pad on
    // "hot_cue" becomes "key_shift" with the label "KEY_SHIFT", and a label set before is lost.
    // The update is addressed by padIndex, not by row.
    QWidget* cycle = s.action(QStringLiteral("CYCLE ACTION"), [&fx, padAt] {
      app::UserPadAssignment next = padAt();
      next.actionKind = nextUserPadKind(next.actionKind);
      next.label = next.actionKind.toUpper();
      fx.updateUserPad(next.padIndex, next);
    });
    rows.push_back(s.row({text, cycle}));
  }
  return s.sectionCard(QStringLiteral("PAD EDITOR — USER PAD MODE CUSTOMIZATION (PADS 1–8)"), s.column(rows, 4));
}

QWidget* shortcutsCard(ProDjSuiteDialog& s) {
  ProLibraryEditService& lib = s.library();
  app::PerformancePadsService& pads = s.pads();
  const app::KavrelDeckId deck = s.deck();
  // The flip and pitch-play settings are read from arrays by this index, while the calls that
  // change them take the deck id. Both come from the same deck, so the label and the press concern
  // the same entry.
  const std::size_t d = suiteDeck(deck);
  // It captures nothing, so the label closures below can carry a copy of it and do not depend on
  // this local once the card is returned.
  auto onOff = [](const char* name, bool on) { return QString::fromUtf8(name) + (on ? QStringLiteral(": ON") : QStringLiteral(": OFF")); };

  std::vector<QWidget*> pills{
      s.pill([&lib] { return lib.laptopShortcutsEnabled; }, [&lib, onOff] { return onOff("LAPTOP SHORTCUTS", lib.laptopShortcutsEnabled); },
             [&lib] { lib.setLaptopShortcutsEnabled(!lib.laptopShortcutsEnabled); }),
      s.pill([&pads, d] { return pads.flipQuantize[d]; }, [&pads, d, onOff] { return onOff("FLIP QUANTIZE", pads.flipQuantize[d]); },
             [&pads, deck] { pads.toggleFlipQuantize(deck); }),
      s.pill([&pads, d] { return pads.flipLoop[d]; }, [&pads, d, onOff] { return onOff("FLIP LOOP", pads.flipLoop[d]); },
             [&pads, deck] { pads.toggleFlipLoop(deck); }),
      s.pill([] { return true; },
             [&pads, d] {
               // Range 0 reads DOWN and 2 reads UP; 1 and every other value read MID. The pill is
               // lit in all cases, so only its text tells the range.
               const int range = pads.pitchPlayRange[d];
               return QStringLiteral("PITCH PLAY RANGE: ") +
                      (range == 0 ? QStringLiteral("DOWN") : range == 2 ? QStringLiteral("UP") : QStringLiteral("MID"));
             },
             [&pads, deck] { pads.cyclePitchPlayRange(deck); }),
  };
  std::vector<QWidget*> rows{s.flow(pills)};
  for (const auto& [action, key] : lib.customShortcuts().entries()) {
    // The text is put together once and the line keeps this copy, so the row cannot follow a
    // changed key by itself. The shape holds each action with its key for that reason: a new key
    // changes the shape and the row is made again.
    const QString text = action + QStringLiteral(": [") + key + QLatin1Char(']');
    rows.push_back(s.line([text] { return text; }, SuiteTone::secondary, 10));
  }
  return s.sectionCard(QStringLiteral("LAPTOP DJ KEYBOARD SHORTCUTS & FLIP QUANTIZE / LOOP"), s.column(rows, 4));
}

}  // namespace

// The result is text to compare with an earlier one, and any difference calls for a rebuild. It
// must therefore hold everything the cards fix at build time, here the device ids and labels and
// the shortcuts. Values read through closures, such as the sample rate, can stay out.
QString audioPadsTabShape(ProDjSuiteDialog& s) {
  QStringList parts;
  for (const Device& d : firstDevices(s)) parts << d.id + QLatin1Char('=') + d.label;
  // The marker keeps devices and shortcuts apart. With no devices and one shortcut the shape is
  // "--" followed by that shortcut, so an entry cannot pass from one group to the other unnoticed.
  parts << QStringLiteral("--");
  for (const auto& [action, key] : s.library().customShortcuts().entries()) parts << action + QLatin1Char('=') + key;
  return parts.join(QLatin1Char('\n'));
}

QWidget* buildAudioPadsTab(ProDjSuiteDialog& s) {
  // A build reads the device list again through the same function as the shape, so both apply the
  // same limit and the same naming.
  return s.column({interfaceCard(s, firstDevices(s)), s.sideBySide({padEditorCard(s), shortcutsCard(s)})});
}

}  // namespace kavrel::widgets
