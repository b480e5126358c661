// The document encoder's strings against nlohmann's compact dump of the same text, and what only
// a QString can hold (a lone surrogate), written as U+FFFD so that the document stays valid
// UTF-8 and readable.
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../native_bindings/test_registry.h"
#include "state/stores/json_text.h"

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

  // Half of a character (an emoji cut at a tag frame's end) is written as U+FFFD, so that no reader
  // refuses the document; the "\u" escapes of a lone surrogate that earlier versions wrote read
  // as U+FFFD, a pair as its character, and everything else as it was.
  void loneSurrogatesAreWrittenAndReadAsTheReplacementCharacter() {
    const QChar high(0xd83d), low(0xde00), replacement(0xfffd);
    QCOMPARE(encodeJsonString(QString(high) + QStringLiteral("lone")), QByteArray("\"\xef\xbf\xbdlone\""));
    QCOMPARE(encodeJsonString(QStringLiteral("x") + low), QByteArray("\"x\xef\xbf\xbd\""));
    QCOMPARE(encodeJsonString(QString(low) + high), QByteArray("\"\xef\xbf\xbd\xef\xbf\xbd\""));
    QCOMPARE(encodeJsonString(QString(high) + low), QByteArray("\"\xf0\x9f\x98\x80\""));
    const QVariantMap cut{{QStringLiteral("title"), QStringLiteral("Intro ") + high}};
    QCOMPARE(decodeJsonDocument(encodeJsonCompact(cut)).value_or(QVariant()).toMap().value(QStringLiteral("title")).toString(),
             QStringLiteral("Intro ") + replacement);

    struct Case {
      const char* text;
      QString read;
    };
    const Case cases[] = {
        {R"(["\ud83dlone"])", QString(replacement) + QStringLiteral("lone")},
        {R"(["x\uDE00"])", QStringLiteral("x") + replacement},
        {R"(["\ude00\ud83d"])", QString(replacement) + replacement},
        {R"(["\ud83d\ude00"])", QString(high) + low},
        {R"(["\ud83d\u0041"])", QString(replacement) + QLatin1Char('A')},
        {R"(["a\\ud83d"])", QStringLiteral("a\\ud83d")},
        {R"(["end \ud83d"])", QStringLiteral("end ") + replacement},
    };
    for (const Case& c : cases) {
      const std::optional<QVariant> read = decodeJsonDocument(QByteArray(c.text));
      QVERIFY2(read, c.text);
      QCOMPARE(read->toList().value(0).toString(), c.read);
    }
    // Outside a string nothing changes: text that is no JSON stays refused.
    QVERIFY(!decodeJsonDocument(QByteArray(R"(\ud83d)")));
  }
};

KAVREL_TEST_SUITE(JsonTextTest)

}  // namespace json_text_test

#include "json_text_test.moc"
