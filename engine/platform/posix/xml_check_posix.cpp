/*
 * Checks with libxml2 that a text is well-formed XML without a document type declaration. Nothing
 * is returned: a normal return means success, and a failure throws a runtime_error whose text
 * starts with the line.
 */
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/xml_check.h"

namespace tarnbeck::platform {
namespace {

// Parser errors are reported through the context; nothing is printed to standard error.
void ignore_message(void*, const char*, ...) {}

// call_once makes other threads wait until the library is initialised.
void prepare_parser() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

void read_with_system_parser(std::string_view text) {
  prepare_parser();
  // libxml2 keeps this handler per thread, so it is set on every call.
  xmlSetGenericErrorFunc(nullptr, ignore_message);
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!context) throw std::runtime_error("line 0: the XML parser could not be started");
  // No entity substitution, no external DTD loading and no network: only the text is read.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // Freeing the context does not free the document, so it has an owner of its own.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), "document.xml", nullptr, options),
      xmlFreeDoc);
  const xmlError& fault = context->lastError;
  // A recorded error counts even if the document is well-formed, as with an undeclared namespace
  // prefix.
  if (!document || !context->wellFormed || fault.code != XML_ERR_OK) {
    std::string reason = fault.message ? trimmed(fault.message) : "the text is not well-formed XML";
    throw std::runtime_error("line " + std::to_string(fault.line) + ": " + reason);
  }
  if (document->intSubset || document->extSubset) {
    auto declaration = text.substr(0, text.find("<!DOCTYPE"));
    auto line = 1 + std::count(declaration.begin(), declaration.end(), '\n');
    throw std::runtime_error("line " + std::to_string(line) + ": a document type declaration is not allowed");
  }
}

}  // namespace tarnbeck::platform
