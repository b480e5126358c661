#pragma once
// The dual-screen visualizer: a canvas that, once the fragment program "shaders/club_visualizer.frag"
// of the asset bundle has loaded and an OpenGL context exists, fills itself through the program
// with the 23 values of the current frame (see the shader for their order), and otherwise draws
// four rings from deck A's to deck B's colour on the theme's background. It repaints on the
// controller's frame counter when the frame, the program or the theme changed.

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QOpenGLShaderProgram;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

inline constexpr int kVisualizerUniforms = 23;
using VisualizerUniforms = std::array<float, kVisualizerUniforms>;

// The values of a frame for a canvas `width` × `height` (a value that is not a number stays so).
VisualizerUniforms visualizerUniforms(const app::KavrelController& controller, bool daylight, double width, double height);

// What a painted frame was made for; a repaint is due when any of it changed.
struct VisualizerFrame {
  std::int64_t frameTick = 0;
  const void* shader = nullptr;
  bool daylight = false;
  static bool shouldRepaint(const VisualizerFrame& previous, const VisualizerFrame& next) {
    return !(previous.frameTick == next.frameTick && previous.shader == next.shader && previous.daylight == next.daylight);
  }
};

// The ring pattern drawn while no program is in use.
void paintVisualizerRings(QPainter& p, const QRectF& r, bool daylight);

// Whether this process can make an OpenGL context at all (asked once).
bool visualizerGlAvailable();

// The program's surface: compiles the source when its context is made; a failure leaves it
// drawing the rings. `uniformHook` may change the values just before each paint (tests and the
// frame dump set the clock and the beat this way).
class VisualizerShaderSurface : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT
 public:
  VisualizerShaderSurface(app::KavrelController& controller, QByteArray source, QWidget* parent = nullptr);
  ~VisualizerShaderSurface() override;
  // The linked program, or null (before the context, or after a failure).
  const QOpenGLShaderProgram* program() const { return program_.get(); }
  bool failed() const { return failed_; }
  int paints() const { return paints_; }
  std::function<void(VisualizerUniforms&)> uniformHook;

 signals:
  void programFailed();

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  app::KavrelController& controller_;
  QByteArray source_;
  std::unique_ptr<QOpenGLShaderProgram> program_;
  bool failed_ = false;
  int paints_ = 0;
};

class ClubVisualizerCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit ClubVisualizerCanvas(app::KavrelController& controller, QWidget* parent = nullptr);
  ~ClubVisualizerCanvas() override;

  // Loads the program's source from `path` on the next turn of the event loop; a missing file,
  // a missing OpenGL context or a program that fails keeps the rings for good.
  void initShader(const QString& path);
  // The asset's path below the controller's asset root.
  static QString shaderAssetPath(const app::KavrelController& controller);
  VisualizerShaderSurface* surface() const { return surface_; }
  bool usingShader() const { return surface_ != nullptr && !surface_->failed(); }
  const VisualizerFrame& lastFrame() const { return frame_; }
  int ringPaints() const { return ringPaints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onFrameTick();
  VisualizerFrame currentFrame() const;

  app::KavrelController& controller_;
  QPointer<VisualizerShaderSurface> surface_;
  VisualizerFrame frame_;
  int ringPaints_ = 0;
  bool disposed_ = false;
};

}  // namespace kavrel::widgets
