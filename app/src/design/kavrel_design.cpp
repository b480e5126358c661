/*
 * Resolves the palette and scale for a widget by searching it and its ancestors for a KavrelDesign
 * child, with a process-wide default as fallback, and turns text tokens into concrete styles and
 * fonts. Installing a scope or changing its values sends a custom event through the host's
 * subtree, whose handlers can then read the new data with of(). Design data holds its palette by
 * pointer, so a palette passed in must outlive every scope and copy that refers to it.
 */
#include "design/kavrel_design.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kavrel::design {

namespace {

constexpr KavrelPalette kObsidian{
    KavrelThemeId::obsidian, "Obsidian Hardware", true,
    0xFF0E1012, 0xFF171A1E, 0xFF22262C, 0xFF2B3036, 0xFF2E333B, 1.0, 0xFF474D56,
    0xFFF2F1EC, 0xFF9DA3AE, 0xFF6B717B, 0xFFE8A33D, 0xFFCC8815, 0xFF0E1012, 0xFFE5484D,
    0xFF4A9EFF, 0xFFE06D44, 0xFF4BB884, 0xFFD9A441,
    {0xFF964628, 0xFF3E7348, 0xFF1E387C,
     {0xFFF0E7A9, 0xFF7E8796, 0xFF7CA7E3, 0xFF99C3AD, 0xFF96A486, 0xFFD8DBE2}, 0xFF9FB0C6}};

constexpr KavrelPalette kDaylight{
    KavrelThemeId::daylight, "Daylight Outdoor", false,
    0xFFF4F3EF, 0xFFFAF9F6, 0xFFDEDDDA, 0xFFD0D0CD, 0xFFD9D8D5, 1.0, 0xFFBEBEBC,
    0xFF141619, 0xFF565C66, 0xFF8E939A, 0xFFA26A02, 0xFF895902, 0xFFFFFFFF, 0xFFE5484D,
    0xFF006BE6, 0xFFBF4A20, 0xFF078053, 0xFF946801,
    {0xFFA8574D, 0xFF547D66, 0xFF5C85D1,
     {0xFF675B12, 0xFF5D788D, 0xFF3B5993, 0xFF33483E, 0xFF6B2E02, 0xFF555F69}, 0xFF3F5268}};

KavrelDesignData g_default{&kObsidian, 1.0};

// NaN equals nothing, itself included, so setting a NaN scale counts as a change each time.
bool sameScale(double a, double b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

}  // namespace

const KavrelPalette& KavrelPalette::obsidian() { return kObsidian; }
const KavrelPalette& KavrelPalette::daylight() { return kDaylight; }
const KavrelPalette& KavrelPalette::of(KavrelThemeId id) {
  return id == KavrelThemeId::daylight ? kDaylight : kObsidian;
}

QStringList familiesFor(const char* family, bool mono) {
  return {QString::fromLatin1(family),
          mono ? QStringLiteral("monospace") : QStringLiteral("sans-serif")};
}

QFont KTextStyle::font() const {
  QFont f;
  f.setFamilies(families);
  f.setStyleHint(families.size() > 1 && families.last() == QLatin1String("monospace")
                     ? QFont::Monospace
                     : QFont::SansSerif);
  // setPixelSize needs a value above zero. A size of 13 at scale 1.25 is 16.25 and becomes 16 px.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  f.setWeight(static_cast<QFont::Weight>(weight));
  if (letterSpacing) f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
  // Plex Mono has fixed-width figures throughout, which is what tabular figures ask for; Qt 6.4
  // offers no per-font feature switch to request "tnum" explicitly.
  if (tabularFigures) f.setFixedPitch(true);
  return f;
}

double KTextStyle::lineHeight() const {
  // Uses the unrounded size: caption at scale 1 gives 12 * 1.3 = 15.6.
  if (height) return size * *height;
  return QFontMetricsF(font()).height();
}

KTextStyle KavrelDesignData::text(const KavrelTextToken& token, std::optional<QColor> color,
                                  std::optional<int> weight) const {
  KTextStyle s;
  s.families = familiesFor(token.family, token.mono);
  // Text stays readable at small scales: caption at 0.5 would be 6 but gets 11. Letter spacing has
  // no such floor and keeps following the scale.
  s.size = std::max(11.0, token.size * scale);
  s.weight = weight.value_or(token.weight);
  s.letterSpacing = token.letterSpacing * scale;
  s.height = token.height;
  s.tabularFigures = token.mono;
  s.color = color.value_or(tokenColor(palette->ink));
  return s;
}

double KavrelDesignData::minTouch() const { return std::max(48.0, 48.0 * scale); }

KavrelDesign::KavrelDesign(QWidget* host, KavrelDesignData data) : QObject(host), data_(data) {
  setObjectName(QStringLiteral("KavrelDesign"));
}

KavrelDesign* KavrelDesign::install(QWidget* host, const KavrelPalette& palette, double scale) {
  // Looking at direct children only keeps a scope deeper in the tree from being taken for the
  // host's own, and reusing the one found keeps a single scope per host.
  if (auto* existing = host->findChild<KavrelDesign*>(QString(), Qt::FindDirectChildrenOnly)) {
    existing->set(palette, scale);
    return existing;
  }
  auto* scope = new KavrelDesign(host, {&palette, scale});
  refreshDesignTree(host);
  return scope;
}

KavrelDesign* KavrelDesign::find(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (auto* scope = w->findChild<KavrelDesign*>(QString(), Qt::FindDirectChildrenOnly)) {
      return scope;
    }
  }
  return nullptr;
}

KavrelDesignData KavrelDesign::of(const QWidget* widget) {
  if (auto* scope = find(widget)) return scope->data_;
  return g_default;
}

KavrelDesignData KavrelDesign::applicationDefault() { return g_default; }

void KavrelDesign::setApplicationDefault(const KavrelPalette& palette, double scale) {
  const bool changed = g_default.palette->id != palette.id || !sameScale(g_default.scale, scale);
  // Stored even when nothing counts as changed, because a different palette object may carry the
  // same id.
  g_default = {&palette, scale};
  // Without an application object there are no widgets to tell; they read the default once they
  // exist.
  if (!changed || QCoreApplication::instance() == nullptr) return;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (find(top) == nullptr) refreshDesignTree(top);
  }
}

void KavrelDesign::set(const KavrelPalette& palette, double scale) {
  const bool changed = data_.palette->id != palette.id || !sameScale(data_.scale, scale);
  data_ = {&palette, scale};
  if (!changed) return;
  // Events are delivered synchronously, so the subtree has handled the change before the signal
  // goes out.
  if (auto* host = qobject_cast<QWidget*>(parent())) refreshDesignTree(host);
  // The local variable hides the signal of the same name, hence the explicit this.
  emit this->changed();
}

int KavrelDesign::changeEventType() {
  // Registered on first use and kept, so senders and filters compare against the same number for
  // the life of the process.
  static const int type = QEvent::registerEventType();
  return type;
}

void refreshDesignTree(QWidget* root) {
  // The list is taken before anything is sent, so widgets that a handler creates are not visited
  // in this round.
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  for (QWidget* w : all) {
    QEvent ev(static_cast<QEvent::Type>(KavrelDesign::changeEventType()));
    QCoreApplication::sendEvent(w, &ev);
    w->updateGeometry();
    w->update();
  }
}

}  // namespace kavrel::design
