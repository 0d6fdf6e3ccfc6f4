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

void check_xml_well_formed(std::string_view text) {
  Released<IStream> stream;
  stream.object = SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size()));
  if (!stream.object) throw std::runtime_error("line 0: the text could not be handed to the XML parser");
  Released<IXmlReader> reader;
  HRESULT result = reader_factory()(reader_interface, reinterpret_cast<void**>(&reader.object), nullptr);
  if (FAILED(result))
    throw std::runtime_error("line 0: the XML parser could not be started (" + code_text(result) + ")");
  reader.object->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
  result = reader.object->SetInput(stream.object);
  XmlNodeType type;
  bool has_root = false;
  while (SUCCEEDED(result) && (result = reader.object->Read(&type)) == S_OK)
    if (type == XmlNodeType_Element) has_root = true;
  if (FAILED(result) || !has_root) {
    UINT line = 0;
    reader.object->GetLineNumber(&line);
    throw std::runtime_error("line " + std::to_string(line) + ": the text is not well-formed XML (" +
                             (FAILED(result) ? code_text(result) : std::string("no root element")) + ")");
  }
}

}  // namespace tarnbeck::platform
