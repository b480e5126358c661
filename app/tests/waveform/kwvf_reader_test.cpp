// The KWVF reader: every check with its exact message, zero-copy views, and overview curves of
// engine-built files compared with numpy.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

#include "../native_bindings/test_registry.h"
#include "waveform/kwvf_reader.h"
#include "waveform_fixtures.h"

using namespace kavrel::app;
using kavrel::app::test::KwvfFields;
using kavrel::app::test::kwvfImage;

namespace kwvf_reader_test {

// Drives KwvfReader with images that kwvfImage builds in memory and with one real file written to
// a temporary folder. The default fields make a valid image, so a test spoils what it needs and
// knows which check should answer. Failures of parse go through parseError, which turns the
// exception into text for comparison with a table of cases. parse wants the complete layout in
// memory, while readOverviewRmsSync reads from disk, needs the first 13236 bytes and answers with
// an empty optional, so the two are tested apart.
QString parseError(const std::vector<std::uint8_t>& bytes) {
  try {
    // The result is dropped, as only the exception matters here. Another exception type is not
    // caught and fails the running test instead of passing for a format message.
    KwvfReader::parse(bytes);
  } catch (const KwvfFormatException& e) {
    return QString::fromStdString(e.message());
  }
  // No expected message equals this marker, so an image that parses by mistake shows up as a
  // readable mismatch.
  return QStringLiteral("<parsed>");
}

// The overview curve of a KWVF file as numpy computes it from the recipe.
const char* kNumpyOverview = R"(
import sys, numpy as np
data = open(sys.argv[1], 'rb').read()
bins = np.frombuffer(data[36:13236], dtype=np.uint8).reshape(2200, 6).astype(np.float64)
values = np.where(bins[:, 2] > 0, bins[:, 2] / 255.0, np.maximum(bins[:, 0], bins[:, 1]) / 255.0 * 0.5)
n = len(values); points = min(n, 256)
for i in range(points):
    start = (i * n) // points; end = max(start + 1, ((i + 1) * n) // points)
    print(repr(float(np.clip(values[start:end].mean(), 0.0, 1.0))))
)";

}  // namespace kwvf_reader_test

// Qt Test calls the private slots in the order of their declaration. They share no state except
// the case table.
class KwvfReaderTest : public QObject {
  Q_OBJECT
 private slots:
  // Fills cases() and gives Qt Test a row index for each entry, since a Case holds a std::function
  // and would need a registered metatype to travel as a column. Qt Test runs this before the slot
  // of the same name without _data.
  void eachCheckFailsWithItsMessage_data() {
    QTest::addColumn<int>("dummy");
    // Makes a builder that runs later, after this function has returned. That is why change and
    // extra are captured by value: references would dangle by then.
    const auto with = [](auto change, std::size_t extra = 0) {
      return [change, extra] {
        KwvfFields f;
        change(f);
        return kwvfImage(f, extra);
      };
    };
    // Ordered comparisons with NaN are false, so a check of the form |x - 2| > limit would let it
    // through. It gets a row of its own.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Assigning instead of appending leaves no duplicates if this runs twice. The default image
    // lasts 2000 ms and has 150, 300 and 600 detail bins, which gives 36 + 13200 + 6 * 1050 =
    // 19536 bytes. A row that aims at a late check must pass the earlier ones: 148 <= 300 <= 598
    // is monotonic, so the row with two bad levels reaches the duration check, which names the 75
    // Hz one.
    cases() = {
        {"35 bytes", [] { return std::vector<std::uint8_t>(35, 0); },
         "KWVF buffer too short: expected >= 36 bytes, got 35"},
        {"magic", with([](KwvfFields& f) { f.magic = 0x46565758; }), "Invalid KWVF magic header (expected \"KWVF\")"},
        {"version", with([](KwvfFields& f) { f.version = 2; }), "Unsupported KWVF version 2 (expected 1)"},
        {"flags 2", with([](KwvfFields& f) { f.flags = 2; }), "Unsupported KWVF header flags: 0x2"},
        {"flags 0x1a", with([](KwvfFields& f) { f.flags = 0x1a; }), "Unsupported KWVF header flags: 0x1a"},
        {"sample rate", with([](KwvfFields& f) { f.sampleRate = 0; }), "KWVF sample_rate must be > 0"},
        {"duration", with([](KwvfFields& f) { f.durationMs = 0; }), "KWVF duration_ms must be > 0"},
        {"amplitude 1.5", with([](KwvfFields& f) { f.referenceAmplitude = 1.5f; }),
         "KWVF reference_amplitude must equal 2.0, got 1.5"},
        {"amplitude NaN", with([nan](KwvfFields& f) { f.referenceAmplitude = nan; }),
         "KWVF reference_amplitude must equal 2.0, got NaN"},
        {"amplitude inf", with([inf](KwvfFields& f) { f.referenceAmplitude = -inf; }),
         "KWVF reference_amplitude must equal 2.0, got -Infinity"},
        {"overview", with([](KwvfFields& f) { f.overviewBins = 2199; }), "KWVF overview_bins must equal 2200, got 2199"},
        {"zero level", with([](KwvfFields& f) { f.b150 = 0; }), "KWVF zoom bin counts (75/150/300 Hz) must all be > 0"},
        {"not monotonic", with([](KwvfFields& f) { f.b75 = 100; f.b150 = 90; f.b300 = 300; }),
         "KWVF zoom bin counts must be monotonic (100 <= 90 <= 300)"},
        {"150 off by 2", with([](KwvfFields& f) { f.b150 = 302; }),
         "KWVF bins_150hz (302) inconsistent with duration_ms=2000 (expected 300 \u00b11)"},
        {"first bad level named", with([](KwvfFields& f) { f.b75 = 148; f.b300 = 598; }),
         "KWVF bins_75hz (148) inconsistent with duration_ms=2000 (expected 150 \u00b11)"},
        {"header only", [] { auto b = kwvfImage({}); b.resize(36); return b; },
         "KWVF payload truncated: expected at least 19536 bytes, got 36"},
        {"one byte short", [] { auto b = kwvfImage({}); b.pop_back(); return b; },
         "KWVF payload truncated: expected at least 19536 bytes, got 19535"},
        {"trailing with flags 0", with([](KwvfFields&) {}, 10),
         "KWVF unexpected trailing bytes: expected exact 19536 bytes, got 19546"},
    };
    for (std::size_t i = 0; i < cases().size(); ++i) QTest::newRow(cases()[i].name) << static_cast<int>(i);
  }
  void eachCheckFailsWithItsMessage() {
    QFETCH(int, dummy);
    const auto& c = cases()[static_cast<std::size_t>(dummy)];
    // Both sides are decoded as UTF-8, which matters for the plus-minus sign in the bin count
    // messages.
    QCOMPARE(kwvf_reader_test::parseError(c.make()), QString::fromUtf8(c.message));
  }

  // Shows the tolerances from the accepting side: trailing bytes pass once flags is 1, the
  // amplitude may miss 2.0 by a rounding error, and a bin count may be one off.
  void acceptedVariantsShareTheBuffer() {
    struct Variant {
      const char* name;
      KwvfFields fields;
      std::size_t extra;
    };
    KwvfFields trailing;
    trailing.flags = 1;
    KwvfFields nearAmplitude;
    nearAmplitude.referenceAmplitude = 2.0000005f;
    KwvfFields plusMinusOne;
    plusMinusOne.b75 = 151;
    plusMinusOne.b150 = 299;
    plusMinusOne.b300 = 601;
    for (const Variant& c : {Variant{"flags 1 with 10 extra bytes", trailing, 10},
                             Variant{"amplitude 2.0000005", nearAmplitude, 0},
                             Variant{"counts off by one", plusMinusOne, 0}}) {
      // The views in data point into this vector, so it must stay alive and keep its size until
      // the last check of the loop body.
      const std::vector<std::uint8_t> bytes = kwvfImage(c.fields, c.extra);
      const KwvfData data = KwvfReader::parse(bytes);
      QVERIFY2(data.overview.data() == bytes.data() + 36, c.name);
      QCOMPARE(data.overview.size(), std::size_t{13200});
      // The first detail level starts after header and overview, at 36 + 13200 = 13236.
      QCOMPARE(data.detail75Hz.data(), bytes.data() + 13236);
      QCOMPARE(data.detail75Hz.size(), 6 * std::size_t{c.fields.b75});
      QCOMPARE(data.detail150Hz.data(), data.detail75Hz.data() + data.detail75Hz.size());
      QCOMPARE(data.detail300Hz.size(), 6 * std::size_t{c.fields.b300});
      // The last level ends where the extra bytes begin, so the 10 trailing bytes belong to no
      // view.
      QCOMPARE(data.detail300Hz.data() + data.detail300Hz.size(), bytes.data() + bytes.size() - c.extra);
      QCOMPARE(data.levelBytes(KwvfZoomLevel::detail150Hz).data(), data.detail150Hz.data());
      QCOMPARE(data.header.durationMs, c.fields.durationMs);
      QCOMPARE(data.binCount(), std::size_t{2200});
    }
  }

  void overviewPointsAverageTheirBins() {
    // RMS 51, then no RMS with peaks 200 and 100, then full scale.
    const std::uint8_t three[] = {0, 0, 51, 0, 0, 0, 200, 100, 0, 0, 0, 0, 9, 9, 255, 0, 0, 0};
    // The call allows 2200 bins but the bytes hold 18 / 6 = 3, so the bytes set the limit and each
    // bin becomes a point. The peaks of 9 in the last bin are ignored because its RMS is not zero.
    const std::vector<double> points = KwvfReader::extractOverviewRmsFromBytes(three, 2200);
    QCOMPARE(points.size(), std::size_t{3});
    QCOMPARE(points[0], 51 / 255.0);
    QCOMPARE(points[1], 200 / 255.0 * 0.5);
    QCOMPARE(points[2], 1.0);
    QVERIFY(KwvfReader::extractOverviewRmsFromBytes(three, 0).empty());
    // 1000 bins give 256 points of 3 or 4 bins: point 127 covers bins 496..499 and point 128
    // bins 500..502, so a step at bin 502 shows as a third in point 128.
    std::vector<std::uint8_t> thousand(6000, 0);
    // Byte 2 of a six-byte bin is the RMS. Point 255 covers bins 996..999, which are all set,
    // hence the 1.0 at the end.
    for (int j = 502; j < 1000; ++j) thousand[static_cast<std::size_t>(j) * 6 + 2] = 255;
    const auto curve = KwvfReader::extractOverviewRmsFromBytes(thousand, 1000);
    QCOMPARE(curve.size(), std::size_t{256});
    QCOMPARE(curve[127], 0.0);
    QCOMPARE(curve[128], 1.0 / 3.0);
    QCOMPARE(curve[255], 1.0);
  }

  void engineBuiltFileMatchesNumpy() {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    QVERIFY(kavrel::app::test::makeTone(wav, 5.0));
    const QByteArray bytes = kavrel::app::test::engineKwvfBytes(wav);
    QVERIFY2(!bytes.isEmpty(), "the engine built no waveform");
    // Borrows the storage of the QByteArray without a copy, so bytes must not change while data is
    // in use.
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                             static_cast<std::size_t>(bytes.size()));
    const KwvfData data = KwvfReader::parse(view);
    QVERIFY(data.header.durationMs >= 4999 && data.header.durationMs <= 5001);
    // The duration may be a millisecond off, but this level must hold exactly 5 * 300 = 1500 bins.
    QCOMPARE(data.detail300Hz.size(), std::size_t{6 * 1500});
    const std::vector<double> ours = data.overviewRms();
    QCOMPARE(ours.size(), std::size_t{256});

    const QString file = dir.filePath(QStringLiteral("tone.kwvf"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    // Closing flushes the buffered bytes, so the Python process sees the complete file.
    out.close();
    QString error;
    const QByteArray printed = kavrel::app::test::runTool(
        QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kwvf_reader_test::kNumpyOverview), file}, &error);
    QVERIFY2(!printed.isNull(), qPrintable(error));
    // Without trimmed() the newline after the last print would add a 257th, empty line.
    const QList<QByteArray> lines = printed.trimmed().split('\n');
    QCOMPARE(lines.size(), 256);
    // repr prints digits that read back to the same double, so the 1e-12 leaves room for a
    // different order of summing the 8 or 9 bins of a point.
    for (int i = 0; i < 256; ++i) QVERIFY2(std::abs(lines[i].toDouble() - ours[static_cast<std::size_t>(i)]) < 1e-12, lines[i]);
    // A fading tone: loud at the start, quieter at the end.
    QVERIFY(ours.front() > 0.2 && ours.back() < ours.front() / 2);

    // The head-only reader gives the same curve, also when the detail levels are cut off.
    QCOMPARE(*KwvfReader::readOverviewRmsSync(file.toStdString()), ours);
    // Leaves the header, the overview and 10 bytes of the first detail level, which parse would
    // report as truncated.
    QVERIFY(out.resize(13236 + 10));
    QCOMPARE(*KwvfReader::readOverviewRmsSync(file.toStdString()), ours);
  }

  void headReaderAnswersNoneForUnusableFiles() {
    QTemporaryDir dir;
    // f is destroyed when the lambda returns, which flushes and closes the file before the reader
    // opens the returned path.
    const auto write = [&](const char* name, std::vector<std::uint8_t> bytes) {
      QFile f(dir.filePath(QString::fromLatin1(name)));
      f.open(QIODevice::WriteOnly);
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
      return f.fileName().toStdString();
    };
    auto shortFile = kwvfImage({});
    // One byte less than 36 + 13200, the smallest length that still holds the overview.
    shortFile.resize(13235);
    KwvfFields badVersion;
    badVersion.version = 3;
    KwvfFields badOverview;
    badOverview.overviewBins = 2000;
    KwvfFields badMagic;
    badMagic.magic = 0;
    QVERIFY(!KwvfReader::readOverviewRmsSync(dir.filePath(QStringLiteral("missing")).toStdString()));
    QVERIFY(!KwvfReader::readOverviewRmsSync(dir.path().toStdString()));  // a folder
    QVERIFY(!KwvfReader::readOverviewRmsSync(write("short", shortFile)));
    QVERIFY(!KwvfReader::readOverviewRmsSync(write("version", kwvfImage(badVersion))));
    QVERIFY(!KwvfReader::readOverviewRmsSync(write("overview", kwvfImage(badOverview))));
    QVERIFY(!KwvfReader::readOverviewRmsSync(write("magic", kwvfImage(badMagic))));
    // Header fields the head reader does not look at do not matter to it.
    KwvfFields zeroRate;
    zeroRate.sampleRate = 0;
    QCOMPARE(KwvfReader::readOverviewRmsSync(write("rate", kwvfImage(zeroRate)))->size(), std::size_t{256});
  }

  // The text is the shortest that reads back to the same double, with .0 added to whole numbers in
  // plain notation. 0.000001 stays plain and 1e-7 does not; 1.1f shows extra digits because it is
  // widened to a double first.
  void numbersPrintAsShortestText() {
    const std::pair<double, const char*> table[] = {
        {2.0, "2.0"}, {1.5, "1.5"}, {0.1, "0.1"}, {-3.0, "-3.0"}, {1e21, "1e+21"}, {1e-7, "1e-7"},
        {0.000001, "0.000001"}, {static_cast<double>(1.1f), "1.100000023841858"}, {123456789012.0, "123456789012.0"}};
    for (const auto& [value, text] : table) QCOMPARE(QString::fromStdString(kwvfNumberText(value)), QString::fromLatin1(text));
  }

 private:
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
    const char* message;
  };
  // A function-local static shares the table between the _data slot that fills it and the slot
  // that looks up its row by index.
  static std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
  }
};

// The moc include below is needed because Q_OBJECT stands in a .cpp file; without it the class's
// meta-object code would be missing at link time.
KAVREL_TEST_SUITE(KwvfReaderTest)
#include "kwvf_reader_test.moc"
