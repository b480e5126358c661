#pragma once
// The eight tabs of the pro DJ suite in strip order. Each tab lives in a file of its own and is
// one builder (the tab's column of section cards, made with the suite's row builders) and, where
// the tab's list of controls depends on service values, a shape: a text that changes exactly when
// the tab must be built again (a new preset, another bank's chips).

#include <QString>

#include <array>
#include <functional>

class QWidget;

namespace kavrel::app {
class ProLibraryEditService;
}

namespace kavrel::widgets {

// Runs one of the library tools' file operations; a failure to write becomes the tools' status
// message ("<failure> <reason>") instead of leaving the press without an answer.
void runLibraryTool(app::ProLibraryEditService& library, const QString& failure, const std::function<void()>& call);

class ProDjSuiteDialog;

struct ProSuiteTab {
  QString title;
  QWidget* (*build)(ProDjSuiteDialog& suite);
  // None: the tab's controls never change while the deck and pad stay.
  QString (*shape)(ProDjSuiteDialog& suite);
};

const std::array<ProSuiteTab, 8>& proSuiteTabs();

// The tab builders.
QWidget* buildFxTab(ProDjSuiteDialog& suite);
QString fxTabShape(ProDjSuiteDialog& suite);
QWidget* buildGrooveSamplerTab(ProDjSuiteDialog& suite);
QString grooveSamplerTabShape(ProDjSuiteDialog& suite);
QWidget* buildMixerMicDvsTab(ProDjSuiteDialog& suite);
QWidget* buildCuesEditsTab(ProDjSuiteDialog& suite);
QString cuesEditsTabShape(ProDjSuiteDialog& suite);
QWidget* buildLibraryHistoryTab(ProDjSuiteDialog& suite);
QString libraryHistoryTabShape(ProDjSuiteDialog& suite);
QWidget* buildDmxLightingTab(ProDjSuiteDialog& suite);
QString dmxLightingTabShape(ProDjSuiteDialog& suite);
QWidget* buildAudioPadsTab(ProDjSuiteDialog& suite);
QString audioPadsTabShape(ProDjSuiteDialog& suite);
QWidget* buildVideoMixerTab(ProDjSuiteDialog& suite);
// The user pad action kind after `kind` ("auto_loop" after the last and after an unknown one).
QString nextUserPadKind(const QString& kind);

}  // namespace kavrel::widgets
