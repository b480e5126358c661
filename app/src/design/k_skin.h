#pragma once
// Skins choose the minimum hit size of controls. Every view runs in the pointer skin unless a
// scope above it says otherwise.

#include <QObject>

#include "design/kavrel_design.h"

class QWidget;

namespace kavrel::design {

enum class KitSkin { touch = 0, pointer = 1 };

// Minimum width and height of a hit target for a skin at the design scale.
double minHit(KitSkin skin, const KavrelDesignData& design);

class KitSkinScope : public QObject {
  Q_OBJECT
 public:
  static KitSkinScope* install(QWidget* host, KitSkin skin);
  // The skin of the nearest scope above `widget`, `pointer` when there is none.
  static KitSkin of(const QWidget* widget);
  // minHit for the skin and design data in force at `widget`.
  static double minHitAt(const QWidget* widget);

  KitSkin skin() const { return skin_; }
  void setSkin(KitSkin skin);

 signals:
  void changed();

 private:
  KitSkinScope(QWidget* host, KitSkin skin);
  KitSkin skin_;
};

}  // namespace kavrel::design
