#pragma once

#include <string_view>

namespace tarnbeck::platform {

// Fails with an error "line {n}: {reason}" unless the text is one well-formed XML document.
// The parser fetches nothing, expands no entity and refuses a document type declaration, so
// both hosts judge a text alike.
void check_xml_well_formed(std::string_view text);

// The system's XML parser alone (libxml2 on Linux, XmlLite on Windows), with the same rules and
// errors; check_xml_well_formed adds the character checks that both hosts make alike.
void read_with_system_parser(std::string_view text);

}  // namespace tarnbeck::platform
