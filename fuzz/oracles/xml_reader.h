#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads an XML document with libxml2 (no network, no entity substitution, no DTD loading) into
// its elements in document order. Written for the fuzz oracles; the generators check their
// output with a reader of their own.
namespace tarnbeck::oracle {

struct XmlElement {
  int depth = 0;
  std::string name;        // local name
  std::string attributes;  // name="value" pairs as read, in order, separated by spaces
  bool leaf = false;       // no child elements
  std::string text;        // the text of a leaf, references resolved
};

// Nothing when libxml2 finds the text not well-formed (or it holds a document type declaration).
std::optional<std::vector<XmlElement>> read_xml(std::string_view text);

}  // namespace tarnbeck::oracle
