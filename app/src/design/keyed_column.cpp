/*
 * Rebuilds a box layout by comparing two lists of entries. A pass is begin(), then part(),
 * place(), spacing() and stretch() in display order, then end(). Those calls collect entries in
 * next_, and part() also finds or makes its widget right away. end() discards widgets that dropped
 * out, refills the layout if the lists differ, and turns next_ into shown_ for the following pass.
 */
#include "design/keyed_column.h"

#include <QBoxLayout>
#include <QWidget>

#include <algorithm>

namespace kavrel::design {

namespace {
// Between the values of a signature: a character no shown text holds.
constexpr char16_t kSeparator = u'\x1f';
}  // namespace

// The other overloads end up here as text, so true, 1 and "1" write the same field. "ab" gives one
// field of length 2, "a" then "b" two fields of length 1.
PartSignature& PartSignature::operator<<(const QString& text) {
  // The length first, so that texts holding the separator cannot make two signatures alike.
  text_ += QString::number(text.size());
  text_ += QChar(kSeparator);
  text_ += text;
  text_ += QChar(kSeparator);
  return *this;
}
PartSignature& PartSignature::operator<<(bool value) { return *this << (value ? QStringLiteral("1") : QStringLiteral("0")); }
PartSignature& PartSignature::operator<<(int value) { return *this << QString::number(value); }
PartSignature& PartSignature::operator<<(long value) { return *this << QString::number(value); }
PartSignature& PartSignature::operator<<(long long value) { return *this << QString::number(value); }
PartSignature& PartSignature::operator<<(unsigned long value) { return *this << QString::number(value); }
PartSignature& PartSignature::operator<<(unsigned long long value) { return *this << QString::number(value); }
// 17 significant digits tell any two different finite doubles apart.
PartSignature& PartSignature::operator<<(double value) { return *this << QString::number(value, 'g', 17); }
PartSignature& PartSignature::operator<<(const QColor& colour) {
  return *this << (colour.isValid() ? QString::number(colour.rgba64().toArgb32(), 16) : QStringLiteral("-"));
}

KeyedColumn::KeyedColumn(QBoxLayout* layout) : layout_(layout) {}

KeyedColumn::~KeyedColumn() = default;

void KeyedColumn::begin() {
  next_.clear();
}

QWidget* KeyedColumn::part(const QString& key, const PartSignature& signature, const Make& make, int stretch) {
  const bool named = std::any_of(next_.begin(), next_.end(), [&](const Entry& e) { return e.kind == Entry::part && e.key == key; });
  if (!named)
    for (const Entry& e : shown_)
      if (e.kind == Entry::part && e.key == key && e.widget && e.signature == signature.text()) {
        next_.push_back({Entry::part, key, e.signature, e.widget, stretch});
        // make is not called here, so whatever it captures that can change must be part of the
        // signature, or the widget goes stale.
        return e.widget;
      }
  QWidget* made = make(layout_->parentWidget());
  ++made_;
  // A key named twice in one pass keeps only its first part for the next pass.
  next_.push_back({Entry::part, named ? QString() : key, signature.text(), made, stretch});
  return made;
}

void KeyedColumn::place(QWidget* widget, int stretch) { next_.push_back({Entry::placed, {}, {}, widget, stretch}); }

void KeyedColumn::spacing(int px) { next_.push_back({Entry::spacing, {}, {}, nullptr, px}); }

void KeyedColumn::stretch(int factor) { next_.push_back({Entry::stretch, {}, {}, nullptr, factor}); }

void KeyedColumn::discard(const Entry& entry) {
  if (!entry.widget) return;
  if (entry.kind == Entry::part && deleteAtOnce_) {
    delete entry.widget.data();
    return;
  }
  // Deferred deletion waits for the event loop, so hiding takes the widget off screen now. Placed
  // widgets belong to someone else and are only hidden.
  entry.widget->hide();
  if (entry.kind == Entry::part) entry.widget->deleteLater();
}

void KeyedColumn::end() {
  const auto stays = [&](const QWidget* w) {
    return std::any_of(next_.begin(), next_.end(), [w](const Entry& e) { return e.widget == w; });
  };
  for (const Entry& e : shown_)
    if ((e.kind == Entry::part || e.kind == Entry::placed) && e.widget && !stays(e.widget)) discard(e);
  // Entry equality ignores key and signature; a remade part shows up as a different widget
  // pointer. An identical run leaves the layout untouched.
  if (next_ != shown_) {
    while (QLayoutItem* item = layout_->takeAt(0)) delete item;
    QWidget* host = layout_->parentWidget();
    for (const Entry& e : next_) {
      switch (e.kind) {
        case Entry::part:
        case Entry::placed:
          if (!e.widget) break;
          if (e.widget->parentWidget() != host) e.widget->setParent(host);
          layout_->addWidget(e.widget, e.value);
          // Raising in turn puts each widget last among its siblings, so the final sibling order
          // is the order named.
          e.widget->raise();
          // An earlier pass may have hidden it through discard(), and setParent hides too.
          if (e.kind == Entry::placed) e.widget->show();
          break;
        case Entry::spacing: layout_->addSpacing(e.value); break;
        case Entry::stretch: layout_->addStretch(e.value); break;
      }
    }
  }
  shown_ = std::move(next_);
  next_.clear();
}

void KeyedColumn::clear() {
  for (const Entry& e : shown_) discard(e);
  while (QLayoutItem* item = layout_->takeAt(0)) delete item;
  shown_.clear();
  next_.clear();
}

// Searches the last finished pass, so during a pass it does not see new parts. A repeated key was
// stored empty and finds only its first part.
QWidget* KeyedColumn::widget(const QString& key) const {
  for (const Entry& e : shown_)
    if (e.kind == Entry::part && e.key == key) return e.widget;
  return nullptr;
}

}  // namespace kavrel::design
