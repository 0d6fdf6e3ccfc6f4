/*
 * Runs check_xml_well_formed over documents it must accept and documents it must refuse, covering
 * both the character checks and the system parser behind them. A refusal counts only if its
 * message begins with a line number prefix.
 */
#include "platform/xml_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tarnbeck::platform {
namespace {

const char* const declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

TEST(XmlCheck, AcceptsWellFormedDocuments) {
  // These include a byte order mark, and bare ampersands where they are legal: in CDATA, a comment
  // and a processing instruction.
  const std::string documents[] = {
      std::string(declaration) + "<unattend xmlns=\"urn:schemas-microsoft-com:unattend\"><a>1</a></unattend>\n",
      "<root/>",
      std::string(declaration) + "<r a=\"&lt;&amp;&quot;'\">&lt;]]&gt; &#x263A; \xC3\xBC\xE2\x82\xAC</r>",
      "\xEF\xBB\xBF<r><![CDATA[<not & markup>]]><!-- & --><?pi & ?></r>",
      "<r>&#38; &#x26; &lt;\t\r\n\xF0\x9F\x98\x80</r>",
  };
  for (const auto& text : documents) EXPECT_NO_THROW(check_xml_well_formed(text)) << text;
}

TEST(XmlCheck, RefusesBrokenDocumentsWithTheLine) {
  // Some cases fall to the character checks before the parser runs. In "&amp</a>" no semicolon
  // follows the ampersand, and the bytes ED A0 80 decode to the surrogate U+D800.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"an unclosed element", std::string(declaration) + "<a>\n<b></b>\n"},
      {"crossed elements", std::string(declaration) + "<a><b></a></b>"},
      {"a bare ampersand", std::string(declaration) + "<a>fish & chips</a>"},
      {"a bare less-than", std::string(declaration) + "<a>1 < 2</a>"},
      {"two roots", std::string(declaration) + "<a/><b/>"},
      {"no element at all", std::string(declaration)},
      {"an empty text", ""},
      {"a bare ampersand in an attribute", std::string(declaration) + "<a b=\"x & y\"/>"},
      {"a reference without its end", std::string(declaration) + "<a>&amp</a>"},
      {"a control character", std::string(declaration) + "<a>\x01</a>"},
      {"a broken UTF-8 sequence", std::string(declaration) + "<a>\xC3(</a>"},
      {"an encoded surrogate", std::string(declaration) + "<a>\xED\xA0\x80</a>"},
      {"an entity declaration", std::string(declaration) + "<!DOCTYPE a [<!ENTITY e \"x\">]>\n<a>&e;</a>"},
      {"an external entity",
       std::string(declaration) + "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n<a>&e;</a>"},
  };
  for (const auto& entry : cases) {
    try {
      check_xml_well_formed(entry.text);
      // Records the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << entry.what << " was accepted";
    } catch (const std::runtime_error& e) {
      // Searching backwards from position 0 can match only at the start, so 0 means the prefix is
      // there.
      EXPECT_EQ(std::string(e.what()).rfind("line ", 0), 0u) << entry.what << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace tarnbeck::platform
