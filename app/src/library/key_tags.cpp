/*
 * Turns a key tag in any recognised notation into one two-digit Camelot code, and a Camelot code
 * into a position for sorting. Both public functions go through a table of answers held per
 * thread, so a spelling met again skips the patterns and no locking is needed. A tag is first
 * brought to one upper-case spelling, then tried as a Camelot code, as an Open Key code and last
 * as a key name in a fixed table; the first that fits gives the answer.
 */
#include "library/key_tags.h"

#include <QHash>

#include "library/text_patterns.h"

namespace kavrel::app {

namespace {

QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// The names are upper-case and hold no spaces, and a trailing "M" after the note means minor: "BM"
// is B minor, "BBM" is B flat minor and "BB" is B flat major.
const QHash<QString, QString>& keyNames() {
  static const QHash<QString, QString> names = [] {
    QHash<QString, QString> table;
    const char* rows[][2] = {
        {"ABM", "01A"}, {"G#M", "01A"}, {"B", "01B"},   {"EBM", "02A"}, {"D#M", "02A"}, {"F#", "02B"},
        {"GB", "02B"},  {"BBM", "03A"}, {"A#M", "03A"}, {"DB", "03B"},  {"C#", "03B"},  {"FM", "04A"},
        {"AB", "04B"},  {"G#", "04B"},  {"CM", "05A"},  {"EB", "05B"},  {"D#", "05B"},  {"GM", "06A"},
        {"BB", "06B"},  {"A#", "06B"},  {"DM", "07A"},  {"F", "07B"},   {"AM", "08A"},  {"C", "08B"},
        {"EM", "09A"},  {"G", "09B"},   {"BM", "10A"},  {"D", "10B"},   {"F#M", "11A"}, {"GBM", "11A"},
        {"A", "11B"},   {"C#M", "12A"}, {"DBM", "12A"}, {"E", "12B"},
    };
    for (const auto& row : rows) table.insert(QString::fromLatin1(row[0]), QString::fromLatin1(row[1]));
    return table;
  }();
  return names;
}

}  // namespace

namespace {

// A thread's answers for the texts it met last: a library holds a few dozen spellings of keys, met
// record after record.
template <class Answer, class Compute>
Answer rememberedAnswer(QHash<QString, Answer>& known, const QString& text, Compute&& compute) {
  constexpr qsizetype kKept = 512;
  if (const auto it = known.constFind(text); it != known.cend()) return *it;
  Answer answer = compute(text);
  // A full table is emptied, not trimmed: the 513th distinct text drops the 512 kept ones and
  // starts again, which bounds the memory whatever the tags hold.
  if (known.size() >= kKept) known.clear();
  known.insert(text, answer);
  return answer;
}

std::optional<QString> keyTagOf(const QString& tag) {
  QString text = tag.trimmed();
  text.replace(QChar(0x266F), u'#').replace(QChar(0x266D), u'b');
  if (text.contains(QLatin1String("sharp"), Qt::CaseInsensitive)) {
    text.replace(libraryPattern(LibraryPattern::keyDashSharp), QStringLiteral("#"));
    text.replace(libraryPattern(LibraryPattern::keySpaceSharp), QStringLiteral("#"));
  }
  if (text.contains(QLatin1String("flat"), Qt::CaseInsensitive)) {
    text.replace(libraryPattern(LibraryPattern::keyDashFlat), QStringLiteral("b"));
    text.replace(libraryPattern(LibraryPattern::keySpaceFlat), QStringLiteral("b"));
  }
  // Upper case follows the change of the flat sign to "b", so a flat ends as the table spells it:
  // "A♭ minor" is "AB MINOR" here and "ABM" after the replacements below, which gives "01A".
  text = text.toUpper();

  static const QStringList fillers{QStringLiteral("-"),    QStringLiteral("\u2014"),     QStringLiteral("\u2013"),
                                   QStringLiteral("?"),    QStringLiteral("UNKNOWN"),    QStringLiteral("NONE"),
                                   QStringLiteral("N/A"),  QStringLiteral("UNREADABLE"), QStringLiteral("TBD")};
  if (text.isEmpty() || fillers.contains(text)) return std::nullopt;

  if (const auto m = libraryPattern(LibraryPattern::camelotCode).match(text); m.hasMatch()) {
    const int n = m.captured(1).toInt();
    if (n >= 1 && n <= 12) return twoDigits(n) + m.captured(2);
  }
  if (const auto m = libraryPattern(LibraryPattern::openKeyCode).match(text); m.hasMatch()) {
    const int n = m.captured(1).toInt();
    // Open Key 1 lies at Camelot 8 and the wheel wraps: 1 gives (1 + 6) % 12 + 1 = 8, and 6 gives
    // 12 % 12 + 1 = 1.
    if (n >= 1 && n <= 12)
      return twoDigits((n + 6) % 12 + 1) + (m.captured(2) == QStringLiteral("M") ? QStringLiteral("A") : QStringLiteral("B"));
  }
  // The long words go before their short forms: with "MIN" first, "MINOR" would become "MOR" and
  // miss the table.
  text.replace(QStringLiteral("MINOR"), QStringLiteral("M"));
  text.remove(QStringLiteral("MAJOR"));
  text.replace(QStringLiteral("MIN"), QStringLiteral("M"));
  text.remove(QStringLiteral("MAJ"));
  text.remove(u' ');
  const auto found = keyNames().constFind(text);
  if (found == keyNames().constEnd()) return std::nullopt;
  return *found;
}

int camelotOrderOf(const QString& text) {
  const auto m = libraryPattern(LibraryPattern::camelotSortCode).match(text.trimmed());
  if (!m.hasMatch()) return 999;
  const int n = m.captured(1).toInt();
  if (n < 1 || n > 12) return 999;
  // 8A gives 2 * 8 - 1 = 15 and 8B gives 16, so both modes of a number stay neighbours; 999 sorts
  // behind them all.
  return m.captured(2).compare(QStringLiteral("a"), Qt::CaseInsensitive) == 0 ? 2 * n - 1 : 2 * n;
}

}  // namespace

std::optional<QString> normalizeKeyTag(const std::optional<QString>& tag) {
  if (!tag) return std::nullopt;
  thread_local QHash<QString, std::optional<QString>> known;
  return rememberedAnswer(known, *tag, keyTagOf);
}

int camelotSortOrder(const QString& text) {
  thread_local QHash<QString, int> known;
  return rememberedAnswer(known, text, camelotOrderOf);
}

}  // namespace kavrel::app
