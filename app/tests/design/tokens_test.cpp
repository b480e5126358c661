// Design tokens, scopes, skins, themes and the shipped fonts.

#include <QFontDatabase>
#include <QFontInfo>
#include <QtTest>

#include "../../../engine/tests/support/run_process.h"
#include "kit_test.h"
#include "design/font_licence.h"
#include "design/k_skin.h"
#include "design/kavrel_design.h"
#include "theme/kavrel_theme.h"

using namespace kavrel::design;
using kavrel::theme::KavrelTheme;

// Pins the design values and the way they are found: palette colours, text and hit sizes at
// several scales, the nearest enclosing scope, the application themes and the bundled fonts. The
// data-driven tests feed tables of expected numbers into the same lookups the widgets rely on, and
// the scope test builds a small widget tree to check inheritance and change signals. The font
// tests read files from the installed share directory and skip when those are absent. Declaring
// the pointer as a metatype lets a row refer to a palette without copying it.
Q_DECLARE_METATYPE(const KavrelPalette*)

namespace {

// Built relative to the binary directory, which the build must define as a string literal for
// QStringLiteral to accept it.
QString shippedFontDir() {
  return QDir(QStringLiteral(KAVREL_BIN_DIR)).absoluteFilePath(QStringLiteral("../share/kavreldj/fonts"));
}

}  // namespace

class TokensTest : public QObject {
  Q_OBJECT
 private slots:
  // One table line gives two test rows, named for example obsidian.plate and daylight.plate. The
  // token names are the link to the lookup in paletteTokens(), so a new token has to be entered in
  // both places.
  void paletteTokens_data() {
    QTest::addColumn<const KavrelPalette*>("palette");
    QTest::addColumn<QString>("token");
    QTest::addColumn<quint32>("value");
    struct Row {
      const char* token;
      QRgb obsidian;
      QRgb daylight;
    };
    const Row rows[] = {
        {"background", 0xFF0E1012, 0xFFF4F3EF}, {"surface", 0xFF171A1E, 0xFFFAF9F6},
        {"plate", 0xFF22262C, 0xFFDEDDDA},      {"platePressed", 0xFF2B3036, 0xFFD0D0CD},
        {"outline", 0xFF2E333B, 0xFFD9D8D5},    {"edge", 0xFF474D56, 0xFFBEBEBC},
        {"ink", 0xFFF2F1EC, 0xFF141619},        {"inkDim", 0xFF9DA3AE, 0xFF565C66},
        {"inkFaint", 0xFF6B717B, 0xFF8E939A},   {"accent", 0xFFE8A33D, 0xFFA26A02},
        {"accentPressed", 0xFFCC8815, 0xFF895902}, {"onAccent", 0xFF0E1012, 0xFFFFFFFF},
        {"danger", 0xFFE5484D, 0xFFE5484D},     {"deckA", 0xFF4A9EFF, 0xFF006BE6},
        {"deckB", 0xFFE06D44, 0xFFBF4A20},      {"deckC", 0xFF4BB884, 0xFF078053},
        {"deckD", 0xFFD9A441, 0xFF946801},      {"wf.low", 0xFF964628, 0xFFA8574D},
        {"wf.mid", 0xFF3E7348, 0xFF547D66},     {"wf.high", 0xFF1E387C, 0xFF5C85D1},
        {"wf.mono", 0xFF9FB0C6, 0xFF3F5268},    {"stem0", 0xFFF0E7A9, 0xFF675B12},
        {"stem1", 0xFF7E8796, 0xFF5D788D},      {"stem2", 0xFF7CA7E3, 0xFF3B5993},
        {"stem3", 0xFF99C3AD, 0xFF33483E},      {"stem4", 0xFF96A486, 0xFF6B2E02},
        {"stem5", 0xFFD8DBE2, 0xFF555F69},
    };
    for (const Row& r : rows) {
      QTest::addRow("obsidian.%s", r.token) << &KavrelPalette::obsidian() << r.token << quint32(r.obsidian);
      QTest::addRow("daylight.%s", r.token) << &KavrelPalette::daylight() << r.token << quint32(r.daylight);
    }
  }

  void paletteTokens() {
    QFETCH(const KavrelPalette*, palette);
    QFETCH(QString, token);
    QFETCH(quint32, value);
    const KavrelPalette& p = *palette;
    // Maps the table's names to the palette's members; the wf. and stem names stand for fields of
    // the nested waveform colours.
    const QHash<QString, QRgb> actual{
        {"background", p.background}, {"surface", p.surface}, {"plate", p.plate},
        {"platePressed", p.platePressed}, {"outline", p.outline}, {"edge", p.edge},
        {"ink", p.ink}, {"inkDim", p.inkDim}, {"inkFaint", p.inkFaint}, {"accent", p.accent},
        {"accentPressed", p.accentPressed}, {"onAccent", p.onAccent}, {"danger", p.danger},
        {"deckA", p.deckA}, {"deckB", p.deckB}, {"deckC", p.deckC}, {"deckD", p.deckD},
        {"wf.low", p.waveform.low}, {"wf.mid", p.waveform.mid}, {"wf.high", p.waveform.high},
        {"wf.mono", p.waveform.mono}, {"stem0", p.waveform.stemColors[0]},
        {"stem1", p.waveform.stemColors[1]}, {"stem2", p.waveform.stemColors[2]},
        {"stem3", p.waveform.stemColors[3]}, {"stem4", p.waveform.stemColors[4]},
        {"stem5", p.waveform.stemColors[5]},
    };
    // QHash::value() returns 0 for a missing key, so a misspelt token is reported by name here
    // instead of as a wrong colour.
    QVERIFY2(actual.contains(token), qPrintable(token));
    // Compared as hexadecimal text so that a failure prints readable colour values.
    QCOMPARE(QString::number(actual.value(token), 16), QString::number(value, 16));
  }

  void paletteIdentity() {
    const KavrelPalette& o = KavrelPalette::obsidian();
    const KavrelPalette& d = KavrelPalette::daylight();
    QCOMPARE(QString::fromLatin1(o.name), QStringLiteral("Obsidian Hardware"));
    QCOMPARE(QString::fromLatin1(d.name), QStringLiteral("Daylight Outdoor"));
    QVERIFY(o.dark && !d.dark);
    QCOMPARE(o.hairline, 1.0);
    QCOMPARE(d.hairline, 1.0);
    // Compares addresses: of() has to return the shared palette object itself, not an equal copy.
    QCOMPARE(&KavrelPalette::of(KavrelThemeId::daylight), &d);
  }

  // Sizes scale but do not drop below 11, so keyLabel at 0.85 is 14 x 0.85 = 11.9 and micro stops
  // at 11. Letter spacing scales without that floor, which is why micro still has 0.51.
  void textTokensAtScale_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("token");
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("letterSpacing");
    QTest::addColumn<int>("weight");
    QTest::addColumn<QString>("fallback");
    // token: 0 headline, 1 title, 2 keyLabel, 3 body, 4 caption, 5 readout, 6 micro
    QTest::newRow("headline 1.0") << 1.0 << 0 << 20.0 << -0.2 << 600 << "sans-serif";
    QTest::newRow("title 1.0") << 1.0 << 1 << 16.0 << -0.1 << 600 << "sans-serif";
    QTest::newRow("keyLabel 1.0") << 1.0 << 2 << 14.0 << 0.0 << 500 << "sans-serif";
    QTest::newRow("body 1.0") << 1.0 << 3 << 13.0 << 0.0 << 400 << "sans-serif";
    QTest::newRow("readout 1.0") << 1.0 << 5 << 13.0 << 0.0 << 500 << "monospace";
    QTest::newRow("micro 0.85 floors at 11") << 0.85 << 6 << 11.0 << 0.51 << 500 << "sans-serif";
    QTest::newRow("caption 0.85 floors at 11") << 0.85 << 4 << 11.0 << 0.0 << 400 << "sans-serif";
    QTest::newRow("keyLabel 0.85") << 0.85 << 2 << 11.9 << 0.0 << 500 << "sans-serif";
    QTest::newRow("headline 1.35") << 1.35 << 0 << 27.0 << -0.27 << 600 << "sans-serif";
  }

  void textTokensAtScale() {
    QFETCH(double, scale);
    QFETCH(int, token);
    QFETCH(double, size);
    QFETCH(double, letterSpacing);
    QFETCH(int, weight);
    QFETCH(QString, fallback);
    // The order has to match the numbers in the token column, as the row only carries an index.
    const KavrelTextToken* tokens[] = {&text_tokens::headline, &text_tokens::title,
                                       &text_tokens::keyLabel, &text_tokens::body,
                                       &text_tokens::caption, &text_tokens::readout,
                                       &text_tokens::micro};
    const KavrelDesignData d{&KavrelPalette::daylight(), scale};
    const KTextStyle s = d.text(*tokens[token]);
    QVERIFY(qFuzzyCompare(s.size, size));
    // An absolute tolerance is used because several expected spacings are 0, where qFuzzyCompare
    // does not work. The dereference also relies on the token always setting a spacing, even a
    // zero one.
    QVERIFY(qAbs(*s.letterSpacing - letterSpacing) < 1e-9);
    QCOMPARE(s.weight, weight);
    // The second family is the fallback. value() gives an empty string if the list is too short,
    // so the comparison fails cleanly instead of reading out of range.
    QCOMPARE(s.families.value(1), fallback);
    QCOMPARE(s.color.rgba(), KavrelPalette::daylight().ink);
    QCOMPARE(s.tabularFigures, fallback == QLatin1String("monospace"));
    // The line height equals the token's own at every scale, so it is a factor of the font size
    // and must not be scaled a second time.
    QCOMPARE(*s.height, tokens[token]->height);
    // Explicit colour and weight win over the token's.
    const KTextStyle bold = d.text(*tokens[token], QColor(Qt::red), 700);
    QCOMPARE(bold.weight, 700);
    QCOMPARE(bold.color, QColor(Qt::red));
  }

  // Hit sizes have a floor and the focus ring has none. At 0.85 the products would be 27.2 and
  // 40.8, so 32 and 48 hold, while the ring shrinks to 2 x 0.85 = 1.7. At 1.2 all of them scale:
  // 38.4, 57.6 and 2.4.
  void hitSizesAtScales_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("pointer");
    QTest::addColumn<double>("touch");
    QTest::addColumn<double>("focusRing");
    QTest::newRow("0.85") << 0.85 << 32.0 << 48.0 << 1.7;
    QTest::newRow("1.0") << 1.0 << 32.0 << 48.0 << 2.0;
    QTest::newRow("1.2") << 1.2 << 38.4 << 57.6 << 2.4;
    QTest::newRow("1.35") << 1.35 << 43.2 << 64.8 << 2.7;
  }

  void hitSizesAtScales() {
    QFETCH(double, scale);
    QFETCH(double, pointer);
    QFETCH(double, touch);
    QFETCH(double, focusRing);
    const KavrelDesignData d{&KavrelPalette::obsidian(), scale};
    QVERIFY(qFuzzyCompare(minHit(KitSkin::pointer, d), pointer));
    QVERIFY(qFuzzyCompare(minHit(KitSkin::touch, d), touch));
    QVERIFY(qFuzzyCompare(d.minTouch(), touch));
    QVERIFY(qFuzzyCompare(d.focusRing(), focusRing));
  }

  // Works on a chain of root, middle and leaf, and adds scopes step by step. The lookups before
  // the first install have to come first, as they check the defaults that apply without any scope.
  void designScopeLookup() {
    QWidget root;
    auto* middle = new QWidget(&root);
    auto* leaf = new QWidget(middle);
    // No scope anywhere: the obsidian palette at 1.0.
    QCOMPARE(KavrelDesign::of(leaf).palette->id, KavrelThemeId::obsidian);
    QCOMPARE(KavrelDesign::of(leaf).scale, 1.0);
    QCOMPARE(KitSkinScope::of(leaf), KitSkin::pointer);

    KavrelDesign* scope = KavrelDesign::install(&root, KavrelPalette::daylight(), 1.2);
    // A second scope inside the first. It covers middle and leaf, while root keeps its own.
    KavrelDesign::install(middle, KavrelPalette::obsidian(), 0.85);
    QCOMPARE(KavrelDesign::of(leaf).scale, 0.85);  // the nearest scope wins
    QCOMPARE(KavrelDesign::of(&root).palette->id, KavrelThemeId::daylight);

    KitSkinScope::install(middle, KitSkin::touch);
    // The skin and the scale come from separate scopes. Here touch meets 0.85, and 48 x 0.85 =
    // 40.8 is raised to 48; root still has the pointer skin at 1.2, giving 38.4.
    QCOMPARE(KitSkinScope::minHitAt(leaf), 48.0);
    QCOMPARE(KitSkinScope::minHitAt(&root), 38.4);

    QSignalSpy changed(scope, &KavrelDesign::changed);
    scope->set(KavrelPalette::daylight(), 1.2);  // same id and scale: no rebuild
    QCOMPARE(changed.count(), 0);
    // Two real changes, first the palette and then the scale, and each one has to emit.
    scope->set(KavrelPalette::obsidian(), 1.2);
    scope->set(KavrelPalette::obsidian(), 1.3);
    QCOMPARE(changed.count(), 2);
    // NaN is not equal to itself, so the second identical call counts as a change as well and the
    // total goes from 2 to 4.
    scope->set(KavrelPalette::obsidian(), std::nan(""));  // a scale that is not a number notifies
    scope->set(KavrelPalette::obsidian(), std::nan(""));
    QCOMPARE(changed.count(), 4);
  }

  // Indices 0 to 3 stand for decks A to D. Values on either side of that range, 4 and -1, give
  // deck A's colour instead of failing.
  void deckColors_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("daylight");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("C dark") << 2 << false << 0xFF4BB884u;
    QTest::newRow("C daylight") << 2 << true << 0xFF078053u;
    QTest::newRow("D dark") << 3 << false << 0xFFD9A441u;
    QTest::newRow("4 gives A dark") << 4 << false << 0xFF4A9EFFu;
    QTest::newRow("-1 gives A daylight") << -1 << true << 0xFF006BE6u;
  }

  void deckColors() {
    QFETCH(int, index);
    QFETCH(bool, daylight);
    QFETCH(quint32, expected);
    QCOMPARE(KavrelTheme::deckColor(index, daylight).rgba(), expected);
  }

  // Checks the ready-made text styles first, then for each theme that the Qt palette roles carry
  // the matching design colours, so that stock Qt widgets fit in with the custom ones.
  void themeStyles() {
    const KTextStyle mono = KavrelTheme::monoReadout(QColor(Qt::white), 18);
    QCOMPARE(mono.families, QStringList({"IBM Plex Mono", "monospace"}));
    QVERIFY(mono.tabularFigures);
    QCOMPARE(mono.weight, 600);
    // Unset, not zero: this style leaves the letter spacing to the font, unlike the scaled text
    // tokens, which carry a value.
    QVERIFY(!mono.letterSpacing.has_value());
    const KTextStyle display = KavrelTheme::displayStyle(QColor(Qt::white), 32);
    QCOMPARE(display.families, QStringList({"IBM Plex Sans", "sans-serif"}));
    QCOMPARE(display.weight, 700);
    QVERIFY(!display.tabularFigures);

    for (KavrelThemeId id : {KavrelThemeId::obsidian, KavrelThemeId::daylight}) {
      const KavrelPalette& p = KavrelPalette::of(id);
      const auto theme = KavrelTheme::themeFor(id);
      QCOMPARE(theme.palette.color(QPalette::Window).rgba(), p.background);
      QCOMPARE(theme.palette.color(QPalette::Text).rgba(), p.ink);
      QCOMPARE(theme.palette.color(QPalette::Highlight).rgba(), p.accent);
      QCOMPARE(theme.palette.color(QPalette::ToolTipBase).rgba(), p.plate);
      QVERIFY(theme.styleSheet.contains(QStringLiteral("QToolTip")));
      QCOMPARE(theme.font.families().value(0), QStringLiteral("IBM Plex Sans"));
    }
  }

  // Follows the fonts from loading to use: the families register, every text token resolves to its
  // own family, the files carry the expected names, and the licence is listed once.
  void shippedFontsLoadAndResolve() {
    if (!QFileInfo::exists(shippedFontDir() + QStringLiteral("/IBMPlexSans-Regular.ttf"))) {
      // A checkout without the font files is a valid setup, so the test is skipped and not failed.
      QSKIP("fonts not installed: run scripts/setup.sh");
    }
    const QStringList families = loadBundledFonts(shippedFontDir());
    QVERIFY2(families.contains(QStringLiteral("IBM Plex Sans")), qPrintable(families.join(',')));
    QVERIFY(families.contains(QStringLiteral("IBM Plex Mono")));
    const KavrelDesignData d{&KavrelPalette::obsidian(), 1.0};
    for (const KavrelTextToken* token :
         {&text_tokens::headline, &text_tokens::title, &text_tokens::keyLabel, &text_tokens::body,
          &text_tokens::caption, &text_tokens::readout, &text_tokens::micro}) {
      // QFontInfo reports the family really matched, while QFont only repeats the request. A
      // silent fall back to a system font shows up here.
      const QFontInfo info(d.text(*token).font());
      QCOMPARE(info.family(), QString::fromLatin1(token->family));
    }
    // The font files themselves name the families, as any font reader sees them.
    for (const char* file : {"IBMPlexSans-SemiBold.ttf", "IBMPlexMono-Medium.ttf"}) {
      // Runs fontconfig's fc-scan, which has to be installed and on the path. It reads the file
      // directly, so the result does not depend on what Qt has loaded.
      const auto r = kavrel::test_support::run(
          {"fc-scan", "--format", "%{family}\n", (shippedFontDir() + "/" + file).toStdString()});
      QCOMPARE(r.status, 0);
      const QString expected = QString::fromLatin1(file).startsWith("IBMPlexSans")
                                   ? QStringLiteral("IBM Plex Sans")
                                   : QStringLiteral("IBM Plex Mono");
      QVERIFY2(QString::fromStdString(r.output).contains(expected), r.output.c_str());
    }
    registerFontLicence();
    registerFontLicence();  // once only
    // Set only around the call that lists the licences, and removed before the first check,
    // because a failing check leaves the function at once and the variable would stay set for
    // later tests.
    qputenv("KAVREL_FONT_DIR", shippedFontDir().toLocal8Bit());
    const auto licences = registeredLicences();
    qunsetenv("KAVREL_FONT_DIR");
    QCOMPARE(licences.size(), std::size_t{1});
    QVERIFY(licences[0].text.contains(QStringLiteral("SIL Open Font License")));
    QVERIFY(licences[0].text.contains(QLatin1Char('\n')));
  }

  // Loading from a directory that does not exist must give an empty list without logging anything,
  // and text styles must stay usable.
  void missingFontsFallBackSilently() {
    // Static because a message handler is a plain function pointer, so the lambda cannot capture.
    // It outlives the call, hence the clear.
    static QStringList messages;
    messages.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& msg) { messages << msg; });
    QTemporaryDir empty;
    const QStringList families = loadBundledFonts(empty.path() + QStringLiteral("/nowhere"));
    // Restored before any check, since a failing one returns early and would leave later messages
    // going into this list.
    qInstallMessageHandler(previous);
    QVERIFY(families.isEmpty());
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    // Styles still name their fallback, so text renders in the system's families.
    const QFont f = KavrelDesignData{}.text(text_tokens::readout).font();
    QCOMPARE(f.families().value(1), QStringLiteral("monospace"));
  }
};

KIT_TEST(TokensTest)
#include "tokens_test.moc"
