// The keyed column: passes keep the widgets of unchanged parts, make the changed ones anew, drop
// the ones no longer named and lay everything out in the order of the last pass.

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

#include "design/keyed_column.h"
#include "kit_test.h"

using namespace kavrel::design;

namespace {

struct Part {
  QString key;
  QString text;
};

// One pass over `parts`, each a label showing its text; returns the widgets in the pass's order.
QList<QWidget*> pass(KeyedColumn& column, const QList<Part>& parts) {
  QList<QWidget*> out;
  column.begin();
  for (const Part& p : parts) {
    const QString text = p.text;
    out << column.part(p.key, PartSignature() << text, [text](QWidget* parent) { return new QLabel(text, parent); });
  }
  column.end();
  return out;
}

// The widgets the layout holds, in order.
QList<QWidget*> laidOut(QVBoxLayout* layout) {
  QList<QWidget*> out;
  for (int i = 0; i < layout->count(); ++i)
    if (QWidget* w = layout->itemAt(i)->widget()) out << w;
  return out;
}

}  // namespace

class KeyedColumnTest : public QObject {
  Q_OBJECT
 private slots:
  void keepsUnchangedPartsAndRemakesChangedOnes() {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    KeyedColumn column(layout);
    column.setDeleteAtOnce(true);
    const QList<QWidget*> first = pass(column, {{"a", "one"}, {"b", "two"}, {"c", "three"}});
    QCOMPARE(column.madeCount(), 3);
    QPointer<QWidget> oldB = first[1];
    QPointer<QWidget> oldC = first[2];

    // Nothing changed: nothing made, the same widgets in the same places.
    QCOMPARE(pass(column, {{"a", "one"}, {"b", "two"}, {"c", "three"}}), first);
    QCOMPARE(column.madeCount(), 3);

    // b shows another text, c is gone, d is new, and a moves to the end.
    const QList<QWidget*> next = pass(column, {{"b", "TWO"}, {"d", "four"}, {"a", "one"}});
    QCOMPARE(column.madeCount(), 5);
    QCOMPARE(next[2], first[0]);
    QVERIFY(oldB.isNull());
    QVERIFY(oldC.isNull());
    QCOMPARE(static_cast<QLabel*>(next[0])->text(), QStringLiteral("TWO"));
    QCOMPARE(laidOut(layout), next);
    QCOMPARE(column.widget(QStringLiteral("d")), next[1]);
    QCOMPARE(column.widget(QStringLiteral("c")), nullptr);
    // Stacked among their siblings in the order shown, as assistive tools read them.
    const QObjectList children = host.children();
    QVERIFY(children.indexOf(next[0]) < children.indexOf(next[1]));
    QVERIFY(children.indexOf(next[1]) < children.indexOf(next[2]));
  }

  void droppedPartsGoLaterUnlessToldOtherwise() {
    QWidget host;
    KeyedColumn column(new QVBoxLayout(&host));
    QPointer<QWidget> gone = pass(column, {{"a", "one"}}).front();
    pass(column, {{"a", "changed"}});
    // Hidden at once, deleted once the event loop runs (a press that caused the pass finishes).
    QVERIFY(!gone.isNull());
    QVERIFY(gone->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(gone.isNull());
  }

  void aKeyNamedTwiceKeepsOnlyItsFirstPart() {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    KeyedColumn column(layout);
    column.setDeleteAtOnce(true);
    const QList<QWidget*> first = pass(column, {{"a", "x"}, {"a", "x"}});
    QCOMPARE(column.madeCount(), 2);
    QVERIFY(first[0] != first[1]);
    const QList<QWidget*> second = pass(column, {{"a", "x"}, {"a", "x"}});
    QCOMPARE(second[0], first[0]);
    QVERIFY(second[1] != first[0]);
    QCOMPARE(column.madeCount(), 3);
    QCOMPARE(laidOut(layout), second);
  }

  void placedWidgetsAreHiddenNotDeleted() {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    KeyedColumn column(layout);
    column.setDeleteAtOnce(true);
    QPointer<QLabel> field = new QLabel(QStringLiteral("typed"), &host);
    field->hide();
    column.begin();
    column.place(field);
    column.spacing(6);
    column.stretch(1);
    column.end();
    QVERIFY(!field->isHidden());
    QCOMPARE(layout->count(), 3);
    QCOMPARE(layout->itemAt(1)->spacerItem()->sizeHint().height(), 6);
    pass(column, {{"a", "one"}});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!field.isNull());
    QVERIFY(field->isHidden());
    QCOMPARE(laidOut(layout).size(), 1);
  }

  void clearMakesEveryPartAnew() {
    QWidget host;
    KeyedColumn column(new QVBoxLayout(&host));
    column.setDeleteAtOnce(true);
    QPointer<QWidget> before = pass(column, {{"a", "one"}}).front();
    column.clear();
    QVERIFY(before.isNull());
    pass(column, {{"a", "one"}});
    QCOMPARE(column.madeCount(), 2);
  }

  void signaturesDifferExactlyWhenTheirValuesDo() {
    const QString sep(QChar(u'\x1f'));
    // A text holding the separator cannot pass for two texts.
    QVERIFY((PartSignature() << QStringLiteral("a") << QStringLiteral("b")).text() !=
            (PartSignature() << QString(QStringLiteral("a") + sep + QStringLiteral("1") + sep + QStringLiteral("b"))).text());
    QVERIFY((PartSignature() << QStringLiteral("ab") << QString()).text() !=
            (PartSignature() << QStringLiteral("a") << QStringLiteral("b")).text());
    // Absent and present-but-empty are two values.
    QVERIFY((PartSignature() << std::optional<QString>()).text() !=
            (PartSignature() << std::optional<QString>(QString())).text());
    QVERIFY((PartSignature() << 0.1).text() != (PartSignature() << 0.1000000001).text());
    QVERIFY((PartSignature() << QColor(Qt::red)).text() != (PartSignature() << QColor()).text());
    QCOMPARE((PartSignature() << 3 << true << QStringLiteral("x")).text(),
             (PartSignature() << 3 << true << QStringLiteral("x")).text());
  }
};

KIT_TEST(KeyedColumnTest)
#include "keyed_column_test.moc"
