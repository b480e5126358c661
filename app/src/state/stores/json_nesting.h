#pragma once
// The nesting bound of every JSON document the application reads of its own (the library catalog
// and its database copy, the track metadata, the crates, the settings, routine packs and the
// other files of the data folder). Readers that convert a document recursively (into variants,
// back into text, into copies) would overflow the stack on a document nested a hundred thousand
// levels deep; each reader checks the text first and treats a deeper document as unreadable.

#include <stdexcept>
#include <string_view>

namespace kavrel::app {

// No document of the application comes near this: a catalog nests six levels.
inline constexpr int kMaxJsonNesting = 128;

// Whether no array or object of `text` lies deeper than `limit` levels (the outermost value is
// level 1). Brackets inside strings do not count; text that is not JSON may still pass (the
// parser refuses it afterwards).
bool jsonNestingWithin(std::string_view text, int limit = kMaxJsonNesting);

// A document refused for its nesting.
class JsonNestingError : public std::runtime_error {
 public:
  JsonNestingError();
};

// Throws JsonNestingError when `text` nests deeper than kMaxJsonNesting.
void requireJsonNestingWithin(std::string_view text);

}  // namespace kavrel::app
