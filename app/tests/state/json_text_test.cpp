// The document encoder's strings against nlohmann's compact dump of the same text, and what only
// a QString can hold (a lone surrogate), escaped so that the document stays valid UTF-8.
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../native_bindings/test_registry.h"
#include "state/json_text.h"

using namespace kavrel::app;

namespace json_text_test {

class JsonTextTest : public QObject {
  Q_OBJECT
 private slots:
  void stringsAreWrittenAsTheTreeWritesThem() {
    const QString texts[] = {QString(), QStringLiteral("plain text 123"), QStringLiteral("quote \" and \\ backslash"),
                             QStringLiteral("tab\tline\nfeed\rform\fbell\bx"), QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f),
                             QStringLiteral("Café – ドラム 🎧 ß ÿ \u07ff \u0800 \uffff"), QStringLiteral("𝄞 at the start and the end 𝄞"),
                             QString(5000, QChar(0xe9))};
    for (const QString& t : texts) {
      QCOMPARE(encodeJsonString(t), QByteArray::fromStdString(nlohmann::json(t.toStdString()).dump()));
      const QVariantMap map{{t, t}};
      QCOMPARE(decodeJsonDocument(encodeJsonCompact(map)).value_or(QVariant()).toMap(), map);
    }
  }

  void loneSurrogatesAreEscaped() {
    const QChar high(0xd83d), low(0xde00);
    QCOMPARE(encodeJsonString(QString(high) + QStringLiteral("lone")), QByteArray(R"("\ud83dlone")"));
    QCOMPARE(encodeJsonString(QStringLiteral("x") + low), QByteArray(R"("x\ude00")"));
    QCOMPARE(encodeJsonString(QString(low) + high), QByteArray(R"("\ude00\ud83d")"));
    QCOMPARE(encodeJsonString(QString(high) + low), QByteArray("\"\xf0\x9f\x98\x80\""));
  }
};

KAVREL_TEST_SUITE(JsonTextTest)

}  // namespace json_text_test

#include "json_text_test.moc"
