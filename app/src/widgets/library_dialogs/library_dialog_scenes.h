#pragma once
// The library dialogs as screenshot scenes over the fixed library on the simulated engine:
// "export" (the studio export dialog on a target over the AI studio), "clubUsb" (the club USB sheet), "recovery"
// (two interrupted takes in the scene's own recordings folder) and "streaming" (the hub).

#include <QString>
#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets::library_dialogs {

QWidget* buildExportScene(const design::KavrelPalette& palette, double scale, const QString& target);
QWidget* buildClubUsbScene(const design::KavrelPalette& palette, double scale);
QWidget* buildRecoveryScene(const design::KavrelPalette& palette, double scale);
QWidget* buildStreamingScene(const design::KavrelPalette& palette, double scale);

}  // namespace kavrel::widgets::library_dialogs
