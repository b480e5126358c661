/*
 * Builds imported tracks and wraps them as staged ones, setting just the fields given here, so a
 * test names what matters to it and other fields keep their defaults.
 */
#pragma once
// Library records for the staging tests.

#include <optional>
#include <string>
#include <vector>

#include "contracts/camelot.h"
#include "device_formats/databases.h"
#include "imports/import_model.h"

namespace kavrel::engine::club_usb::test {

// Passing an empty optional leaves the track without an album; leaving the argument out gives it
// "Album".
inline imports::ImportedTrack library_track(std::string id, std::string artist = "Artist",
                                            std::optional<std::string> album = std::string("Album"),
                                            std::string title = "Title") {
  imports::ImportedTrack t;
  t.record.summary.id = std::move(id);
  t.record.summary.artist = std::move(artist);
  t.record.summary.title = std::move(title);
  t.album = std::move(album);
  return t;
}

inline device_formats::StagedTrack staged_of(imports::ImportedTrack t, std::string rel_path = "/Contents/a.wav") {
  device_formats::StagedTrack s;
  s.track = std::move(t);
  s.rel_path = std::move(rel_path);
  return s;
}

}  // namespace kavrel::engine::club_usb::test
