/*
 * Turns the controller's state into one frame of graphics, either through an OpenGL program or as
 * four plain circles. The canvas listens to the controller, compares the frame it last recorded
 * with the current one and asks for a paint when they differ. Once a child OpenGL surface exists
 * it does the painting, packing the controller's values into a float array for its program. A
 * program that fails to build is reported by signal, upon which the canvas drops the surface and
 * paints for itself again.
 */
#include "widgets/setup/club_visualizer.h"

#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "theme/kavrel_theme.h"

namespace kavrel::widgets {

namespace {

// Clamped into lo..hi; not a number stays not a number.
double clampKeepNan(double v, double lo, double hi) { return std::isnan(v) ? v : std::clamp(v, lo, hi); }
// The test must come first: std::max(floor, NaN) compares false and returns the floor, which would
// hide the NaN.
double atLeastKeepNan(double floor, double v) { return std::isnan(v) ? v : std::max(floor, v); }

const char* const kVertexSource =
    "#version 120\n"
    "attribute vec2 position;\n"
    "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";

}  // namespace

// Slots 0 to 10 take the scalars in the order of the array below, slots 11 to 22 three RGBA
// colours. The order is a contract with the fragment program, so the two must change together.
VisualizerUniforms visualizerUniforms(const app::KavrelController& controller, bool daylight, double width, double height) {
  const app::KavrelDeckState& a = controller.deck(app::KavrelDeckId::a);
  const app::KavrelControllerState& s = controller.state();
  VisualizerUniforms u{};
  // The remainder keeps the sign of a negative index: -1 % 4 is -1, adding 4 gives 3, and the
  // second remainder brings 5 (from index 1) back to 1.
  const int bar = ((a.barIndex % 4) + 4) % 4;
  const double master = clampKeepNan(s.masterLevel, 0.0, 1.0);
  // The fifth value is the place within a cycle of four bars: bar 3 at phase 0.5 gives 3.5 / 4 =
  // 0.875.
  const double values[11] = {width,
                             height,
                             controller.runningSeconds(),
                             a.beatPhase,
                             clampKeepNan((bar + a.beatPhase) / 4.0, 0.0, 1.0),
                             master,
                             atLeastKeepNan(0.25, master),
                             atLeastKeepNan(0.2, a.levelLeft),
                             atLeastKeepNan(0.2, a.levelRight),
                             static_cast<double>(static_cast<int>(s.visualizerScene)),
                             daylight ? 1.0 : 0.0};
  for (int i = 0; i < 11; ++i) u[static_cast<std::size_t>(i)] = static_cast<float>(values[i]);
  // The third colour starts at 11 + 2 * 4 = 19 and ends in slot 22, the last one; a further deck
  // needs a larger kVisualizerUniforms.
  for (int deck = 0; deck < 3; ++deck) {
    const QColor c = theme::KavrelTheme::deckColor(deck, daylight);
    const std::size_t at = 11 + static_cast<std::size_t>(deck) * 4;
    u[at] = static_cast<float>(c.redF());
    u[at + 1] = static_cast<float>(c.greenF());
    u[at + 2] = static_cast<float>(c.blueF());
    u[at + 3] = static_cast<float>(c.alphaF());
  }
  return u;
}

void paintVisualizerRings(QPainter& p, const QRectF& r, bool daylight) {
  // The fill must stay opaque and cover everything, because the canvas sets WA_OpaquePaintEvent
  // and Qt then erases nothing beforehand.
  p.fillRect(r, daylight ? QColor(0xF4, 0xF3, 0xEF) : QColor(0x0E, 0x10, 0x12));
  const QColor a = theme::KavrelTheme::deckColor(0, daylight);
  const QColor b = theme::KavrelTheme::deckColor(1, daylight);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  const double radii[4] = {36, 64, 92, 120};
  for (int i = 0; i < 4; ++i) {
    // f runs 0, 1/3, 2/3, 1, so the innermost ring has exactly deck A's colour and the outermost
    // deck B's.
    const double f = i / 3.0;
    QColor c = QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * f),
                                static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * f),
                                static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * f));
    c.setAlphaF(0.45f);
    p.setPen(QPen(c, 2));
    p.drawEllipse(r.center(), radii[i], radii[i]);
  }
}

bool visualizerGlAvailable() {
  static const bool available = [] {
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    // The surface takes the format the context really got, since makeCurrent() needs the two to be
    // compatible.
    surface.setFormat(context.format());
    surface.create();
    const bool current = surface.isValid() && context.makeCurrent(&surface);
    if (current) context.doneCurrent();
    return current;
  }();
  return available;
}

// ---- VisualizerShaderSurface ----

VisualizerShaderSurface::VisualizerShaderSurface(app::KavrelController& controller, QByteArray source, QWidget* parent)
    : QOpenGLWidget(parent), controller_(controller), source_(std::move(source)) {
  setObjectName(QStringLiteral("dual_screen_shader_surface"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

VisualizerShaderSurface::~VisualizerShaderSurface() {
  // The program has to be deleted while its context is current, so it cannot be left to the
  // member's own destruction after this body.
  if (program_ && context()) {
    makeCurrent();
    program_.reset();
    doneCurrent();
  }
}

void VisualizerShaderSurface::initializeGL() {
  initializeOpenGLFunctions();
  auto program = std::make_unique<QOpenGLShaderProgram>();
  bool ok = program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexSource) &&
            program->addShaderFromSourceCode(QOpenGLShader::Fragment, source_);
  if (ok) {
    // A location binding takes effect only at link time, and paintGL() feeds the corners through
    // index 0.
    program->bindAttributeLocation("position", 0);
    ok = program->link();
  }
  if (!ok) {
    failed_ = true;
    // The signal waits for the event loop because its receiver hides this surface and schedules
    // its deletion, which must not happen inside initializeGL(). failed_ is set at once, so
    // usingShader() is already false meanwhile.
    QTimer::singleShot(0, this, [this] { emit programFailed(); });
    return;
  }
  program_ = std::move(program);
}

void VisualizerShaderSurface::paintGL() {
  ++paints_;
  const bool daylight = controller_.state().daylightTheme;
  if (!program_ || width() <= 0 || height() <= 0) {
    QPainter p(this);
    paintVisualizerRings(p, QRectF(rect()), daylight);
    return;
  }
  VisualizerUniforms u = visualizerUniforms(controller_, daylight, width(), height());
  if (uniformHook) uniformHook(u);
  // Four corners in clip space, drawn as a strip of two triangles. No buffer object is used:
  // OpenGL reads this array during glDrawArrays(), so it must still exist then.
  static const GLfloat quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  program_->bind();
  program_->setUniformValueArray("u", u.data(), kVisualizerUniforms, 1);
  program_->enableAttributeArray(0);
  program_->setAttributeArray(0, GL_FLOAT, quad, 2);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  program_->disableAttributeArray(0);
  program_->release();
}

// ---- ClubVisualizerCanvas ----

ClubVisualizerCanvas::ClubVisualizerCanvas(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("dual_screen_visualizer"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  frame_ = currentFrame();
  connect(&controller_.frameTicks(), &app::ValueNotifierBase::changed, this, [this] { onFrameTick(); });
  connect(&controller_, &app::KavrelController::changed, this, [this] { onFrameTick(); });
}

ClubVisualizerCanvas::~ClubVisualizerCanvas() { disposed_ = true; }

QString ClubVisualizerCanvas::shaderAssetPath(const app::KavrelController& controller) {
  return controller.assetRoot() + QStringLiteral("/assets/shaders/club_visualizer.frag");
}

void ClubVisualizerCanvas::initShader(const QString& path) {
  QPointer<ClubVisualizerCanvas> self(this);
  QTimer::singleShot(0, this, [self, path] {
    // The checks run when the timer fires, not when it is set, so of two queued calls the second
    // finds the first one's surface and stops.
    if (!self || self->disposed_ || self->surface_) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !visualizerGlAvailable()) return;
    const QByteArray source = file.readAll();
    if (source.isEmpty()) return;
    auto* surface = new VisualizerShaderSurface(self->controller_, source, self);
    surface->setGeometry(self->rect());
    connect(surface, &VisualizerShaderSurface::programFailed, self, [self] {
      if (!self || !self->surface_) return;
      self->surface_->hide();
      self->surface_->deleteLater();
      // deleteLater() acts only later, so the pointer is cleared by hand to let the update() below
      // paint rings at once.
      self->surface_ = nullptr;
      self->update();
    });
    self->surface_ = surface;
    surface->show();
    self->frame_ = self->currentFrame();
  });
}

VisualizerFrame ClubVisualizerCanvas::currentFrame() const {
  // The address serves only as an identity for comparison and is not dereferenced; it changes from
  // null once the program has linked, which makes the next tick repaint.
  const void* shader = surface_ ? static_cast<const void*>(surface_->program()) : nullptr;
  return {controller_.frameTicks().value(), shader, controller_.state().daylightTheme};
}

void ClubVisualizerCanvas::onFrameTick() {
  const VisualizerFrame next = currentFrame();
  if (!VisualizerFrame::shouldRepaint(frame_, next)) return;
  frame_ = next;
  if (surface_) surface_->update();
  else update();
}

void ClubVisualizerCanvas::paintEvent(QPaintEvent*) {
  if (usingShader()) return;
  ++ringPaints_;
  QPainter p(this);
  paintVisualizerRings(p, QRectF(rect()), controller_.state().daylightTheme);
}

void ClubVisualizerCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The surface is in no layout, so it follows the canvas's size only through this call.
  if (surface_) surface_->setGeometry(rect());
}

}  // namespace kavrel::widgets
