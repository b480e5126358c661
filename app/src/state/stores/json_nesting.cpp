/*
 * Measures bracket depth in one pass with a counter instead of recursion, so the check itself
 * needs no more stack for a deeper text.
 */
#include "state/stores/json_nesting.h"

#include <string>

namespace kavrel::app {

bool jsonNestingWithin(std::string_view text, int limit) {
  int depth = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char c = *p++;
    switch (c) {
      case '"':
        // To the closing quote; an escaped character is skipped whole.
        while (p < end) {
          const char s = *p++;
          if (s == '\\') {
            if (p < end) ++p;
          } else if (s == '"') {
            break;
          }
        }
        break;
      case '[':
      case '{':
        // With a limit of 2, "[[" passes and the third bracket of "[[[" ends the scan.
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // Stray closing brackets stop at zero; a negative depth would let later nesting exceed the
        // limit.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

JsonNestingError::JsonNestingError()
    : std::runtime_error("JSON document nests deeper than " + std::to_string(kMaxJsonNesting) + " levels") {}

void requireJsonNestingWithin(std::string_view text) {
  if (!jsonNestingWithin(text)) throw JsonNestingError();
}

}  // namespace kavrel::app
