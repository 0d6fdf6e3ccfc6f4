/*
 * Parses the text in memory with libxml2 and flattens the element tree into a list. read_xml owns
 * the parser context and the document until it returns, and walk copies what it needs into
 * strings, so the result outlives both. For <a><b x="1">hi</b></a> the list holds a at depth 0,
 * then b at depth 1 with x="1" and the text hi.
 */
#include "oracles/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>

namespace tarnbeck::oracle {
namespace {

// Takes ownership of a string libxml2 allocated and frees it once copied; null becomes an empty
// string.
std::string owned_text(xmlChar* text) {
  std::string copy = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return copy;
}

void walk(xmlNode* node, int depth, std::vector<XmlElement>& out) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    XmlElement element;
    element.depth = depth;
    element.name = reinterpret_cast<const char*>(node->name);
    for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
      if (!element.attributes.empty()) element.attributes += ' ';
      element.attributes += reinterpret_cast<const char*>(attribute->name);
      element.attributes += "=\"" + owned_text(xmlNodeListGetString(node->doc, attribute->children, 1)) + "\"";
    }
    element.leaf = true;
    // Only child elements count, so <a>x<!-- c --></a> is still a leaf.
    for (xmlNode* child = node->children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE) element.leaf = false;
    if (element.leaf) element.text = owned_text(xmlNodeGetContent(node));
    // Added before the recursion, so that a parent precedes its children.
    out.push_back(element);
    walk(node->children, depth + 1, out);
  }
}

}  // namespace

std::optional<std::vector<XmlElement>> read_xml(std::string_view text) {
  // The parser takes the length as an int, which a longer text would not fit.
  if (text.size() > INT_MAX) return std::nullopt;
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!context) return std::nullopt;
  // No XML_PARSE_NOENT and no XML_PARSE_DTDLOAD: entities stay unexpanded and nothing is fetched.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), "answer.xml", nullptr, options),
      xmlFreeDoc);
  if (!document || !context->wellFormed || document->intSubset) return std::nullopt;
  std::vector<XmlElement> elements;
  walk(xmlDocGetRootElement(document.get()), 0, elements);
  return elements;
}

}  // namespace tarnbeck::oracle
