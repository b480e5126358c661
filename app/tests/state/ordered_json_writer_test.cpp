// The streamed JSON writer against nlohmann's compact dump of the equal ordered tree: every kind
// of value, the awkward reals and texts, and nesting with commas in the right places.
#include <QtTest>

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "../native_bindings/test_registry.h"
#include "state/stores/ordered_json_writer.h"

using namespace kavrel::app;
using ojson = nlohmann::ordered_json;

namespace ordered_json_writer_test {

QByteArray dumped(const ojson& value) {
  return QByteArray::fromStdString(value.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

class OrderedJsonWriterTest : public QObject {
  Q_OBJECT
 private slots:
  void realsAreWrittenAsTheTreeWritesThem() {
    // The powers of ten straddle the points where the dump changes notation: 1e14 is written out
    // as 100000000000000.0 but 1e15 as 1e+15, and 1e-4 as 0.0001 but 1e-5 as 1e-05. NaN and the
    // infinities have no JSON form and come out as null.
    const double reals[] = {0.0, -0.0, 1.0, -1.0, 10.0, -123.0, 999999999999999.0, 0.8, 0.1, 1.0 / 3, 1.875, 123456.789, 1e14, 1e15, 1e16, 1e21,
                            1e-4, 1e-5, 1.5e-7, 1e300, -2.5e-300, 5e-324, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
    for (const double r : reals) {
      OrderedJsonWriter w;
      w.value(r);
      QCOMPARE(w.text(), dumped(ojson(r)));
    }
    // The 64-bit limits catch a detour through double, which is exact only up to 2^53 and would
    // turn 9223372036854775807 into 9223372036854775808.
    const std::int64_t integers[] = {0, -1, 7, std::numeric_limits<int>::max(), std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t i : integers) {
      OrderedJsonWriter w;
      w.value(i);
      QCOMPARE(w.text(), dumped(ojson(i)));
    }
  }

  void textsAreEscapedAsTheTreeEscapesThem() {
    const QString texts[] = {QString(), QStringLiteral("plain text 123"), QStringLiteral("quote \" and \\ backslash"),
                             QStringLiteral("tab\tline\nfeed\rform\fbell\bx"), QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f),
                             QStringLiteral("Café – ドラム 🎧"), QString(QChar(0xd800)) + QStringLiteral("lone"),
                             QStringLiteral("/music/Artist \"X\"/Track.flac"), QString(10000, QLatin1Char('x')),
                             QString(5000, QChar(0xe9))};
    for (const QString& t : texts) {
      OrderedJsonWriter w;
      w.value(t);
      QCOMPARE(w.text(), dumped(ojson(t.toStdString())));
      // The same text goes through the member-name path too, since a name needs the same escaping
      // as a value.
      OrderedJsonWriter k;
      k.beginObject();
      k.key(t);
      k.value(true);
      k.endObject();
      QCOMPARE(k.text(), dumped(ojson{{t.toStdString(), true}}));
    }
    // Bytes that are not UTF-8 are replaced the same way.
    const std::string broken = std::string("a\xff") + "b\xc3";
    OrderedJsonWriter w;
    // 0xff occurs nowhere in UTF-8 and a final 0xc3 lacks its second byte, so each becomes one
    // U+FFFD.
    w.value(std::string_view(broken));
    QCOMPARE(w.text(), dumped(ojson(broken)));
  }

  void nestingPutsCommasBetweenElementsOnly() {
    OrderedJsonWriter w;
    w.beginObject();
    w.member("a", 1);
    w.key("empty");
    w.beginObject();
    // Closing an empty container must still count as an element of the outer one, or the comma
    // before "list" would be lost.
    w.endObject();
    w.key("list");
    w.beginArray();
    w.value(false);
    w.null();
    w.beginArray();
    w.endArray();
    w.beginObject();
    w.member("x", 0.5);
    w.member("y", QStringLiteral("z"));
    w.endObject();
    // Raw text is copied as it stands but still takes its comma as an element; it has to be
    // compact already to equal the dump.
    w.raw(R"({"r":[1]})");
    w.endArray();
    w.member("last", "t");
    w.endObject();
    // The ordered tree keeps insertion order. A plain nlohmann::json sorts its names and would put
    // "last" before "list".
    const ojson tree{{"a", 1},
                     {"empty", ojson::object()},
                     {"list", ojson::array({false, nullptr, ojson::array(), ojson{{"x", 0.5}, {"y", "z"}}, ojson{{"r", ojson::array({1})}}})},
                     {"last", "t"}};
    QCOMPARE(w.text(), dumped(tree));
  }
};

KAVREL_TEST_SUITE(OrderedJsonWriterTest)

}  // namespace ordered_json_writer_test

#include "ordered_json_writer_test.moc"
