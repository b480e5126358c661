#pragma once
// Musical keys in Camelot notation (1..12 on the wheel of fifths, A minor, B major): parsing,
// harmonic matching, the relation between two keys, semitone shifts and key badge colours.

#include <QColor>
#include <QString>
#include <optional>

namespace kavrel::theme {

enum class HarmonicMatchKind { unknown, exact, relative, lift, drop, energyBoost, diagonal, clash };

struct CamelotKey {
  int number = 0;  // 1..12
  QChar letter;    // 'A' or 'B'
  bool operator==(const CamelotKey&) const = default;
};

struct HarmonicRelation {
  HarmonicMatchKind kind = HarmonicMatchKind::unknown;
  QString label;
  QString fromCode;
  QString toCode;
  bool compatible = false;
  double confidence = 1.0;

  // "8A → 9A · +1 LIFT", or only the target code when there is no label.
  QString transitionSummary() const;
};

class CamelotWheel {
 public:
  static std::optional<CamelotKey> parse(const QString& key);
  static int clockDistance(int a, int b);
  static bool isHarmonicMatch(const QString& a, const QString& b);
  static QString displayCode(const QString& key, std::optional<double> keyConfidence = std::nullopt);
  static bool isMajor(const QString& key);
  static HarmonicRelation classifyRelation(const QString& from, const QString& to);
  static QString shiftBySemitones(const QString& key, int semitones);
  static std::optional<int> semitoneNudgeToLock(const QString& from, const QString& to);

  static QColor colorFor(const QString& key, bool daylight);
  static QColor vividColorFor(const QString& key, bool daylight);
  static QColor badgeBgFor(const QString& key, bool daylight);
  static QColor badgeBorderFor(const QString& key, bool daylight);
  static QColor vividBadgeBgFor(const QString& key, bool daylight);
  static QColor vividBadgeBorderFor(const QString& key, bool daylight);
  static QColor badgeTextFor(const QString& key, bool daylight);
  static double badgeBorderWidthFor(const QString& key);
};

}  // namespace kavrel::theme
