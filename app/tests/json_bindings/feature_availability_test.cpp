// The feature registry: the strict all-or-nothing decoder and the bindings and port that read the
// document from the engine library.
#include <QtTest>

#include "ffi/feature_bindings.h"
#include "json_support.h"
#include "state/feature_availability_service.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::JsonStub;
using kavrel::app::test::startedBindings;
using kavrel::app::test::stubLoader;

namespace feature_availability_test {

// The arguments are pasted in unescaped, so a backslash sequence in `id` reaches the decoder as a
// JSON escape. `extra` must bring its own leading comma.
QString entry(const QString& id, const QString& state = QStringLiteral("available"), const QString& extra = {}) {
  return QStringLiteral(R"({"id":"%1","state":"%2","reason":"r","ownerCard":"c","compiled":true%3})").arg(id, state, extra);
}

// `schema` is raw JSON text rather than a number, which lets a row send 1, "1" or 1.0. An empty
// list gives "features":[].
QString document(const QStringList& entries, const QString& schema = QStringLiteral("1"), const QString& extra = {}) {
  return QStringLiteral(R"({"schema":%1,"features":[%2]%3})").arg(schema, entries.join(','), extra);
}

}  // namespace feature_availability_test

using namespace feature_availability_test;

class FeatureAvailabilityTest : public QObject {
  Q_OBJECT
 private slots:
  void aValidDocumentGivesEveryEntry() {
    const QString doc = document({entry("streaming.tidal", "partner_approval_pending"), entry("stems", "licence_pending"),
                                  entry("lighting_dmx", "not_configured"), entry("ai.copilot_2")});
    const auto service = FeatureAvailabilityService::fromJson(doc);
    QCOMPARE(service.entries().size(), 4);
    QCOMPARE(service.maybeOf("streaming.tidal")->state, FeatureState::partnerApprovalPending);
    QCOMPARE(service.maybeOf("stems")->state, FeatureState::licencePending);
    QCOMPARE(service.maybeOf("lighting_dmx")->state, FeatureState::notConfigured);
    QCOMPARE(service.maybeOf("ai.copilot_2")->reason, QStringLiteral("r"));
    // An id the document does not list gives no value, not an entry with a default state.
    QVERIFY(!service.maybeOf("streaming.spotify").has_value());
  }

  void anyBrokenRuleEmptiesTheWholeService_data() {
    QTest::addColumn<QString>("json");
    const QString good = entry("streaming.tidal");
    QTest::newRow("third top-level key") << document({good}, "1", R"(,"x":1)");
    QTest::newRow("schema 2") << document({good}, "2");
    QTest::newRow("schema as text") << document({good}, R"("1")");
    // 1.0 equals 1 in value, so comparing the parsed number alone would let this row through.
    QTest::newRow("schema as real") << document({good}, "1.0");
    QTest::newRow("features not a list") << QStringLiteral(R"({"schema":1,"features":{}})");
    // Both values agree, and a map by key would hold just one of them, so the repeat has to be
    // noticed while the text is read.
    QTest::newRow("top-level key repeated") << QStringLiteral(R"({"schema":1,"schema":1,"features":[]})");
    QTest::newRow("sixth entry key") << document({good, entry("stems", "available", R"(,"note":"x")")});
    QTest::newRow("entry key repeated") << document({entry("stems", "available", R"(,"id":"stems")")});
    // The stray "x" keeps the entry at five keys, so counting keys is not enough; each required
    // name must be looked for.
    QTest::newRow("missing compiled")
        << QStringLiteral(R"({"schema":1,"features":[{"id":"a","state":"available","reason":"r","ownerCard":"c","x":1}]})");
    QTest::newRow("compiled as text") << document({entry("a").replace("true", R"("true")")});
    // The quotes in the search text keep the match to the value: "compiled" also starts with a
    // quote and a c, but has no quote right after it.
    QTest::newRow("ownerCard not text") << document({entry("a").replace(R"("c")", "3")});
    QTest::newRow("capital in id") << document({good, entry("streaming.appleMusic")});
    QTest::newRow("two dots") << document({entry("a.b.c")});
    QTest::newRow("leading digit") << document({entry("1a")});
    // The raw string keeps \n as two characters, which the JSON reader turns into a real line
    // break at the end of the id. A regular expression ending in $ would still match there, so the
    // id check must cover the whole text.
    QTest::newRow("line break after id") << document({entry(R"(stems\n)")});
    // The two entries differ in state; neither the first nor the last wins, the document is
    // refused.
    QTest::newRow("repeated id") << document({good, entry("streaming.tidal", "not_configured")});
    QTest::newRow("unknown state") << document({good, entry("stems", "coming_soon")});
    QTest::newRow("not json") << QStringLiteral("{\"schema\":1,");
  }
  void anyBrokenRuleEmptiesTheWholeService() {
    QFETCH(QString, json);
    // The same failure shows in two ways: decode() gives no value, while fromJson() turns that
    // into a service without entries.
    QVERIFY(!FeatureAvailabilityService::decode(json).has_value());
    QVERIFY(FeatureAvailabilityService::fromJson(json).isEmpty());
  }

  void noDocumentOrNoFeaturesGiveAnEmptyService() {
    QVERIFY(FeatureAvailabilityService::fromJson(std::nullopt).isEmpty());
    // An empty feature list is valid: decode() gives a value holding nothing, unlike the missing
    // value of a broken document.
    QCOMPARE(FeatureAvailabilityService::decode(document({}))->size(), 0);
  }

  void theBindingsReadAndReleaseTheDocument() {
    JsonStub stub;
    auto bindings = startedBindings();
    const auto availability = bindings->availability();
    QCOMPARE(bindings->availability().get(), availability.get());  // built once and kept
    const auto port = NativeFeatureAvailabilityPort::fromBindings(*bindings);
    QVERIFY(port.hasBindings());

    QVERIFY(!port.registryJson().has_value());  // null reply
    // A null reply hands out no text, so there is nothing to release and the count must stay at 0.
    QCOMPARE(stub.released(), 0);
    stub.reply("feature_availability_json", "{\"schema\":\xff}");
    QVERIFY(!port.registryJson().has_value());  // not UTF-8, still released
    QCOMPARE(stub.released(), 1);
    const QString doc = document({entry("streaming.beatport", "partner_approval_pending")});
    stub.reply("feature_availability_json", doc.toUtf8().constData());
    QCOMPARE(port.registryJson(), std::optional<QString>(doc));
    QCOMPARE(FeatureAvailabilityService::fromJson(port.registryJson()).entries().size(), 1);
    // Each text handed out must have been released exactly once, whether or not it could be
    // decoded.
    QCOMPARE(stub.released(), stub.handedOut());
  }

  void disposedOrMissingLibrariesGiveAPortWithoutBindings() {
    JsonStub stub;
    auto bindings = startedBindings();
    bindings->dispose();
    const auto port = NativeFeatureAvailabilityPort::fromBindings(*bindings);
    // Disposed bindings still give a usable port: it answers without a value and, as the log
    // shows, makes no request.
    QVERIFY(!port.hasBindings());
    QVERIFY(!port.registryJson().has_value());
    QVERIFY(!stub.logHas("feature_availability_json"));

    KavrelBindings none({.nativeLoader = stubLoader("no_such_variant")});
    QVERIFY(!NativeFeatureAvailabilityPort::fromBindings(none).hasBindings());
    // A library without the export (the plain stub) leaves the document callable unset.
    KavrelBindings plain({.nativeLoader = stubLoader("full")});
    // availability() still returns an object here, so callers must test the callable itself before
    // using it; registryJson() then answers without a value.
    QVERIFY(plain.availability()->featureAvailabilityJson == nullptr);
    QVERIFY(!NativeFeatureAvailabilityPort::fromBindings(plain).registryJson().has_value());
  }
};

KAVREL_TEST_SUITE(FeatureAvailabilityTest)
#include "feature_availability_test.moc"
