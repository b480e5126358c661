#pragma once
// Timed words from subtitle, lyric and speech-to-text files, and the word list's JSON form.
// Pure functions: each answers a new list, empty when the text holds no words.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "performance/pads/pad_models.h"

namespace kavrel::app {

// SubRip cues ("00:00:10,000 --> 00:00:12,000" and the text up to a blank line); each cue's words
// share its span (0.25..10 s).
std::vector<WordPadSlice> parseSrtWords(const QString& text);
// LRC lyrics: word tags ("<01:02.50>word") when there are any, else line tags ("[01:02.50]line"),
// a line's words sharing the time to the next line (0.4..8 s; the last line runs to `durationS`).
std::vector<WordPadSlice> parseLrcWords(const QString& text, double durationS);
// A words document ({"words": [{"word", "startS", "endS"}]}) or a speech-to-text document with
// "segments" holding "words"; any damage gives an empty list.
std::vector<WordPadSlice> parseWhisperOrWordsJson(const QString& text);

// minutes × 60 + seconds + the fraction (one, two or three digits: tenths, hundredths,
// thousandths); a text that is not a number counts as 0.
double _parseMmSs(const QString& minutes, const QString& seconds, const std::optional<QString>& fraction);

// Appends `words` spread over the span from `startS` lasting `lengthS`: each word covers 92 % of
// its share; indexes go on from the list's length.
void spreadWords(std::vector<WordPadSlice>& out, const QStringList& words, double startS, double lengthS);
// The value rounded to three decimals, as its text with three decimals reads back.
double roundToThousandth(double value);

// The slice as its JSON object (index, word, startS, endS, isTranscribed).
nlohmann::ordered_json wordSliceToJson(const WordPadSlice& slice);
// The slice read from a cache entry at position `position`; throws on a value of the wrong kind.
WordPadSlice wordSliceFromJson(const nlohmann::json& object, int position);

}  // namespace kavrel::app
