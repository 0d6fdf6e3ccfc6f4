#pragma once

#include <string>
#include <vector>

// Tokenises an HTML page, already decoded to characters, as a browser's tokenizer does for the
// pieces a generated page uses: tags with unquoted, single- or double-quoted attribute values,
// text, comments, the doctype, raw text in <style> and <script> and escapable text in <title>
// and <textarea>, and character references. Written for the fuzz oracles, independent of the
// escaping the pages are built with.
namespace tarnbeck::oracle {

struct HtmlAttribute {
  std::u32string name;
  std::u32string value;  // references resolved
  char32_t quote = 0;    // ", ' or 0 for an unquoted value (or none)
};

struct HtmlToken {
  enum Kind { text, start_tag, end_tag, comment, doctype } kind = text;
  std::u32string name;  // tag name in lower case; the text, comment or doctype otherwise
  std::vector<HtmlAttribute> attributes;
  bool self_closing = false;
};

struct HtmlReading {
  std::vector<HtmlToken> tokens;  // adjacent text joined into one token
  bool broken = false;            // a tag, comment or raw text element runs to the end
};

// Line ends are normalised first (CR LF and CR become LF), as the input stream does.
HtmlReading read_html(std::u32string page);

}  // namespace tarnbeck::oracle
