#pragma once
// Design tokens of the UI: the two palettes, the text tokens, and the inherited design scope that
// carries a palette and a UI scale down the widget tree.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <array>
#include <optional>

class QWidget;

namespace kavrel::design {

enum class KavrelThemeId { obsidian = 0, daylight = 1 };

struct KavrelWaveformPalette {
  QRgb low;
  QRgb mid;
  QRgb high;
  std::array<QRgb, 6> stemColors;
  QRgb mono;
};

struct KavrelPalette {
  KavrelThemeId id;
  const char* name;
  bool dark;  // brightness
  QRgb background;
  QRgb surface;
  QRgb plate;
  QRgb platePressed;
  QRgb outline;
  double hairline;
  QRgb edge;
  QRgb ink;
  QRgb inkDim;
  QRgb inkFaint;
  QRgb accent;
  QRgb accentPressed;
  QRgb onAccent;
  QRgb danger;
  QRgb deckA;
  QRgb deckB;
  QRgb deckC;
  QRgb deckD;
  KavrelWaveformPalette waveform;

  static const KavrelPalette& obsidian();
  static const KavrelPalette& daylight();
  static const KavrelPalette& of(KavrelThemeId id);
};

// ARGB token to a colour.
inline QColor tokenColor(QRgb argb) { return QColor::fromRgba(argb); }

struct KavrelTextToken {
  const char* family;
  double size;
  int weight;
  double letterSpacing;
  double height;
  bool mono;
};

namespace text_tokens {
inline constexpr KavrelTextToken headline{"IBM Plex Sans", 20, 600, -0.2, 1.25, false};
inline constexpr KavrelTextToken title{"IBM Plex Sans", 16, 600, -0.1, 1.3, false};
inline constexpr KavrelTextToken keyLabel{"IBM Plex Sans", 14, 500, 0, 1.4, false};
inline constexpr KavrelTextToken body{"IBM Plex Sans", 13, 400, 0, 1.4, false};
inline constexpr KavrelTextToken caption{"IBM Plex Sans", 12, 400, 0, 1.3, false};
inline constexpr KavrelTextToken readout{"IBM Plex Mono", 13, 500, 0, 1.2, true};
inline constexpr KavrelTextToken micro{"IBM Plex Sans", 11, 500, 0.6, 1.2, false};
}  // namespace text_tokens

// A resolved text style: sizes in logical pixels.
struct KTextStyle {
  QStringList families;  // the family first, then its fallback
  double size = 0;
  int weight = 400;
  std::optional<double> letterSpacing;
  std::optional<double> height;  // line height as a multiple of the size
  bool tabularFigures = false;
  QColor color;

  // The font of this style. Qt sizes fonts in whole pixels, so the size is rounded.
  QFont font() const;
  // Line height in logical pixels (the font's own when no height factor is set).
  double lineHeight() const;
};

// Fallback family of a style: "monospace" for mono styles, else "sans-serif".
QStringList familiesFor(const char* family, bool mono);

struct KavrelDesignData {
  const KavrelPalette* palette = &KavrelPalette::obsidian();
  double scale = 1.0;

  const KavrelPalette& p() const { return *palette; }
  KTextStyle text(const KavrelTextToken& token, std::optional<QColor> color = std::nullopt,
                  std::optional<int> weight = std::nullopt) const;
  double minTouch() const;
  double focusRing() const { return 2 * scale; }
};

// Inherited design scope. Attach one to a widget with `install`; every widget below it finds it
// with `of`. Widgets without a scope above them use the application default (obsidian, 1.0).
class KavrelDesign : public QObject {
  Q_OBJECT
 public:
  static KavrelDesign* install(QWidget* host, const KavrelPalette& palette, double scale);
  static KavrelDesign* find(const QWidget* widget);
  static KavrelDesignData of(const QWidget* widget);

  static KavrelDesignData applicationDefault();
  // Replaces the application default; top-level widgets without a scope are refreshed on change.
  static void setApplicationDefault(const KavrelPalette& palette, double scale);

  const KavrelPalette& palette() const { return *data_.palette; }
  double scale() const { return data_.scale; }
  KavrelDesignData data() const { return data_; }
  // Notifies dependants only when the theme id or the scale changes.
  void set(const KavrelPalette& palette, double scale);

  // Event type sent to every widget of a scope's subtree when the scope changes.
  static int changeEventType();

 signals:
  void changed();

 private:
  explicit KavrelDesign(QWidget* host, KavrelDesignData data);
  KavrelDesignData data_;
};

// Sends the design change event to `root` and every widget below it, and schedules a repaint.
void refreshDesignTree(QWidget* root);

}  // namespace kavrel::design
