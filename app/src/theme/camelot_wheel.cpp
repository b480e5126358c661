/*
 * Reads key text into a wheel number and a letter, and derives matches, relations, shifts and
 * badge colours from that pair. Parsing is the common gate: text that does not parse yields no
 * match, an unknown relation, an unchanged shift or the grey colour, so callers need not check
 * first. Distances and shifts are arithmetic modulo 12 on the number, while the letter decides
 * between variants. There is no mutable state, and the functions can be called in any order.
 */
#include "theme/camelot_wheel.h"

#include <QRegularExpression>
#include <array>
#include <cmath>

namespace kavrel::theme {

namespace {

using Palette12 = std::array<QRgb, 12>;

// Entry 0 belongs to number 1 and entry 11 to number 12 in each of the four tables; the top byte
// FF makes the colours opaque.
constexpr Palette12 kDaylight{0xFF0F7668, 0xFF1D5FA7, 0xFF2D4BB0, 0xFF5342A3, 0xFF723D94, 0xFF963865,
                              0xFFA8392F, 0xFFAA541A, 0xFF966A12, 0xFF5D7516, 0xFF1F7A3E, 0xFF127557};
constexpr Palette12 kDark{0xFF42B8A6, 0xFF4E9CE6, 0xFF5D7EE5, 0xFF8170D6, 0xFFA26AC7, 0xFFC96895,
                          0xFFD96459, 0xFFDF8547, 0xFFD9A641, 0xFF9EB846, 0xFF53B870, 0xFF3CAE89};
constexpr Palette12 kVividDaylight{0xFF0E7D73, 0xFF138047, 0xFF2B8518, 0xFF5F8510,
                                   0xFF997D06, 0xFFB85E00, 0xFFBD3215, 0xFFA3294B,
                                   0xFF8F2B78, 0xFF643A9E, 0xFF2D3EC2, 0xFF0E6CA8};
constexpr Palette12 kVividDark{0xFF28B8AA, 0xFF28D97A, 0xFF56DF38, 0xFFA6E22E, 0xFFF2D024, 0xFFFF991F,
                               0xFFFF5733, 0xFFD94A70, 0xFFC952AE, 0xFF9262CF, 0xFF5B6CFF, 0xFF1FA8FF};
constexpr QRgb kGreyDaylight = 0xFF5A6270;
constexpr QRgb kGreyDark = 0xFF8C94A3;

// Accepts an optional tilde, an optional leading zero and either letter case, so "8A", "08a" and
// "~8 A" read alike. Output of displayCode() and shiftBySemitones() for a valid key can therefore
// be parsed again.
const QRegularExpression& camelotRe() {
  static const QRegularExpression re(QStringLiteral("^~?0?(\\d{1,2})\\s*([AB])$"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// The % operator keeps the sign in C++, so -7 gives -7, then 5 after adding 12; the outer % brings
// positive input back under 12.
int mod12(int x) { return ((x % 12) + 12) % 12; }

QColor fromTable(const QString& key, bool daylight, const Palette12& light, const Palette12& dark) {
  const auto k = CamelotWheel::parse(key);
  if (!k) return QColor::fromRgba(daylight ? kGreyDaylight : kGreyDark);
  return QColor::fromRgba((daylight ? light : dark)[static_cast<size_t>(k->number - 1)]);
}

QColor withOpacity(QColor c, double opacity) {
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

// Blends each channel, alpha included: t = 0 gives from, t = 1 gives to. A channel going from 40
// to 255 at 0.35 becomes 115.
QColor mix(const QColor& from, const QColor& to, double t) {
  auto lerp = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return QColor(lerp(from.red(), to.red()), lerp(from.green(), to.green()),
                lerp(from.blue(), to.blue()), lerp(from.alpha(), to.alpha()));
}

}  // namespace

QString HarmonicRelation::transitionSummary() const {
  if (label.isEmpty()) return toCode;
  return fromCode + QStringLiteral(" \u2192 ") + toCode + QStringLiteral(" \u00B7 ") + label;
}

std::optional<CamelotKey> CamelotWheel::parse(const QString& key) {
  const auto m = camelotRe().match(key.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const int number = m.captured(1).toInt();
  // The pattern lets through 0 and 13 to 99. Rejecting them here keeps the palette index number -
  // 1 within 0..11.
  if (number < 1 || number > 12) return std::nullopt;
  return CamelotKey{number, m.captured(2).toUpper().at(0)};
}

// The shorter way round, 0 to 6, for numbers in 1..12: 12 and 1 differ by 11, which gives 1.
int CamelotWheel::clockDistance(int a, int b) {
  const int d = std::abs(a - b);
  return d <= 6 ? d : 12 - d;
}

bool CamelotWheel::isHarmonicMatch(const QString& a, const QString& b) {
  const auto x = parse(a);
  const auto y = parse(b);
  if (!x || !y) return false;
  const int d = clockDistance(x->number, y->number);
  // 8A matches 8A, 8B, 7A and 9A. This is narrower than the compatible flag of classifyRelation(),
  // which also accepts 8A to 10A.
  return d == 0 || (d == 1 && x->letter == y->letter);
}

QString CamelotWheel::displayCode(const QString& key, std::optional<double> keyConfidence) {
  const auto k = parse(key);
  if (!k) {
    const QString t = key.trimmed().toUpper();
    return t.isEmpty() ? QStringLiteral("--") : t;
  }
  const QString code = QString::number(k->number) + k->letter;
  // A tilde marks a doubtful key. A confidence of 0 or less counts as not given, and 0.55 itself
  // is already good enough.
  const bool low = keyConfidence && *keyConfidence > 0 && *keyConfidence < 0.55;
  return low ? QStringLiteral("~") + code : code;
}

bool CamelotWheel::isMajor(const QString& key) {
  const auto k = parse(key);
  return k && k->letter == QLatin1Char('B');
}

HarmonicRelation CamelotWheel::classifyRelation(const QString& from, const QString& to) {
  HarmonicRelation r;
  r.fromCode = displayCode(from);
  r.toCode = displayCode(to);
  const auto a = parse(from);
  const auto b = parse(to);
  if (!a || !b) return r;  // unknown, no label, not compatible, confidence 1
  // d counts forward places, 0 to 11, and step is the same move signed, -5 to 6. From 12A to 1A
  // the difference -11 becomes d = 1, a lift; the way back gives d = 11 and step = -1, a drop.
  const int d = mod12(b->number - a->number);
  const int step = d > 6 ? d - 12 : d;
  const bool same = a->letter == b->letter;
  const bool fromA = a->letter == QLatin1Char('A');
  auto set = [&](HarmonicMatchKind kind, const QString& label, bool compatible, double confidence) {
    r.kind = kind;
    r.label = label;
    r.compatible = compatible;
    r.confidence = confidence;
    return r;
  };
  if (step == 0 && same) return set(HarmonicMatchKind::exact, QStringLiteral("MATCH"), true, 1.0);
  if (step == 1 && same) return set(HarmonicMatchKind::lift, QStringLiteral("+1 LIFT"), true, 1.0);
  if (step == -1 && same) return set(HarmonicMatchKind::drop, QStringLiteral("-1 DROP"), true, 1.0);
  if (step == 0) return set(HarmonicMatchKind::relative, QStringLiteral("REL"), true, 1.0);
  // Direction matters: 8A to 10A has d = 2 and 8A to 3A has d = 7, but 10A to 8A has d = 10 and
  // ends as a clash.
  if (same && (d == 2 || d == 7)) {
    return set(HarmonicMatchKind::energyBoost,
               d == 2 ? QStringLiteral("\u26A1+2") : QStringLiteral("\u26A1+7"), true, 0.95);
  }
  if (!same && (step == 1 || step == -1)) {
    // From A the stronger diagonal goes up (8A to 9B), from B it goes down (9B to 8A). The other
    // two, such as 8A to 7B, score 0.72.
    const bool forward = (fromA && step == 1) || (!fromA && step == -1);
    return forward ? set(HarmonicMatchKind::diagonal, QStringLiteral("DIAG"), true, 0.88)
                   : set(HarmonicMatchKind::diagonal, QStringLiteral("DIAG*"), true, 0.72);
  }
  // The same pair seen from either end: 8A to 11B is d = 3, 11B to 8A is d = 9.
  if (!same && ((fromA && d == 3) || (!fromA && d == 9))) {
    return set(HarmonicMatchKind::relative, QStringLiteral("PIVOT"), true, 0.86);
  }
  // The empty label makes transitionSummary() print the target code alone.
  return set(HarmonicMatchKind::clash, QString(), false, 0.38);
}

QString CamelotWheel::shiftBySemitones(const QString& key, int semitones) {
  const auto k = parse(key);
  if (!k) return key;
  // One semitone is seven places round the wheel; the letter stays.
  const long long moved = static_cast<long long>(k->number - 1) + 7LL * semitones;
  // 8A up one semitone: 7 + 7 = 14, remainder 2, number 3, returned as "03A". The wider type above
  // keeps 7 * semitones from overflowing.
  const int number = static_cast<int>(((moved % 12) + 12) % 12) + 1;
  return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0')) + k->letter;
}

// Finds the shift of at most two semitones that turns from into exactly to. From 8A the reachable
// keys are 3A (+1), 1A (-1), 10A (+2) and 6A (-2). Keys sharing a number, or differing in letter,
// give none.
std::optional<int> CamelotWheel::semitoneNudgeToLock(const QString& from, const QString& to) {
  const auto a = parse(from);
  const auto b = parse(to);
  if (!a || !b || a->number == b->number) return std::nullopt;
  for (int n : {1, -1, 2, -2}) {
    if (parse(shiftBySemitones(from, n)) == b) return n;
  }
  return std::nullopt;
}

QColor CamelotWheel::colorFor(const QString& key, bool daylight) {
  return fromTable(key, daylight, kDaylight, kDark);
}

QColor CamelotWheel::vividColorFor(const QString& key, bool daylight) {
  return fromTable(key, daylight, kVividDaylight, kVividDark);
}

QColor CamelotWheel::badgeBgFor(const QString& key, bool daylight) {
  return withOpacity(colorFor(key, daylight), daylight ? 0.14 : 0.22);
}

QColor CamelotWheel::badgeBorderFor(const QString& key, bool daylight) {
  return withOpacity(colorFor(key, daylight), daylight ? 0.5 : 0.62);
}

QColor CamelotWheel::vividBadgeBgFor(const QString& key, bool daylight) {
  const bool major = isMajor(key);
  // Major keys get a faint fill and minor keys a stronger one; the border opacities below run the
  // other way. A key that does not parse is treated as minor.
  const double opacity = major ? (daylight ? 0.08 : 0.14) : (daylight ? 0.22 : 0.34);
  return withOpacity(vividColorFor(key, daylight), opacity);
}

QColor CamelotWheel::vividBadgeBorderFor(const QString& key, bool daylight) {
  const bool major = isMajor(key);
  const double opacity = major ? (daylight ? 0.85 : 0.92) : (daylight ? 0.55 : 0.58);
  return withOpacity(vividColorFor(key, daylight), opacity);
}

QColor CamelotWheel::badgeTextFor(const QString& key, bool daylight) {
  const QColor vivid = vividColorFor(key, daylight);
  // Only a valid key on the dark theme is lightened, and minor keys are pulled further towards
  // white than major ones.
  if (daylight || !parse(key)) return vivid;
  return isMajor(key) ? mix(vivid, QColor::fromRgba(0xFFFFFFFF), 0.35)
                      : mix(vivid, QColor::fromRgba(0xFFF6F8FC), 0.62);
}

double CamelotWheel::badgeBorderWidthFor(const QString& key) { return isMajor(key) ? 1.5 : 0.9; }

}  // namespace kavrel::theme
