// The library's text rules from the command line; each command prints one JSON object on stdout.
//   kavrel-library key TAG
//       {"key": the canonical Camelot code of TAG or null, "sortOrder": TAG's wheel position}
//   kavrel-library classify --path P [--title T] [--artist A] [--album L] [--genre G]
//                           [--duration S] [--bpm B] [--alias NAME]...
//       how the file would be filed: its library use, sample category, canonical genre, folder,
//       whether it is work material, non-music or a sample or stem, its resolved artist and title
//       and its durable song and path keys
//   kavrel-library track
//       reads one catalog track entry on stdin and prints the record it reads as, or
//       {"rejected":true} for an entry that is no library track
//   kavrel-library load --catalog P
//       reads the catalog at P as the application does at start and prints {"tracks","ratings",
//       "watchedFolders","smartCrates","playlists","needsMigration","scrubbed"}
// The commands that only read the library (load, meta, view) never rename or write the catalog;
// one they cannot read is bad input, left as it is. meta saves the track metadata store, and so
// takes the library's lock as the commands that save the library do (see below).
//   kavrel-library meta --catalog P --track ID [--rate N|--love|--note T|--play|--import-ratings DIR]...
//       applies the steps in order to the track's entry in the track metadata store of $HOME
//       (--import-ratings reads DIR/library-ratings.json and DIR/library-loved.json against the
//       whole library), writes the store and prints {"rating","favorite","lovedPrior","notes",
//       "playCount","excludedFromAi"}, with "imported" (the number of ratings and loves the
//       imports took) after them when a step imported
//   kavrel-library view --catalog P [--query Q] [--sort COL]... [--group-versions] [--use U]
//                       [--genre G] [--key K [--harmonic]] [--top-rated] [--group-mode M]
//       the library browser's rows for that view state over the catalog at P and the track
//       metadata store of $HOME (each --sort chooses the column once, as a click on its header
//       does): {"tracks","versionGroups","songCount","playUseCount","myMusicCount",
//       "remixSourceCount","sampleCount","remixCount","unanalyzedCount","genreCounts",
//       "keyCounts","bpmZoneCounts","energyTierCounts","autoGroups"}, counts as [label, n] pairs
//   kavrel-library remove-folder --catalog P DIR
//       stops watching DIR as the library's remove control does: the folder joins the excluded
//       folders of the track metadata store of $HOME, the tracks inside it leave the library at P
//       (saved as the app saves it: the catalog file and its copy in the library database, with
//       the next save stamp) and it prints {"status","libraryCount","watchedFolders",
//       "excludedFolders"}
//   kavrel-library probe FILE
//       the header and tags the library's tag scanner reads from FILE: the fields it found of
//       "durationS","title","artist","album","genre","bpm","musicalKey","rating", in that order
//       ({} for a file it cannot read)
//   kavrel-library discover [--downloads] [--volumes] [ROOT]...
//       the music discovery over ROOTs (else the default sources below $HOME):
//       {"entries","playlistPaths","sourceSummaries"}, each entry with every field (null when
//       absent)
//   kavrel-library import --catalog P [--db D] [--volumes] [--downloads] [ROOT]...
//   kavrel-library import --catalog P [--db D] --pick PATH...
//       runs the library's discovery run (or the import of picked paths) on the library at P, once
//       the library has been read whole, and waits for its save: {"newSongs","libraryCount","status"}
// The commands that save the library through the controller (import, reorganize, analyze,
// purge, remove-folder) print their answer and exit with status 1 whenever something of the
// library was not saved: one line on stderr per file when a save still failed as the tool quit
// (the catalog file, or its copy in the library database); one line naming the copy and the error
// when the start could not reach a copy of the library (a link to a drive that is not mounted or
// to a file that holds no catalog, no permission, a failing drive): the copies then stay as they
// were and nothing is saved; one line "not saved: …" when the database copy could not be read and
// is left as it is (the catalog file alone is saved).
// The commands that save the library (import, reorganize, analyze, purge, remove-folder) first
// take its lock ("kavrel_library.lock" beside the catalog, which names the command's process while
// it holds it) and keep it to the end of their last save; while another process that may save the same library (the app, another command) holds
// it, they read and save nothing and exit with status 1 and the reason on stderr. The commands
// that only read take no lock.
//   kavrel-library reorganize --catalog P
//       reorganises the library at P as its re-organise control does (after the migration its
//       load may start) and waits for the save: {"status","tracks","cleanedCount","playlists"},
//       the track ids in library order and each saved playlist's track ids by playlist id
//   kavrel-library analyze --catalog P [--force]
//       analyses the unanalysed tracks (every track with --force) with the engine library beside
//       the tool and waits for the saves: {"status","analyzed","unreadable"}, the ids the run
//       analysed and the error text of every track whose file could not be analysed, by id
//   kavrel-library purge --catalog P
//       removes the samples, stems and other non-songs from the library at P and saves it:
//       {"removed","status"}
// Bad input exits with status 2 and one line on stderr.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tool_cli.h"
#include "controller/library_analysis_service.h"
#include "controller/library_maintenance_service.h"
#include "library/artist_title.h"
#include "library/cached_track_meta.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "library/catalog/catalog_copies.h"
#include "library/catalog/catalog_files.h"
#include "library/catalog/catalog_load.h"
#include "library/catalog/library_lock.h"
#include "library/catalog/track_metadata_store.h"
#include "state/stores/durable_file.h"
#include "state/event_wait.h"
#include "library/discovery/audio_tag_scanner.h"
#include "library/discovery/library_discovery_engine.h"
#include "library/key_tags.h"
#include "library/kavrel_track.h"
#include "library/library_classification.h"
#include "library/library_keys.h"
#include "library/non_music.h"
#include "library/view/auto_groups.h"
#include "library/view/library_view_cache.h"
#include "library/view/library_view_state.h"
#include "library/view/search_dsl.h"

using namespace kavrel::app;
using ordered_json = nlohmann::ordered_json;
using kavrel::tools::BadInput;
using kavrel::tools::numberArgument;
using kavrel::tools::print;
using kavrel::tools::utf8;

namespace {

int keyCommand(const QStringList& args) {
  if (args.size() != 1) throw BadInput{"usage: kavrel-library key TAG"};
  const std::optional<QString> key = normalizeKeyTag(args[0]);
  ordered_json out = ordered_json::object();
  out["key"] = key ? ordered_json(utf8(*key)) : ordered_json(nullptr);
  out["sortOrder"] = camelotSortOrder(args[0]);
  print(out);
  return 0;
}

int classifyCommand(const QStringList& args) {
  std::optional<QString> path, title, artist;
  QString album, genre;
  double duration = 0, bpm = 0;
  QStringList aliases;
  for (qsizetype i = 0; i < args.size(); i += 2) {
    const QString& option = args[i];
    if (!option.startsWith(QStringLiteral("--"))) throw BadInput{"unexpected argument: " + utf8(option)};
    if (i + 1 >= args.size()) throw BadInput{utf8(option) + " needs a value"};
    const QString name = option.mid(2);
    const QString& value = args[i + 1];
    if (name == QStringLiteral("path")) path = value;
    else if (name == QStringLiteral("title")) title = value;
    else if (name == QStringLiteral("artist")) artist = value;
    else if (name == QStringLiteral("album")) album = value;
    else if (name == QStringLiteral("genre")) genre = value;
    else if (name == QStringLiteral("duration")) duration = numberArgument(name, value);
    else if (name == QStringLiteral("bpm")) bpm = numberArgument(name, value);
    else if (name == QStringLiteral("alias")) aliases.append(value);
    else throw BadInput{"unknown option: " + utf8(option)};
  }
  if (!path || path->trimmed().isEmpty()) throw BadInput{"classify needs --path"};

  const auto [resolvedArtist, resolvedTitle] = resolveArtistAndTitle(*path, artist, title);
  ClassifyOptions options;
  options.album = album;
  options.bpm = bpm;
  options.ownArtistAliases = aliases;
  const TrackClassification c = classifyTrack(resolvedArtist, *path, genre, resolvedTitle, duration, options);
  ordered_json out = ordered_json::object();
  out["libraryUse"] = utf8(enumName(c.libraryUse));
  out["sampleCategory"] = c.sampleCategory ? ordered_json(utf8(enumName(*c.sampleCategory))) : ordered_json(nullptr);
  out["canonicalGenre"] = utf8(c.canonicalGenre);
  out["folderId"] = utf8(c.folderId);
  out["excluded"] = isExcludedStudioOrWipPath(*path);
  out["nonMusic"] = isNonMusicAudioFile(album, resolvedArtist, genre, *path, resolvedTitle);
  out["sampleOrStem"] = isSampleOrStemTrack(album, resolvedArtist, *path, genre, resolvedTitle, duration);
  out["artist"] = utf8(resolvedArtist);
  out["title"] = utf8(resolvedTitle);
  out["songKey"] = utf8(durableSongKey(resolvedArtist, resolvedTitle));
  out["pathKey"] = utf8(durablePathKey(*path));
  print(out);
  return 0;
}

int trackCommand(const QStringList& args) {
  if (!args.isEmpty()) throw BadInput{"usage: kavrel-library track < ENTRY.json"};
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  nlohmann::json entry;
  try {
    entry = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw BadInput{std::string("not JSON: ") + e.what()};
  }
  try {
    const std::optional<KavrelTrack> track = KavrelTrack::fromJson(entry);
    if (!track) {
      ordered_json out = ordered_json::object();
      out["rejected"] = true;
      print(out);
    } else {
      print(track->toJson());
    }
  } catch (const TrackFormatError& e) {
    throw BadInput{e.what()};
  }
  return 0;
}

// The value of "--catalog" among `args`; the other arguments are left in `rest`.
QString catalogArgument(const QStringList& args, QStringList& rest) {
  QString catalog;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--catalog") && i + 1 < args.size()) {
      catalog = args[++i];
    } else {
      rest << args[i];
    }
  }
  if (catalog.trimmed().isEmpty()) throw BadInput{"--catalog P is needed"};
  return catalog;
}

// The lock of the library at `catalog` for a command that saves it, taken before the command reads
// the library; none (after one line on stderr) while another process holds it: the command then
// reads and saves nothing and exits with status 1. A lock that cannot be taken at all (its folder
// cannot be written or searched) is handed on: the command reads the library through the
// controller, saves nothing and says why, as the app does.
std::shared_ptr<LibraryLock> lockForSaving(const char* command, const QString& catalog) {
  auto lock = std::make_shared<LibraryLock>(catalog);
  if (lock->state() != LibraryLock::State::busy) return lock;
  std::fprintf(stderr, "kavrel-library %s: the library at %s is left as it is: %s\n", command, utf8(catalog).c_str(),
               utf8(lock->reason()).c_str());
  return nullptr;
}

struct LoadedLibrary {
  CatalogFileLoad load;
  CatalogState state;
};

LoadedLibrary loadLibrary(const QString& path) {
  LoadedLibrary out;
  VolumeCache volumes;
  out.load = loadCatalogFile(path, volumes);
  if (!out.load.error.isEmpty())
    throw BadInput{"the catalog at " + utf8(path) + " could not be read (" + utf8(out.load.error) + "); it is left as it is"};
  out.state.crateTracks = std::move(out.load.read.tracks.tracks);
  out.state.applySidecars(out.load.read.sidecars);
  return out;
}

int loadCommand(const QStringList& args) {
  QStringList rest;
  const QString path = catalogArgument(args, rest);
  if (!rest.isEmpty()) throw BadInput{"usage: kavrel-library load --catalog P"};
  // The library stays until the process ends: freeing a hundred thousand records one by one would
  // cost more than writing them out.
  static const LoadedLibrary* kept = nullptr;
  kept = new LoadedLibrary(loadLibrary(path));
  const LoadedLibrary& library = *kept;
  // The track list goes out as text straight from the records (the catalog's own list, music
  // only), a piece at a time; the small rest of the answer is built as a document.
  ordered_json map = buildCatalogMap(library.state, {}, nullptr);
  ordered_json others = ordered_json::object();
  for (const char* key : {"ratings", "watchedFolders", "smartCrates", "playlists"}) others[key] = std::move(map[key]);
  others["needsMigration"] = library.load.read.needsMigration;
  others["scrubbed"] = library.load.read.tracks.scrubbed;
  constexpr std::size_t kPiece = 1 << 20;
  std::string text = "{\"tracks\":[";
  text.reserve(kPiece + 65536);
  bool first = true;
  for (const KavrelTrack& track : library.state.crateTracks) {
    if (TrackMetaCache::ref(track).isNonMusic) continue;
    if (!first) text += ',';
    first = false;
    track.appendJsonText(text);
    if (text.size() >= kPiece) {
      std::cout.write(text.data(), std::streamsize(text.size()));
      text.clear();
    }
  }
  text += "],";
  text.append(others.dump(), 1);  // the members after the "{"
  std::cout << text << '\n';
  return 0;
}

int metaCommand(const QStringList& args) {
  QStringList steps;
  const QString path = catalogArgument(args, steps);
  QString trackId;
  for (qsizetype i = 0; i + 1 < steps.size(); ++i)
    if (steps[i] == QStringLiteral("--track")) {
      trackId = steps[i + 1];
      steps.remove(i, 2);
      break;
    }
  if (trackId.isEmpty()) throw BadInput{"--track ID is needed"};
  // The store is saved as a whole: beside another holder of the library (the app) this save and
  // that one's next would each write over the other's changes.
  const std::shared_ptr<LibraryLock> lock = lockForSaving("meta", path);
  if (!lock) return 1;
  if (!lock->held()) {
    std::fprintf(stderr, "kavrel-library meta: the track metadata is left as it is: %s\n", utf8(lock->reason()).c_str());
    return 1;
  }
  LoadedLibrary library = loadLibrary(path);
  const KavrelTrack* track = nullptr;
  for (const KavrelTrack& t : library.state.crateTracks)
    if (t.id == trackId) track = &t;
  if (!track) throw BadInput{"no track " + utf8(trackId) + " in the catalog"};

  TrackMetadataStore store(TrackMetadataStore::resolveStoragePath(false),
                           [&](const QString& id) { return library.state.ratingFor(id); });
  std::optional<int> imported;
  for (qsizetype i = 0; i < steps.size(); ++i) {
    const QString& step = steps[i];
    const bool hasValue = i + 1 < steps.size();
    if (step == QStringLiteral("--rate") && hasValue) {
      store.setRating(*track, int(numberArgument(QStringLiteral("rate"), steps[++i])));
    } else if (step == QStringLiteral("--love")) {
      store.toggleFavorite(*track);
    } else if (step == QStringLiteral("--note") && hasValue) {
      store.setNotes(*track, steps[++i]);
    } else if (step == QStringLiteral("--play")) {
      store.recordPlay(*track);
    } else if (step == QStringLiteral("--import-ratings") && hasValue) {
      const QString folder = steps[++i];
      if (!QFileInfo(folder).isDir()) throw BadInput{"--import-ratings: not a folder: " + utf8(folder)};
      imported = imported.value_or(0) +
                 store.importExternalRatingsJson(library.state.crateTracks, folder + QStringLiteral("/library-loved.json"),
                                                 folder + QStringLiteral("/library-ratings.json"));
    } else {
      throw BadInput{"unknown or incomplete step: " + utf8(step)};
    }
  }
  if (!store.flush())
    throw BadInput{"the track metadata could not be written: " + utf8(store.lastSaveFailure().value_or(QStringLiteral("the write did not end in time")))};
  const TrackUserMetadata meta = store.metaFor(*track);
  ordered_json out = ordered_json::object();
  out["rating"] = store.ratingFor(*track);
  out["favorite"] = store.isFavorite(*track);
  out["lovedPrior"] = meta.lovedPrior ? ordered_json(*meta.lovedPrior) : ordered_json(nullptr);
  out["notes"] = utf8(meta.notes);
  out["playCount"] = meta.playCount;
  out["excludedFromAi"] = store.isExcludedFromAiSets(*track);
  if (imported) out["imported"] = *imported;
  print(out);
  return 0;
}

ordered_json idArray(const std::vector<TrackRef>& rows) {
  ordered_json ids = ordered_json::array();
  for (const TrackRef& row : rows) ids.push_back(utf8(row->id));
  return ids;
}

ordered_json countPairs(const CountList& counts) {
  ordered_json pairs = ordered_json::array();
  for (const auto& [label, n] : counts) pairs.push_back(ordered_json::array({utf8(label), n}));
  return pairs;
}

std::optional<KavrelLibraryGroupMode> groupModeFromName(const QString& name) {
  static const std::pair<const char*, KavrelLibraryGroupMode> modes[] = {
      {"all", KavrelLibraryGroupMode::all},     {"genres", KavrelLibraryGroupMode::genres},
      {"energy", KavrelLibraryGroupMode::energy}, {"keys", KavrelLibraryGroupMode::keys},
      {"tempo", KavrelLibraryGroupMode::tempo}, {"smartCrates", KavrelLibraryGroupMode::smartCrates}};
  for (const auto& [text, mode] : modes)
    if (name == QLatin1StringView(text)) return mode;
  return std::nullopt;
}

int viewCommand(const QStringList& args) {
  QStringList options;
  const QString path = catalogArgument(args, options);
  const LoadedLibrary library = loadLibrary(path);
  TrackMetadataStore store(TrackMetadataStore::resolveStoragePath(false),
                           [&](const QString& id) { return library.state.ratingFor(id); });
  LibraryViewState view;
  LibraryBrowseState browse;
  const std::vector<KavrelTrack>& tracks = library.state.crateTracks;
  browse.setAutoGroupBuilder([&](KavrelLibraryGroupMode mode) {
    return buildAutoGroups(tracks, library.state.smartCrates,
                           [&](const KavrelTrack& t, const QString& q) { return controllerMatchesSearchDsl(t, q, store); },
                           mode);
  });
  std::optional<QString> key;
  bool harmonic = false;
  for (qsizetype i = 0; i < options.size(); ++i) {
    const QString& option = options[i];
    auto value = [&]() -> QString {
      if (i + 1 >= options.size()) throw BadInput{utf8(option) + " needs a value"};
      return options[++i];
    };
    if (option == QStringLiteral("--query")) {
      browse.setSearchQuery(value());
    } else if (option == QStringLiteral("--sort")) {
      const QString name = value();
      const auto column = librarySortColumnFromName(name);
      if (!column) throw BadInput{"--sort: unknown column: " + utf8(name)};
      view.setSort(*column);
    } else if (option == QStringLiteral("--group-versions")) {
      if (!view.groupVersions()) view.toggleGroupVersions();
    } else if (option == QStringLiteral("--use")) {
      const QString name = value();
      const auto use = libraryUseFromName(name);
      if (!use) throw BadInput{"--use: unknown library use: " + utf8(name)};
      view.setSelectedLibraryUse(*use);
    } else if (option == QStringLiteral("--genre")) {
      view.setSelectedGenreFilter(value());
    } else if (option == QStringLiteral("--key")) {
      key = value();
    } else if (option == QStringLiteral("--harmonic")) {
      harmonic = true;
    } else if (option == QStringLiteral("--top-rated")) {
      if (!view.filterTopRated()) view.toggleFilterTopRated();
    } else if (option == QStringLiteral("--group-mode")) {
      const QString name = value();
      const auto mode = groupModeFromName(name);
      if (!mode) throw BadInput{"--group-mode: unknown mode: " + utf8(name)};
      browse.selectLibraryGroupMode(*mode);
    } else {
      throw BadInput{"unknown option: " + utf8(option)};
    }
  }
  if (harmonic && !key) throw BadInput{"--harmonic needs --key K"};
  if (key) view.setSelectedCamelotKeyFilterWithMode(key, harmonic);

  LibraryViewCache cache;
  const auto snapshot = cache.resolve(LibraryViewInputs{
      .tracks = tracks, .store = store, .view = view, .browse = browse, .playlists = &library.state.savedPlaylists});
  ordered_json out = ordered_json::object();
  out["tracks"] = idArray(snapshot->tracks);
  ordered_json groups = ordered_json::array();
  for (const VersionedTrackGroup& group : snapshot->versionGroups)
    groups.push_back({{"key", utf8(group.key)}, {"primary", utf8(group.primary->id)}, {"versions", idArray(group.versions)}});
  out["versionGroups"] = std::move(groups);
  out["songCount"] = snapshot->songCount;
  out["playUseCount"] = snapshot->playUseCount;
  out["myMusicCount"] = snapshot->myMusicCount;
  out["remixSourceCount"] = snapshot->remixSourceCount;
  out["sampleCount"] = snapshot->sampleCount;
  out["remixCount"] = snapshot->counts->remixCount;
  out["unanalyzedCount"] = snapshot->counts->unanalyzedCount;
  out["genreCounts"] = countPairs(snapshot->counts->genreCounts);
  out["keyCounts"] = countPairs(snapshot->counts->keyCounts);
  out["bpmZoneCounts"] = countPairs(snapshot->counts->bpmZoneCounts);
  out["energyTierCounts"] = countPairs(snapshot->counts->energyTierCounts);
  ordered_json autoGroups = ordered_json::array();
  for (const KavrelAutoGroup& group : browse.autoGroups()) {
    ordered_json ids = ordered_json::array();
    for (const QString& id : group.trackIds) ids.push_back(utf8(id));
    autoGroups.push_back({{"id", utf8(group.id)}, {"title", utf8(group.title)}, {"countLabel", utf8(group.countLabel)},
                          {"trackIds", std::move(ids)}});
  }
  out["autoGroups"] = std::move(autoGroups);
  print(out);
  return 0;
}

ordered_json textArray(const QStringList& texts) {
  ordered_json out = ordered_json::array();
  for (const QString& text : texts) out.push_back(utf8(text));
  return out;
}

std::unique_ptr<KavrelController> controllerOverCatalog(const char* command, const QString& catalog, const QString& trackMetadata = {});
int printAndDispose(KavrelController& controller, const char* command, const std::function<ordered_json()>& answer);

int removeFolderCommand(const QStringList& args) {
  QStringList rest;
  const QString path = catalogArgument(args, rest);
  if (rest.size() != 1) throw BadInput{"usage: kavrel-library remove-folder --catalog P DIR"};
  const QString folder = rest[0].trimmed();
  if (folder.isEmpty()) throw BadInput{"remove-folder: the folder is blank"};
  // Through the library's own save, as the app's remove control: both copies, the next save stamp.
  std::unique_ptr<KavrelController> controller =
      controllerOverCatalog("remove-folder", path, TrackMetadataStore::resolveStoragePath(false));
  if (!controller) return 1;
  controller->libraryMaintenance().removeWatchedFolder(folder);
  const QString status = controller->statusNotice().value_or(QString());
  const auto libraryCount = controller->catalog().tracks().size();
  const QStringList watched = controller->catalog().watchedFolders();
  const QStringList excluded = controller->catalog().metadata().excludedFolders();
  return printAndDispose(*controller, "remove-folder", [&] {
    ordered_json out = ordered_json::object();
    out["status"] = utf8(status);
    out["libraryCount"] = libraryCount;
    out["watchedFolders"] = textArray(watched);
    out["excludedFolders"] = textArray(excluded);
    return out;
  });
}

int probeCommand(const QStringList& args) {
  if (args.size() != 1) throw BadInput{"usage: kavrel-library probe FILE"};
  const AudioHeaderProbeResult probe = AudioTagScanner::probeFile(args[0]);
  ordered_json out = ordered_json::object();
  auto text = [&](const char* key, const std::optional<QString>& value) {
    if (value) out[key] = utf8(*value);
  };
  if (probe.durationS) out["durationS"] = *probe.durationS;
  text("title", probe.title);
  text("artist", probe.artist);
  text("album", probe.album);
  text("genre", probe.genre);
  if (probe.bpm) out["bpm"] = *probe.bpm;
  text("musicalKey", probe.musicalKey);
  if (probe.rating) out["rating"] = *probe.rating;
  print(out);
  return 0;
}

ordered_json textOrNull(const std::optional<QString>& text) { return text ? ordered_json(utf8(*text)) : ordered_json(nullptr); }

template <class T>
ordered_json valueOrNull(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

int discoverCommand(const QStringList& args) {
  DiscoveryRequest request;
  QStringList roots;
  for (const QString& arg : args) {
    if (arg == QStringLiteral("--downloads"))
      request.includeDownloads = true;
    else if (arg == QStringLiteral("--volumes"))
      request.includeExternalVolumes = true;
    else if (arg.startsWith(QStringLiteral("--")))
      throw BadInput{"unknown option: " + utf8(arg)};
    else
      roots << arg;
  }
  if (!roots.isEmpty()) request.explicitRoots = roots;
  const LibraryDiscoveryScanResult result = LibraryDiscoveryEngine::discoverMusic(request);
  ordered_json entries = ordered_json::array();
  for (const DiscoveredAudioEntry& e : result.entries) {
    ordered_json entry = ordered_json::object();
    entry["path"] = utf8(e.path);
    entry["title"] = utf8(e.title);
    entry["artist"] = utf8(e.artist);
    entry["genre"] = utf8(e.genre);
    entry["album"] = utf8(e.album);
    entry["bpm"] = valueOrNull(e.bpm);
    entry["camelotKey"] = textOrNull(e.camelotKey);
    entry["durationS"] = valueOrNull(e.durationS);
    entry["rating"] = valueOrNull(e.rating);
    entry["libraryUse"] = utf8(enumName(e.libraryUse));
    entry["sampleCategory"] =
        e.sampleCategory ? ordered_json(utf8(enumName(*e.sampleCategory))) : ordered_json(nullptr);
    entry["folderId"] = utf8(e.folderId);
    entries.push_back(std::move(entry));
  }
  ordered_json playlists = ordered_json::object();
  for (const auto& [name, paths] : result.playlistPaths) {
    ordered_json list = ordered_json::array();
    for (const QString& path : paths) list.push_back(utf8(path));
    playlists[utf8(name)] = std::move(list);
  }
  ordered_json summaries = ordered_json::array();
  for (const QString& line : result.sourceSummaries) summaries.push_back(utf8(line));
  print(ordered_json{{"entries", std::move(entries)}, {"playlistPaths", std::move(playlists)},
                     {"sourceSummaries", std::move(summaries)}});
  return 0;
}

// Runs the event loop until `done` answers true (at most ten minutes).
void runEventsUntil(const std::function<bool()>& done) { kavrel::app::runEventsUntil(done, 600000); }

// Runs the event loop until the future is finished (at most ten minutes).
template <class T>
void waitFor(const QFuture<T>& future) {
  runEventsUntil([&] { return future.isFinished(); });
}

// Runs the event loop until the library has been read whole (a large catalog is read in the
// background) and the migration and the discovery its load may have started have ended: work
// started before would see only part of the library, its save would wait for the read, and a
// discovery of the command's own would not start while another runs.
void waitForWholeLibrary(KavrelController& controller) {
  runEventsUntil([&] {
    return !controller.catalog().hydrating() && !controller.libraryMaintenance().isReorganizing() &&
           !controller.isDiscoveringMusic();
  });
}

// Prints the command's answer, then disposes the controller (which waits for its saves). Whatever
// the answer says was not saved is a failure of the work (status 1, a line on stderr each): a file
// that still could not be saved, a start whose read holds every save (a copy it could not reach,
// also when the work asked for no save), and a copy of the library that the run leaves as it was
// (the database copy it could not read).
int printAndDispose(KavrelController& controller, const char* command, const std::function<ordered_json()>& answer) {
  const std::optional<QString> held = controller.catalog().savesHeldReason();
  const std::optional<QString> leftAlone = controller.catalog().copyLeftUnsaved();
  controller.dispose();
  print(answer());
  const std::vector<SaveFailure>& failures = controller.saveFailuresAtQuit();
  for (const SaveFailure& failure : failures)
    std::fprintf(stderr, "kavrel-library %s: could not save %s: %s\n", command, utf8(failure.path).c_str(),
                 utf8(failure.reason).c_str());
  if (failures.empty() && held) std::fprintf(stderr, "kavrel-library %s: %s\n", command, utf8(*held).c_str());
  if (leftAlone) std::fprintf(stderr, "kavrel-library %s: not saved: %s\n", command, utf8(*leftAlone).c_str());
  return failures.empty() && !held && !leftAlone ? 0 : 1;
}

int printAndDispose(KavrelController& controller, const char* command, const ordered_json& answer) {
  return printAndDispose(controller, command, [&] { return answer; });
}

// The status as it stands once the quit's saves have ended (`before` was taken before them, with
// `failing` the save failure then known). Saves held from the start were not tried: `before` says
// why. Otherwise a failure the quit's retry mended is no longer told, and one that still failed is
// told by the quit's own notice.
QString statusAtExit(KavrelController& controller, const QString& before, const std::optional<QString>& failing, bool held) {
  if (held) return before;
  QString status = before;
  if (failing) {
    const QString suffix = QStringLiteral(" · ") + *failing;
    if (status.endsWith(suffix))
      status.chop(suffix.size());
    else if (status == *failing)
      status.clear();
  }
  if (!controller.saveFailuresAtQuit().empty()) {
    const QString quit = controller.statusNotice().value_or(QString());
    return status.isEmpty() ? quit : status + QStringLiteral(" · ") + quit;
  }
  return status.isEmpty() && failing ? QStringLiteral("Library saved when quitting") : status;
}

int importCommand(const QStringList& args) {
  QString catalog;
  QString database;
  bool volumes = false;
  bool downloads = false;
  bool pick = false;
  QStringList paths;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    auto value = [&]() -> QString {
      if (i + 1 >= args.size()) throw BadInput{utf8(arg) + " needs a value"};
      return args[++i];
    };
    if (arg == QStringLiteral("--catalog"))
      catalog = value();
    else if (arg == QStringLiteral("--db"))
      database = value();
    else if (arg == QStringLiteral("--volumes"))
      volumes = true;
    else if (arg == QStringLiteral("--downloads"))
      downloads = true;
    else if (arg == QStringLiteral("--pick"))
      pick = true;
    else if (arg.startsWith(QStringLiteral("--")))
      throw BadInput{"unknown option: " + utf8(arg)};
    else
      paths << arg;
  }
  if (catalog.isEmpty()) throw BadInput{"usage: kavrel-library import --catalog P [--db D] [--volumes] [--downloads] [ROOT]... | --pick PATH..."};
  if (pick && paths.isEmpty()) throw BadInput{"--pick needs at least one path"};
  std::shared_ptr<LibraryLock> lock = lockForSaving("import", catalog);
  if (!lock) return 1;

  KavrelControllerOptions options;
  options.libraryLock = std::move(lock);
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  options.libraryCatalogPathOverride = catalog;
  options.crateDbPath = database;
  // The chooser answers the paths given.
  options.musicDiscovery.pickAudio = [paths](bool, std::function<void(QStringList)> done) { done(paths); };
  auto controller = std::make_unique<KavrelController>(std::move(options));
  waitForWholeLibrary(*controller);
  int newSongs = 0;
  // A run that failed or did not end is a failure of the import, said after the saves.
  std::optional<std::string> runFailure;
  try {
    if (pick) {
      const auto before = qsizetype(controller->catalog().tracks().size());
      QFuture<void> done = controller->pickLocalAudioViaNativeDialog(QFileInfo(paths.first()).isDir());
      waitFor(done);
      if (!done.isFinished()) throw std::runtime_error("the import did not end in time");
      done.waitForFinished();  // rethrows the import's failure
      newSongs = int(qsizetype(controller->catalog().tracks().size()) - before);
    } else {
      const QFuture<int> done = controller->discoverAllUserMusic(volumes, paths, downloads, false);
      waitFor(done);
      if (!done.isFinished()) throw std::runtime_error("the discovery did not end in time");
      newSongs = done.result();  // rethrows the discovery's failure
    }
  } catch (const std::exception& e) {
    runFailure = e.what();
  } catch (...) {
    runFailure = "the discovery failed";
  }
  const int libraryCount = int(controller->catalog().tracks().size());
  const QString status = controller->statusNotice().value_or(QString());
  const std::optional<QString> failing = controller->catalog().saveFailureNotice();
  const bool held = controller->catalog().savesHeldReason().has_value();
  // Disposal waits for the catalog write and the library database copy behind it (and tries a
  // failed save again): the answer's status is taken after it.
  const int code = printAndDispose(*controller, "import", [&] {
    return ordered_json{{"newSongs", newSongs}, {"libraryCount", libraryCount},
                        {"status", utf8(statusAtExit(*controller, status, failing, held))}};
  });
  if (!runFailure) return code;
  std::fprintf(stderr, "kavrel-library import: %s\n", runFailure->c_str());
  return 1;
}

// A controller over the existing catalog at `catalog`, once the migration its load may have
// started has been applied. A missing file or one that holds no JSON object is bad input and
// stays untouched. None when the library's lock cannot be had (said on stderr).
std::unique_ptr<KavrelController> controllerOverCatalog(const char* command, const QString& catalog, const QString& trackMetadata) {
  if (!QFileInfo(catalog).isFile()) throw BadInput{"no catalog at " + utf8(catalog)};
  QByteArray bytes;
  try {
    bytes = readWholeFile(catalog);
  } catch (...) {
    throw BadInput{"cannot read " + utf8(catalog)};
  }
  if (!inspectCatalogText(std::move(bytes)).isObject()) throw BadInput{"not a catalog: " + utf8(catalog)};
  std::shared_ptr<LibraryLock> lock = lockForSaving(command, catalog);
  if (!lock) return nullptr;
  KavrelControllerOptions options;
  options.libraryLock = std::move(lock);
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  options.libraryCatalogPathOverride = catalog;
  options.trackMetadataPath = trackMetadata;
  auto controller = std::make_unique<KavrelController>(std::move(options));
  waitForWholeLibrary(*controller);
  return controller;
}

// The single "--catalog P" of a controller command; `flags` may also appear and are answered
// in `given`.
QString controllerCatalogArgument(const QStringList& args, const char* usage, const QStringList& flags, QStringList* given) {
  QStringList rest;
  const QString catalog = catalogArgument(args, rest);
  for (const QString& arg : rest) {
    if (!flags.contains(arg)) throw BadInput{usage};
    if (given) *given << arg;
  }
  return catalog;
}

// A failure of the work itself (not of the input): one line on stderr, status 1.
int failed(const char* command) {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavrel-library %s: %s\n", command, e.what());
  } catch (...) {
    std::fprintf(stderr, "kavrel-library %s: failed\n", command);
  }
  return 1;
}

int reorganizeCommand(const QStringList& args) {
  const QString catalog = controllerCatalogArgument(args, "usage: kavrel-library reorganize --catalog P", {}, nullptr);
  std::unique_ptr<KavrelController> controller = controllerOverCatalog("reorganize", catalog);
  if (!controller) return 1;
  const QFuture<std::optional<CatalogMigrationResult>> done = controller->libraryMaintenance().reorganizeAndMigrateLibrary(false);
  waitFor(done);
  int cleaned = 0;
  try {
    if (done.isFinished() && done.resultCount() > 0 && done.result()) cleaned = done.result()->cleanedCount;
  } catch (...) {
    return failed("reorganize");
  }
  ordered_json tracks = ordered_json::array();
  for (const KavrelTrack& t : controller->catalog().tracks()) tracks.push_back(utf8(t.id));
  ordered_json playlists = ordered_json::object();
  for (const KavrelSavedPlaylist& playlist : controller->catalog().savedPlaylists()) {
    ordered_json ids = ordered_json::array();
    for (const QString& id : playlist.trackIds) ids.push_back(utf8(id));
    playlists[utf8(playlist.id)] = std::move(ids);
  }
  const QString status = controller->statusNotice().value_or(QString());
  return printAndDispose(*controller, "reorganize",
                         ordered_json{{"status", utf8(status)}, {"tracks", std::move(tracks)}, {"cleanedCount", cleaned},
                                      {"playlists", std::move(playlists)}});
}

int analyzeCommand(const QStringList& args) {
  QStringList flags;
  const QString catalog =
      controllerCatalogArgument(args, "usage: kavrel-library analyze --catalog P [--force]", {QStringLiteral("--force")}, &flags);
  const bool force = flags.contains(QStringLiteral("--force"));
  std::unique_ptr<KavrelController> controller = controllerOverCatalog("analyze", catalog);
  if (!controller) return 1;
  QSet<QString> queued;
  for (const KavrelTrack& t : controller->catalog().tracks())
    if (force || !t.isAnalyzed) queued.insert(t.id);
  const QFuture<void> done = controller->libraryAnalysis().analyzeAllLibraryTracks(force);
  waitFor(done);
  const QHash<QString, QString> errors = controller->catalog().metadata().unreadableTrackErrors();
  ordered_json analyzed = ordered_json::array();
  ordered_json unreadable = ordered_json::object();
  for (const KavrelTrack& t : controller->catalog().tracks()) {
    if (const auto error = errors.constFind(t.id); error != errors.cend()) unreadable[utf8(t.id)] = utf8(*error);
    else if (queued.contains(t.id) && t.isAnalyzed) analyzed.push_back(utf8(t.id));
  }
  const QString status = controller->statusNotice().value_or(QString());
  // Disposal waits for the catalog and track metadata writes.
  return printAndDispose(*controller, "analyze",
                         ordered_json{{"status", utf8(status)}, {"analyzed", std::move(analyzed)}, {"unreadable", std::move(unreadable)}});
}

int purgeCommand(const QStringList& args) {
  const QString catalog = controllerCatalogArgument(args, "usage: kavrel-library purge --catalog P", {}, nullptr);
  std::unique_ptr<KavrelController> controller = controllerOverCatalog("purge", catalog);
  if (!controller) return 1;
  const int removed = controller->libraryMaintenance().purgeSampleAndDemoTracks();
  const QString status = controller->statusNotice().value_or(QString());
  return printAndDispose(*controller, "purge", ordered_json{{"removed", removed}, {"status", utf8(status)}});
}

}  // namespace

int main(int argc, char** argv) {
  // These commands run the whole controller, which needs a GUI application (headless).
  const std::string command = argc > 1 ? std::string(argv[1]) : std::string();
  const bool controller = command == "import" || command == "reorganize" || command == "analyze" || command == "purge";
  if (controller && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::unique_ptr<QCoreApplication> app =
      controller ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
  return kavrel::tools::runSubcommand(
      "kavrel-library", "usage: kavrel-library key|classify|track|load|meta|view|remove-folder|probe|discover|import|reorganize|analyze|purge ...",
      app->arguments().mid(1),
      {{"key", keyCommand},
       {"classify", classifyCommand},
       {"track", trackCommand},
       {"load", loadCommand},
       {"meta", metaCommand},
       {"view", viewCommand},
       {"remove-folder", removeFolderCommand},
       {"probe", probeCommand},
       {"discover", discoverCommand},
       {"import", importCommand},
       {"reorganize", reorganizeCommand},
       {"analyze", analyzeCommand},
       {"purge", purgeCommand}});
}
