// KavrelDJ: opens the main window and hosts the UI application, which it loads at run time.
#include <dlfcn.h>

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QScreen>
#include <QStyle>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using AppMainFn = int (*)(void*, int, char**);
using AppShutdownFn = void (*)();

std::string app_library_path() {
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return QFile::encodeName(QFileInfo(exe).absolutePath() + QStringLiteral("/lib/libkavrel_app.so"))
      .toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KavrelDJ"));
  QApplication::setQuitOnLastWindowClosed(true);

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("KavrelDJ"));
  window.setMinimumSize(1280, 800);
  if (window.width() < 1440 || window.height() < 900) window.resize(1440, 900);
  if (QScreen* screen = QApplication::primaryScreen()) {
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           screen->availableGeometry()));
  }

  const std::string path = app_library_path();
  void* app = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (app == nullptr) {
    std::fprintf(stderr, "KavrelDJ: cannot load the UI application: %s\n", dlerror());
    return 2;
  }
  auto app_main = reinterpret_cast<AppMainFn>(dlsym(app, "kavrel_app_main"));
  auto app_shutdown = reinterpret_cast<AppShutdownFn>(dlsym(app, "kavrel_app_shutdown"));
  if (app_main == nullptr || app_shutdown == nullptr) {
    std::fprintf(stderr, "KavrelDJ: the UI application lacks its entry point\n");
    return 2;
  }

  // The UI receives the process arguments without the program path.
  std::vector<char*> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (app_main(&window, static_cast<int>(args.size()), args.data()) != 0) {
    std::fprintf(stderr, "KavrelDJ: the UI application failed to start\n");
    return 2;
  }
  window.show();
  const int code = QApplication::exec();
  app_shutdown();
  // The UI library stays mapped until exit: Qt may still hold its meta-objects.
  return code;
}
