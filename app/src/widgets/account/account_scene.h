#pragma once
// The sign-in screen and the profile dialog as screenshot scenes, each over a controller of its
// own (its own services, no engine, no account server).

#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

// `tab` is "signIn", "createAccount" or "emailCode".
bool isAuthSceneTab(const QString& tab);
QWidget* buildAuthScene(const design::KavrelPalette& palette, double scale, const QString& tab);
QWidget* buildProfileScene(const design::KavrelPalette& palette, double scale);

}  // namespace kavrel::widgets
