#include <windows.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/xml_check.h"

namespace tarnbeck::platform {
namespace {

// {7279FC81-709D-4095-B63D-69FE4B0D9030}
const GUID reader_interface = {0x7279fc81, 0x709d, 0x4095, {0xb6, 0x3d, 0x69, 0xfe, 0x4b, 0x0d, 0x90, 0x30}};

using CreateReader = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// XmlLite ships with Windows without an import library in the cross toolchain, so the one entry
// point is looked up once.
CreateReader reader_factory() {
  static CreateReader factory = [] {
    HMODULE library = LoadLibraryW(L"xmllite.dll");
    if (!library) return CreateReader{};
    return reinterpret_cast<CreateReader>(reinterpret_cast<void*>(GetProcAddress(library, "CreateXmlReader")));
  }();
  if (!factory) throw std::runtime_error("line 0: the XML parser (xmllite.dll) could not be loaded");
  return factory;
}

template <typename T>
struct Released {
  T* object = nullptr;
  ~Released() {
    if (object) object->Release();
  }
};

std::string code_text(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

}  // namespace

void read_with_system_parser(std::string_view text) {
  Released<IStream> stream;
  stream.object = SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size()));
  if (!stream.object) throw std::runtime_error("line 0: the text could not be handed to the XML parser");
  Released<IXmlReader> reader;
  HRESULT result = reader_factory()(reader_interface, reinterpret_cast<void**>(&reader.object), nullptr);
  if (FAILED(result))
    throw std::runtime_error("line 0: the XML parser could not be started (" + code_text(result) + ")");
  reader.object->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
  result = reader.object->SetInput(stream.object);
  // The reader's own checks, and the nesting counted here, so that a reader that stops early
  // at the end of the text still finds an element left open. Every node takes at least one byte,
  // which bounds the loop.
  XmlNodeType type;
  bool has_root = false;
  long depth = 0;
  std::string fault;
  for (std::size_t budget = text.size() + 8; SUCCEEDED(result); --budget) {
    result = reader.object->Read(&type);
    if (result != S_OK) break;
    if (type == XmlNodeType_None || budget == 0) {
      fault = "the parser stopped before the end of the text";
      break;
    }
    if (type == XmlNodeType_Element) {
      if (depth == 0 && has_root) fault = "more than one root element";
      has_root = true;
      if (!reader.object->IsEmptyElement()) ++depth;
    } else if (type == XmlNodeType_EndElement) {
      --depth;
    }
    if (!fault.empty()) break;
  }
  if (fault.empty() && FAILED(result)) fault = "the text is not well-formed XML (" + code_text(result) + ")";
  if (fault.empty() && !has_root) fault = "no root element";
  if (fault.empty() && depth != 0) fault = "an element is not closed";
  if (!fault.empty()) {
    UINT line = 0;
    reader.object->GetLineNumber(&line);
    throw std::runtime_error("line " + std::to_string(line) + ": " + fault);
  }
}

}  // namespace tarnbeck::platform
