#include "core/window_layout.h"

#include <gtest/gtest.h>

#include <set>

#include "core/actions.h"

namespace tarnbeck::desktop {
namespace {

TEST(WindowLayout, SixteenButtonsEachWithALabelAndAnAction) {
  auto buttons = button_controls();
  ASSERT_EQ(buttons.size(), 16u);
  std::set<int> ids;
  for (const auto& button : buttons) {
    ids.insert(button.id);
    ASSERT_NE(button_label(button.id), nullptr) << button.id;
    EXPECT_STREQ(button_label(button.id), button.label);
    EXPECT_NE(action_for(button.id).kind, ActionKind::none) << button.id;
  }
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_EQ(button_label(901), nullptr);
  EXPECT_EQ(button_label(2001), nullptr);
  EXPECT_STREQ(button_label(1205), "Open All Files");
  EXPECT_STREQ(button_label(1303), "Suite Link");
}

TEST(WindowLayout, CardsSitInTwoColumnsWithTheirControlsInside) {
  std::set<int> xs;
  for (const auto& card : cards) {
    xs.insert(card.rect.x);
    EXPECT_EQ(card.rect.w, 560);
    EXPECT_EQ(card.rect.h, 112);
  }
  EXPECT_EQ(xs, (std::set<int>{25, 610}));
  auto buttons = button_controls();
  const auto& import_windows = *std::find_if(buttons.begin(), buttons.end(), [](auto& b) { return b.id == 1101; });
  EXPECT_EQ(import_windows.rect.x, 25 + 560 - 164);
  EXPECT_EQ(import_windows.rect.y, 225 + 34);
  auto texts = text_controls("status", "dashboard");
  EXPECT_EQ(texts.size(), 5u + 16u + 2u);
  const auto& status = *std::find_if(texts.begin(), texts.end(), [](auto& t) { return t.id == 901; });
  EXPECT_EQ(status.text, "status");
  EXPECT_EQ(status.font, Font::heading);
  const auto& quick = texts.back();
  EXPECT_EQ(quick.id, 3002);
  EXPECT_EQ(
      quick.text,
      "1  Start PXE     2  Import Windows media     3  Create a deployment profile     4  Network-boot the client\r\n"
      "Each wizard opens separately and guides you one step at a time.");
}

TEST(WindowLayout, ButtonLooks) {
  const struct {
    int id;
    bool pressed, disabled;
    Rgb fill, text;
  } cases[] = {
      {1001, false, false, colour::accent, colour::white},
      {1003, false, false, colour::accent, colour::white},
      {1102, false, false, colour::accent, colour::white},
      {1002, false, false, colour::white, colour::light_button_text},
      {1304, false, false, colour::white, colour::light_button_text},
      {1103, false, false, colour::dark, colour::white},
      {1205, false, false, colour::dark, colour::white},
      {1002, true, false, colour::dark, colour::white},
      {1001, true, false, colour::dark, colour::white},
      {1001, false, true, colour::disabled_fill, colour::disabled_text},
      {1002, true, true, colour::disabled_fill, colour::disabled_text},
  };
  for (const auto& c : cases) {
    ButtonLook look = button_look(c.id, c.pressed, c.disabled);
    EXPECT_EQ(look.fill, c.fill) << c.id;
    EXPECT_EQ(look.text, c.text) << c.id;
  }
}

TEST(WindowLayout, StaticLooks) {
  const struct {
    int id;
    bool running;
    Rgb text;
    Brush background;
  } cases[] = {
      {10, false, colour::white, Brush::accent},
      {12, false, colour::white, Brush::accent},
      {901, true, colour::running_green, Brush::white},
      {901, false, colour::stopped_grey, Brush::white},
      {902, true, colour::dashboard_grey, Brush::white},
      {2001, false, colour::dark, Brush::white},
      {2108, false, colour::description_grey, Brush::white},
      {3002, false, colour::dark, Brush::light_accent},
      {13, false, colour::dark, Brush::background},
  };
  for (const auto& c : cases) {
    StaticLook look = static_look(c.id, c.running);
    EXPECT_EQ(look.text, c.text) << c.id;
    EXPECT_EQ(look.background, c.background) << c.id;
  }
}

TEST(WindowLayout, TitleAndHelp) {
  EXPECT_EQ(window_title(), "Tarnbeck Desktop 0.9.2 — Halcrest Suite");
  std::string help = help_text();
  EXPECT_EQ(help.rfind("TARNBECK QUICK HELP\n\nStart PXE — ", 0), 0u);
  EXPECT_NE(
      help.find("\n\nImport Windows media — select a Windows ISO, mounted ISO drive, or extracted media folder.\n\n"
                "Create deployment profile — "),
      std::string::npos);
  EXPECT_TRUE(help.ends_with("\n\nOpen Dashboard — opens the LAN address shown at the top of this window."));
}

}  // namespace
}  // namespace tarnbeck::desktop
