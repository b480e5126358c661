// The built-in waveform mapping, its validation rules and the zoom arithmetic.
#include <QtTest>

#include <cmath>
#include <limits>
#include <string>

#include "../native_bindings/test_registry.h"
#include "waveform/waveform_mapping.h"
#include "waveform/waveform_zoom.h"

using namespace kavrel::app;

namespace waveform_mapping_test {

// The built-in document with one piece of text replaced.
std::string documentWith(const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced, so `from` must carry enough context to hit the intended
  // key. A text that is not found aborts through qFatal; otherwise the row would run on an
  // unchanged document and test nothing.
  std::string text(WaveformMapping::builtInDocument());
  const auto at = text.find(from);
  if (at == std::string::npos) qFatal("fixture text not found: %s", from.c_str());
  return text.replace(at, from.size(), to);
}

// Turns the outcome into a comparable string. Only the format error is caught, so an exception of
// another type escapes to the test instead of passing for a message.
QString mappingError(const std::string& document) {
  try {
    WaveformMapping::fromJson(document);
  } catch (const WaveformMappingFormatError& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("<valid>");
}

// NaN compares false with every number, so a check written as "below the minimum or above the
// maximum" lets it through; the cases below feed it in on purpose.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace waveform_mapping_test

class WaveformMappingTest : public QObject {
  Q_OBJECT
 private slots:
  // Pins the numbers on which the worked cases further down rest, such as the bar presets and the
  // 8 s default span.
  void builtInDocumentHoldsTheShippedValues() {
    const WaveformMapping& m = defaultWaveformMapping();
    QCOMPARE(m.columnsMin, 96);
    QCOMPARE(m.columnsMax, 1280);
    // The extra parentheses keep the commas of the braced list from being read as separators of
    // macro arguments.
    QCOMPARE(m.levelRatesHz, (std::vector<int>{75, 150, 300}));
    QCOMPARE(m.halfHeight, 0.45);
    QCOMPARE(m.dimFor(TransportShade::paused), 0.86);
    QCOMPARE(m.spectralFloor, 0.01);
    QCOMPARE(m.styleSets.at("daylight"), std::string("daylight"));
    QCOMPARE(m.zoomSecondPresets, (std::vector<double>{4, 8, 16, 32}));
    QCOMPARE(m.zoomDefaultSeconds, 8.0);
    QCOMPARE(m.playheadWidthPx, 2.0);
  }

  // Each row damages one spot and expects the exact message. Integers are judged by how they are
  // written, so 96.0 fails where 96 passes, and an error in a nested value names its full path.
  void brokenDocumentsNameTheFirstFailedRule() {
    namespace t = waveform_mapping_test;
    // Shared by the rows whose values have the right type and sign but do not fit together: a
    // columns.max of 95 under the min of 96, default bars of 3 that are not among the presets 2,
    // 4, 8 and 16, or a preset of 128 s beyond the 64 s limit.
    const QString inconsistent = QStringLiteral("Inconsistent waveform mapping ranges or presets");
    const struct {
      std::string from, to;
      QString message;
    } table[] = {
        {"\"min\": 96", "\"min\": 96.0", QStringLiteral("Expected positive integer at columns.min")},
        {"\"min\": 96", "\"min\": \"96\"", QStringLiteral("Expected positive integer at columns.min")},
        {"\"widthPx\": 1.5", "\"widthPx\": 0", QStringLiteral("Expected positive number at columns.widthPx")},
        {"\"schema\": 1", "\"schema\": 0", QStringLiteral("Expected positive integer at schema")},
        {"\"coreInkMix\": 0.58", "\"coreInkMix\": 1.2", QStringLiteral("Expected number in 0..1 at coreInkMix")},
        {"\"paused\": 0.86", "\"paused\": true", QStringLiteral("Expected finite number at dim.paused")},
        {"\"coreInkMix\": 0.58,", "", QStringLiteral("Expected finite number at coreInkMix")},
        {"\"exponents\": {\"low\": 1.35, \"mid\": 1.15, \"high\": 1.25}", "\"exponents\": 3",
         QStringLiteral("Expected object at spectral.exponents.low")},
        {"[75, 150, 300]", "[75, 150.5, 300]", QStringLiteral("Expected positive integer list at levelRatesHz")},
        {"\"barPresets\": [2, 4, 8, 16]", "\"barPresets\": []", QStringLiteral("Expected positive integer list at zoom.barPresets")},
        {"[4, 8, 16, 32]", "[4, 8, -16, 32]", QStringLiteral("Expected positive number list at zoom.secondPresets")},
        {"\"mono\": {\"set\": \"mono\"}", "\"mono\": {\"set\": \"Mono\"}", QStringLiteral("Expected brand set name at styles.mono.set")},
        {"\"daylight\": {\"set\": \"daylight\"}", "\"daylight\": {\"set\": \"day-light\"}",
         QStringLiteral("Expected brand set name at styles.daylight.set")},
        {"[75, 150, 300]", "[75, 300, 150]", inconsistent},
        {"[75, 150, 300]", "[75, 150]", inconsistent},
        {"\"halfHeight\": 0.45", "\"halfHeight\": 0.6", inconsistent},
        {"\"defaultBars\": 4", "\"defaultBars\": 3", inconsistent},
        {"\"max\": 1280", "\"max\": 95", inconsistent},
        {"\"defaultSeconds\": 8", "\"defaultSeconds\": 65", inconsistent},
        {"[4, 8, 16, 32]", "[4, 8, 16, 128]", inconsistent},
        {"[4, 8, 16, 32]", "[4, 16, 8, 32]", inconsistent},
    };
    for (const auto& row : table)
      QCOMPARE(t::mappingError(t::documentWith(row.from, row.to)), row.message);
    // The untouched document must pass, which shows that the failures above come from the
    // replacements alone.
    QCOMPARE(t::mappingError(std::string(WaveformMapping::builtInDocument())), QStringLiteral("<valid>"));
  }

  // The range is 2 to 64 s: 1 and -5 rise to 2, 100 drops to 64, and 8 stays.
  void secondsAreClampedToTheZoomRange() {
    const WaveformMapping& m = defaultWaveformMapping();
    const std::pair<double, double> table[] = {{1.0, 2.0}, {100.0, 64.0}, {8.0, 8.0}, {-5.0, 2.0}};
    for (const auto& [in, out] : table) QCOMPARE(m.clampSeconds(in), out);
    // Infinity is refused like NaN, not clamped to 64, and the error names both the argument and
    // the broken rule.
    for (double bad : {waveform_mapping_test::kNaN, std::numeric_limits<double>::infinity()}) {
      try {
        m.clampSeconds(bad);
        QFAIL("no error");
      } catch (const WaveformArgumentError& e) {
        QCOMPARE(QString::fromStdString(e.name()), QStringLiteral("seconds"));
        QCOMPARE(QString::fromStdString(e.rule()), QStringLiteral("must be finite"));
      }
    }
  }

  void barsBecomeSecondsAtTheTempo() {
    const WaveformMapping& m = defaultWaveformMapping();
    // Seconds are bars × 4 beats × 60 / bpm, then clamped. Four bars at 128 give 16 × 60 / 128 =
    // 7.5; sixteen at 40 give 96, cut to 64; two at 250 give 1.92, raised to 2.
    const struct {
      int bars;
      double bpm, seconds;
    } table[] = {{4, 128, 7.5}, {16, 128, 30}, {16, 40, 64}, {2, 250, 2.0}, {1, 120, 2.0}};
    for (const auto& row : table) QCOMPARE(secondsForBars(row.bars, m, row.bpm), row.seconds);
    QVERIFY_THROWS_EXCEPTION(WaveformArgumentError, secondsForBars(0, m, 120));
    QVERIFY_THROWS_EXCEPTION(WaveformArgumentError, secondsForBars(4, m, waveform_mapping_test::kNaN));
    // The presets are the bar counts 2, 4, 8 and 16 turned into seconds, so 128 BPM starts at
    // 3.75. Without a tempo the list equals the mapping's second presets.
    QCOMPARE(waveformZoomPresets(120.0), (std::vector<double>{4, 8, 16, 32}));
    QCOMPARE(waveformZoomPresets(128.0), (std::vector<double>{3.75, 7.5, 15, 30}));
    QCOMPARE(waveformZoomPresets(std::nullopt), (std::vector<double>{4, 8, 16, 32}));
  }

  void viewKeepsItsValuesInRange() {
    // The span is clamped before the start is derived: 1 s becomes 2 s, so the start is 10 - 0.5 ×
    // 2 = 9, not 9.5.
    const WaveformView clamped(TransportShade::paused, WaveformStyle::mono, 10.0, 1.0);
    QCOMPARE(clamped.seconds(), 2.0);
    QCOMPARE(clamped.playheadFraction(), 0.5);
    QCOMPARE(clamped.startSeconds(), 9.0);
    // With the playhead at the right edge the whole span lies before it: 0 - 1.0 × 8 = -8. A start
    // before the track is kept as it is.
    const WaveformView atEdge(TransportShade::playing, WaveformStyle::spectral3, 0.0, 8.0, 1.0);
    QCOMPARE(atEdge.startSeconds(), -8.0);
    // Unlike a short span, a playhead fraction outside 0..1 is refused, not clamped, as 1.01
    // shows.
    const struct {
      double center, seconds, fraction;
      const char* name;
    } bad[] = {{0, waveform_mapping_test::kNaN, 0.5, "seconds"},
               {waveform_mapping_test::kNaN, 8, 0.5, "centerSeconds"},
               {0, 8, 1.01, "playheadFraction"},
               {0, 8, waveform_mapping_test::kNaN, "playheadFraction"}};
    for (const auto& row : bad) {
      try {
        // The view is a discarded temporary; only the constructor's throw matters. If it does not
        // throw, the next line fails with the name of the argument that got through.
        WaveformView(TransportShade::paused, WaveformStyle::mono, row.center, row.seconds, row.fraction);
        QFAIL(row.name);
      } catch (const WaveformArgumentError& e) {
        QCOMPARE(QString::fromStdString(e.name()), QString::fromLatin1(row.name));
      }
    }
  }
};

KAVREL_TEST_SUITE(WaveformMappingTest)
#include "waveform_mapping_test.moc"
