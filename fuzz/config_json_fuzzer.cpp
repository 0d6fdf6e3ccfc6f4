// Input: config.json as a user or an older version left it. Checks that loading gives the
// configuration or a refusal that names config.json, that every setting then reads as a value
// or fails with a message naming its key (never a parser's own exception), and that what
// save_config writes loads back unchanged.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "fuzz_support.h"
#include "scratch_app_dir.h"

namespace tarnbeck {
namespace {

template <typename Read>
void check_setting(const char* key, Read read) {
  try {
    read();
  } catch (const nlohmann::json::exception& raw) {
    std::fprintf(stderr, "%s: %s\n", key, raw.what());
    FUZZ_REQUIRE(!"a JSON library error escaped a setting");
  } catch (const std::runtime_error& refusal) {
    FUZZ_REQUIRE(std::string_view(refusal.what()).find(key) != std::string_view::npos);
  }
}

void check_settings(const Settings& settings) {
#define TARNBECK_CHECK_SETTING(key, ...) check_setting(#key, [&] { (void)settings.key(); });
  TARNBECK_SETTINGS(TARNBECK_CHECK_SETTING)
  TARNBECK_OPTIONAL_SETTINGS(TARNBECK_CHECK_SETTING)
#undef TARNBECK_CHECK_SETTING
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  fuzz::scratch_app_dir();

  std::ofstream(config_path(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    Config config;
    try {
      config = load_config();
    } catch (const nlohmann::json::exception& raw) {
      std::fprintf(stderr, "%s\n", raw.what());
      FUZZ_REQUIRE(!"a JSON library error escaped load_config");
    } catch (const std::runtime_error& refusal) {
      FUZZ_REQUIRE(std::string_view(refusal.what()).rfind("config.json ", 0) == 0);
      return 0;
    }
    FUZZ_REQUIRE(config.is_object());
    check_settings(Settings(config));
    save_config(config);
    FUZZ_REQUIRE(load_config() == config);
  } catch (const std::exception& exception) {
    fuzz::escaped(exception);
  }
  return 0;
}
