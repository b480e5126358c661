#pragma once
// Where the library tools write their exports: "$HOME/.kavreldj/<name>", or, without a home
// folder, "<temporary folder>/.kavreldj/<name>". The shared temporary folder is guarded: its
// ".kavreldj" is made private (mode 0700) and refused when it is a link, another user's or
// writable by all, so a folder planted there cannot redirect the writes.

#include <QString>

namespace kavrel::app {

// Makes the folder (with its parents) and answers its path; raises FileSystemError.
QString libraryToolsExportFolder(const QString& name);

}  // namespace kavrel::app
