/*
 * Keeps a skin in a scope object that is a direct child of a host widget and resolves it by
 * walking up the parents, so the nearest scope wins; a skin change reuses the design change event
 * to reach the subtree.
 */
#include "design/k_skin.h"

#include <QWidget>
#include <algorithm>

namespace kavrel::design {

double minHit(KitSkin skin, const KavrelDesignData& design) {
  const double base = skin == KitSkin::touch ? 48.0 : 32.0;
  // Scales below 1 do not shrink the target: touch stays at 48 for 0.5 and grows to 72 for 1.5.
  return std::max(base, base * design.scale);
}

KitSkinScope::KitSkinScope(QWidget* host, KitSkin skin) : QObject(host), skin_(skin) {
  setObjectName(QStringLiteral("KitSkinScope"));
}

KitSkinScope* KitSkinScope::install(QWidget* host, KitSkin skin) {
  if (auto* existing = host->findChild<KitSkinScope*>(QString(), Qt::FindDirectChildrenOnly)) {
    existing->setSkin(skin);
    return existing;
  }
  auto* scope = new KitSkinScope(host, skin);
  // By now the scope is a child of the host, so handlers that call of() find it.
  refreshDesignTree(host);
  return scope;
}

KitSkin KitSkinScope::of(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (auto* scope = w->findChild<KitSkinScope*>(QString(), Qt::FindDirectChildrenOnly)) {
      return scope->skin_;
    }
  }
  return KitSkin::pointer;
}

double KitSkinScope::minHitAt(const QWidget* widget) {
  return minHit(of(widget), KavrelDesign::of(widget));
}

void KitSkinScope::setSkin(KitSkin skin) {
  if (skin == skin_) return;
  skin_ = skin;
  if (auto* host = qobject_cast<QWidget*>(parent())) refreshDesignTree(host);
  emit changed();
}

}  // namespace kavrel::design
