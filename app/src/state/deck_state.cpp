/*
 * Gives each deck effect type its English display label.
 */
#include "state/deck_state.h"

namespace kavrel::app {

QString fxTypeLabel(KavrelFxType type) {
  switch (type) {
    case KavrelFxType::echo: return QStringLiteral("Echo");
    case KavrelFxType::reverb: return QStringLiteral("Reverb");
    case KavrelFxType::phaser: return QStringLiteral("Phaser");
    case KavrelFxType::flanger: return QStringLiteral("Flanger");
    case KavrelFxType::trans: return QStringLiteral("Trans");
    case KavrelFxType::loopRoll: return QStringLiteral("Loop roll");
    case KavrelFxType::vinylBrake: return QStringLiteral("Vinyl brake");
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new type lacks a label.
  return {};
}

}  // namespace kavrel::app
