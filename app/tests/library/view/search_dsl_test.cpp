// The search language over the forty-track library: tokens, flags and their false values,
// keyword filters with their defaults and fall-through to free text, and both Camelot rules.
#include <QtTest>

#include "../../native_bindings/test_registry.h"
#include "library/view/camelot_compatibility.h"
#include "library/view/search_dsl.h"
#include "view_fixture.h"

using namespace kavrel::app;
using namespace kavrel::app::view_test;

namespace search_dsl_test {

// The query is parsed once and then asked of every track in turn. The ids come back sorted, as
// those of idList and allBut do, so a comparison checks which tracks match and not their order in
// the library.
QStringList matching(const std::vector<KavrelTrack>& tracks, const QString& query, const TrackMetadataStore& store,
                     const KeyCompatibility& rule) {
  QStringList out;
  const SearchQuery parsed(query);
  for (const KavrelTrack& t : tracks)
    if (parsed.matches(t, rule, store)) out << t.id;
  out.sort();
  return out;
}

// An empty string names no ids, because idList skips empty parts, so the result is then the whole
// library. An id that no track has is passed over in silence.
QStringList allBut(const std::vector<KavrelTrack>& tracks, const char* spaced) {
  const QStringList excluded = idList(spaced);
  QStringList out;
  for (const KavrelTrack& t : tracks)
    if (!excluded.contains(t.id)) out << t.id;
  out.sort();
  return out;
}

}  // namespace search_dsl_test

using namespace search_dsl_test;

class SearchDslTest : public QObject {
  Q_OBJECT
 private slots:
  // Quotes keep white space inside a token and are themselves dropped, even in the middle of a
  // word. A quoted blank survives as a token, while bare white space gives none. A minus before a
  // quote stays on the token, so a whole phrase can be negated, and an unclosed quote takes the
  // rest of the query.
  void tokens() {
    const struct {
      const char* query;
      QStringList tokens;
    } rows[] = {
        {"", {}},
        {"   \t\n ", {}},
        {"a  b", {"a", "b"}},
        {"a\tb\nc", {"a", "b", "c"}},
        {"\"deep house\" x", {"deep house", "x"}},
        {"-\"radio edit\"", {"-radio edit"}},
        {"\" \"", {" "}},
        {"a\"\"b", {"ab"}},
        {"x \"open quote runs on", {"x", "open quote runs on"}},
    };
    for (const auto& row : rows)
      QVERIFY2(tokenizeSearchDsl(QString::fromUtf8(row.query)) == row.tokens, row.query);
    // False values count in lower case only: "No" is not one. Neither is the empty value, which
    // fits "loved:" finding the same track as "loved" in the queries further down.
    for (const char* value : {"no", "false", "0"}) QVERIFY(isFalseFlagValue(QString::fromLatin1(value)));
    for (const char* value : {"yes", "", "No", "off", "1"}) QVERIFY2(!isFalseFlagValue(QString::fromLatin1(value)), value);
  }

  // Keys fit when the numbers are the same, or when the letters are the same and the numbers are
  // neighbours on a ring of twelve: 01A with 12A passes, 01A with 12B does not. The leading zero
  // is optional.
  void camelotRules() {
    const struct {
      const char* a;
      const char* b;
      bool controller;
      bool view;
    } rows[] = {
        {"08A", "08B", true, true},   {"08A", "09A", true, true},   {"08A", "07A", true, true},
        {"08A", "09B", false, false}, {"08A", "10A", false, false}, {"01A", "12A", true, true},
        {"1A", "12A", true, true},    {"01A", "12B", false, false}, {"08A", "8B", true, true},
        // Unknown keys: the controller refuses them, the view lets them through.
        {"", "08A", false, true},     {"08A", "", false, true},     {"8", "08A", false, true},
        {"Am", "03B", false, true},   {"XA", "08A", false, true},
        // The controller compares letters as written; the view reads the key case-insensitively.
        {"08a", "09A", false, true},  {"08a", "08A", true, true},
    };
    for (const auto& row : rows) {
      const QString a = QString::fromLatin1(row.a);
      const QString b = QString::fromLatin1(row.b);
      QVERIFY2(areCamelotCompatible(a, b) == row.controller, (QByteArray(row.a) + " / " + row.b).constData());
      QVERIFY2(areCamelotCompatibleFast(a, b) == row.view, (QByteArray(row.a) + " / " + row.b).constData());
    }
  }

  // A bare number means different things: rating:4 and energy:7 are minimums, plays:2 is exact.
  // The loved t02 has no stars of its own, yet it passes rating:4 and fails rating:=4. Energy is
  // read in tenths and rounded, so the 0.66 of t05 counts as 7.
  void queriesOverTheLibrary() {
    const auto tracks = fixtureTracks();
    const auto store = fixtureStore(tracks);
    const KeyCompatibility rule = areCamelotCompatible;
    const QStringList everything = allBut(tracks, "");
    const QStringList unanalysed = idList("t10 t28 t29 t30 t32");
    // Several rows rest on small margins. bpm:128 takes one BPM either side, so 127.0 and 129.0
    // match while 126.99 and 129.01 do not; the range 128-128 still takes 127.99 and 128.01. A
    // tempo of 0 does not match bpm:<101.
    const struct {
      const char* query;
      QStringList expected;
    } rows[] = {
        {"", everything},
        {"bpm:120-128 -loved key:~8a", idList("t01 t03 t04 t05 t06 t27")},
        {"loved", idList("t02")},
        {"loved:", idList("t02")},
        {"loved:no", allBut(tracks, "t02")},
        {"loved:0", allBut(tracks, "t02")},
        {"!loved", allBut(tracks, "t02")},
        {"unplayed", allBut(tracks, "t03 t07 t09")},
        {"plays:>2", idList("t03")},
        {"plays:2", idList("t07")},
        {"plays:x", {}},
        {"rating:4", idList("t02 t03 t07")},
        {"rating:=4", idList("t07")},
        {"stars:<2", allBut(tracks, "t02 t03 t06 t07")},
        {"bpm:128", idList("t03 t04 t05 t06 t07")},
        {"bpm:128-128", idList("t03 t04 t05")},
        {"bpm:<101", idList("t12 t13 t31")},
        {"bpm:>200", {}},
        {"bpm:abc", {}},
        {"key:8", idList("t03 t04 t05 t06 t13")},
        {"key:08", idList("t13")},
        {"key:8a", idList("t03 t04 t05 t12")},
        {"key:am", idList("t03 t04 t05 t12")},
        {"energy:>=7", idList("t03 t04 t05 t07 t11 t17 t26")},
        {"energy:7", idList("t03 t04 t05 t07 t11 t17 t26")},
        {"nrg:<=2", idList("t18 t19")},
        {"note:radio", idList("t06")},
        {"notes:", everything},
        {"version:extended,club", idList("t01 t26")},
        {"version:,", everything},
        {"genre:house", idList("t01 t02 t06 t07 t08 t09 t14 t25 t26 t27 t33")},
        {"artist:bravo", idList("t03 t04 t05")},
        {"-\"radio edit\"", allBut(tracks, "t02 t06")},
        {"-", idList("t24")},
        {"09a", idList("t01 t02 t27")},
        {"techno 128", idList("t03 t05")},
        {"mine", idList("t25 t26")},
        {"mine:no", allBut(tracks, "t25 t26")},
        {"lyrics", idList("t31")},
        {"stems:no", unanalysed},
        {"analysed:false", unanalysed},
        {"-analyzed", unanalysed},
        {"use:remix", idList("t27")},
        {"use:samples", idList("t28 t29")},
        {"use:mine", idList("t25 t26")},
        {"use:everything", {}},
        {"folder:samples", idList("t28 t29")},
        {"folder:", everything},
    };
    // A lone minus is plain text and not a negation: it finds the hyphen in the title of t24. Each
    // asset path holds a hyphen too, so the result also shows that free text leaves the path out.
    for (const auto& row : rows) {
      const QStringList got = matching(tracks, QString::fromUtf8(row.query), *store, rule);
      QVERIFY2(got == row.expected, (QByteArray(row.query) + " gave " + got.join(u' ').toUtf8()).constData());
    }
  }

  void freeTextOfAFilterValueAndTheTempoWindow() {
    auto tracks = fixtureTracks();
    const auto store = fixtureStore(tracks);
    // A value that misses its pattern searches the texts, the note included.
    store->setNotes(byId(tracks, "t01"), QStringLiteral("bpm:abc plays:many"));
    // t11 gets a note with the same words as that of t01, so its tempo of 230 is what keeps it out
    // of the result for bpm:abc below.
    store->setNotes(byId(tracks, "t11"), QStringLiteral("bpm:abc"));
    const KeyCompatibility rule = areCamelotCompatible;
    QCOMPARE(matching(tracks, QStringLiteral("plays:many"), *store, rule), idList("t01"));
    // A 230 BPM track never matches a tempo token, even as free text.
    QCOMPARE(matching(tracks, QStringLiteral("bpm:abc"), *store, rule), idList("t01"));
    // The caller's key rule decides "key:~": the view's rule lets keyless tracks through, but a
    // track without a key never matches a key token.
    const KeyCompatibility lenient = [](const QString&, const QString&) { return true; };
    // 36 is the forty tracks less t10, t28, t29 and t30, whose key is empty. The keys "Am" and
    // "08" still count, since this rule says yes to whatever it is given.
    QCOMPARE(matching(tracks, QStringLiteral("key:~nonsense"), *store, lenient).size(), 36);
    QVERIFY(!controllerMatchesSearchDsl(byId(tracks, "t10"), QStringLiteral("key:~8a"), *store));
    QVERIFY(controllerMatchesSearchDsl(byId(tracks, "t01"), QStringLiteral("key:~8a"), *store));
    QVERIFY(matchesSearchDsl(byId(tracks, "t01"), QStringLiteral("sunrise extended"), rule, *store));
  }
};

KAVREL_TEST_SUITE(SearchDslTest)
#include "search_dsl_test.moc"
