#pragma once
// A vertical run of widgets built again and again from the same description: each pass names the
// parts in order, each with a key and a signature of everything it shows and acts on; a part
// whose key and signature are those of the pass before keeps its widget, the others are made
// anew, and the parts a pass no longer names go. A notification that changes nothing shown then
// costs no widget, and one that changes one card makes that card only. Parts owned elsewhere
// (a text field that outlives every build) can stand in the run too; the run only places and
// hides them. UI thread only.

#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

class QBoxLayout;
class QWidget;

namespace kavrel::design {

// What a part shows and acts on, written out: two signatures are equal exactly when the parts
// they describe would be built alike.
class PartSignature {
 public:
  PartSignature& operator<<(const QString& text);
  PartSignature& operator<<(const char* text) { return *this << QString::fromUtf8(text); }
  PartSignature& operator<<(bool value);
  PartSignature& operator<<(int value);
  PartSignature& operator<<(long value);
  PartSignature& operator<<(long long value);
  PartSignature& operator<<(unsigned long value);
  PartSignature& operator<<(unsigned long long value);
  PartSignature& operator<<(double value);
  PartSignature& operator<<(const QColor& colour);
  template <class E>
    requires std::is_enum_v<E>
  PartSignature& operator<<(E value) {
    return *this << static_cast<long long>(value);
  }
  template <class T>
  PartSignature& operator<<(const std::optional<T>& value) {
    if (!value) return *this << QStringLiteral("\u2205");
    return *this << *value;
  }
  const QString& text() const { return text_; }

 private:
  QString text_;
};

class KeyedColumn {
 public:
  using Make = std::function<QWidget*(QWidget* parent)>;

  // The run fills `layout` (its widget is the parent of the parts it makes).
  explicit KeyedColumn(QBoxLayout* layout);
  ~KeyedColumn();
  KeyedColumn(const KeyedColumn&) = delete;
  KeyedColumn& operator=(const KeyedColumn&) = delete;

  void begin();
  // The part `key` (unique within a pass): the widget of the pass before when its signature is
  // the same, else the one `make` builds.
  QWidget* part(const QString& key, const PartSignature& signature, const Make& make, int stretch = 0);
  // A widget owned elsewhere, placed in the run while a pass names it (hidden once none does).
  void place(QWidget* widget, int stretch = 0);
  void spacing(int px);
  void stretch(int factor);
  // Ends the pass: the layout holds the parts in the order named (and the parts stand in that
  // order among their siblings, as assistive tools read them); the widgets replaced or no longer
  // named are hidden and deleted from the event loop, so a press that caused the pass may finish,
  // or deleted at once when the run's passes never run inside a press of their own parts.
  void end();
  void setDeleteAtOnce(bool atOnce) { deleteAtOnce_ = atOnce; }
  // Drops every part (for a new subject: another controller).
  void clear();

  // Parts made so far, and the widget a key holds now (null when none).
  int madeCount() const { return made_; }
  QWidget* widget(const QString& key) const;

 private:
  struct Entry {
    enum Kind { part, placed, spacing, stretch } kind = part;
    QString key;
    QString signature;
    QPointer<QWidget> widget;
    int value = 0;
    bool operator==(const Entry& o) const {
      return kind == o.kind && widget == o.widget && value == o.value;
    }
  };
  void discard(const Entry& entry);

  QBoxLayout* layout_;
  std::vector<Entry> shown_;
  std::vector<Entry> next_;
  int made_ = 0;
  bool deleteAtOnce_ = false;
};

}  // namespace kavrel::design
