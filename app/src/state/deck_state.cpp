#include "state/deck_state.h"

namespace kavrel::app {

int KavrelTrack::camelotNumber() const {
  const QString key = camelotKey.trimmed();
  qsizetype digits = 0;
  while (digits < key.size() && key[digits].isDigit()) ++digits;
  bool ok = false;
  const int n = key.left(digits).toInt(&ok);
  return ok && n >= 1 && n <= 12 ? n : 0;
}

int KavrelTrack::camelotMode() const {
  const QString key = camelotKey.trimmed().toUpper();
  if (key.endsWith(u'A')) return 1;
  if (key.endsWith(u'B')) return 2;
  return 0;
}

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
  return {};
}

}  // namespace kavrel::app
