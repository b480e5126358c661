#pragma once
// A track's artist and title from its tags, its file name and its folders, and the split of a
// title into the song and its version labels.

#include <QString>

#include <optional>
#include <utility>

namespace kavrel::app {

// (artist, title), both non-empty: the tags when both are usable, else what the file name
// ("01 - Artist - Title (Extended Mix).wav") and the parent folders give.
std::pair<QString, QString> resolveArtistAndTitle(const QString& path, const std::optional<QString>& tagArtist,
                                                  const std::optional<QString>& tagTitle);
// (song, version labels joined with " · "), "Original" when the title has no version label:
// "Song (Radio Edit) [Clean]" gives ("Song", "Radio Edit · Clean").
std::pair<QString, QString> splitBaseSongAndVersion(const QString& title);

// A name that cannot be an artist: a generic, numbered, hashed or sample folder name.
bool _isInvalidArtistFolder(const QString& name);
// A title that is only a mix or remix label ("Extended Mix", "(Someone Remix)").
bool _isPureMixOrRemixLabel(const QString& text);

}  // namespace kavrel::app
