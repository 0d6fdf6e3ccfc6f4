/*
 * Scans the script once from left to right, gathering code until a single quote opens a literal.
 * Backtick escapes, comments and double-quoted strings are each consumed in a branch of their own,
 * so a quote within them does not reach the test that opens a literal. Pieces keep script order,
 * and two code pieces never stand in a row. A string or block comment cut off by the end still
 * yields its text, with `unterminated` set.
 */
#include "oracles/powershell_reader.h"

namespace tarnbeck::oracle {
namespace {

bool single_quote(char32_t c) { return c == U'\'' || (c >= 0x2018 && c <= 0x201B); }
bool double_quote(char32_t c) { return c == U'"' || (c >= 0x201C && c <= 0x201E); }
bool line_end(char32_t c) { return c == U'\n' || c == U'\r'; }

}  // namespace

PsReading read_powershell(const std::u32string& script) {
  PsReading reading;
  std::u32string code;
  const std::size_t size = script.size();
  std::size_t at = 0;
  auto flush_code = [&] {
    // Empty code makes no piece, whereas an empty literal does.
    if (!code.empty()) reading.pieces.push_back({false, code});
    code.clear();
  };
  while (at < size) {
    const char32_t c = script[at];
    if (single_quote(c)) {
      flush_code();
      std::u32string value;
      ++at;
      bool closed = false;
      while (at < size) {
        if (single_quote(script[at])) {
          if (at + 1 < size && single_quote(script[at + 1])) {
            // 'it''s' reads as it's; a plain quote followed by U+2019 gives U+2019.
            value += script[at + 1];
            at += 2;
            continue;
          }
          ++at;
          closed = true;
          break;
        }
        value += script[at++];
      }
      if (!closed) reading.unterminated = true;
      reading.pieces.push_back({true, value});
      continue;
    }
    if (c == U'`') {  // escapes the next character, whatever it is
      code += c;
      if (++at < size) code += script[at++];
      continue;
    }
    if (c == U'<' && at + 1 < size && script[at + 1] == U'#') {
      // Searching from at + 2 keeps the opening # from also serving as the end, so <#> alone stays
      // open.
      const auto end = script.find(U"#>", at + 2);
      if (end == std::u32string::npos) {
        reading.unterminated = true;
        code += script.substr(at);
        at = size;
      } else {
        code += script.substr(at, end + 2 - at);
        at = end + 2;
      }
      continue;
    }
    if (c == U'#') {
      while (at < size && !line_end(script[at])) code += script[at++];
      continue;
    }
    if (double_quote(c)) {
      code += script[at++];
      bool closed = false;
      while (at < size) {
        const char32_t inside = script[at];
        if (inside == U'`') {
          code += inside;
          if (++at < size) code += script[at++];
          continue;
        }
        code += script[at++];
        if (double_quote(inside)) {
          // A doubled quote continues the string, and both characters stay in the code.
          if (at < size && double_quote(script[at])) {
            code += script[at++];
            continue;
          }
          closed = true;
          break;
        }
      }
      if (!closed) reading.unterminated = true;
      continue;
    }
    code += script[at++];
  }
  flush_code();
  return reading;
}

}  // namespace tarnbeck::oracle
