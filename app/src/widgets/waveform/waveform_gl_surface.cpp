/*
 * Renders a lane's mesh with OpenGL. Each paint asks the picture function for a mesh and a shift,
 * refills the buffers only if the mesh's serial differs from the last one uploaded, and then draws
 * the peak batch with the core batch over it. Scrolling within one mesh therefore changes a
 * uniform and uploads nothing.
 */
#include "widgets/waveform/waveform_gl_surface.h"

#include <cstring>
#include <vector>

namespace kavrel::app {

bool& waveformLanesUseGl() {
  static bool on = false;
  return on;
}

namespace {

// Positions are logical pixels from the top left. With a viewport 200 wide and no shift, x = 50
// becomes -0.5, and y = 0 becomes 1, the top edge.
const char* kWaveformVertexShader = R"(
attribute vec2 position;
attribute vec4 colour;
uniform vec2 viewport;
uniform float shift;
varying vec4 vColour;
void main() {
  vec2 p = vec2(position.x - shift, position.y);
  gl_Position = vec4(p.x / viewport.x * 2.0 - 1.0, 1.0 - p.y / viewport.y * 2.0, 0.0, 1.0);
  vColour = colour.bgra;  // ARGB words read as little-endian bytes
}
)";

const char* kWaveformFragmentShader = R"(
varying vec4 vColour;
void main() { gl_FragColor = vColour; }
)";

}  // namespace

WaveformGlSurface::WaveformGlSurface(PictureFn picture, QColor background, QWidget* parent)
    : QOpenGLWidget(parent), picture_(std::move(picture)), background_(background) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

WaveformGlSurface::~WaveformGlSurface() {
  // OpenGL objects can be released only while their context is current.
  makeCurrent();
  vertices_.destroy();
  indices_.destroy();
  program_.reset();
  doneCurrent();
}

void WaveformGlSurface::initializeGL() {
  initializeOpenGLFunctions();
  program_ = std::make_unique<QOpenGLShaderProgram>();
  program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kWaveformVertexShader);
  program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kWaveformFragmentShader);
  // Attribute locations take effect at link time, so they are bound first; paintGL relies on the
  // numbers 0 and 1.
  program_->bindAttributeLocation("position", 0);
  program_->bindAttributeLocation("colour", 1);
  program_->link();
  vertices_.create();
  indices_.create();
}

void WaveformGlSurface::paintGL() {
  glClearColor(background_.redF(), background_.greenF(), background_.blueF(), 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  const QSizeF logical = size();
  // Without a picture or mesh the lane stays a plain background.
  if (const auto picture = picture_ ? picture_(logical) : std::nullopt; picture && picture->mesh && program_) {
    const WaveformMesh& mesh = *picture->mesh;
    const std::size_t n = mesh.columns().size();
    if (uploadedSerial_ != mesh.serial()) {
      // One buffer: peak positions, core positions, peak colours, core colours.
      const std::size_t posBytes = n * 8 * sizeof(float), colBytes = n * 4 * sizeof(std::uint32_t);
      // A column has four vertices, each with two floats and one colour word. Ten columns take 320
      // bytes of positions and 160 of colours per batch, 960 in all.
      std::vector<char> block(2 * posBytes + 2 * colBytes);
      std::memcpy(block.data(), mesh.peak().positions.data(), posBytes);
      std::memcpy(block.data() + posBytes, mesh.core().positions.data(), posBytes);
      std::memcpy(block.data() + 2 * posBytes, mesh.peak().colors.data(), colBytes);
      std::memcpy(block.data() + 2 * posBytes + colBytes, mesh.core().colors.data(), colBytes);
      vertices_.bind();
      vertices_.allocate(block.data(), static_cast<int>(block.size()));
      indices_.bind();
      indices_.allocate(mesh.indices().data(), static_cast<int>(mesh.indices().size() * sizeof(std::uint16_t)));
      uploadedSerial_ = mesh.serial();
      columns_ = n;
      ++uploads_;
    }
    glEnable(GL_BLEND);
    // Colour uses ordinary alpha blending. Alpha has its own factors so that the cleared value of
    // 1 stays 1 and the surface remains opaque.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    program_->bind();
    program_->setUniformValue("viewport", QVector2D(static_cast<float>(logical.width()), static_cast<float>(logical.height())));
    program_->setUniformValue("shift", static_cast<float>(picture->shift));
    vertices_.bind();
    indices_.bind();
    program_->enableAttributeArray(0);
    program_->enableAttributeArray(1);
    const std::size_t posBytes = columns_ * 8 * sizeof(float), colBytes = columns_ * 4 * sizeof(std::uint32_t);
    // Six indices make the two triangles of a column; both batches share them.
    const GLsizei count = static_cast<GLsizei>(columns_ * 6);
    for (int batch = 0; batch < 2; ++batch) {
      program_->setAttributeBuffer(0, GL_FLOAT, static_cast<int>(batch * posBytes), 2);
      // The last argument is a byte offset into the bound vertex buffer, so vertices_ must still
      // be bound. With ten columns, peak colours start at 640 and core colours at 800.
      glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0,
                            reinterpret_cast<const void*>(2 * posBytes + batch * colBytes));
      glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, nullptr);
    }
    program_->disableAttributeArray(0);
    program_->disableAttributeArray(1);
    program_->release();
    vertices_.release();
    indices_.release();
    glDisable(GL_BLEND);
  }
}

}  // namespace kavrel::app
