// Camelot key logic: parsing, matching, relations, shifts, nudges and badge colours.

#include <QtTest>

#include "kit_test.h"
#include "theme/camelot_wheel.h"

using namespace kavrel::theme;

// Pins the Camelot wheel's text and colour functions to fixed results. Slots ending in _data fill
// a table, and Qt Test runs the slot of the same name once per row, so a new case is a new row in
// column order. The later checks lean on parsing: text that parse() rejects must still give a
// defined result, such as dashes, an upper-cased echo, an unknown relation or a grey. The tests
// share no state. The metatype declaration lets the relation kind travel through a QTest column.
Q_DECLARE_METATYPE(HarmonicMatchKind)

class CamelotTest : public QObject {
  Q_OBJECT
 private slots:
  // Number 0 marks a rejected text. It is free for that use because 0A and 00A are themselves rows
  // that must be rejected. The accepted rows show what is tolerated: outer blanks, a leading zero,
  // a lower-case letter, a leading tilde and a blank before the letter.
  void parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");  // 0: not a key
    QTest::addColumn<QString>("letter");
    QTest::newRow("8A") << "8A" << 8 << "A";
    QTest::newRow("08a with blanks") << "  08a " << 8 << "A";
    QTest::newRow("~8 A") << "~8 A" << 8 << "A";
    QTest::newRow("12B") << "12B" << 12 << "B";
    QTest::newRow("13A") << "13A" << 0 << "";
    QTest::newRow("0A") << "0A" << 0 << "";
    QTest::newRow("00A") << "00A" << 0 << "";
    QTest::newRow("8C") << "8C" << 0 << "";
    QTest::newRow("8AB") << "8AB" << 0 << "";
    QTest::newRow("Am") << "Am" << 0 << "";
  }
  void parse() {
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(QString, letter);
    const auto k = CamelotWheel::parse(text);
    // Returns before the dereferences below: for a rejected row the optional is empty and has no
    // fields to compare.
    if (number == 0) {
      QVERIFY(!k);
      return;
    }
    QVERIFY(k);
    QCOMPARE(k->number, number);
    QCOMPARE(QString(k->letter), letter);
  }

  void displayAndMatch() {
    // Blank text gives two dashes, other text that is not a key is upper-cased, and a parsed key
    // is rewritten without its tilde and leading zero.
    QCOMPARE(CamelotWheel::displayCode(QString()), QStringLiteral("--"));
    QCOMPARE(CamelotWheel::displayCode(QStringLiteral("   ")), QStringLiteral("--"));
    QCOMPARE(CamelotWheel::displayCode(QStringLiteral("am")), QStringLiteral("AM"));
    QCOMPARE(CamelotWheel::displayCode(QStringLiteral("~08b")), QStringLiteral("8B"));
    // The tilde comes back when a low confidence is passed. Here 0.3 earns it, but 0.55, 0.9 and
    // also 0.0 do not, so zero must not be treated as the lowest confidence.
    QCOMPARE(CamelotWheel::displayCode(QStringLiteral("8A"), 0.3), QStringLiteral("~8A"));
    for (double c : {0.0, 0.55, 0.9}) {
      QCOMPARE(CamelotWheel::displayCode(QStringLiteral("8A"), c), QStringLiteral("8A"));
    }
    QVERIFY(CamelotWheel::isHarmonicMatch(QStringLiteral("8A"), QStringLiteral("8B")));
    // Stricter than classifyRelation(), which reports this same pair, 8A to 9B, as a compatible
    // diagonal.
    QVERIFY(!CamelotWheel::isHarmonicMatch(QStringLiteral("8A"), QStringLiteral("9B")));
    QVERIFY(CamelotWheel::isHarmonicMatch(QStringLiteral("12B"), QStringLiteral("1B")));
    QVERIFY(!CamelotWheel::isHarmonicMatch(QStringLiteral("8A"), QString()));
    // Distance goes the shorter way round twelve positions: 1 to 12 is 11 one way and 1 the other.
    // 3 to 9 is 6 both ways, the largest result possible.
    QCOMPARE(CamelotWheel::clockDistance(1, 12), 1);
    QCOMPARE(CamelotWheel::clockDistance(3, 9), 6);
  }

  // The kind alone does not fix label or confidence: relative covers REL at 1.0 and PIVOT at 0.86,
  // and diagonal gives 0.88 for A up or B down but 0.72 for the starred opposites. Direction
  // matters, so from and to cannot be swapped.
  void relation_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<HarmonicMatchKind>("kind");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<double>("confidence");
    using K = HarmonicMatchKind;
    QTest::newRow("match") << "8A" << "8A" << K::exact << "MATCH" << true << 1.0;
    QTest::newRow("lift") << "8A" << "9A" << K::lift << "+1 LIFT" << true << 1.0;
    // Steps wrap at twelve: 12A to 1A counts as +1, not -11, and the next row is its mirror.
    QTest::newRow("lift round") << "12A" << "1A" << K::lift << "+1 LIFT" << true << 1.0;
    QTest::newRow("drop round") << "1A" << "12A" << K::drop << "-1 DROP" << true << 1.0;
    QTest::newRow("rel") << "8A" << "8B" << K::relative << "REL" << true << 1.0;
    QTest::newRow("+2") << "8A" << "10A" << K::energyBoost << "\u26A1+2" << true << 0.95;
    // 8 + 7 = 15, which wraps to 3.
    QTest::newRow("+7") << "8A" << "3A" << K::energyBoost << "\u26A1+7" << true << 0.95;
    QTest::newRow("diag A up") << "8A" << "9B" << K::diagonal << "DIAG" << true << 0.88;
    QTest::newRow("diag B down") << "8B" << "7A" << K::diagonal << "DIAG" << true << 0.88;
    QTest::newRow("diag* A down") << "8A" << "7B" << K::diagonal << "DIAG*" << true << 0.72;
    QTest::newRow("diag* B up") << "8B" << "9A" << K::diagonal << "DIAG*" << true << 0.72;
    // A pivot changes the letter and moves three positions, up from A and down from B. Three
    // positions without the letter change are a clash, as in the row 8A to 11A.
    QTest::newRow("pivot A") << "8A" << "11B" << K::relative << "PIVOT" << true << 0.86;
    QTest::newRow("pivot B") << "8B" << "5A" << K::relative << "PIVOT" << true << 0.86;
    QTest::newRow("clash 2A") << "8A" << "2A" << K::clash << "" << false << 0.38;
    QTest::newRow("clash 11A") << "8A" << "11A" << K::clash << "" << false << 0.38;
    // Confidence stays at 1.0 for a text that is not a key, so it means nothing until kind or
    // compatible has been checked.
    QTest::newRow("unknown") << "8A" << "x" << K::unknown << "" << false << 1.0;
  }
  void relation() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(HarmonicMatchKind, kind);
    QFETCH(QString, label);
    QFETCH(bool, compatible);
    QFETCH(double, confidence);
    const HarmonicRelation r = CamelotWheel::classifyRelation(from, to);
    QCOMPARE(r.kind, kind);
    QCOMPARE(r.label, label);
    QCOMPARE(r.compatible, compatible);
    QCOMPARE(r.confidence, confidence);
  }

  void transitionSummary() {
    QCOMPARE(CamelotWheel::classifyRelation(QStringLiteral("8A"), QStringLiteral("9A")).transitionSummary(),
             QStringLiteral("8A \u2192 9A \u00B7 +1 LIFT"));
    const HarmonicRelation unknown = CamelotWheel::classifyRelation(QStringLiteral("8A"), QStringLiteral("x"));
    QCOMPARE(unknown.fromCode, QStringLiteral("8A"));
    QCOMPARE(unknown.toCode, QStringLiteral("X"));
    // With the target unparsed there is no arrow and no label, just the target text in upper case.
    QCOMPARE(unknown.transitionSummary(), QStringLiteral("X"));
  }

  // One semitone moves the number seven places round the wheel and keeps the letter: 8 + 7 = 15
  // gives 3, 8 - 7 gives 1, 8 + 14 = 22 gives 10. Results are padded to two digits even for a
  // shift of 0, unlike displayCode(); text that is not a key comes back untouched.
  void shiftAndNudge_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("semitones");
    QTest::addColumn<QString>("shifted");
    QTest::newRow("by 0") << "8A" << 0 << "08A";
    QTest::newRow("by +1") << "8A" << 1 << "03A";
    QTest::newRow("by -1") << "8A" << -1 << "01A";
    QTest::newRow("8B by +2") << "8B" << 2 << "10B";
    QTest::newRow("by 12") << "1A" << 12 << "01A";
    QTest::newRow("by -12") << "1A" << -12 << "01A";
    QTest::newRow("not a key") << "abc" << 3 << "abc";
  }
  void shiftAndNudge() {
    QFETCH(QString, key);
    QFETCH(int, semitones);
    QFETCH(QString, shifted);
    QCOMPARE(CamelotWheel::shiftBySemitones(key, semitones), shifted);
  }

  // The nudge inverts the shift: it is the semitone count that brings 8A onto the target, such as
  // -2 for 6A, as 8 - 14 = -6 wraps to 6. 5A would need three (8 + 21 = 29 wraps to 5) and gets
  // none. Another letter gets none either, since a shift keeps the letter.
  void nudge_data() {
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("nudge");  // 0: none
    QTest::newRow("3A") << "3A" << 1;
    QTest::newRow("1A") << "1A" << -1;
    QTest::newRow("10A") << "10A" << 2;
    QTest::newRow("6A") << "6A" << -2;
    QTest::newRow("3B other letter") << "3B" << 0;
    QTest::newRow("8B same number") << "8B" << 0;
    QTest::newRow("5A too far") << "5A" << 0;
    QTest::newRow("not a key") << "zz" << 0;
  }
  void nudge() {
    QFETCH(QString, to);
    QFETCH(int, nudge);
    const auto n = CamelotWheel::semitoneNudgeToLock(QStringLiteral("8A"), to);
    // An empty result becomes the table's 0.
    QCOMPARE(n.value_or(0), nudge);
  }

  void colours() {
    // Entries by number; the letter does not change the colour.
    QCOMPARE(CamelotWheel::colorFor(QStringLiteral("8A"), true).rgba(), 0xFFAA541Au);
    // The flag selects the theme, true for daylight and false for dark; the literals are
    // 0xAARRGGBB.
    QCOMPARE(CamelotWheel::colorFor(QStringLiteral("8B"), true).rgba(), 0xFFAA541Au);
    QCOMPARE(CamelotWheel::colorFor(QStringLiteral("1A"), false).rgba(), 0xFF42B8A6u);
    QCOMPARE(CamelotWheel::colorFor(QStringLiteral("12B"), false).rgba(), 0xFF3CAE89u);
    QCOMPARE(CamelotWheel::vividColorFor(QStringLiteral("7A"), true).rgba(), 0xFFBD3215u);
    QCOMPARE(CamelotWheel::vividColorFor(QStringLiteral("11B"), false).rgba(), 0xFF5B6CFFu);
    // A text that is not a key falls back to a fixed grey.
    QCOMPARE(CamelotWheel::colorFor(QStringLiteral("?"), true).rgba(), 0xFF5A6270u);
    QCOMPARE(CamelotWheel::vividColorFor(QStringLiteral("?"), false).rgba(), 0xFF8C94A3u);

    auto alpha = [](const QColor& c) { return c.alpha(); };
    const QString minor = QStringLiteral("8A");
    const QString major = QStringLiteral("8B");
    // Alpha is compared on its 0 to 255 scale, hence the rounding: 0.14 * 255 = 35.7 is expected
    // as 36.
    QCOMPARE(alpha(CamelotWheel::badgeBgFor(minor, true)), qRound(0.14 * 255));
    QCOMPARE(alpha(CamelotWheel::badgeBgFor(minor, false)), qRound(0.22 * 255));
    QCOMPARE(alpha(CamelotWheel::badgeBorderFor(minor, true)), qRound(0.5 * 255));
    QCOMPARE(alpha(CamelotWheel::badgeBorderFor(minor, false)), qRound(0.62 * 255));
    // Vivid badges depend on the letter too: in the dark theme B has the fainter fill, 0.14
    // against 0.34, but the stronger border, 0.92 against 0.58.
    QCOMPARE(alpha(CamelotWheel::vividBadgeBgFor(major, true)), qRound(0.08 * 255));
    QCOMPARE(alpha(CamelotWheel::vividBadgeBgFor(major, false)), qRound(0.14 * 255));
    QCOMPARE(alpha(CamelotWheel::vividBadgeBgFor(minor, true)), qRound(0.22 * 255));
    QCOMPARE(alpha(CamelotWheel::vividBadgeBgFor(minor, false)), qRound(0.34 * 255));
    QCOMPARE(alpha(CamelotWheel::vividBadgeBorderFor(major, false)), qRound(0.92 * 255));
    QCOMPARE(alpha(CamelotWheel::vividBadgeBorderFor(minor, false)), qRound(0.58 * 255));
    QVERIFY(CamelotWheel::vividBadgeBorderFor(minor, true) != CamelotWheel::vividBadgeBorderFor(major, true));
    // rgb() leaves out the alpha, so this shows that the tint is the colour checked for 8A above.
    QCOMPARE(CamelotWheel::badgeBgFor(minor, true).rgb(), QColor::fromRgba(0xFFAA541A).rgb());
    QCOMPARE(CamelotWheel::badgeBorderWidthFor(major), 1.5);
    QCOMPARE(CamelotWheel::badgeBorderWidthFor(minor), 0.9);
    QCOMPARE(CamelotWheel::badgeBorderWidthFor(QStringLiteral("?")), 0.9);

    // Badge text: vivid in daylight; in the dark theme mixed towards near-white or white.
    QCOMPARE(CamelotWheel::badgeTextFor(minor, true).rgba(), 0xFFA3294Bu);
    QCOMPARE(CamelotWheel::badgeTextFor(QStringLiteral("?"), false).rgba(), 0xFF8C94A3u);
    // 8A dark vivid D94A70 towards F6F8FC by 0.62; 8B towards white by 0.35.
    QCOMPARE(CamelotWheel::badgeTextFor(minor, false).rgba(), qRgba(0xEB, 0xB6, 0xC7, 0xFF));
    // Green as an example: 0x4A is 74, and 74 + (255 - 74) * 0.35 = 137.35, which rounds to 137,
    // or 0x89.
    QCOMPARE(CamelotWheel::badgeTextFor(major, false).rgba(), qRgba(0xE6, 0x89, 0xA2, 0xFF));
  }
};

KIT_TEST(CamelotTest)
#include "camelot_test.moc"
