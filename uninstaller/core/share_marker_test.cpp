/*
 * Checks how the share marker is found, read and put into words, using only literal texts and no
 * files. The first test covers which shares and accounts are accepted, the second the wording of
 * the question, and the last the path derived from the configuration. Each table row is one input
 * with its full expected result, and the input is printed when a row fails.
 */
#include "core/share_marker.h"

#include <gtest/gtest.h>

namespace tarnbeck::uninstaller {
namespace {

// When `share` is empty the row expects no result at all, and `user` is then not compared.
struct Case {
  std::string marker;
  std::optional<std::string> share;  // nothing: not a usable marker
  std::string user;
};

TEST(ShareMarker, NamesOnlyWhatTarnbeckPublishedOnThisComputer) {
  // Inside these raw strings a doubled backslash is JSON's escape for a single one, so the first
  // account reads BENCH-PC\tarnbeck-deploy. An unusable account still leaves the share accepted,
  // whereas an unusable share name rejects the whole marker.
  const Case cases[] = {
      {R"({"share_name":"Tarnbeck$","account":"BENCH-PC\\tarnbeck-deploy","access":"Read-only"})", "Tarnbeck$",
       "tarnbeck-deploy"},
      {R"({"share_name":"Tarnbeck$","account":"bench-pc\\deploy"})", "Tarnbeck$", "deploy"},
      // An account of another computer (the marker came with copied media) is left alone.
      {R"({"share_name":"Media","account":"OTHER-PC\\deploy"})", "Media", ""},
      {R"({"share_name":"Media","account":"deploy"})", "Media", ""},
      {R"({"share_name":"Media","account":"BENCH-PC\\"})", "Media", ""},
      {R"({"share_name":"Media","account":"BENCH-PC\\a\"b"})", "Media", ""},
      {R"({"share_name":"Media"})", "Media", ""},
      {R"({"share_name":"","account":"BENCH-PC\\deploy"})", std::nullopt, ""},
      {R"({"share_name":"a/b","account":"BENCH-PC\\deploy"})", std::nullopt, ""},
      {R"({"share_name":"a\" /x","account":"BENCH-PC\\deploy"})", std::nullopt, ""},
      {R"({"share_name":7})", std::nullopt, ""},
      {R"(["Tarnbeck$"])", std::nullopt, ""},
      {"not json", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto share = published_share(c.marker, "BENCH-PC");
    // This has to be an ASSERT: the lines below dereference both optionals, which is valid only
    // when they agree on holding a value.
    ASSERT_EQ(share.has_value(), c.share.has_value()) << c.marker;
    if (!share) continue;
    EXPECT_EQ(share->share_name, *c.share) << c.marker;
    EXPECT_EQ(share->user_name, c.user) << c.marker;
  }
}

// Both forms are compared in full because the user decides on this text; the account must be named
// in the first sentence and listed again in the second, or be absent from both.
TEST(ShareMarker, QuestionNamesWhatWillGo) {
  EXPECT_EQ(share_question({"Tarnbeck$", "deploy"}, "BENCH-PC"),
            "Tarnbeck published the Windows media share \\\\BENCH-PC\\Tarnbeck$ for the local account deploy.\n\n"
            "Also remove the share, the account and its firewall rule?");
  EXPECT_EQ(share_question({"Media", ""}, "BENCH-PC"),
            "Tarnbeck published the Windows media share \\\\BENCH-PC\\Media.\n\n"
            "Also remove the share and its firewall rule?");
}

// A media folder moved through config.json still leads to its marker; the engine resolves the
// member the same way.
TEST(ShareMarker, LiesInTheConfiguredMediaRoot) {
  // The rows go from unusable settings, which fall back to the default folder, to relative, drive
  // and network paths. For "..\Media" the path starts as \Tarnbeck\..\Media on C:, the ".."
  // removes Tarnbeck, and C:\Media remains.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(C:\Tarnbeck\data\windows\.share-ready.json)"},
      {"not json", R"(C:\Tarnbeck\data\windows\.share-ready.json)"},
      {R"({"http_port":8080})", R"(C:\Tarnbeck\data\windows\.share-ready.json)"},
      {R"({"windows_media_root":""})", R"(C:\Tarnbeck\data\windows\.share-ready.json)"},
      {R"({"windows_media_root":7})", R"(C:\Tarnbeck\data\windows\.share-ready.json)"},
      {R"({"windows_media_root":"data/windows"})", R"(C:\Tarnbeck\data\windows\.share-ready.json)"},
      {R"({"windows_media_root":"D:\\Media\\Windows\\"})", R"(D:\Media\Windows\.share-ready.json)"},
      {R"({"windows_media_root":"E:/media/./win"})", R"(E:\media\win\.share-ready.json)"},
      {R"({"windows_media_root":"media"})", R"(C:\Tarnbeck\media\.share-ready.json)"},
      {R"({"windows_media_root":"..\\Media"})", R"(C:\Media\.share-ready.json)"},
      {R"({"windows_media_root":"\\Media"})", R"(C:\Media\.share-ready.json)"},
      {R"({"windows_media_root":"\\\\nas\\deploy\\windows"})", R"(\\nas\deploy\windows\.share-ready.json)"},
  };
  for (const auto& [config, marker] : cases) EXPECT_EQ(share_marker_path(config), marker) << config;
}

}  // namespace
}  // namespace tarnbeck::uninstaller
