// The suite's cues and track edit tab for the track on the suite's deck: memory cues, saved and
// active loops, the name of hot cue 1, loop shift and edge nudges, censor zones, the dual-player
// audition, and the section editor (intro and outro extension, removal, order and export).
// Rows are read by position on every notification; the tab is built again when the track or the
// number of cues, loops, zones or regions changes.

#include <QLabel>
#include <QStringList>

#include "controller/kavrel_controller.h"
#include "crates/tools/pro_library_edit_service.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/pro_suite/pro_suite_tabs.h"

namespace kavrel::widgets {

namespace {

using app::KavrelTrack;

// The 'f' format keeps plain decimals and avoids an exponent: fixed(12.345, 1) gives "12.3" and
// fixed(8, 2) gives "8.00".
QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// The track pointer read here serves only to count the rows. Callbacks do not keep it but ask the
// dialog again when they run, so a press after a track change concerns the track that is on the
// deck then.
QWidget* cuesLoopsCard(ProDjSuiteDialog& s) {
  app::ProDjDeckFxService& fx = s.fx();
  app::KavrelController& controller = s.controller();
  const app::KavrelDeckId deck = s.deck();
  const KavrelTrack* track = s.track();
  // The two name buttons hold this reference, and the text field below is made with the same field
  // key, so they work on what is typed there. The object must outlive the buttons.
  SuiteText& cueName = s.text(ProSuiteField::cueName);

  std::vector<QWidget*> rows;
  // The memory jumps share one call whose flag gives the direction, false for back and true for
  // forward. The two save buttons also share a call, and the added true asks for an active loop.
  rows.push_back(s.flow({
      s.pill([] { return true; }, QStringLiteral("+ ADD MEMORY CUE"), [&fx, deck] { fx.addMemoryCue(deck); }),
      s.action(QStringLiteral("< PREV MEM"), [&fx, deck] { fx.jumpMemoryCue(deck, false); }),
      s.action(QStringLiteral("NEXT MEM >"), [&fx, deck] { fx.jumpMemoryCue(deck, true); }),
      s.action(QStringLiteral("+ SAVE LOOP"), [&fx, deck] { fx.saveLoop(deck); }),
      s.action(QStringLiteral("+ SAVE ACTIVE LOOP"), [&fx, deck] { fx.saveLoop(deck, true); }),
  }));

  QWidget* field = s.textField(ProSuiteField::cueName, QStringLiteral("Hot Cue / Memory Cue name (e.g. Intro, Drop, Outro)..."));
  rows.push_back(s.row({
      field,
      s.action(QStringLiteral("RENAME CUE 1"),
               [&s, &fx, &cueName, deck] {
                 // The name is checked before anything is changed. A blank name or an empty deck
                 // returns early and leaves the typed text in the field; it is cleared only after
                 // the rename call has been made.
                 const QString name = cueName.text().trimmed();
                 const KavrelTrack* t = s.track();
                 if (name.isEmpty() || t == nullptr) return;
                 fx.updateHotCueMeta(*t, name);
                 cueName.clear();
               }),
      s.action(QStringLiteral("+ NAMED MEM"),
               [&fx, &cueName, deck] {
                 // The name must be taken before the field is cleared. Unlike the rename, a blank
                 // name does not stop the action: it becomes nullopt and the cue is added without
                 // a given name.
                 const QString name = cueName.text().trimmed();
                 cueName.clear();
                 fx.addMemoryCue(deck, name.isEmpty() ? std::nullopt : std::optional<QString>(name));
               }),
  }));

  std::vector<QWidget*> nudges;
  // A negative number brings its own minus sign, so only the plus is added by hand: the labels
  // read "LOOP SHIFT -4B" and "LOOP SHIFT +4B".
  for (int beats : {-4, 4})
    nudges.push_back(s.action(QStringLiteral("LOOP SHIFT %1%2B").arg(beats > 0 ? "+" : "").arg(beats),
                              [&fx, deck, beats] { fx.shiftLoop(deck, beats); }));
  // The two loops give four buttons in the order IN -20, IN +20, OUT -20, OUT +20. The call takes
  // seconds, so -20 ms is passed as -0.02. The divisor has to be 1000.0, because a whole-number
  // division would turn every nudge into 0.
  for (bool outEdge : {false, true})
    for (int ms : {-20, 20})
      nudges.push_back(s.action(QStringLiteral("%1 %2%3ms").arg(outEdge ? "OUT" : "IN", ms > 0 ? "+" : "").arg(ms),
                                [&fx, deck, outEdge, ms] { fx.adjustLoopEdge(deck, outEdge, ms / 1000.0); }));
  rows.push_back(s.flow(nudges));

  if (track != nullptr) {
    // The row count is fixed here, and the shape holds the same count, so adding or deleting a cue
    // rebuilds the card. A cue that is only renamed or moved keeps the count and shows through the
    // closures.
    const std::size_t cueCount = fx.memoryCuesFor(track).size();
    if (cueCount > 0) {
      std::vector<QWidget*> cues;
      for (std::size_t i = 0; i < cueCount; ++i) {
        // The cue at this place now: the list is sorted by position and may have moved on.
        auto cueAt = [&s, &fx, deck, i]() -> std::optional<app::TrackMemoryCue> {
          // Between a deletion and the rebuild a pill can point past the end. With three cues cut
          // to two, the pill with i = 2 gets nullopt, so its label goes empty and a press does
          // nothing.
          const auto list = fx.memoryCuesFor(s.track());
          return i < list.size() ? std::optional(list[i]) : std::nullopt;
        };
        // The state is constantly false, so a cue is not shown as selected; only its label is read
        // again.
        cues.push_back(s.pill([] { return false; },
                              [cueAt] {
                                const auto cue = cueAt();
                                return cue ? cue->name + QStringLiteral(" (") + fixed(cue->positionS, 1) + QStringLiteral("s)") : QString();
                              },
                              [&controller, deck, cueAt] {
                                // The seek goes to the cue that holds this place now, the same one
                                // the label names, even if sorting has changed the order since the
                                // build.
                                if (const auto cue = cueAt()) controller.seekDeck(deck, cue->positionS);
                              }));
      }
      rows.push_back(s.flow(cues));
    }

    const std::size_t loopCount = fx.savedLoopsFor(*track).size();
    if (loopCount > 0) {
      std::vector<QWidget*> loops;
      for (std::size_t i = 0; i < loopCount; ++i) {
        auto loopAt = [&s, &fx, deck, i]() -> std::optional<app::TrackSavedLoop> {
          // savedLoopsFor takes a track by reference, so an empty deck has to be caught before the
          // call. memoryCuesFor takes the pointer itself, which is why the cue lookup above has no
          // such check.
          const KavrelTrack* t = s.track();
          if (t == nullptr) return std::nullopt;
          const auto list = fx.savedLoopsFor(*t);
          return i < list.size() ? std::optional(list[i]) : std::nullopt;
        };
        QWidget* text = s.line(
            [loopAt] {
              const auto loop = loopAt();
              return loop ? loop->name + QStringLiteral(" [") + fixed(loop->startS, 1) + QStringLiteral("s..") + fixed(loop->endS, 1) +
                                QStringLiteral("s]")
                          : QString();
            },
            SuiteTone::primary, 11);
        // Each row joins the loop's text, a recall and an arm switch, and all of them look the
        // loop up through loopAt. When the loop is gone, the text is empty and both presses do
        // nothing.
        loops.push_back(s.flow({text, s.action(QStringLiteral("RECALL"),
                                               [&fx, deck, loopAt] {
                                                 if (const auto loop = loopAt()) fx.recallSavedLoop(deck, *loop);
                                               }),
                                s.pill([loopAt] { return loopAt().value_or(app::TrackSavedLoop{}).isActiveLoop; },
                                       [loopAt] {
                                         return loopAt().value_or(app::TrackSavedLoop{}).isActiveLoop ? QStringLiteral("ACTIVE LOOP ON")
                                                                                                       : QStringLiteral("ARM ACTIVE");
                                       },
                                       [&s, &fx, deck, loopAt] {
                                         // Track and loop are both looked up at the press, and the
                                         // loop is then named by its id. The place in the list
                                         // serves only to find it, so the service does not depend
                                         // on the order of the rows.
                                         const KavrelTrack* t = s.track();
                                         const auto loop = loopAt();
                                         if (t != nullptr && loop) fx.toggleSavedLoopActiveFlag(deck, *t, loop->id);
                                       })}));
      }
      // The gap is added together with the loops, so a track with none leaves no blank space at
      // the end of the card.
      rows.push_back(s.gap(8));
      rows.push_back(s.column(loops, 4));
    }
  }
  return s.sectionCard(QStringLiteral("MEMORY CUES · LOOP SHIFT · LOOP IN/OUT ADJUST · SAVED & ACTIVE LOOPS"), s.column(rows, 8));
}

QWidget* censorCard(ProDjSuiteDialog& s) {
  app::ProLibraryEditService& lib = s.library();
  const app::KavrelDeckId deck = s.deck();

  std::vector<QWidget*> rows;
  std::vector<QWidget*> pills;
  // Pairs the words on each button with the mode string handed to the library. The mode is what
  // the library receives, so a label can be reworded without changing the zone that gets added.
  const struct {
    const char* label;
    const char* mode;
  } zones[] = {{"+ CENSOR REVERSE (2B)", "reverse"}, {"+ CENSOR VOCAL MUTE (2B)", "mute"}, {"+ CENSOR ROLL (2B)", "roll"}};
  for (const auto& z : zones)
    pills.push_back(s.action(QString::fromUtf8(z.label), [&lib, deck, mode = QString::fromUtf8(z.mode)] { lib.addActiveCensorZone(deck, mode); }));
  pills.push_back(s.pill([&lib] { return lib.dualPlayerMode; },
                         [&lib] { return lib.dualPlayerMode ? QStringLiteral("DUAL PLAYER: ON") : QStringLiteral("DUAL PLAYER: OFF"); },
                         [&lib] { lib.setDualPlayerMode(!lib.dualPlayerMode); }));
  rows.push_back(s.flow(pills));

  // This is decided at build time, so the switch alone cannot bring the slider in. The shape holds
  // "dual" or "single" to force the rebuild; without that entry the slider would neither appear
  // nor go when the mode changes.
  if (lib.dualPlayerMode)
    rows.push_back(s.sliderRow(QStringLiteral("DUAL PLAYER A/B BLEND"), [&lib](double v) { lib.setDualPlayerBlend(v); },
                               [&lib] { return suitePercent(lib.dualPlayerBlend); }, [&lib] { return lib.dualPlayerBlend; }, 0, 1));

  // The zones are asked for with the track pointer as it is, and that may be null when the deck is
  // empty. The same call is made in the shape, so the count here and the count there follow the
  // same rule.
  const std::size_t zoneCount = lib.censorZonesFor(s.track()).size();
  if (zoneCount > 0) {
    std::vector<QWidget*> list;
    for (std::size_t i = 0; i < zoneCount; ++i) {
      auto zoneAt = [&s, &lib, deck, i]() -> std::optional<app::ActiveCensorZone> {
        // A full copy of the list is taken and one zone is copied out of it, so the result stays
        // valid after the list changes. An index past the end gives nullopt and the row goes blank
        // until the rebuild.
        const auto all = lib.censorZonesFor(s.track());
        return i < all.size() ? std::optional(all[i]) : std::nullopt;
      };
      QWidget* text = s.line(
          [zoneAt] {
            // Times are shown with two decimals here, against one for cues and loops: a zone from
            // 12.5 to 13.25 reads "12.50s - 13.25s".
            const auto z = zoneAt();
            return z ? z->label + QStringLiteral(" (") + z->mode + QStringLiteral(") ") + fixed(z->startS, 2) + QStringLiteral("s - ") +
                           fixed(z->endS, 2) + QLatin1Char('s')
                     : QString();
          },
          SuiteTone::secondary, 10);
      list.push_back(s.flow({text, s.action(QStringLiteral("DEL"), [&s, &lib, deck, zoneAt] {
                               // The zone is found by its row but deleted by its id, on the track
                               // that is on the deck at the press. With no track, or with the zone
                               // already gone, nothing is called.
                               const KavrelTrack* t = s.track();
                               const auto z = zoneAt();
                               if (t != nullptr && z) lib.deleteActiveCensorZone(*t, z->id);
                             })}));
    }
    rows.push_back(s.gap(6));
    rows.push_back(s.column(list, 4));
  }
  return s.sectionCard(QStringLiteral("ACTIVE CENSOR ZONES & DUAL PLAYER AUDITION"), s.column(rows, 8));
}

// Both export buttons come through here and differ only in the format string. The inner function
// borrows the arguments by reference, so it is valid only until this call returns and must not be
// kept.
void exportEdit(app::ProLibraryEditService& lib, const KavrelTrack& track, const QString& format) {
  runLibraryTool(lib, QStringLiteral("Edited track export failed:"), [&] { lib.exportEditedTrack(track, format); });
}

QWidget* sectionEditorCard(ProDjSuiteDialog& s) {
  app::ProLibraryEditService& lib = s.library();
  const app::KavrelDeckId deck = s.deck();
  const QString title =
      QStringLiteral("SINGLE-TRACK EDIT MODE & PHRASE EDITOR (INTRO/OUTRO EXT · SECTION REMOVAL · REARRANGEMENT · EXPORT)");
  const KavrelTrack* track = s.track();
  // Without a track the card is just a hint and none of the edit controls exist, so the code below
  // can rely on a track. Loading one changes the track key in the shape, and the full editor is
  // then built.
  if (track == nullptr) {
    const QString text = QStringLiteral("Load a track on Deck ") + app::deckLetter(deck) + QStringLiteral(" to edit its sections.");
    return s.sectionCard(title, s.line([text] { return text; }, SuiteTone::secondary, 11, false));
  }

  // Every operation acts on the track on the deck at the press.
  auto withTrack = [&s, deck](auto call) {
    // Turns an operation on a track into a press handler without arguments. The operation is
    // copied into the handler, since it is a temporary where it is written. With no track on the
    // deck the press does nothing, and the track reference is meant for the length of the call
    // only.
    return [&s, deck, call] {
      if (const KavrelTrack* t = s.track()) call(*t);
    };
  };
  std::vector<QWidget*> rows;
  rows.push_back(s.flow({
      s.action(QStringLiteral("+ INTRO EXTENSION"), withTrack([&lib](const KavrelTrack& t) { lib.extendIntroRegion(t); })),
      s.action(QStringLiteral("+ OUTRO EXTENSION"), withTrack([&lib](const KavrelTrack& t) { lib.extendOutroRegion(t); })),
      s.action(QStringLiteral("RESET SECTIONS"), withTrack([&lib](const KavrelTrack& t) { lib.resetEditRegions(t); })),
      s.pill([] { return true; }, QStringLiteral("EXPORT EDITED WAV"),
             withTrack([&lib](const KavrelTrack& t) { exportEdit(lib, t, QStringLiteral("wav")); })),
      s.action(QStringLiteral("EXPORT EDITED FLAC"), withTrack([&lib](const KavrelTrack& t) { exportEdit(lib, t, QStringLiteral("flac")); })),
  }));

  const std::size_t count = lib.editRegionsFor(*track).size();
  std::vector<QWidget*> list;
  for (std::size_t i = 0; i < count; ++i) {
    // Here a place past the end gives a default region, not an empty optional, so the text, tone
    // and switch closures can read it without a check of their own. The region is returned as a
    // copy and does not tie the row to the library's list.
    auto regionAt = [&s, &lib, deck, i]() -> app::TrackEditRegion {
      const KavrelTrack* t = s.track();
      if (t == nullptr) return {};
      const auto& all = lib.editRegionsFor(*t);
      return i < all.size() ? all[i] : app::TrackEditRegion{};
    };
    // The moves address a region by its place while the remove switch uses its id. UP passes the
    // place with -1 and DN with 1, so the first row's UP passes 0 and -1, and the ends of the list
    // are for moveEditRegion to handle.
    const int index = static_cast<int>(i);
    QWidget* text = s.line(
        [regionAt, index] {
          // The number is the row's place counted from one, so it stays put when regions are moved
          // past it. A first region labelled Intro, played twice from 0 to 8 seconds, reads "1.
          // Intro  x2  [0.00s - 8.00s]". A muted region keeps its row and gains "(REMOVED)".
          const app::TrackEditRegion r = regionAt();
          return QString::number(index + 1) + QStringLiteral(". ") + r.label + QStringLiteral("  x") + QString::number(r.repeatCount) +
                 QStringLiteral("  [") + fixed(r.startS, 2) + QStringLiteral("s - ") + fixed(r.endS, 2) + QStringLiteral("s]") +
                 (r.muted ? QStringLiteral("  (REMOVED)") : QString());
        },
        [regionAt] { return regionAt().muted ? SuiteTone::muted : SuiteTone::primary; }, 11);
    list.push_back(s.flow({
        text,
        s.action(QStringLiteral("UP"), withTrack([&lib, index](const KavrelTrack& t) { lib.moveEditRegion(t, index, -1); })),
        s.action(QStringLiteral("DN"), withTrack([&lib, index](const KavrelTrack& t) { lib.moveEditRegion(t, index, 1); })),
        s.pill([regionAt] { return regionAt().muted; },
               [regionAt] { return regionAt().muted ? QStringLiteral("RESTORE") : QStringLiteral("REMOVE"); },
               withTrack([&lib, regionAt](const KavrelTrack& t) { lib.toggleRemoveEditRegion(t, regionAt().id); })),
    }));
  }
  rows.push_back(s.gap(8));
  rows.push_back(s.column(list, 4));
  return s.sectionCard(title, s.column(rows, 8));
}

}  // namespace

QString cuesEditsTabShape(ProDjSuiteDialog& s) {
  const KavrelTrack* track = s.track();
  app::ProLibraryEditService& lib = s.library();
  // The shape holds counts and not contents, because the rows read their contents by place. Moving
  // a region keeps the count, so the standing rows just show the new order. The track key is
  // needed as well: two tracks with equal counts would otherwise look the same.
  QStringList parts{track ? app::ProLibraryEditService::trackKey(*track) : QString(), lib.dualPlayerMode ? "dual" : "single",
                    QString::number(s.fx().memoryCuesFor(track).size()), QString::number(lib.censorZonesFor(track).size())};
  // These two calls take the track by reference and so need one. With an empty deck the shape ends
  // after four parts, the first of them empty.
  if (track != nullptr)
    parts << QString::number(s.fx().savedLoopsFor(*track).size()) << QString::number(lib.editRegionsFor(*track).size());
  return parts.join(QLatin1Char('\n'));
}

QWidget* buildCuesEditsTab(ProDjSuiteDialog& s) {
  return s.column({s.sideBySide({cuesLoopsCard(s), censorCard(s)}), sectionEditorCard(s)});
}

}  // namespace kavrel::widgets
