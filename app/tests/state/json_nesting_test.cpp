// The nesting bound of the application's JSON readers: the scan that counts brackets outside
// strings, and every shared decoder over a document 100,000 levels deep (which used to overflow
// the stack of the recursive conversion into variants).
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../native_bindings/test_registry.h"
#include "ffi/ffi_json.h"
#include "ffi/json_value.h"
#include "state/stores/json_nesting.h"
#include "state/stores/json_text.h"

using namespace kavrel::app;

namespace json_nesting_test {

QByteArray nested(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

QByteArray nestedObjects(int levels) {
  QByteArray out;
  for (int i = 0; i < levels; ++i) out += "{\"a\":";
  return out + "1" + QByteArray(levels, '}');
}

class JsonNestingTest : public QObject {
  Q_OBJECT
 private slots:
  void scanCountsOnlyBracketsOutsideStrings() {
    struct Case {
      const char* name;
      QByteArray text;
      bool within;
    };
    const QByteArray atLimit = nested(kMaxJsonNesting);
    const QByteArray overLimit = nested(kMaxJsonNesting + 1);
    const Case cases[] = {
        {"at the limit", atLimit, true},
        {"one level more", overLimit, false},
        {"objects at the limit", nestedObjects(kMaxJsonNesting), true},
        {"objects one level more", nestedObjects(kMaxJsonNesting + 1), false},
        {"brackets in a string", "[\"" + QByteArray(1000, '[') + "\"]", true},
        {"an escaped quote keeps the string open", "[\"\\\"" + QByteArray(1000, '{') + "\"]", true},
        {"an escaped backslash ends it", "[\"\\\\\"," + nested(kMaxJsonNesting) + "]", false},
        {"closing brackets alone", QByteArray(1000, ']'), true},
    };
    for (const Case& c : cases)
      QVERIFY2(jsonNestingWithin(std::string_view(c.text.constData(), std::size_t(c.text.size()))) == c.within, c.name);
  }

  void decodersRefuseTooDeepDocuments() {
    const QByteArray deep = "{\"tracks\":[],\"x\":" + nested(100000) + "}";
    QString error;
    QVERIFY(!decodeJsonDocument(deep, &error));
    QCOMPARE(error, QStringLiteral("JSON document nests deeper than 128 levels"));
    QVERIFY(!decodeJsonObject(deep));
    QCOMPARE(decodeFfiJsonMap(deep, QStringLiteral("catalog")).value(QStringLiteral("error")).toString(),
             QStringLiteral("Malformed catalog JSON response: JSON document nests deeper than 128 levels"));
    bool repeated = true;
    QVERIFY(!parseJsonNoticingRepeats(std::string_view(deep.constData(), std::size_t(deep.size())), &repeated));
    QVERIFY(!repeated);
    // The conversion itself stops where the scan would have: a document parsed elsewhere.
    const nlohmann::json parsed = nlohmann::json::parse(deep.toStdString());
    QVERIFY_THROWS_EXCEPTION(JsonNestingError, jsonToVariant(parsed));
    // A document at the limit still converts.
    QVERIFY(decodeJsonDocument(nested(kMaxJsonNesting)).has_value());
  }
};

KAVREL_TEST_SUITE(JsonNestingTest)

}  // namespace json_nesting_test

#include "json_nesting_test.moc"
