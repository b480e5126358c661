// The suite's DMX lighting tab: the periodic Art-Net / WLED transmission and its target host, the
// status of the last evaluated frame, the lighting scenes and macros, the manual colour, dimmer,
// strobe and pan override, and the fixture patch table with each fixture's enable switch. The
// tab is built again when the scenes or the number of fixtures change.

#include <QLabel>
#include <QStringList>

#include <cmath>

#include "crates/tools/pro_library_edit_service.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/pro_suite/pro_suite_tabs.h"

namespace kavrel::widgets {

namespace {

using app::ProLibraryEditService;

// Builds the upper card. Pills and sliders read the service through closures, while the scene
// buttons take their names at build time.
QWidget* liveCard(ProDjSuiteDialog& s) {
  ProLibraryEditService& lib = s.library();
  SuiteText& host = s.text(ProSuiteField::dmxHost);

  QWidget* field = s.textField(ProSuiteField::dmxHost, QStringLiteral("Art-Net / WLED IP (e.g. 255.255.255.255)"));
  QWidget* transmit = s.pill([&lib] { return lib.dmxAutoLiveTransmit; },
                             [&lib] { return lib.dmxAutoLiveTransmit ? QStringLiteral("ART-NET LIVE TX: ON") : QStringLiteral("START LIVE DMX TX"); },
                             [&lib] { lib.setDmxAutoLiveTransmit(!lib.dmxAutoLiveTransmit); }, QStringLiteral("dmx_live_tx_toggle"));
  // The press hands the field's text to the service just as typed, with no trimming or check of
  // its form here.
  QWidget* apply = s.action(QStringLiteral("APPLY HOST"), [&lib, &host] { lib.setDmxTargetHost(host.text()); });
  QWidget* hostRow = s.row({transmit, field, apply}, 1);

  std::vector<QWidget*> scenes{s.label(QStringLiteral("SCENES:"))};
  // Each pill copies the scene's id, and its text is fixed to the name at build time. The shape
  // lists both, so a renamed scene gets a new button.
  for (const app::DmxLightingScene& scene : lib.lightingScenes)
    scenes.push_back(s.pill([&lib, id = scene.id] { return lib.selectedLightingSceneId == id; }, scene.name,
                            [&lib, id = scene.id] { lib.selectLightingScene(id); }));

  // Auto Follow has no flag of its own: it is lit when neither the manual override nor the
  // blackout is on. Moving a slider calls for an override, and once the service sets that flag
  // this pill goes dark. Blackout lights from its own flag.
  std::vector<QWidget*> macros{
      s.label(QStringLiteral("MACROS:")),
      s.pill([&lib] { return !lib.dmxManualOverride && !lib.dmxBlackout; }, QStringLiteral("Auto Follow"),
             [&lib] { lib.triggerLightingMacro(QStringLiteral("Auto Follow")); }),
      s.pill([&lib] { return lib.dmxBlackout; }, QStringLiteral("Blackout"), [&lib] { lib.triggerLightingMacro(QStringLiteral("Blackout")); }),
  };
  // These macros are plain actions with no lit state. The label is also the name sent to the
  // service, so rewording a button here would ask for a different macro.
  for (const char* macro : {"Strobe Burst", "Drop Flash", "Warm Wash"})
    macros.push_back(s.action(QString::fromUtf8(macro), [&lib, name = QString::fromUtf8(macro)] { lib.triggerLightingMacro(name); }));

  using Value = int ProLibraryEditService::*;
  using Slot = std::optional<int> ProLibraryEditService::ManualLook::*;
  // Joins a slider's label with two member pointers: the number the service holds, which is read
  // for display, and the matching optional field of a ManualLook, which is written on a move. One
  // loop can then build all the sliders, but the two pointers of an entry must belong to the same
  // channel.
  struct Channel {
    const char* label;
    Value value;
    Slot slot;
  };
  // The order matters, because the finished sliders are picked by number below: entries 0 to 2
  // form the colour row and entries 3 to 5 the dimmer, strobe and pan row.
  const Channel channels[] = {
      {"RED", &ProLibraryEditService::dmxManualR, &ProLibraryEditService::ManualLook::r},
      {"GREEN", &ProLibraryEditService::dmxManualG, &ProLibraryEditService::ManualLook::g},
      {"BLUE", &ProLibraryEditService::dmxManualB, &ProLibraryEditService::ManualLook::b},
      {"DIMMER", &ProLibraryEditService::dmxManualDimmer, &ProLibraryEditService::ManualLook::dimmer},
      {"STROBE", &ProLibraryEditService::dmxManualStrobe, &ProLibraryEditService::ManualLook::strobe},
      // The tilt stays where it is.
      {"PAN / TILT", &ProLibraryEditService::dmxManualPan, &ProLibraryEditService::ManualLook::pan},
  };
  std::vector<QWidget*> sliders;
  for (const Channel& c : channels)
    sliders.push_back(s.sliderRow(
        QString::fromUtf8(c.label),
        [&lib, slot = c.slot](double v) {
          // A new look is filled in one slot only, and the optionals left empty mark the channels
          // this slider does not touch. The slider gives a double, which is rounded to the nearest
          // whole number: 254.6 becomes 255, where a bare cast would give 254.
          ProLibraryEditService::ManualLook look;
          look.*slot = static_cast<int>(std::lround(v));
          lib.setDmxManualOverride(look);
        },
        [&lib, value = c.value] { return QString::number(lib.*value); }, [&lib, value = c.value] { return double(lib.*value); }, 0, 255));

  return s.sectionCard(
      QStringLiteral("DMX512 / ART-NET 4 UDP (6454) & WLED LIVE LIGHTING MODE"),
      s.column({hostRow, s.line([&lib] { return lib.dmxStatus; }, SuiteTone::accent, 11), s.flow(scenes), s.flow(macros),
                s.sideBySide({sliders[0], sliders[1], sliders[2]}), s.sideBySide({sliders[3], sliders[4], sliders[5]})},
               8));
}

QWidget* patchCard(ProDjSuiteDialog& s) {
  ProLibraryEditService& lib = s.library();
  std::vector<QWidget*> rows;
  for (std::size_t i = 0; i < lib.dmxFixtures.size(); ++i) {
    // The range check covers the time between the removal of a fixture and the rebuild. A row past
    // the end reads a default entry, whose empty id the switch below tests.
    auto fixtureAt = [&lib, i] { return i < lib.dmxFixtures.size() ? lib.dmxFixtures[i] : app::DmxFixtureEntry{}; };
    QWidget* text = s.line(
        [fixtureAt] {
          const app::DmxFixtureEntry f = fixtureAt();
          // The last channel is start + count - 1, because the start channel is itself one of the
          // count: a fixture at 10 with 4 channels covers "CH 10..13 (4ch)".
          return f.name + QStringLiteral(" · Group ") + f.group + QStringLiteral(" · CH ") + QString::number(f.startChannel) +
                 QStringLiteral("..") + QString::number(f.startChannel + f.channelCount - 1) + QStringLiteral(" (") +
                 QString::number(f.channelCount) + QStringLiteral("ch)");
        },
        [fixtureAt] { return fixtureAt().enabled ? SuiteTone::primary : SuiteTone::muted; }, 11);
    rows.push_back(s.flow({text, s.pill([fixtureAt] { return fixtureAt().enabled; },
                                        [fixtureAt] { return fixtureAt().enabled ? QStringLiteral("ENABLED") : QStringLiteral("BYPASSED"); },
                                        [&lib, fixtureAt] {
                                          // The entry is copied once, so the id that is checked
                                          // and the flag that is flipped belong to the same
                                          // fixture. Without the id check, a press on a row whose
                                          // fixture is gone would hand a blank entry to an
                                          // insert-or-update call.
                                          const app::DmxFixtureEntry f = fixtureAt();
                                          if (!f.id.isEmpty()) lib.upsertDmxFixture(f.copyWith(!f.enabled));
                                        })}));
  }
  return s.sectionCard(QStringLiteral("FIXTURE ASSIGNMENT PATCH TABLE (512 CHANNELS)"), s.column(rows, 4));
}

}  // namespace

QString dmxLightingTabShape(ProDjSuiteDialog& s) {
  ProLibraryEditService& lib = s.library();
  // Only the number of fixtures is needed, since each row reads its name, channels and switch
  // again by place. Scenes go in with id and name because their buttons hold both from the build.
  QStringList parts{QString::number(lib.dmxFixtures.size())};
  for (const app::DmxLightingScene& scene : lib.lightingScenes) parts << scene.id + QLatin1Char('=') + scene.name;
  return parts.join(QLatin1Char('\n'));
}

QWidget* buildDmxLightingTab(ProDjSuiteDialog& s) { return s.column({liveCard(s), patchCard(s)}); }

}  // namespace kavrel::widgets
