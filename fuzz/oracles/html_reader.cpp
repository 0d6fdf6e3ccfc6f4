/*
 * Turns a page into a flat list of tokens in page order, without building a tree or matching end
 * tags to start tags. read_html normalises line ends, then a Tokenizer walks the page once with
 * the cursor `at_`, handing "<" to markup and "&" to reference. Plain characters gather in `text_`
 * until another token is pushed or a raw text element or the page ends, which is what joins
 * adjacent text. Constructs cut off by the end of the page set `broken` instead of raising an
 * error.
 */
#include "oracles/html_reader.h"

namespace tarnbeck::oracle {
namespace {

bool ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool ascii_hex(char32_t c) { return ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }
bool space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\f'; }
char32_t lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

// The named references a generated page may use; any other name stays as written.
struct Named {
  // The semicolon is part of each name, so `&amp` without one stays as written.
  const char32_t* name;
  char32_t value;
};
const Named named[] = {{U"amp;", U'&'},  {U"lt;", U'<'},      {U"gt;", U'>'},    {U"quot;", U'"'},
                       {U"apos;", U'\''}, {U"middot;", 0xB7}, {U"nbsp;", 0xA0}, {U"copy;", 0xA9}};

// Windows-1252 meanings that numeric references 0x80 to 0x9F take.
const char32_t windows_1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

class Tokenizer {
 public:
  explicit Tokenizer(std::u32string page) : page_(std::move(page)) {}

  // Moves the result out, so a Tokenizer is good for one run.
  HtmlReading run() {
    while (at_ < page_.size()) {
      const char32_t c = page_[at_];
      if (c == U'&') {
        text_ += reference();
      } else if (c == U'<') {
        markup();
      } else {
        text_ += c;
        ++at_;
      }
    }
    // Text after the last tag is still pending here and would otherwise be lost.
    flush_text();
    return std::move(reading_);
  }

 private:
  // At '&': the character it stands for, or '&' alone when no reference follows.
  std::u32string reference() {
    // Stepping past "&" first means that a path returning "&" alone leaves the characters after it
    // to be read as ordinary text.
    ++at_;
    if (at_ < page_.size() && page_[at_] == U'#') {
      std::size_t p = at_ + 1;
      const bool hex = p < page_.size() && (page_[p] == U'x' || page_[p] == U'X');
      if (hex) ++p;
      const std::size_t digits = p;
      unsigned long long code = 0;
      while (p < page_.size() && (hex ? ascii_hex(page_[p]) : ascii_digit(page_[p]))) {
        const char32_t d = page_[p];
        const unsigned value = ascii_digit(d) ? d - U'0' : lower(d) - U'a' + 10;
        // Once the code exceeds 0x10FFFF it stops growing, so a long run of digits can't overflow
        // and wrap back into the valid range; the digits are still consumed. For `&#x41;` it goes
        // 4, then 4 * 16 + 1 = 65, which is "A".
        if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + value;
        ++p;
      }
      // No digits, as in `&#;` or `&#x;`: `at_` still points at "#", so the rest follows as text.
      if (p == digits) return U"&";
      // The semicolon is optional for numeric references, unlike the named ones below.
      if (p < page_.size() && page_[p] == U';') ++p;
      at_ = p;
      // Zero, surrogates and values beyond Unicode become the replacement character, so a numeric
      // reference can't put an invalid code point into the text.
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return U"\uFFFD";
      if (code >= 0x80 && code <= 0x9F) return std::u32string(1, windows_1252[code - 0x80]);
      return std::u32string(1, static_cast<char32_t>(code));
    }
    for (const auto& entry : named) {
      const std::u32string_view name(entry.name);
      if (page_.compare(at_, name.size(), name) == 0) {
        at_ += name.size();
        return std::u32string(1, entry.value);
      }
    }
    return U"&";
  }

  void flush_text() {
    if (text_.empty()) return;
    HtmlToken token;
    token.name = text_;
    reading_.tokens.push_back(token);
    text_.clear();
  }

  void push(HtmlToken token) {
    // Pending text precedes this token in the page, so it has to go into the list first.
    flush_text();
    reading_.tokens.push_back(std::move(token));
  }

  // At '<'.
  void markup() {
    const std::size_t open = at_;
    ++at_;
    if (at_ >= page_.size()) {
      text_ += U'<';
      return;
    }
    const char32_t next = page_[at_];
    if (next == U'!') {
      // `at_` is on "!", so the comment's content starts three characters further on.
      if (page_.compare(at_, 3, U"!--") == 0) {
        const auto end = page_.find(U"-->", at_ + 3);
        HtmlToken token;
        token.kind = HtmlToken::comment;
        if (end == std::u32string::npos) {
          reading_.broken = true;
          token.name = page_.substr(at_ + 3);
          at_ = page_.size();
        } else {
          token.name = page_.substr(at_ + 3, end - at_ - 3);
          at_ = end + 3;
        }
        push(token);
        return;
      }
      // Any other "<!" up to the next ">" is stored as a doctype, its keyword included: `<!DOCTYPE
      // html>` gives the name "DOCTYPE html".
      const auto end = page_.find(U'>', at_);
      HtmlToken token;
      token.kind = HtmlToken::doctype;
      token.name = page_.substr(at_ + 1, end == std::u32string::npos ? std::u32string::npos : end - at_ - 1);
      if (end == std::u32string::npos) reading_.broken = true;
      at_ = end == std::u32string::npos ? page_.size() : end + 1;
      push(token);
      return;
    }
    const bool closing = next == U'/';
    if (closing) ++at_;
    if (at_ >= page_.size() || !ascii_alpha(page_[at_])) {
      // Not a tag: "<" is text (a bogus comment after "</" is not something our pages make).
      at_ = open + 1;
      text_ += U'<';
      return;
    }
    HtmlToken token;
    token.kind = closing ? HtmlToken::end_tag : HtmlToken::start_tag;
    while (at_ < page_.size() && !space(page_[at_]) && page_[at_] != U'/' && page_[at_] != U'>')
      token.name += lower(page_[at_++]);
    // A failed read has reached the end of the page, so the unfinished tag yields no token and run
    // stops after this call.
    if (!attributes(token)) {
      reading_.broken = true;
      return;
    }
    const std::u32string name = token.name;
    const bool start = token.kind == HtmlToken::start_tag;
    push(token);
    // Only a start tag switches to raw text, and `self_closing` isn't consulted: after `<script/>`
    // the content is still read raw.
    if (start && (name == U"style" || name == U"script" || name == U"title" || name == U"textarea"))
      raw_text(name, name == U"title" || name == U"textarea");
  }

  // After the tag name: attributes up to and including '>'. False when the page ends first.
  bool attributes(HtmlToken& token) {
    while (true) {
      while (at_ < page_.size() && (space(page_[at_]) || page_[at_] == U'/')) {
        // A slash counts only directly before ">"; elsewhere between attributes it is skipped like
        // a blank.
        if (page_[at_] == U'/' && at_ + 1 < page_.size() && page_[at_ + 1] == U'>') token.self_closing = true;
        ++at_;
      }
      if (at_ >= page_.size()) return false;
      if (page_[at_] == U'>') {
        ++at_;
        return true;
      }
      HtmlAttribute attribute;
      // The first character is taken unconditionally, so a stray "=" starts a name and the outer
      // loop moves forward on each pass.
      do {
        attribute.name += lower(page_[at_++]);
      } while (at_ < page_.size() && !space(page_[at_]) && page_[at_] != U'/' && page_[at_] != U'>' &&
               page_[at_] != U'=');
      while (at_ < page_.size() && space(page_[at_])) ++at_;
      if (at_ < page_.size() && page_[at_] == U'=') {
        ++at_;
        while (at_ < page_.size() && space(page_[at_])) ++at_;
        if (at_ >= page_.size()) return false;
        if (page_[at_] == U'"' || page_[at_] == U'\'') {
          attribute.quote = page_[at_++];
          // Blanks, ">" and the other kind of quote are plain characters in here; a quote written
          // as a reference is resolved into the value without ending it.
          while (at_ < page_.size() && page_[at_] != attribute.quote) {
            if (page_[at_] == U'&')
              attribute.value += reference();
            else
              attribute.value += page_[at_++];
          }
          if (at_ >= page_.size()) return false;
          ++at_;
        } else {
          // A slash doesn't end an unquoted value, so `href=/a/b` keeps both, and in `<a href=x/>`
          // it joins the value and the tag isn't self-closing.
          while (at_ < page_.size() && !space(page_[at_]) && page_[at_] != U'>') {
            if (page_[at_] == U'&')
              attribute.value += reference();
            else
              attribute.value += page_[at_++];
          }
        }
      }
      token.attributes.push_back(attribute);
    }
  }

  // The content of a raw text element, up to its end tag (which is read as a tag).
  void raw_text(const std::u32string& name, bool references) {
    std::size_t end = at_;
    while (true) {
      end = page_.find(U"</", end);
      if (end == std::u32string::npos) {
        reading_.broken = true;
        text_ += page_.substr(at_);
        at_ = page_.size();
        flush_text();
        return;
      }
      std::u32string candidate;
      // The end tag's name is compared in lower case, with a bound for a page that ends inside it.
      for (std::size_t i = end + 2; i < page_.size() && i < end + 2 + name.size(); ++i) candidate += lower(page_[i]);
      const std::size_t after = end + 2 + name.size();
      // The character after the name must end it, so `</scripts>` doesn't close a script element.
      if (candidate == name && after < page_.size() &&
          (space(page_[after]) || page_[after] == U'/' || page_[after] == U'>'))
        break;
      end += 2;
    }
    // The cursor stops on "</", leaving the end tag to markup. A reference can't run past `end`,
    // since "<" is part of none.
    while (at_ < end) {
      if (references && page_[at_] == U'&')
        text_ += reference();
      else
        text_ += page_[at_++];
    }
    flush_text();
  }

  std::u32string page_;
  std::size_t at_ = 0;
  std::u32string text_;
  HtmlReading reading_;
};

}  // namespace

HtmlReading read_html(std::u32string page) {
  std::u32string normalised;
  normalised.reserve(page.size());
  for (std::size_t i = 0; i < page.size(); ++i) {
    // "a\r\n\rb" becomes "a\n\nb". This runs before references are resolved, so a CR written as
    // `&#13;` survives.
    if (page[i] == U'\r') {
      normalised += U'\n';
      if (i + 1 < page.size() && page[i + 1] == U'\n') ++i;
    } else {
      normalised += page[i];
    }
  }
  return Tokenizer(std::move(normalised)).run();
}

}  // namespace tarnbeck::oracle
