/*
 * Turns SubRip, LRC and JSON texts into lists of timed words, and converts single words to and
 * from JSON. The subtitle and lyric parsers find time stamps with shared regular expressions;
 * where a stamp covers a whole phrase, `spreadWords` divides the span among its words. The JSON
 * parser takes times per word and passes them through `addWord`, which drops blank words and
 * repairs the span. Indexes come from the length of the output list, so skipped entries leave no
 * gaps. Times are in seconds throughout.
 */
#include "performance/pads/word_parsers.h"
#include "state/stores/json_nesting.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace kavrel::app {

namespace {

// Compiled once; PCRE2 matches the lazy cue text without recursion, so long files are safe.
const QRegularExpression& srtCue() {
  // Groups 1 to 4 are the hours, minutes, seconds and milliseconds of the start, 5 to 8 those of
  // the end, and 9 is the text up to a blank line or the end of the input.
  static const QRegularExpression re(QStringLiteral(
      R"((\d{2}):(\d{2}):(\d{2})[,.](\d{3})\s*-->\s*(\d{2}):(\d{2}):(\d{2})[,.](\d{3})\s*\n([\s\S]*?)(?=\n\s*\n|\z))"));
  return re;
}
const QRegularExpression& lrcWordTag() {
  // The word runs to the next "<" or line break, so several tags can share a line. For
  // "<01:02.50>word" the groups are 01, 02, 50 and word; group 3 is missing when there is no
  // fraction.
  static const QRegularExpression re(QStringLiteral(R"(<(\d{1,2}):(\d{2})(?:\.(\d{1,3}))?>([^<\r\n]+))"));
  return re;
}
const QRegularExpression& lrcLineTag() {
  // Anchored at both ends without the multiline option, so it must be given one line at a time.
  static const QRegularExpression re(QStringLiteral(R"(^\[(\d{1,2}):(\d{2})(?:\.(\d{1,3}))?\](.+)$)"));
  return re;
}
const QRegularExpression& whiteRun() {
  static const QRegularExpression re(QStringLiteral(R"(\s+)"));
  return re;
}

QStringList wordsOf(const QString& text) { return text.split(whiteRun(), Qt::SkipEmptyParts); }

// The result is in seconds, and `first` is the number of the hours group: "01:02:03,500" gives
// 3600 + 120 + 3 + 0.5 = 3723.5.
double hmsMs(const QRegularExpressionMatch& m, int first) {
  return m.captured(first).toInt() * 3600.0 + m.captured(first + 1).toInt() * 60.0 + m.captured(first + 2).toInt() +
         m.captured(first + 3).toInt() / 1000.0;
}

std::optional<QString> capturedOrNone(const QRegularExpressionMatch& m, int n) {
  if (!m.hasCaptured(n)) return std::nullopt;
  return m.captured(n);
}

// The text form of a JSON value: a string as it is, anything else as JSON writes it.
QString textForm(const nlohmann::json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

// The first of `keys` present with a non-null value.
const nlohmann::json* firstPresent(const nlohmann::json& object, std::initializer_list<const char*> keys) {
  // A null under one key falls through to the next key. The pointer leads into `object` and is
  // good only while that lives.
  for (const char* key : keys) {
    const auto it = object.find(key);
    if (it != object.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// A missing time counts as 0, but one of another kind throws, which makes
// `parseWhisperOrWordsJson` answer an empty list.
double realOf(const nlohmann::json* value) {
  if (value == nullptr) return 0;
  if (!value->is_number()) throw std::invalid_argument("not a number");
  return value->get<double>();
}

void addWord(std::vector<WordPadSlice>& out, const QString& raw, double start, double end) {
  const QString word = raw.trimmed();
  if (word.isEmpty()) return;
  WordPadSlice s;
  s.index = int(out.size());
  s.word = word;
  s.startS = start < 0 ? 0.0 : start;
  // A word that does not end after its start gets 0.3 s: start 2 and end 2 give 2 to 2.3.
  s.endS = end > start ? end : start + 0.3;
  s.isTranscribed = true;
  out.push_back(std::move(s));
}

}  // namespace

double roundToThousandth(double value) { return QString::number(value, 'f', 3).toDouble(); }

// Four words from 10 s lasting 2 s have a step of 0.5: the first covers 10 to 10.46, the second
// 10.5 to 10.96. The early return also keeps the division away from zero.
void spreadWords(std::vector<WordPadSlice>& out, const QStringList& words, double startS, double lengthS) {
  if (words.isEmpty()) return;
  const double step = lengthS / words.size();
  for (int k = 0; k < words.size(); ++k) {
    WordPadSlice s;
    s.index = int(out.size());
    s.word = words[k];
    s.startS = roundToThousandth(startS + k * step);
    s.endS = roundToThousandth(startS + k * step + 0.92 * step);
    s.isTranscribed = true;
    out.push_back(std::move(s));
  }
}

std::vector<WordPadSlice> parseSrtWords(const QString& text) {
  std::vector<WordPadSlice> out;
  QRegularExpressionMatchIterator it = srtCue().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const double start = hmsMs(m, 1);
    // A cue whose end lies before its start still gets 0.25 s, and a cue of 30 s has its words
    // packed into its first 10 s.
    const double length = std::clamp(hmsMs(m, 5) - start, 0.25, 10.0);
    QString body = m.captured(9);
    body.replace(QLatin1Char('\n'), QLatin1Char(' '));
    spreadWords(out, wordsOf(body), start, length);
  }
  return out;
}

// Each part is read by itself, so an unreadable one adds nothing while the others still count:
// "01", "02" and "50" give 60 + 2 + 0.5 = 62.5.
double _parseMmSs(const QString& minutes, const QString& seconds, const std::optional<QString>& fraction) {
  bool ok = false;
  const int m = minutes.toInt(&ok);
  double value = ok ? m * 60.0 : 0.0;
  const int s = seconds.toInt(&ok);
  if (ok) value += s;
  if (fraction && !fraction->isEmpty()) {
    const int f = fraction->toInt(&ok);
    if (ok) {
      // The number of digits sets the scale, because the integer loses leading zeros: "5" is 0.5,
      // but "05" is 5 / 100 = 0.05.
      const double scale = fraction->size() >= 3 ? 1000.0 : fraction->size() == 2 ? 100.0 : 10.0;
      value += f / scale;
    }
  }
  return value;
}

std::vector<WordPadSlice> parseLrcWords(const QString& text, double durationS) {
  std::vector<WordPadSlice> out;
  // Word tags win: the line form is not tried once there is one.
  struct Tag {
    double start;
    QString word;
  };
  std::vector<Tag> tags;
  QRegularExpressionMatchIterator it = lrcWordTag().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    tags.push_back({_parseMmSs(m.captured(1), m.captured(2), capturedOrNone(m, 3)), m.captured(4).trimmed()});
  }
  if (!tags.empty()) {
    for (std::size_t i = 0; i < tags.size(); ++i) {
      // A tag with only blanks behind it makes no word, yet its time still ends the word before
      // it.
      if (tags[i].word.isEmpty()) continue;
      // A word lasts until the next tag; the last one gets 0.4 s. When the next tag is not later,
      // the word gets 0.35 s instead, so its end stays behind its start.
      double end = i + 1 < tags.size() ? tags[i + 1].start : tags[i].start + 0.4;
      if (!(end > tags[i].start)) end = tags[i].start + 0.35;
      out.push_back({int(out.size()), tags[i].word, tags[i].start, end, true});
    }
    return out;
  }
  struct Line {
    double start;
    QString text;
  };
  std::vector<Line> lines;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    // Trimming takes off the carriage return of CRLF files. Header lines such as "[ar:...]" have
    // no digits in the tag and do not match.
    const QRegularExpressionMatch m = lrcLineTag().match(raw.trimmed());
    if (!m.hasMatch()) continue;
    const QString body = m.captured(4).trimmed();
    if (body.isEmpty()) continue;
    lines.push_back({_parseMmSs(m.captured(1), m.captured(2), capturedOrNone(m, 3)), body});
  }
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const double start = lines[j].start;
    // The last line runs to the end of the track, or for 3 s when `durationS` is not past its
    // start, as with an unknown length of 0.
    const double end = j + 1 < lines.size() ? lines[j + 1].start : (durationS > start ? durationS : start + 3);
    // Lines at 10 s and 30 s leave a gap of 20 s, but the words fill only 8 s of it. A next line
    // with an earlier time gives 0.4 s.
    spreadWords(out, wordsOf(lines[j].text), start, std::clamp(end - start, 0.4, 8.0));
  }
  return out;
}

std::vector<WordPadSlice> parseWhisperOrWordsJson(const QString& text) {
  std::vector<WordPadSlice> out;
  try {
    const std::string utf8 = text.toStdString();
    requireJsonNestingWithin(utf8);
    const nlohmann::json doc = nlohmann::json::parse(utf8);
    if (!doc.is_object()) return {};
    const auto words = doc.find("words");
    // A "words" array at the top decides the answer even when it is empty; "segments" is then not
    // looked at.
    if (words != doc.end() && words->is_array()) {
      for (const nlohmann::json& w : *words) {
        if (!w.is_object()) continue;
        const nlohmann::json* word = firstPresent(w, {"word", "text"});
        // An entry without a text passes an empty string, which `addWord` drops, but its times are
        // still checked.
        addWord(out, word ? textForm(*word) : QString(), realOf(firstPresent(w, {"startS", "start"})),
                realOf(firstPresent(w, {"endS", "end"})));
      }
      return out;
    }
    const auto segments = doc.find("segments");
    if (segments == doc.end() || !segments->is_array()) return out;
    for (const nlohmann::json& segment : *segments) {
      if (!segment.is_object()) continue;
      const auto inner = segment.find("words");
      if (inner == segment.end() || !inner->is_array()) continue;
      for (const nlohmann::json& w : *inner) {
        if (!w.is_object()) continue;
        const nlohmann::json* word = firstPresent(w, {"word", "text"});
        addWord(out, word ? textForm(*word) : QString(), realOf(firstPresent(w, {"start"})),
                realOf(firstPresent(w, {"end"})));
      }
    }
    return out;
  } catch (const std::exception&) {
    // Words read before the error are dropped too, so a caller gets the whole list or nothing.
    return {};
  }
}

nlohmann::ordered_json wordSliceToJson(const WordPadSlice& slice) {
  // The ordered form keeps the members in the sequence they are added here.
  nlohmann::ordered_json o;
  o["index"] = slice.index;
  o["word"] = slice.word.toStdString();
  o["startS"] = slice.startS;
  o["endS"] = slice.endS;
  o["isTranscribed"] = slice.isTranscribed;
  return o;
}

WordPadSlice wordSliceFromJson(const nlohmann::json& object, int position) {
  // Absent and null both give the fallback; any other non-number throws with the key as its
  // message.
  const auto number = [&](const char* key, double fallback) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    if (!it->is_number()) throw std::invalid_argument(key);
    return it->get<double>();
  };
  WordPadSlice s;
  s.index = int(number("index", position));
  const auto word = object.find("word");
  // The fallback name counts from 1: an entry at position 2 without a word becomes "WORD 3". A
  // number as word is taken in its JSON form.
  s.word = word != object.end() && !word->is_null() ? textForm(*word) : QStringLiteral("WORD %1").arg(position + 1);
  s.startS = number("startS", 0);
  s.endS = number("endS", 0.35);
  const auto flag = object.find("isTranscribed");
  // Only a literal false clears the flag; a missing, null or non-boolean value counts as
  // transcribed.
  s.isTranscribed = !(flag != object.end() && flag->is_boolean() && !flag->get<bool>());
  return s;
}

}  // namespace kavrel::app
