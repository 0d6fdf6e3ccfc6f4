/*
 * Checks the layout tables against each other and against the geometry constants, without opening
 * a window. Part of the tests compare IDs, labels and colours with expected values; the rest treat
 * controls as rectangles and verify that they neither overlap nor leave their panel and that left
 * and right margins match. Small helpers for overlap, containment and right edges serve these
 * geometric tests, so moving a control or changing a constant by a few pixels can fail here.
 */
#include "core/window_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/actions.h"
#include "core/settings_layout.h"

namespace tarnbeck::desktop {
namespace {

TEST(WindowLayout, SixteenButtonsEachWithALabelAndAnAction) {
  auto buttons = button_controls();
  // Three status-band buttons, eight card buttons and five in the quick-start panel.
  ASSERT_EQ(buttons.size(), 16u);
  std::set<int> ids;
  for (const auto& button : buttons) {
    ids.insert(button.id);
    // Stops the test on a missing label, since the string comparison after it needs one.
    ASSERT_NE(button_label(button.id), nullptr) << button.id;
    EXPECT_STREQ(button_label(button.id), button.label);
    EXPECT_NE(action_for(button.id).kind, ActionKind::none) << button.id;
  }
  // A set drops duplicates, so a size of 16 proves that no two buttons share an ID.
  EXPECT_EQ(ids.size(), 16u);
  // 901 and 2001 belong to text controls, which must not pass for buttons.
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
  // Eight cards with only two distinct x values stand in two columns.
  EXPECT_EQ(xs.size(), 2u);
  auto buttons = button_controls();
  const auto& import_windows = *std::find_if(buttons.begin(), buttons.end(), [](auto& b) { return b.id == 1101; });
  // The first card starts at y 225 and its button sits 34 below that, at 259.
  EXPECT_EQ(import_windows.rect.y, 225 + 34);
  auto texts = text_controls("status", "dashboard");
  // Five header and status texts, a title and a description for each of eight cards, and two
  // quick-start texts.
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
  // One row or more for each base look, then the pressed and disabled states. The last row sets
  // both and expects the disabled colours. Only fill and text are compared, not the outline.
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
  // Covers the ID ranges and both states of the status line. 13 lies just past the header IDs 10
  // to 12 and so falls through to the window background.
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
  // rfind with start position 0 can match only at the beginning, which makes this a prefix check.
  EXPECT_EQ(help.rfind("TARNBECK QUICK HELP\n\nStart PXE — ", 0), 0u);
  EXPECT_NE(
      help.find("\n\nImport Windows media — select a Windows ISO, mounted ISO drive, or extracted media folder.\n\n"
                "Create deployment profile — "),
      std::string::npos);
  EXPECT_TRUE(help.ends_with("\n\nOpen Dashboard — opens the LAN address shown at the top of this window."));
}

// The comparisons are strict, so rectangles that merely share an edge do not overlap: one ending
// at x 595 and another starting at 595 are apart.
bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
// Edges may coincide here: a control that reaches exactly to its panel's border still counts as
// inside.
bool inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}
int right(const Rect& r) { return r.x + r.w; }

struct Placed {
  int id;
  Rect rect;
};

// Compares each pair once, as j starts after i, and names both IDs on failure.
void expect_apart(const std::vector<Placed>& controls) {
  for (std::size_t i = 0; i < controls.size(); ++i) {
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      EXPECT_FALSE(overlap(controls[i].rect, controls[j].rect)) << controls[i].id << " and " << controls[j].id;
    }
  }
}

// Each control with the panel it stands in: header band, status band, its card or the
// quick-start panel.
TEST(WindowLayout, MainWindowControlsStandClearInsideTheirPanelsWithEqualMargins) {
  std::vector<Placed> controls;
  // Texts and buttons go into one list, so a button lying over a text is caught as well.
  for (const auto& text : text_controls("status", "dashboard")) controls.push_back({text.id, text.rect});
  for (const auto& button : button_controls()) controls.push_back({button.id, button.rect});
  expect_apart(controls);

  // The header covers y 0 to 115 and the status band 115 to 210, both over the full client width
  // of 1220 - 2 * 3 = 1214.
  const Rect header{0, 0, client_width, header_bottom};
  const Rect status_band{0, header_bottom, client_width, status_band_bottom - header_bottom};
  std::map<int, Rect> panel_of;
  for (int id : {10, 11, 12}) panel_of[id] = header;
  for (int id : {901, 902, 1001, 1002, 1003}) panel_of[id] = status_band;
  for (int id : {3001, 3002, 1204, 1301, 1302, 1303, 1304}) panel_of[id] = quick_start_panel;
  for (const auto& card : cards) {
    for (int id : {card.title_id, card.desc_id, card.button_id}) panel_of[id] = card.rect;
  }
  for (const auto& control : controls) {
    // A control without an assigned panel stops the test here, before operator[] below would
    // insert an empty rectangle for it. A new control therefore has to be entered in the map
    // above.
    ASSERT_TRUE(panel_of.count(control.id)) << control.id;
    EXPECT_TRUE(inside(control.rect, panel_of[control.id])) << control.id;
  }
  for (const auto& card : cards) {
    // Both start at the opposite extreme, so the first matching control replaces them.
    int left = client_width, right_edge = 0;
    for (const auto& control : controls) {
      if (control.id == card.title_id || control.id == card.desc_id || control.id == card.button_id) {
        left = std::min(left, control.rect.x);
        right_edge = std::max(right_edge, right(control.rect));
      }
    }
    // For the first card the texts start at 56, 21 from its left edge at 35, and the button ends
    // at 574, 21 from its right edge at 595.
    EXPECT_EQ(left - card.rect.x, right(card.rect) - right_edge) << card.title;
  }
  // Returns the leftmost and rightmost pixel positions that the listed controls reach together.
  auto edges = [&](std::initializer_list<int> ids) {
    int left = client_width, right_edge = 0;
    for (const auto& control : controls) {
      if (std::find(ids.begin(), ids.end(), control.id) == ids.end()) continue;
      left = std::min(left, control.rect.x);
      right_edge = std::max(right_edge, right(control.rect));
    }
    return std::pair{left, right_edge};
  };
  auto [panel_left, panel_right] = edges({3001, 3002, 1204, 1301, 1302, 1303, 1304});
  // The texts start at 50 and the outermost buttons end at 1164; the panel spans 35 to 1179, so
  // both margins are 15.
  EXPECT_EQ(panel_left - quick_start_panel.x, right(quick_start_panel) - panel_right);
  auto [band_left, band_right] = edges({901, 902, 1001, 1002, 1003});
  EXPECT_EQ(band_left, side_margin);
  // Open Dashboard ends at 1013 + 166 = 1179, which leaves 1214 - 1179 = 35.
  EXPECT_EQ(client_width - band_right, side_margin);

  // The cards and the panel: apart, and as far from the left edge as from the right.
  std::vector<Placed> shapes;
  int left = client_width, right_edge = 0;
  for (const auto& card : cards) {
    shapes.push_back({card.title_id, card.rect});
    left = std::min(left, card.rect.x);
    right_edge = std::max(right_edge, right(card.rect));
    EXPECT_GE(card.rect.y, status_band_bottom);
  }
  // 3000 only labels the panel in failure messages; the cards go by their title IDs.
  shapes.push_back({3000, quick_start_panel});
  expect_apart(shapes);
  EXPECT_EQ(left, side_margin);
  // The right column ends at 619 + 560 = 1179, the same edge as the panel below it.
  EXPECT_EQ(client_width - right_edge, side_margin);
  EXPECT_EQ(quick_start_panel.x, side_margin);
  EXPECT_EQ(client_width - right(quick_start_panel), side_margin);
}

TEST(WindowLayout, SettingsControlsStandApart) {
  std::vector<Placed> controls;
  for (const auto& control : settings_layout()) controls.push_back({control.id, control.rect});
  // 27 controls in all; the count has to change together with the settings layout.
  EXPECT_EQ(controls.size(), 3u + 16u + 5u + 3u);
  expect_apart(controls);
}

}  // namespace
}  // namespace tarnbeck::desktop
