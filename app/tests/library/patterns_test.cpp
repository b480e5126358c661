// The library's patterns keep ECMAScript meaning: a corpus of names and paths is matched by every
// pattern here and by node's own RegExp, and the starts, matches and groups must agree.
#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include "../native_bindings/test_registry.h"
#include "library/text_patterns.h"

using namespace kavrel::app;
using json = nlohmann::json;

namespace patterns_test {

// Gives one entry per input, in input order: null for no match, otherwise the start followed by
// group 0 and the capture groups. For (a)|(b) on "xb" the row is [1,"b",null,"b"]. An invalid
// expression would yield only nulls, which is why everyPatternCompiles checks validity separately.
json appMatches(const QRegularExpression& re, const json& inputs) {
  json out = json::array();
  for (const json& input : inputs) {
    const QRegularExpressionMatch m = re.match(QString::fromStdString(input.get<std::string>()));
    if (!m.hasMatch()) {
      out.push_back(nullptr);
      continue;
    }
    json row = json::array({m.capturedStart(0)});
    // captureCount leaves out group 0, hence the <=. A group that took no part has start -1 and
    // becomes null; its captured text alone would look the same as a group that matched the empty
    // string.
    for (int g = 0; g <= re.captureCount(); ++g)
      row.push_back(m.capturedStart(g) < 0 ? json(nullptr) : json(m.captured(g).toStdString()));
    out.push_back(std::move(row));
  }
  return out;
}

// Searches anywhere in the text, so callers anchor with ^ and $ when the whole string must match.
bool matches(const char16_t* source, bool caseInsensitive, const char16_t* text) {
  return compileEcmaPattern(QStringView(source), caseInsensitive).match(QString::fromUtf16(text)).hasMatch();
}

}  // namespace patterns_test

using namespace patterns_test;

class PatternsTest : public QObject {
  Q_OBJECT
 private slots:
  void ecmaScriptMeaning() {
    // White space is ECMAScript's, not only ASCII's, and not NEL.
    QVERIFY(matches(u"^a\\sb$", false, u"a\u3000b"));
    QVERIFY(matches(u"^a\\sb$", false, u"a\uFEFFb"));
    QVERIFY(matches(u"^a[\\s_]b$", false, u"a\u00A0b"));
    QVERIFY(!matches(u"^a\\sb$", false, u"a\u0085b"));
    QVERIFY(matches(u"^a\\Sb$", false, u"a\u0085b"));
    // Digits, word characters and boundaries stay ASCII.
    QVERIFY(!matches(u"^\\d$", false, u"\u0663"));
    QVERIFY(!matches(u"^\\w$", false, u"\u00E9"));
    // The é is not a word character here, so a boundary lies between it and the f. With Unicode
    // word rules there would be none and the match would fail.
    QVERIFY(matches(u"\\bcaf\\b", false, u"caf\u00E9"));
    // The end is the very end, and "." stops at every line terminator.
    QVERIFY(!matches(u"^\\d+$", false, u"12\n"));
    QVERIFY(!matches(u"^a.b$", false, u"a\u2028b"));
    QVERIFY(!matches(u"^a.b$", false, u"a\rb"));
    QVERIFY(matches(u"^a.b$", false, u"a\u00E9b"));
    // Case-insensitive patterns fold ASCII letters only.
    QVERIFY(matches(u"^house$", true, u"HoUsE"));
    QVERIFY(matches(u"^[a-f]+$", true, u"DeadBEEF"));
    // Folding has to reach inside a negated class too: Q counts as q, which the class shuts out.
    QVERIFY(!matches(u"^[^a-z]$", true, u"Q"));
    // U+017F and, in the next check, U+212A fold to s and k under Unicode case folding, so they
    // reveal a pattern that folds beyond ASCII.
    QVERIFY(!matches(u"^house$", true, u"hou\u017Fe"));
    QVERIFY(!matches(u"^kick$", true, u"\u212Aick"));
    QVERIFY(!matches(u"^house$", false, u"House"));
    QVERIFY(matches(u"^\\u00e9\\x41$", false, u"\u00E9A"));
    // These must throw and not compile to something else. Some are valid ECMAScript, such as [],
    // which matches nothing there but which PCRE reads as the start of a class containing "]".
    for (const char16_t* bad : {u"[\\S]", u"[]", u"[abc", u"(a)\\1", u"(?<n>a)", u"\\q", u"a\\"})
      QVERIFY_THROWS_EXCEPTION(std::invalid_argument, compileEcmaPattern(QStringView(bad), false));
  }

  void everyPatternCompiles() {
    // Catches an enumerator added without its pattern text, or a text added without its
    // enumerator.
    QCOMPARE(libraryPatternTexts().size(), std::size_t(LibraryPattern::count));
    for (const LibraryPatternText& p : libraryPatternTexts()) QVERIFY2(libraryPattern(p.id).isValid(), p.name);
  }

  // Sends every pattern and input to node in one request, then compares the answers cell by cell.
  // The answer is indexed by position, pattern first and input second, so the patterns must be
  // sent in the order of libraryPatternTexts, which the comparison loop walks again.
  void corpusMatchesAlikeInNode() {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) QSKIP("node is not on PATH: the ECMAScript cross-check needs it");
    QFile corpusFile(QStringLiteral(KAVREL_TEST_SOURCE_DIR "/pattern_corpus.json"));
    QVERIFY(corpusFile.open(QIODevice::ReadOnly));
    const json inputs = json::parse(corpusFile.readAll().toStdString());
    QVERIFY(inputs.size() >= 300);

    json request = {{"patterns", json::array()}, {"inputs", inputs}};
    for (const LibraryPatternText& p : libraryPatternTexts())
      request["patterns"].push_back(
          {{"name", p.name}, {"source", QString::fromUtf16(p.source).toStdString()}, {"caseInsensitive", p.caseInsensitive}});

    QProcess run;
    run.start(node, {QStringLiteral(KAVREL_TEST_SOURCE_DIR "/ecma_patterns.js")});
    QVERIFY(run.waitForStarted());
    run.write(QByteArray::fromStdString(request.dump()));
    // Ends the script's input; without it, a script that reads to the end would wait until the
    // timeout.
    run.closeWriteChannel();
    QVERIFY(run.waitForFinished(60000));
    // Checked before the output is parsed, so a failing script shows its own error text and not a
    // JSON parse error.
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, run.readAllStandardError().constData());
    const json expected = json::parse(run.readAllStandardOutput().toStdString());

    int matched = 0;
    QStringList differences;
    const auto patterns = libraryPatternTexts();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      const json got = appMatches(libraryPattern(patterns[i].id), inputs);
      for (std::size_t k = 0; k < inputs.size(); ++k) {
        // Counts node's matches and not the app's, so the total measures the corpus itself.
        if (!expected[i][k].is_null()) ++matched;
        // One comparison covers the start and all groups. Differences are gathered and not
        // reported at once, so a single run shows up to twenty of them.
        if (got[k] != expected[i][k])
          differences << QStringLiteral("%1 on %2: node %3, here %4")
                             .arg(QString::fromLatin1(patterns[i].name), QString::fromStdString(inputs[k].dump()),
                                  QString::fromStdString(expected[i][k].dump()), QString::fromStdString(got[k].dump()));
      }
    }
    QVERIFY2(differences.isEmpty(), qPrintable(differences.mid(0, 20).join(u'\n')));
    QVERIFY(matched > 500);  // the corpus exercises the patterns, not only their failures
  }
};

KAVREL_TEST_SUITE(PatternsTest)
#include "patterns_test.moc"
