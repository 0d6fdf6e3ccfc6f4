// unprotect-token.exe TEXT: prints the token that link.json's protected_token TEXT holds for the
// current Windows user, through the launcher's own decoding and CryptUnprotectData. Used by
// the end-to-end test to read back what the suite link window saved in the same Wine prefix.
#include <cstdio>
#include <string>

#include "core/data_protection.h"
#include "win32/windows_data_protection.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: unprotect-token PROTECTED_TEXT\n", stderr);
    return 2;
  }
  tarnbeck::desktop::WindowsDataProtection protection;
  std::string token;
  if (auto failure = tarnbeck::desktop::unprotect_token(protection, argv[1], token)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  std::fwrite(token.data(), 1, token.size(), stdout);
  return 0;
}
