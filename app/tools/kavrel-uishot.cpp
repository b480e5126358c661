// Renders a named UI scene to a PNG file:
//   kavrel-uishot SCENE [--theme obsidian|daylight] [--scale S] [--size WxH] -o FILE.png [--probes]
// With --probes it prints one line per named control: "probe NAME X Y W H" (plate rectangles in
// image pixels), so that tests can look at the pixels of each control.

#include <QApplication>
#include <QCommandLineParser>
#include <QImage>
#include <QPixmap>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <map>

#include "design/chip_scene.h"
#include "design/font_licence.h"
#include "design/k_buttons.h"
#include "design/k_segmented.h"
#include "design/kit_scene.h"
#include "theme/kavrel_theme.h"
#include "widgets/waveform/stage_scene.h"
#include "widgets/waveform/waveform_gl_surface.h"

using namespace kavrel::design;

namespace {

struct Scene {
  std::function<QWidget*(const KavrelPalette&, double)> build;
  std::function<void(QWidget*)> afterShow;
};

const std::map<QString, Scene>& scenes() {
  static const std::map<QString, Scene> all{
      {QStringLiteral("kit1"), {buildKit1Scene, focusKit1Scene}},
      {QStringLiteral("kit2"), {buildKit2Scene, nullptr}},
      {QStringLiteral("chip"), {buildChipScene, {}}},
      {QStringLiteral("stage"), {kavrel::app::buildStageScene, {}}},
  };
  return all;
}

// Controls of a scene are named "<scene>.…".
void printProbes(QWidget* root, QTextStream& out) {
  const QString prefix = root->objectName() + QLatin1Char('.');
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->objectName().startsWith(prefix)) continue;
    QWidget* target = w;
    if (auto* key = qobject_cast<KPressable*>(w); key && key->plate()) target = key->plate();
    const QRect r(target->mapTo(root, QPoint(0, 0)), target->size());
    out << "probe " << w->objectName() << ' ' << r.x() << ' ' << r.y() << ' ' << r.width() << ' '
        << r.height() << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("scene"), QStringLiteral("scene name"));
  parser.addOption({QStringLiteral("theme"), QStringLiteral("obsidian or daylight"),
                    QStringLiteral("theme"), QStringLiteral("obsidian")});
  parser.addOption({QStringLiteral("scale"), QStringLiteral("UI scale"), QStringLiteral("scale"),
                    QStringLiteral("1.0")});
  parser.addOption({QStringLiteral("size"), QStringLiteral("WxH"), QStringLiteral("size"),
                    QStringLiteral("960x420")});
  parser.addOption({{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("PNG file"),
                    QStringLiteral("file")});
  parser.addOption({QStringLiteral("probes"), QStringLiteral("print control rectangles")});
  parser.addOption({QStringLiteral("decks"), QStringLiteral("stage: 2 or 4 decks"), QStringLiteral("n"),
                    QStringLiteral("2")});
  parser.addOption({QStringLiteral("software"), QStringLiteral("stage: draw the lanes without OpenGL")});
  parser.process(app);

  QTextStream err(stderr);
  const QStringList args = parser.positionalArguments();
  if (args.size() != 1 || !scenes().count(args[0])) {
    err << "kavrel-uishot: unknown scene; known: chip, kit1, kit2, stage\n";
    return 2;
  }
  const QString theme = parser.value(QStringLiteral("theme"));
  if (theme != QLatin1String("obsidian") && theme != QLatin1String("daylight")) {
    err << "kavrel-uishot: --theme must be obsidian or daylight\n";
    return 2;
  }
  bool ok = false;
  const double scale = parser.value(QStringLiteral("scale")).toDouble(&ok);
  if (!ok || scale < 0.5 || scale > 3.0) {
    err << "kavrel-uishot: --scale must be a number between 0.5 and 3\n";
    return 2;
  }
  const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
  const int w = size.value(0).toInt();
  const int h = size.size() == 2 ? size.value(1).toInt() : 0;
  if (w <= 0 || h <= 0) {
    err << "kavrel-uishot: --size must be WxH\n";
    return 2;
  }
  const QString output = parser.value(QStringLiteral("output"));
  if (output.isEmpty()) {
    err << "kavrel-uishot: -o FILE.png is required\n";
    return 2;
  }

  const int decks = parser.value(QStringLiteral("decks")).toInt();
  if (decks != 2 && decks != 4) {
    err << "kavrel-uishot: --decks must be 2 or 4\n";
    return 2;
  }
  kavrel::app::stageSceneOptions() = {decks, h};
  kavrel::app::waveformLanesUseGl() = args[0] == QLatin1String("stage") && !parser.isSet(QStringLiteral("software"));

  loadBundledFonts();
  const KavrelThemeId id =
      theme == QLatin1String("daylight") ? KavrelThemeId::daylight : KavrelThemeId::obsidian;
  kavrel::theme::KavrelTheme::apply(app, id);
  const Scene& scene = scenes().at(args[0]);
  QWidget* root = scene.build(KavrelPalette::of(id), scale);
  root->resize(w, h);
  root->show();
  QApplication::processEvents();
  if (scene.afterShow) scene.afterShow(root);
  QApplication::processEvents();
  const QImage image = root->grab().toImage();
  if (!image.save(output, "PNG")) {
    err << "kavrel-uishot: cannot write " << output << '\n';
    return 1;
  }
  if (parser.isSet(QStringLiteral("probes"))) {
    QTextStream out(stdout);
    printProbes(root, out);
  }
  delete root;
  return 0;
}
