// The suite's library and history tab: workspace display modes and the LAN live-tracklist
// server with its switch for sharing on the network, the mix recorder's gain and source with the
// newest recorded mixes, setlist export, the full backup and missing-file relocation with the
// recent history, and the DJ's overlay of the track on the suite's deck (tags, colour, analysis
// lock, prepare list, metadata overrides). The recordings are listed once per notification (in
// the shape); the tab is built again when they, the track, the server, its sharing or the number
// of history lines change.

#include <QLabel>
#include <QStringList>

#include "controller/kavrel_controller.h"
#include "crates/tools/pro_library_edit_service.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/pro_suite/pro_suite_tabs.h"

namespace kavrel::widgets {

namespace {

using app::KavrelTrack;
using app::ProLibraryEditService;

// Presents the library edit service as three cards, plus a fourth when the suite's deck holds a
// track. Pills and lines read the service through lambdas, so a change of plain state needs no new
// widgets. Whatever decides which rows exist, such as a running server, a status message or the
// recordings, goes into the shape string instead, and a row added under a new condition needs an
// entry there too. Both limits here are used by the cards and by the shape, which keeps the two in
// step about the visible rows.
constexpr int kRecordingRows = 4;
constexpr int kHistoryRows = 5;

QWidget* modesCard(ProDjSuiteDialog& s) {
  ProLibraryEditService& lib = s.library();
  using Flag = bool ProLibraryEditService::*;
  // Pairs a public flag of the service, named by a member pointer, with the call that flips it. A
  // lambda without captures converts to a plain function pointer, so the entries must take the
  // service as their argument and capture nothing.
  struct Mode {
    const char* label;
    Flag flag;
    void (*flip)(ProLibraryEditService&);
  };
  // The first four modes have toggle methods; export, practice and offline have setters, so their
  // entries pass the inverse of the current flag.
  const Mode modes[] = {
      {"3-BAND WAVEFORM", &ProLibraryEditService::threeBandWaveform, [](ProLibraryEditService& l) { l.toggleThreeBandWaveform(); }},
      {"VOCAL OVERLAY", &ProLibraryEditService::showVocalOverlay, [](ProLibraryEditService& l) { l.toggleVocalOverlay(); }},
      {"SUB BROWSER", &ProLibraryEditService::subBrowserVisible, [](ProLibraryEditService& l) { l.toggleSubBrowser(); }},
      {"COLUMN VIEW", &ProLibraryEditService::columnViewVisible, [](ProLibraryEditService& l) { l.toggleColumnView(); }},
      {"EXPORT MODE", &ProLibraryEditService::exportMode, [](ProLibraryEditService& l) { l.setExportMode(!l.exportMode); }},
      {"PRACTICE MODE", &ProLibraryEditService::practiceMode, [](ProLibraryEditService& l) { l.setPracticeMode(!l.practiceMode); }},
      {"OFFLINE MODE", &ProLibraryEditService::offlineMode, [](ProLibraryEditService& l) { l.setOfflineMode(!l.offlineMode); }},
  };
  // The waveform direction stays out of the table because its label changes with its state, while
  // the table holds fixed labels.
  std::vector<QWidget*> pills{
      s.pill([&lib] { return lib.verticalWaveforms; },
             [&lib] { return lib.verticalWaveforms ? QStringLiteral("WAVEFORM: VERTICAL") : QStringLiteral("WAVEFORM: HORIZONTAL"); },
             [&lib] { lib.toggleVerticalWaveforms(); })};
  // The flag and the function pointer are copied into the lambdas. Capturing m by reference would
  // leave them pointing into the local array after this function returns.
  for (const Mode& m : modes)
    pills.push_back(s.pill([&lib, flag = m.flag] { return lib.*flag; }, QString::fromUtf8(m.label), [&lib, flip = m.flip] { flip(lib); }));
  // The server starts and stops asynchronously: the pill follows the service's notification.
  pills.push_back(s.pill([&lib] { return lib.lanServerRunning(); },
                         [&lib] {
                           // The port is tested before it is dereferenced. With port 8080 the
                           // label ends in ":8080"; without a port the start text remains.
                           return lib.lanServerRunning() && lib.lanServerPort
                                      ? QStringLiteral("LAN & LIVE TRACKLIST :") + QString::number(*lib.lanServerPort)
                                      : QStringLiteral("START LAN / LIVE TRACKLIST");
                         },
                         [&lib] { lib.toggleLanAndLiveTracklistServer(); }));
  // Other devices reach the server only while the DJ shares it (off at every start).
  pills.push_back(s.pill([&lib] { return lib.lanServerOnAllInterfaces(); }, QStringLiteral("SHARE ON LAN"),
                         [&lib] { lib.setLanServerOnAllInterfaces(!lib.lanServerOnAllInterfaces()); }));
  std::vector<QWidget*> rows{s.flow(pills)};
  // This row exists only if the server ran at build time, which is why the shape has an entry for
  // the running server. The status text itself is read live.
  if (lib.lanServerRunning())
    rows.push_back(s.line([&lib] { return QStringLiteral("Mobile Sync / Live Tracklist Server: ") + lib.lanServerStatus; },
                          SuiteTone::accent, 11, false));
  // Sharing can be on while the server is stopped. The notice about what other devices can read
  // then still appears, and the line with the addresses is added only when the server runs too.
  if (lib.lanServerOnAllInterfaces()) {
    if (lib.lanServerRunning())
      rows.push_back(s.line(
          [&lib] {
            // The addresses are asked for each time the text is made, so the line can follow a
            // network change without a rebuild. Two addresses are joined as "first or second".
            const QStringList addresses = lib.lanServerNetworkAddresses();
            return addresses.isEmpty() ? QStringLiteral("No network connection: phones cannot reach this computer.")
                                       : QStringLiteral("On a phone on this network, open ") + addresses.join(QStringLiteral(" or "));
          },
          SuiteTone::accent, 11, false));
    rows.push_back(s.line(
        [] {
          return QStringLiteral("Every device on this network can read the tracklist, the crates and the file paths of the "
                                "library while sharing is on.");
        },
        SuiteTone::secondary, 11, false));
  }
  return s.sectionCard(QStringLiteral("WAVEFORMS · WORKSPACE MODES · SUB-BROWSER · COLUMN VIEW · LAN SYNC & LIVE TRACKLIST"),
                       s.column(rows, 8));
}

// Takes the list from the caller, so the count and the rows describe the same listing.
QWidget* recordingCard(ProDjSuiteDialog& s, const QStringList& recordings) {
  ProLibraryEditService& lib = s.library();
  std::vector<QWidget*> rows{s.sliderRow(QStringLiteral("RECORDING GAIN"), [&lib](double v) { lib.setRecordingGainLinear(v); },
                                         [&lib] { return suitePercent(lib.recordingGainLinear); },
                                         [&lib] { return lib.recordingGainLinear; }, 0, 2)};
  // The position is the code given to setRecordingSource: Master is 0, Deck A is 2 and Mic is 6. A
  // name inserted in the middle would shift the codes after it, and the loop bound 7 has to follow
  // the array.
  const char* sources[] = {"Master", "Pre-Master", "Deck A", "Deck B", "Deck C", "Deck D", "Mic"};
  std::vector<QWidget*> pills;
  for (int i = 0; i < 7; ++i)
    pills.push_back(s.pill([&lib, i] { return lib.recordingSource == i; }, QString::fromUtf8(sources[i]),
                           [&lib, i] { lib.setRecordingSource(i); }));
  rows.push_back(s.flow(pills));
  // Counts all recordings, not just the rows shown: with 12 files it reads 12 above four rows. The
  // text is fixed at build time, which works because the shape includes the same number.
  const QString count = QStringLiteral("Recorded Mixes (") + QString::number(recordings.size()) + QLatin1Char(')');
  rows.push_back(s.line([count] { return count; }, SuiteTone::secondary, 11, false));
  // Two recordings give two rows and none gives no row. The entries are taken from the front, so
  // showing the newest relies on the order of listRecordedMixFiles. The explicit qsizetype is
  // needed because std::min cannot deduce one type from an int and a qsizetype.
  for (qsizetype i = 0; i < std::min<qsizetype>(kRecordingRows, recordings.size()); ++i) {
    const QString path = recordings[i];
    // For "/mixes/a.wav" the last slash is at 6, so the name starts at 7. A path without a slash
    // gives -1, plus 1 is 0, and the whole string is kept.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QWidget* text = s.line([name] { return name; }, SuiteTone::primary, 11, true, true);
    // The pill compares the full path, so equal file names in different folders stay distinct.
    rows.push_back(s.row({text, s.pill([&lib, path] { return lib.playingRecordedMixPath == path; }, QStringLiteral("PLAY"),
                                       [&lib, path] { lib.playRecordedMix(path); })}));
  }
  return s.sectionCard(QStringLiteral("RECORDING GAIN · SOURCE · METER & PLAYBACK"), s.column(rows, 8));
}

QWidget* historyCard(ProDjSuiteDialog& s) {
  ProLibraryEditService& lib = s.library();
  // The relocate callback keeps this reference and reads the text at the press, so the object has
  // to live as long as the button. It belongs to the same field id as the text field below.
  SuiteText& folder = s.text(ProSuiteField::relocateFolder);
  // Both exports and the backup go through runLibraryTool with the text for a failure. The flag of
  // exportHistorySetlist chooses the format: false for the text file, true for M3U8.
  std::vector<QWidget*> rows{s.flow({
      s.action(QStringLiteral("EXPORT SETLIST .TXT"),
               [&lib] { runLibraryTool(lib, QStringLiteral("Setlist export failed:"), [&lib] { lib.exportHistorySetlist(false); }); }),
      s.action(QStringLiteral("EXPORT .M3U8"),
               [&lib] { runLibraryTool(lib, QStringLiteral("Setlist export failed:"), [&lib] { lib.exportHistorySetlist(true); }); }),
      s.pill([] { return true; }, QStringLiteral("FULL LIBRARY BACKUP"),
             [&lib] { runLibraryTool(lib, QStringLiteral("Library backup failed:"), [&lib] { lib.createFullLibraryBackup(); }); }),
  })};
  QWidget* field = s.textField(ProSuiteField::relocateFolder, QStringLiteral("Folder to relocate missing files..."));
  rows.push_back(s.row({field, s.action(QStringLiteral("RELOCATE"), [&lib, &folder] {
                         // Exactly as typed: a folder name may begin or end with blanks.
                         lib.relocateMissingFilesInDirectory(folder.text());
                       })}));
  // The row depends on whether there was a message at build time, and the shape records just that.
  // A message replaced by another needs no rebuild, since the line reads the current one.
  if (!lib.statusMessage.isEmpty()) rows.push_back(s.line([&lib] { return lib.statusMessage; }, SuiteTone::accent, 11, false, true));
  // The shape applies the same cap, so a sixth play leaves it unchanged; the five lines simply
  // read their new entries.
  const std::size_t shown = std::min<std::size_t>(kHistoryRows, lib.history().size());
  for (std::size_t i = 0; i < shown; ++i)
    rows.push_back(s.line(
        [&lib, i] {
          // The line keeps an index, not an entry, and so shows whatever now stands at that place.
          // The history can become shorter before the tab is rebuilt, and the check then yields an
          // empty text instead of a read past the end.
          const auto& all = lib.history();
          if (i >= all.size()) return QString();
          const app::HistoryPlayEntry& e = all[i];
          // The tempo is rounded to one decimal: 127.96 is shown as 128.0.
          return e.deckLabel + QStringLiteral(" · ") + e.artist + QStringLiteral(" - ") + e.title + QStringLiteral(" (") +
                 QString::number(e.bpm, 'f', 1) + QStringLiteral(" · ") + e.camelotKey + QLatin1Char(')');
        },
        SuiteTone::secondary, 10, true, true));
  return s.sectionCard(QStringLiteral("PERFORMANCE HISTORY · BACKUP & MISSING FILE RELOCATION"), s.column(rows, 8));
}

// shownTrack supplies only the heading and the field hints while the card is built. No callback
// captures it, as the reference need not stay valid after the build.
QWidget* overlayCard(ProDjSuiteDialog& s, const KavrelTrack& shownTrack) {
  ProLibraryEditService& lib = s.library();
  // Each control acts on the track on the deck at its press (the tab is rebuilt for another one).
  auto withTrack = [&s](auto call) {
    // Wraps a function of a track into a callback without arguments, which does nothing when the
    // deck is empty. The inner lambda is not mutable, so call has to be callable as const.
    return [&s, call] {
      if (const KavrelTrack* t = s.track()) call(*t);
    };
  };
  // An empty deck yields a default overlay, so the pills below can read its members without
  // testing for a track themselves.
  auto overlay = [&s, &lib] {
    const KavrelTrack* t = s.track();
    return t ? lib.overlayFor(*t) : app::TrackProOverlay{};
  };

  // The lock pill toggles, whereas the prepare pill only ever adds: pressing it while lit calls
  // addToPrepareList again and does not take the track off the list.
  std::vector<QWidget*> trackRow{
      s.pill([overlay] { return overlay().analysisLocked; },
             [overlay] { return overlay().analysisLocked ? QStringLiteral("ANALYSIS LOCKED") : QStringLiteral("LOCK ANALYSIS"); },
             withTrack([&lib](const KavrelTrack& t) { lib.toggleAnalysisLock(t); })),
      s.pill(
          [&s, &lib] {
            const KavrelTrack* t = s.track();
            // The null test has to come first, since the lit state can be asked for while the deck
            // is empty.
            return t != nullptr && lib.prepareTrackIds().contains(t->id);
          },
          QStringLiteral("+ PREPARE LIST"), withTrack([&lib](const KavrelTrack& t) { lib.addToPrepareList(t); })),
  };
  // Slots are stored as 0 to 5 and labelled 1 to 6.
  for (int slot = 0; slot < 6; ++slot)
    trackRow.push_back(s.pill([overlay, slot] { return overlay().colorSlot == slot; }, QStringLiteral("COLOR %1").arg(slot + 1),
                              withTrack([&lib, slot](const KavrelTrack& t) { lib.setTrackColorSlot(t, slot); })));

  std::vector<QWidget*> tags;
  // At most the first three tags of each category get a pill; a category with two gives two, and
  // an empty one gives none.
  for (const auto& [category, list] : lib.myTagCategories.entries())
    for (qsizetype i = 0; i < std::min<qsizetype>(3, list.size()); ++i) {
      // Copied so that the callbacks own their tag and do not refer to the category list after the
      // build.
      const QString tag = list[i];
      tags.push_back(s.pill([overlay, tag] { return overlay().myTags.contains(tag); }, QLatin1Char('#') + tag,
                            withTrack([&lib, tag](const KavrelTrack& t) { lib.toggleMyTag(t, tag); })));
    }

  SuiteText& myTag = s.text(ProSuiteField::myTag);
  QWidget* custom = s.row({s.textField(ProSuiteField::myTag, QStringLiteral("Add custom My Tag (e.g. Rooftop)...")),
                           s.action(QStringLiteral("+ TAG"), withTrack([&lib, &myTag](const KavrelTrack& t) {
                             // Blanks around the tag are cut so that " Rooftop " equals the tag
                             // "Rooftop". If nothing remains, the press ends here and the field is
                             // left as it is.
                             const QString tag = myTag.text().trimmed();
                             if (tag.isEmpty()) return;
                             // This is the call that the tag pills make too, so a typed tag is
                             // toggled rather than simply added.
                             lib.toggleMyTag(t, tag);
                             myTag.clear();
                           }))});
  QWidget* titles =
      s.sideBySide({s.textField(ProSuiteField::title, QStringLiteral("Override Title (") + shownTrack.title + QLatin1Char(')')),
                    s.textField(ProSuiteField::artist, QStringLiteral("Override Artist (") + shownTrack.artist + QLatin1Char(')'))});
  // The save callback captures this array by value, so it holds its own four ids after this
  // function has returned.
  const ProSuiteField fields[] = {ProSuiteField::title, ProSuiteField::artist, ProSuiteField::album, ProSuiteField::genre};
  QWidget* more = s.sideBySide(
      {s.textField(ProSuiteField::album, QStringLiteral("Album")),
       s.textField(ProSuiteField::genre, QStringLiteral("Genre (") + shownTrack.genre + QLatin1Char(')')),
       s.flow({s.pill([] { return true; }, QStringLiteral("SAVE META"), withTrack([&s, &lib, fields](const KavrelTrack& t) {
         // Gives std::nullopt for a field that is empty or holds only blanks, so that it is passed
         // on as no value rather than as an empty text. "Intro " becomes "Intro".
         auto typed = [&s](ProSuiteField f) -> std::optional<QString> {
           const QString text = s.text(f).text().trimmed();
           return text.isEmpty() ? std::nullopt : std::optional(text);
         };
         ProLibraryEditService::MetadataChanges changes;
         changes.title = typed(ProSuiteField::title);
         changes.artist = typed(ProSuiteField::artist);
         changes.album = typed(ProSuiteField::album);
         changes.genre = typed(ProSuiteField::genre);
         // All four fields have to be read before this loop empties them; changes holds its own
         // copies of the texts.
         for (ProSuiteField f : fields) s.text(f).clear();
         lib.updateTrackMetadata(t, changes);
       }))})});

  return s.sectionCard(QStringLiteral("MY TAG · TRACK COLOR · ANALYSIS LOCK · INLINE METADATA (") + shownTrack.title + QLatin1Char(')'),
                       s.column({s.flow(trackRow), s.flow(tags), custom, titles, more}, 8));
}

}  // namespace

// The parts have fixed places, and an absent one is kept as an empty string, so the fields before
// the paths cannot be confused. With no track, a running unshared server, no message, 12 plays and
// 6 recordings they are: empty, "lan", empty, empty, "5", "6", then four paths.
QString libraryHistoryTabShape(ProDjSuiteDialog& s) {
  ProLibraryEditService& lib = s.library();
  const KavrelTrack* track = s.track();
  const QStringList recordings = lib.listRecordedMixFiles();
  // The title is added to the track's key because the overlay card writes it into its heading and
  // a hint at build time; a new title for the same track must therefore change the shape.
  QStringList parts{track ? ProLibraryEditService::trackKey(*track) + QLatin1Char('|') + track->title : QString(),
                    lib.lanServerRunning() ? QStringLiteral("lan") : QString(),
                    lib.lanServerOnAllInterfaces() ? QStringLiteral("shared") : QString(), lib.statusMessage.isEmpty() ? QString() : QStringLiteral("status"),
                    QString::number(std::min<std::size_t>(kHistoryRows, lib.history().size())), QString::number(recordings.size())};
  // The paths are needed beside the count: one mix deleted and another recorded leaves the number
  // equal but changes the rows. With fewer than four, mid returns those there are.
  parts << recordings.mid(0, kRecordingRows);
  return parts.join(QLatin1Char('\n'));
}

QWidget* buildLibraryHistoryTab(ProDjSuiteDialog& s) {
  const QStringList recordings = s.library().listRecordedMixFiles();
  std::vector<QWidget*> cards{modesCard(s), s.sideBySide({recordingCard(s, recordings), historyCard(s)})};
  // The overlay card needs a track to name in its heading, so an empty deck leaves it out. The
  // track's part of the shape changes when one is loaded.
  if (const KavrelTrack* track = s.track()) cards.push_back(overlayCard(s, *track));
  return s.column(cards);
}

}  // namespace kavrel::widgets
