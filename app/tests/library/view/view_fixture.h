// A small library for the view tests: forty records whose tempos, keys, energies, genres, titles
// and uses sit on the edges the search, grouping, ordering and view rules draw, plus a memory-only
// metadata store holding a few ratings, loves, plays and notes.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/catalog/track_metadata_store.h"
#include "library/kavrel_track.h"

namespace kavrel::app::view_test {

// One line of the table below, filled by position: a new field needs its value at the same place
// in each of the forty rows, and makeTrack has to carry it over.
struct Row {
  const char* id;
  const char* artist;
  const char* title;
  const char* genre;
  // Zero stands for no tempo. The values 230 and 215 lie above the range that the sort accepts,
  // and those around 127 and 129 are set to a hundredth to test the one-BPM margin of the search.
  double bpm;
  // The forms vary: with or without the zero, with a blank in front, as a chord name, as a bare
  // number, or empty. makeTrack copies the text unchanged, so reading these forms is left to the
  // code under test.
  const char* key;
  // A fraction up to 1, while queries count in tenths: 0.20 answers nrg:<=2. A zero does not match
  // that filter, even for the analysed t36.
  double energy;
  double durationS;
  LibraryUse use;
  // A plain number from 101 to 140 that rises with the id, so a higher id is also a newer track.
  // Among t01 to t20, t20 therefore comes first when sorted by recent, descending.
  qint64 added;
  // Independent of the other fields: t32 has a tempo and a key and still counts as not analysed.
  bool analysed;
};

// clang-format off
inline const Row kRows[] = {
  // id     artist            title                          genre           bpm     key     nrg   secs  use                       added analysed
  {"t01", "Alpha",          "Sunrise (Extended Mix)",      "Deep House",   124,    "09A",  0.55, 360, LibraryUse::play,        101, true},
  {"t02", "Alpha",          "Sunrise (Radio Edit)",        "Deep House",   124,    "09A",  0.55, 200, LibraryUse::play,        102, true},
  {"t03", "Bravo",          "Night Drive",                 "Techno",       128,    "08A",  0.82, 400, LibraryUse::play,        103, true},
  {"t04", "Bravo",          "Night Drive (Remix 2)",       "Techno",       127.99, "8A",   0.74, 380, LibraryUse::play,        104, true},
  {"t05", "Bravo",          "Night Drive (Remix 10)",      "Techno",       128.01, " 8A",  0.66, 380, LibraryUse::play,        105, true},
  {"t06", "Charlie",        "Warm Up",                     "House",        127.0,  "08B",  0.30, 300, LibraryUse::play,        106, true},
  {"t07", "Charlie",        "Peak",                        "House",        129.0,  "07A",  0.95, 300, LibraryUse::play,        107, true},
  {"t08", "Delta",          "Just Below",                  "House",        126.99, "10A",  0.60, 300, LibraryUse::play,        108, true},
  {"t09", "Delta",          "Just Above",                  "House",        129.01, "12A",  0.60, 300, LibraryUse::play,        109, true},
  {"t10", "Echo",           "No Tempo",                    "",             0,      "",     0,    300, LibraryUse::play,        110, false},
  {"t11", "Echo",           "Too Fast",                    "",             230,    "01A",  0.70, 300, LibraryUse::play,        111, true},
  {"t12", "Foxtrot",        "Minor Name",                  "",             100,    "Am",   0.40, 300, LibraryUse::play,        112, true},
  {"t13", "Foxtrot",        "Bare Number",                 "",             100,    "08",   0.40, 300, LibraryUse::play,        113, true},
  {"t14", "Golf",           "Padded Genre",                "  Tech House ", 122,   "05A",  0.45, 300, LibraryUse::play,        114, true},
  {"t15", "Golf",           "Low Border",                  "",             132.5,  "06B",  0.50, 300, LibraryUse::play,        115, true},
  {"t16", "Golf",           "High Border",                 "",             132.6,  "06B",  0.50, 300, LibraryUse::play,        116, true},
  {"t17", "Hotel",          "Way Too Fast",                "",             215,    "02B",  0.88, 300, LibraryUse::play,        117, true},
  {"t18", "",               "Nameless",                    "",             110,    "03A",  0.20, 300, LibraryUse::play,        118, true},
  {"t19", "Unknown Artist", "Anonymous",                   "",             110,    "03A",  0.20, 300, LibraryUse::play,        119, true},
  {"t20", "India",          "Track 2",                     "Disco",        118,    "04B",  0.50, 300, LibraryUse::play,        120, true},
  {"t21", "India",          "Track 10",                    "Disco",        118,    "04B",  0.50, 300, LibraryUse::play,        121, true},
  {"t22", "India",          "Track 7",                     "Disco",        118,    "04B",  0.50, 300, LibraryUse::play,        122, true},
  {"t23", "India",          "track 007",                   "Disco",        118,    "04B",  0.50, 300, LibraryUse::play,        123, true},
  {"t24", "Juliet",         "Hyphen-Ated",                 "",             121,    "11B",  0.33, 300, LibraryUse::play,        124, true},
  {"t25", "Kilo",           "Own Tune",                    "House",        125,    "09B",  0.62, 300, LibraryUse::myMusic,     125, true},
  {"t26", "Kilo",           "Own Club Tune",               "House",        126,    "09B",  0.75, 300, LibraryUse::myMusic,     126, true},
  {"t27", "Lima",           "Source Song",                 "House",        124,    "09A",  0.50, 200, LibraryUse::remixSource, 127, true},
  {"t28", "Mike",           "Kick Loop 01",                "",             124,    "",     0,    4,   LibraryUse::samples,     128, false},
  {"t29", "Mike",           "Snare One Shot",              "",             0,      "",     0,    2,   LibraryUse::samples,     129, false},
  {"t30", "November",       "Daily News",                  "Podcast",      0,      "",     0,    1800, LibraryUse::play,       130, false},
  {"t31", "Oscar",          "Lyric Song",                  "Pop",          100,    "05B",  0.50, 240, LibraryUse::play,        131, true},
  {"t32", "Papa",           "Short Song",                  "",             125,    "06A",  0.50, 60,  LibraryUse::play,        132, false},
  {"t33", "Quebec",         "Afro Piece",                  "Afro House",   122,    "12B",  0.60, 300, LibraryUse::play,        133, true},
  {"t34", "Romeo",          "Garden",                      "",             120,    "01B",  0.50, 300, LibraryUse::play,        134, true},
  {"t35", "Sierra",         "Garage Roll",                 "",             130,    "02A",  0.50, 300, LibraryUse::play,        135, true},
  {"t36", "Tango",          "Zero Energy",                 "",             123,    "07B",  0,    300, LibraryUse::play,        136, true},
  {"t37", "Uniform",        "Late One",                    "",             124,    "10B",  0.50, 300, LibraryUse::play,        137, true},
  {"t38", "Victor",         "Melodic Dream",               "",             124,    "11A",  0.50, 300, LibraryUse::play,        138, true},
  {"t39", "Whiskey",        "Another",                     "",             124,    "12A",  0.50, 300, LibraryUse::play,        139, true},
  {"t40", "Xray",           "Final",                       "",             124,    "01A",  0.50, 300, LibraryUse::play,        140, true},
};
// clang-format on

inline KavrelTrack makeTrack(const Row& row) {
  KavrelTrack t;
  t.id = QString::fromLatin1(row.id);
  t.artist = QString::fromUtf8(row.artist);
  t.title = QString::fromUtf8(row.title);
  t.genre = QString::fromUtf8(row.genre);
  t.bpm = row.bpm;
  t.camelotKey = QString::fromLatin1(row.key);
  t.energy = row.energy;
  t.durationS = row.durationS;
  t.libraryUse = row.use;
  t.addedEpochMs = row.added;
  t.isAnalyzed = row.analysed;
  // The query folder:samples finds t28 and t29 by this folder, so the samples must stay apart from
  // the music.
  const QString folder = row.use == LibraryUse::samples ? QStringLiteral("/home/dj/Samples/") : QStringLiteral("/home/dj/Music/");
  // The path is built from artist and title and not from the id. A caller that gives a copy
  // another id and title has to set the path again, as the test with the large library does.
  t.assetPath = folder + t.artist + QStringLiteral(" - ") + t.title + QStringLiteral(".mp3");
  // One word of timed lyrics is enough to make t31 the single answer to the lyrics query.
  if (t.id == QLatin1StringView("t31")) t.timedLyrics = {TimedLyricWord{QStringLiteral("la"), 1, 2}};
  if (t.id == QLatin1StringView("t28")) t.sampleCategory = SampleCategory::kickdrumsBeats;
  return t;
}

// Each call builds a new list in table order, so a test may rename, erase or add tracks in its own
// without touching another's.
inline std::vector<KavrelTrack> fixtureTracks() {
  std::vector<KavrelTrack> tracks;
  for (const Row& row : kRows) tracks.push_back(makeTrack(row));
  return tracks;
}

// The reference points into the vector passed in, so it holds only while that vector lives and is
// not resized. An unknown id throws, which stops the test at the wrong name instead of going on
// with another track.
inline const KavrelTrack& byId(const std::vector<KavrelTrack>& tracks, const char* id) {
  for (const KavrelTrack& t : tracks)
    if (t.id == QLatin1StringView(id)) return t;
  throw std::runtime_error(std::string("no fixture track ") + id);
}

// The store's user data: t02 loved, t03 five stars and played three times, t07 four stars and
// played twice, t06 three stars with a note, t08 one star, t09 played once. The store falls back
// to `catalogRating` for the rest.
inline std::unique_ptr<TrackMetadataStore> fixtureStore(const std::vector<KavrelTrack>& tracks,
                                                        TrackMetadataStore::CatalogRating catalogRating = {}) {
  // The tracks must include t02, t03, t06, t07, t08 and t09, or byId throws. The rating function
  // moves into the store, so whatever it captures by reference has to live as long as the store
  // uses it.
  auto store = std::make_unique<TrackMetadataStore>(QString(), std::move(catalogRating));
  // On a new store the toggle turns the love on; a second call would turn it off again.
  store->toggleFavorite(byId(tracks, "t02"));
  store->setRating(byId(tracks, "t03"), 5);
  // Each call adds one play, so three calls let t03 answer plays:>2, while the two calls for t07
  // leave it out.
  for (int i = 0; i < 3; ++i) store->recordPlay(byId(tracks, "t03"));
  store->setRating(byId(tracks, "t07"), 4);
  for (int i = 0; i < 2; ++i) store->recordPlay(byId(tracks, "t07"));
  store->setRating(byId(tracks, "t06"), 3);
  // The note repeats words from the title of t02, so -"radio edit" must drop both tracks, while
  // note:radio finds t06 alone.
  store->setNotes(byId(tracks, "t06"), QStringLiteral("Radio Edit warmup opener"));
  store->setRating(byId(tracks, "t08"), 1);
  store->recordPlay(byId(tracks, "t09"));
  return store;
}

// Keeps the order of the tracks, unlike idList, which sorts.
inline QStringList ids(const std::vector<KavrelTrack>& tracks) {
  QStringList out;
  for (const KavrelTrack& t : tracks) out << t.id;
  return out;
}

// "t01 t03": the ids a table row expects, as a sorted list.
inline QStringList idList(const char* spaced) {
  // Skipping empty parts makes "" an empty list instead of a list with one empty id. The ids all
  // have two digits, so sorting them as text also puts them in number order.
  QStringList out = QString::fromLatin1(spaced).split(u' ', Qt::SkipEmptyParts);
  out.sort();
  return out;
}

}  // namespace kavrel::app::view_test
