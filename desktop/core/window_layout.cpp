/*
 * Holds the tables of cards, buttons and texts of the main window and turns them into flat control
 * lists and colours. The card table drives most of it: each card yields a title, a description and
 * a button placed relative to its rectangle. Control IDs tie the parts together, since labels and
 * looks are found by ID alone, so an ID must stay unique and within the range that its look
 * depends on.
 */
#include "core/window_layout.h"

#include "core/install_layout.h"

namespace tarnbeck::desktop {

// Cards fill two columns at x 35 and 619, leaving a gap of 619 - (35 + 560) = 24, and rows start
// every 125 pixels, leaving 13 between cards 112 high. The three numbers after the rectangle are
// the title, description and button IDs. Titles must stay within 2000 to 2099 and descriptions
// within 2100 to 2199, because static_look picks their colours by these ranges.
const std::array<Card, 8> cards = {{
    {{35, 225, 560, 112},
     2001,
     2101,
     1101,
     "Import Windows media",
     "Add a Windows 10/11 ISO or extracted media. Tarnbeck prepares it for network installation.",
     "Import Windows",
     true},
    {{619, 225, 560, 112},
     2002,
     2102,
     1102,
     "Create deployment profile",
     "Choose the Windows edition, Halcrest job reference and guided or automatic setup.",
     "Create Profile",
     true},
    {{35, 350, 560, 112},
     2003,
     2103,
     1103,
     "Create application bundle",
     "Package offline EXE or MSI installers to run automatically after Windows setup completes.",
     "Create Bundle",
     false},
    {{619, 350, 560, 112},
     2004,
     2104,
     1104,
     "Import driver pack",
     "Select a folder containing extracted .INF drivers. Storage and network drivers are most useful.",
     "Import Drivers",
     false},
    {{35, 475, 560, 112},
     2005,
     2105,
     1201,
     "Add diagnostic tool",
     "Add a WinPE WIM, WinPE ISO, or signed EFI utility to the client boot menu.",
     "Add Tool",
     false},
    {{619, 475, 560, 112},
     2006,
     2106,
     1202,
     "Repair Windows share",
     "Rebuild the protected network share used by Windows Setup if media cannot be reached.",
     "Repair Share",
     false},
    {{35, 600, 560, 112},
     2007,
     2107,
     1203,
     "Update Secure Boot files",
     "Refresh the signed iPXE and wimboot components used by UEFI Secure Boot clients.",
     "Update Files",
     false},
    {{619, 600, 560, 112},
     2008,
     2108,
     1205,
     "Tarnbeck library",
     "Open Windows media, ISO inbox, driver packs, app bundles, diagnostics, reports, profiles and repair utilities.",
     "Open All Files",
     false},
}};

namespace {

constexpr const char* quick_start_text =
    "1  Start PXE     2  Import Windows media     3  Create a deployment profile     4  Network-boot the client\r\n"
    "Each wizard opens separately and guides you one step at a time.";

// The order matters: button_controls puts the first three entries, the status-band buttons, before
// the cards and the rest after them. A button added to the status band needs a change to the split
// at 3 there.
const ButtonControl fixed_buttons[] = {
    {control::start, {745, 132, 132, 46}, "Start PXE"},
    {control::stop, {891, 132, 108, 46}, "Stop"},
    {control::open_dashboard, {1013, 132, 166, 46}, "Open Dashboard"},
    // Two rows right of the quick-start text, inside the panel.
    {1204, {844, 748, 122, 42}, "Program Folder"},
    {1301, {976, 748, 82, 42}, "Logs"},
    {1302, {1068, 748, 96, 42}, "Settings"},
    {1303, {894, 800, 138, 42}, "Suite Link"},
    {1304, {1042, 803, 122, 36}, "Help"},
};

bool in(int id, std::initializer_list<int> ids) {
  for (int candidate : ids) {
    if (candidate == id) return true;
  }
  return false;
}

}  // namespace

FontChoice font_choice(Font font) {
  switch (font) {
    case Font::title: return {36, 700};
    case Font::heading: return {20, 700};
    case Font::subtitle: return {16, 400};
    case Font::body: return {14, 400};
    case Font::button: return {14, 600};
  }
  // Reached only by a value outside the enumerators, which gets the body font.
  return {14, 400};
}

// The list holds five header and status texts, two per card and two for the quick start: 5 + 16 +
// 2 = 23. The texts passed in fill only the status and dashboard lines.
std::vector<TextControl> text_controls(const std::string& status, const std::string& dashboard) {
  std::vector<TextControl> controls = {
      {10, {126, 20, 560, 50}, Font::title, "Tarnbeck"},
      {11, {128, 72, 690, 30}, Font::subtitle, "Secure Boot PXE, Windows deployment and workshop automation"},
      {12, {934, 34, 245, 34}, Font::heading, "HALCREST SUITE"},
      {control::status_line, {35, 132, 670, 32}, Font::heading, status},
      {control::dashboard_line, {35, 170, 670, 28}, Font::body, dashboard},
  };
  for (const auto& card : cards) {
    const Rect& r = card.rect;
    // For the first card, at 35, 225, the title lands at 56, 240 and the description at 56, 275.
    // The description ends at 275 + 54 = 329, above the card's lower edge at 337.
    controls.push_back({card.title_id, {r.x + card_inset, r.y + 15, 360, 30}, Font::heading, card.title});
    controls.push_back({card.desc_id, {r.x + card_inset, r.y + 50, 375, 54}, Font::body, card.desc});
  }
  controls.push_back({3001, {50, 748, 200, 30}, Font::heading, "Quick start"});
  controls.push_back({3002, {50, 786, 775, 58}, Font::body, quick_start_text});
  return controls;
}

std::vector<ButtonControl> button_controls() {
  // The buttons come out in the order status band, cards, quick-start panel, which runs from the
  // top of the window to the bottom.
  std::vector<ButtonControl> buttons(std::begin(fixed_buttons), std::begin(fixed_buttons) + 3);
  for (const auto& card : cards) {
    const Rect& r = card.rect;
    // Placed from the card's right edge: for the first card x is 35 + 560 - 21 - 142 = 432, so the
    // button ends at 574, 21 short of the edge at 595. An offset of 34 centres a height of 44 in a
    // card of 112, as 34 + 44 + 34 = 112.
    buttons.push_back({card.button_id, {r.x + r.w - card_inset - 142, r.y + 34, 142, 44}, card.button_text});
  }
  buttons.insert(buttons.end(), std::begin(fixed_buttons) + 3, std::end(fixed_buttons));
  return buttons;
}

// Searches the same two tables that button_controls reads, so a label cannot differ between the
// two. IDs of text controls give nullptr.
const char* button_label(int id) {
  for (const auto& button : fixed_buttons) {
    if (button.id == id) return button.label;
  }
  for (const auto& card : cards) {
    if (card.button_id == id) return card.button_text;
  }
  return nullptr;
}

ButtonLook button_look(int id, bool pressed, bool disabled) {
  // The dark look stays for IDs in neither list below, such as 1103 or 1205. A new button that
  // should be accented or white has to be added to a list.
  ButtonLook look{colour::dark, colour::white};
  if (in(id, {1001, 1003, 1101, 1102})) {
    look = {colour::accent, colour::white};
  } else if (in(id, {1002, 1204, 1301, 1302, 1303, 1304})) {
    look = {colour::white, colour::light_button_text, colour::light_button_edge};
  }
  // The later test wins, so a button both pressed and disabled looks disabled. Each assignment
  // replaces the whole look, which also drops the outline of a white button.
  if (pressed) look = {colour::dark, colour::white};
  if (disabled) look = {colour::disabled_fill, colour::disabled_text};
  return look;
}

// The ID ranges do not overlap, so the order of the tests does not matter. Only the status line
// depends on `running`; 2108, for example, is a card description and gets its grey on white either
// way.
StaticLook static_look(int id, bool running) {
  if (id >= 10 && id <= 12) return {colour::white, Brush::accent};
  if (id == control::status_line) return {running ? colour::running_green : colour::stopped_grey, Brush::white};
  if (id == control::dashboard_line) return {colour::dashboard_grey, Brush::white};
  if (id >= 2000 && id <= 2099) return {colour::dark, Brush::white};
  if (id >= 2100 && id <= 2199) return {colour::description_grey, Brush::white};
  if (id >= 3000 && id <= 3099) return {colour::dark, Brush::light_accent};
  // Any other ID, such as 13, is drawn dark on the window background.
  return {colour::dark, Brush::background};
}

std::string window_title() { return std::string("Tarnbeck Desktop ") + desktop_version + " — Halcrest Suite"; }

}  // namespace tarnbeck::desktop
