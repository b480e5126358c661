#pragma once
// A mounted external music volume: what the library browser lists and the discovery walks.

#include <QString>

namespace kavrel::app {

struct ExternalMusicVolume {
  // The volume's folder name (its label).
  QString name;
  // The mount point.
  QString path;
  bool operator==(const ExternalMusicVolume&) const = default;
};

}  // namespace kavrel::app
