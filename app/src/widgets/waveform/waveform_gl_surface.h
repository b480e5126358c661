#pragma once
// The GPU path of a waveform lane: the cached mesh's two batches uploaded once per mesh into one
// vertex buffer (with one index buffer) and drawn with two indexed draws, moved by the sub-column
// shift in the vertex shader; the edges, playhead and texts are painted over it.

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include <functional>
#include <memory>

#include "waveform/waveform_mesh.h"

namespace kavrel::app {

// Whether new lanes draw through the GPU (off by default; the screenshot tool turns it on).
bool& waveformLanesUseGl();

class WaveformGlSurface : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT
 public:
  using PictureFn = std::function<std::optional<WaveformPicture>(QSizeF)>;
  WaveformGlSurface(PictureFn picture, QColor background, QWidget* parent = nullptr);
  ~WaveformGlSurface() override;
  void setBackground(QColor background) { background_ = background; }
  int uploads() const { return uploads_; }

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  PictureFn picture_;
  QColor background_;
  std::unique_ptr<QOpenGLShaderProgram> program_;
  QOpenGLBuffer vertices_{QOpenGLBuffer::VertexBuffer};
  QOpenGLBuffer indices_{QOpenGLBuffer::IndexBuffer};
  std::uint64_t uploadedSerial_ = 0;
  std::size_t columns_ = 0;
  int uploads_ = 0;
};

}  // namespace kavrel::app
