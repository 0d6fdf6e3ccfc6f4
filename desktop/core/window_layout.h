#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnbeck::desktop {

// The main window's fixed layout, colours and control tables; the Win32 side only draws them.

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

namespace colour {
inline constexpr Rgb background{246, 247, 249};
inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb accent{232, 97, 0};
inline constexpr Rgb dark{35, 41, 48};
inline constexpr Rgb light_accent{255, 241, 230};
inline constexpr Rgb running_green{23, 133, 74};
inline constexpr Rgb stopped_grey{105, 112, 122};
inline constexpr Rgb dashboard_grey{90, 98, 108};
inline constexpr Rgb description_grey{91, 98, 107};
inline constexpr Rgb light_button_text{45, 52, 60};
inline constexpr Rgb disabled_text{130, 135, 142};
inline constexpr Rgb disabled_fill{210, 213, 217};
// The outline of a white button, which would otherwise vanish on the white status band.
inline constexpr Rgb light_button_edge{210, 213, 217};
}  // namespace colour

// The solid brushes the window holds for its lifetime.
enum class Brush { background, white, accent, dark, light_accent };

enum class Font { title, heading, subtitle, body, button };
struct FontChoice {
  int height;  // positive: cell height in pixels
  int weight;
};
FontChoice font_choice(Font font);
inline constexpr const char* font_face = "Segoe UI";

struct Rect {
  int x, y, w, h;
};

struct Card {
  Rect rect;
  int title_id, desc_id, button_id;
  const char* title;
  const char* desc;
  const char* button_text;
  bool primary;
};
extern const std::array<Card, 8> cards;

struct TextControl {
  int id;
  Rect rect;
  Font font;
  std::string text;
};
struct ButtonControl {
  int id;
  Rect rect;
  const char* label;
};

namespace control {
inline constexpr int status_line = 901;
inline constexpr int dashboard_line = 902;
inline constexpr int start = 1001;
inline constexpr int stop = 1002;
inline constexpr int open_dashboard = 1003;
}  // namespace control

// Every text control, status and dashboard lines with their first texts.
std::vector<TextControl> text_controls(const std::string& status, const std::string& dashboard);
// Every owner-drawn button.
std::vector<ButtonControl> button_controls();
// The label drawn on a button, or nullptr for an identifier that is not one of the sixteen.
const char* button_label(int id);

struct ButtonLook {
  Rgb fill;
  Rgb text;
  std::optional<Rgb> edge;  // a one-pixel outline, or none
};
ButtonLook button_look(int id, bool pressed, bool disabled);

struct StaticLook {
  Rgb text;
  Brush background;
};
StaticLook static_look(int id, bool running);

inline constexpr const char* window_class_name = "HalcrestTarnbeckDesktop070";
std::string window_title();
inline constexpr int window_x = 55, window_y = 25, window_width = 1220, window_height = 910;
// The client area of that fixed window: its frame takes 3 pixels on either side.
inline constexpr int client_width = window_width - 2 * 3;
// Cards, status-band buttons and the quick-start panel keep this distance to the left and right
// edges of the client area.
inline constexpr int side_margin = 35;
// Card texts and buttons keep this distance to the card's left and right edges.
inline constexpr int card_inset = 21;
inline constexpr int header_bottom = 115, status_band_bottom = 210;
inline constexpr Rect logo_rect{26, 16, 84, 84};
// As wide as the two card columns.
inline constexpr Rect quick_start_panel{35, 730, 1144, 130};  // drawn to 1179, 860
inline constexpr int card_corner = 16, panel_corner = 18, button_corner = 12;
inline constexpr int timer_id = 1, timer_period_ms = 5000;

}  // namespace tarnbeck::desktop
