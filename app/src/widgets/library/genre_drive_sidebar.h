#pragma once
// The navigation column beside the library table in the full view: every way of narrowing the
// library with its count (all songs, crates, play use and genres, productions, remix sources,
// samples and their categories, keys, tempo zones, energy tiers, drives, playlists). A tap sets
// or clears one filter of the view state. It keeps nothing between builds: the pane makes it
// anew at each build from that build's snapshot.

#include <QScrollArea>

namespace kavrel::widgets::library {

struct CrateBuild;

class GenreDriveSidebar final : public QScrollArea {
  Q_OBJECT
 public:
  GenreDriveSidebar(const CrateBuild& build, QWidget* parent = nullptr);
};

}  // namespace kavrel::widgets::library
