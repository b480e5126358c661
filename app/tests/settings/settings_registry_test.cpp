// Setting definitions, the registry's orders and refusals, availability and the context's
// controller lookup.
#include <QSignalSpy>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "settings/settings_service.h"
#include "settings_fixtures.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace settings_registry_test {

// Builds a bool setting and sets just the fields that the ordering tests vary. The ids in deps
// need not belong to a registered setting.
SettingDef::Ptr dependent(const QString& id, QStringList deps, SettingsTab tab = SettingsTab::appearanceAccount,
                          int order = 0) {
  return plainSetting<bool>(id, false)->with([&](SettingDef& d) {
    d.dependsOn = deps;
    d.tab = tab;
    d.order = order;
  });
}

// Keeps the order of the list, so comparing the result checks the order as well as the members.
QStringList idsOf(const SettingDefList& list) {
  QStringList out;
  for (const auto& d : list) out << d->id;
  return out;
}

}  // namespace settings_registry_test

using namespace settings_registry_test;

// Most refusals are tested by catching the exception and comparing its text, so a changed message
// fails here even if the refusal itself still works.
class SettingRegistryTest : public QObject {
  Q_OBJECT
 private slots:
  void idsMustBeStableDottedKeys_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    QTest::newRow("app.stageName") << "app.stageName" << true;
    // An id needs at least two segments split by full stops, each starting with an ASCII letter.
    // Digits may follow that letter, so a1 passes and 1st does not.
    QTest::newRow("three segments with digits") << "a1.b2.c3" << true;
    QTest::newRow("no full stop") << "stageName" << false;
    QTest::newRow("empty segment") << "app..stageName" << false;
    QTest::newRow("trailing full stop") << "app." << false;
    QTest::newRow("segment starts with a digit") << "app.1st" << false;
    QTest::newRow("hyphen") << "app.stage-name" << false;
    QTest::newRow("non-ASCII letter") << "app.stägeName" << false;
  }
  void idsMustBeStableDottedKeys() {
    QFETCH(QString, id);
    QFETCH(bool, valid);
    try {
      // The id is checked during construction, so the built setting can be thrown away. A bad id
      // that is let through fails on the next line, and a good one that is refused fails in the
      // handler.
      plainSetting<bool>(id, false);
      QVERIFY(valid);
    } catch (const SettingArgumentError& e) {
      QVERIFY(!valid);
      QCOMPARE(e.name(), QStringLiteral("id"));
      QCOMPARE(e.message(), QStringLiteral("Use a stable dotted key."));
      QCOMPARE(e.invalidValue().toString(), id);
    }
  }

  void aDefaultItsOwnNormaliserRejectsFailsConstruction() {
    try {
      // The default goes through the setting's own normaliser, which rejects a name made of
      // blanks. The error therefore names defaultValue, not id.
      plainSetting<QString>(QStringLiteral("app.name"), QStringLiteral("   "), stageNameNormaliser);
      QFAIL("built");
    } catch (const SettingArgumentError& e) {
      QCOMPARE(e.name(), QStringLiteral("defaultValue"));
      QCOMPARE(e.message(), QStringLiteral("Invalid setting default."));
    }
  }

  void validateNormalisesThenChecksTheType() {
    const auto name = plainSetting<QString>(QStringLiteral("app.name"), QStringLiteral("x"), stageNameNormaliser);
    QCOMPARE(name->validate(QStringLiteral("  Ann  ")), QVariant(QStringLiteral("Ann")));
    QVERIFY(!name->validate(QVariant()).has_value());
    // A QVariant holding nullptr is valid but null, unlike the empty QVariant above, so the two
    // are separate cases.
    QVERIFY(!name->validate(QVariant::fromValue(nullptr)).has_value());
    QVERIFY(!name->validate(5).has_value());
    const auto flag = plainSetting<bool>(QStringLiteral("app.flag"), true);
    QVERIFY(!flag->validate(QVariant()).has_value());
    // This setting has no normaliser, so the type check alone refuses the text. QVariant could
    // convert "true" to a bool, but validate does not accept that.
    QVERIFY(!flag->validate(QStringLiteral("true")).has_value());
    QCOMPARE(flag->validate(false), QVariant(false));
    SettingsContext context(nullptr, {});
    // validate answers a wrong type with an empty result; writeValidated expects a checked value
    // and throws.
    QVERIFY_THROWS_EXCEPTION(SettingTypeError, flag->writeValidated(context, QStringLiteral("x")));
  }

  void registerRefusesDuplicatesAndCyclesAndChangesNothing() {
    SettingRegistry registry;
    QSignalSpy spy(&registry, &SettingRegistry::changed);
    registry.registerAll({dependent("a.one", {})});
    QCOMPARE(spy.count(), 1);
    // After each refusal the registry must still hold only a.one and must not have signalled
    // again. A batch is taken whole or not at all.
    const auto refuses = [&](const SettingDefList& list, const char* message) {
      try {
        registry.registerAll(list);
        QFAIL("registered");
      } catch (const ArgumentError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QString::fromUtf8(message));
      }
      QCOMPARE(idsOf(registry.all()), QStringList{"a.one"});
      QCOMPARE(spy.count(), 1);
    };
    // a.two is fine and comes first, yet it must not stay behind when a.one is refused. The next
    // case repeats an id inside one batch instead of against the registry.
    refuses({dependent("a.two", {}), dependent("a.one", {})}, "Duplicate setting: a.one");
    refuses({dependent("a.two", {}), dependent("a.two", {})}, "Duplicate setting: a.two");
    refuses({dependent("a.x", {"a.y"}), dependent("a.y", {"a.x"})}, "Settings dependency cycle.");
    QVERIFY(!registry.byId("a.x"));
  }

  void ordersByTabOrderAndRegistrationThenByDependencies() {
    SettingRegistry registry;
    registry.registerAll({dependent("z.late", {}, SettingsTab::appearanceAccount, 0),
                          dependent("b.needsC", {"c.base"}, SettingsTab::audio, 1),
                          dependent("a.ghost", {"never.registered"}, SettingsTab::audio, 1),
                          dependent("c.base", {}, SettingsTab::audio, 2), dependent("d.first", {}, SettingsTab::general, 5)});
    // Sorted by tab, then order, then registration. d.first leads despite its order of 5 because
    // its tab comes first; b.needsC and a.ghost tie at 1 and keep the order in which they were
    // registered.
    QCOMPARE(idsOf(registry.all()), (QStringList{"d.first", "b.needsC", "a.ghost", "c.base", "z.late"}));
    // b.needsC has to wait for c.base and moves right behind it. a.ghost depends on an id that
    // nobody registered, which does not hold it back.
    QCOMPARE(idsOf(registry.applicationOrder()), (QStringList{"d.first", "a.ghost", "c.base", "b.needsC", "z.late"}));

    SettingRegistry plain;
    // Alphabetical order would put p.three before p.two, so this also shows that ties follow
    // registration.
    plain.registerAll({dependent("p.one", {}), dependent("p.two", {}), dependent("p.three", {})});
    QCOMPARE(idsOf(plain.applicationOrder()), idsOf(plain.all()));
  }

  void availabilitySentences() {
    QVERIFY(Availability::available().isAvailable());
    QCOMPARE(*Availability::forReason(UnavailableReason::engineOffline).message,
             QStringLiteral("The audio engine is not running."));
    QCOMPARE(*Availability::forReason(UnavailableReason::notInThisBuild).message,
             QStringLiteral("This build of KavrelDJ does not include this."));
    QCOMPARE(*Availability::forReason(UnavailableReason::platformUnsupported).message,
             QStringLiteral("Not available on this kind of device."));
    QCOMPARE(*Availability::requiresSettingTitled(QStringLiteral("Output device")).message,
             QStringLiteral("Set Output device first."));
    try {
      // The sentence for this reason contains the title of the other setting, which forReason is
      // not given, so it throws. requiresSettingTitled above is the way to build it.
      Availability::forReason(UnavailableReason::requiresSetting);
      QFAIL("sentence made up");
    } catch (const ArgumentError& e) {
      QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("This reason needs a feature gate sentence."));
    }
  }

  void contextFindsControllersByType() {
    // The context is given a raw pointer to the session, so the engine is declared first and
    // destroyed last.
    TestEngine engine;
    SettingsContext context(engine.session.get(), SettingsControllers().add(engine.session.get()));
    QCOMPARE(context.controller<EngineSessionController>(), engine.session.get());
    // Capabilities follow the session's current state: none before it starts, then core once run()
    // has started it and polled one frame. The same context object sees both.
    QVERIFY(context.capabilities().empty());
    engine.run();
    QCOMPARE(context.capabilities(), std::set<EngineCap>{EngineCap::core});
    try {
      // No SettingsService was added to the controllers, so the lookup throws instead of returning
      // null, and its message names the class without the namespace.
      context.controller<SettingsService>();
      QFAIL("found");
    } catch (const StateError& e) {
      QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No settings controller registered for SettingsService"));
    }
  }
};

KAVREL_TEST_SUITE(SettingRegistryTest)
#include "settings_registry_test.moc"
