/*
 * Wraps pugixml for the importers: parse yields a document that has a root element and passed the
 * doctype policy, expect_root checks which format it is, and the lookup helpers then walk it.
 * Elements are matched without their namespace prefix. Returned nodes and string views point into
 * the document, which has to outlive them.
 */
#include "imports/xml_reader.h"

#include <cstring>

namespace kavrel::engine::imports::xml {

namespace {

io::IoError xml_error(std::string text) { return io::IoError{io::IoErrorKind::XmlParse, std::move(text), {}}; }

// True when a declaration's text holds an internal subset ("[" outside quoted identifiers).
bool has_internal_subset(std::string_view decl) {
  // Holds the character that opened the current quote, and only the same one closes it: the
  // bracket in SYSTEM "a[1].dtd" is therefore ignored.
  char quote = 0;
  for (char c : decl) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      return true;
    }
  }
  return false;
}

}  // namespace

io::IoResult<std::unique_ptr<pugi::xml_document>> parse(std::string_view text, DoctypePolicy policy) {
  auto doc = std::make_unique<pugi::xml_document>();
  // The declaration is kept in the tree only so that it can be seen and refused; pugixml never
  // expands entities beyond the predefined ones and character references.
  const pugi::xml_parse_result result =
      doc->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!result) {
    return xml_error(std::string(result.description()) + " at byte offset " + std::to_string(result.offset));
  }
  for (pugi::xml_node node = doc->first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_doctype) continue;
    if (policy == DoctypePolicy::Refuse) return xml_error("document type declarations are not allowed");
    if (has_internal_subset(node.value())) {
      return xml_error("document type declarations with an internal subset are not allowed");
    }
  }
  // Callers use document_element() without testing it, so a document must not leave here without
  // one.
  if (!doc->document_element()) return xml_error("no root element");
  return doc;
}

std::optional<io::IoError> expect_root(const pugi::xml_document& doc, std::string_view name) {
  const std::string_view found = local_name(doc.document_element());
  if (found == name) return std::nullopt;
  return io::IoError::unsupported("expected <" + std::string(name) + ">, found <" + std::string(found) + ">");
}

std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  // Cuts at the last colon: "x:NML" gives "NML".
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node first_child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && local_name(child) == name) return child;
  }
  return {};
}

// The name is compared as written, prefix included, unlike element names. An attribute that is
// present but empty gives an empty view, not none.
std::optional<std::string_view> attr(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) return std::nullopt;
  return std::string_view(a.value());
}

}  // namespace kavrel::engine::imports::xml
