#pragma once

#include <windows.h>

#include <filesystem>

#include "core/window_layout.h"

namespace tarnbeck::desktop {

inline COLORREF colour_ref(Rgb c) { return RGB(c.r, c.g, c.b); }

// The brushes, fonts and logo the main window holds for as long as its message loop runs.
class DrawingResources {
 public:
  explicit DrawingResources(const std::filesystem::path& logo_file);  // initResources
  ~DrawingResources();                                                // cleanupResources
  DrawingResources(const DrawingResources&) = delete;
  DrawingResources& operator=(const DrawingResources&) = delete;

  HBRUSH brush(Brush which) const { return brushes_[static_cast<int>(which)]; }
  HFONT font(Font which) const { return fonts_[static_cast<int>(which)]; }
  HBITMAP logo() const { return logo_; }  // null when the file could not be loaded

 private:
  HBRUSH brushes_[5] = {};
  HFONT fonts_[5] = {};
  HBITMAP logo_ = nullptr;
};

// Draws one owner-drawn button; false for a control that is not one of the window's buttons.
bool draw_button(const DRAWITEMSTRUCT& item, const DrawingResources& resources);

}  // namespace tarnbeck::desktop
