#pragma once
// Read-only XML documents for the importers: pugixml's tree with document type declarations
// recognised and refused, and no entity beyond XML's own expanded.

#include <pugixml.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_error.h"

namespace kavrel::engine::imports::xml {

enum class DoctypePolicy {
  Refuse,              // any document type declaration fails the parse
  AllowExternalOnly,   // an external identifier passes; an internal subset fails
};

// The parsed document, or the Xml variant of IoError ("xml parse error: ...").
io::IoResult<std::unique_ptr<pugi::xml_document>> parse(std::string_view text, DoctypePolicy policy);

// The UnsupportedFormat error "expected <name>, found <root>" unless the root element has that
// local name.
std::optional<io::IoError> expect_root(const pugi::xml_document& doc, std::string_view name);

// An element's name without its namespace prefix.
std::string_view local_name(const pugi::xml_node& node);

// The first child element with that local name (empty node when none).
pugi::xml_node first_child(const pugi::xml_node& node, std::string_view name);

// The value of the first attribute of that name, untouched; none when the attribute is missing.
std::optional<std::string_view> attr(const pugi::xml_node& node, const char* name);

// Calls f(child) for every child element with that local name, in document order.
template <class F>
void for_each_child(const pugi::xml_node& node, std::string_view name, F&& f) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && local_name(child) == name) f(child);
  }
}

// Visits the element descendants of `node` in document order without recursion, so that any
// depth of nesting is safe. `visit(element)` returns true to walk into that element's children.
template <class F>
void walk_elements(const pugi::xml_node& node, F&& visit) {
  std::vector<pugi::xml_node> resume;  // for every open level, the sibling to continue with
  pugi::xml_node next = node.first_child();
  for (;;) {
    if (!next) {
      if (resume.empty()) return;
      next = resume.back();
      resume.pop_back();
      continue;
    }
    const pugi::xml_node current = next;
    next = current.next_sibling();
    if (current.type() != pugi::node_element || !visit(current)) continue;
    if (next) resume.push_back(next);
    next = current.first_child();
  }
}

}  // namespace kavrel::engine::imports::xml
