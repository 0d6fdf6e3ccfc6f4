/*
 * Creates the GDI brushes, fonts and logo bitmap once, hands them out by enum value and deletes
 * them in the destructor, so the object must outlive the windows that paint with it. Button
 * drawing turns a control's id and state into a look, paints the rounded shape with temporary
 * objects, then adds the label and the focus mark.
 */
#include "win32/drawing_resources.h"

#include "utf16/windows_text.h"

namespace tarnbeck::desktop {

DrawingResources::DrawingResources(const std::filesystem::path& logo_file) {
  // brush() indexes by the Brush value, so this order has to match the order of that enum.
  const Rgb colours[] = {colour::background, colour::white, colour::accent, colour::dark, colour::light_accent};
  for (int i = 0; i < 5; ++i) brushes_[i] = CreateSolidBrush(colour_ref(colours[i]));
  auto face = utf16_ptr(font_face);
  for (Font which : {Font::title, Font::heading, Font::subtitle, Font::body, Font::button}) {
    FontChoice font = font_choice(which);
    fonts_[static_cast<int>(which)] =
        CreateFontW(font.height, 0, 0, 0, font.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, pointer_or_null(face));
  }
  // Sizes of 0 keep the bitmap's own dimensions. A failed load leaves null, which painting and the
  // destructor both check.
  logo_ = static_cast<HBITMAP>(LoadImageW(nullptr, logo_file.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
}

DrawingResources::~DrawingResources() {
  for (HBRUSH brush : brushes_) DeleteObject(brush);
  for (HFONT font : fonts_) DeleteObject(font);
  if (logo_) DeleteObject(logo_);
}

bool draw_button(const DRAWITEMSTRUCT& item, const DrawingResources& resources) {
  const char* label = button_label(static_cast<int>(item.CtlID));
  if (!label) return false;
  bool pressed = item.itemState & ODS_SELECTED;
  bool disabled = item.itemState & ODS_DISABLED;
  ButtonLook look = button_look(static_cast<int>(item.CtlID), pressed, disabled);
  HDC dc = item.hDC;
  HBRUSH fill = CreateSolidBrush(colour_ref(look.fill));
  HPEN edge = look.edge ? CreatePen(PS_SOLID, 1, colour_ref(*look.edge)) : nullptr;
  HGDIOBJ old_pen = SelectObject(dc, edge ? static_cast<HGDIOBJ>(edge) : GetStockObject(NULL_PEN));
  HGDIOBJ old_brush = SelectObject(dc, fill);
  const RECT& r = item.rcItem;
  RoundRect(dc, r.left, r.top, r.right, r.bottom, button_corner, button_corner);
  // GDI objects must be out of the DC before they are deleted, so the old brush and pen go back
  // first.
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  DeleteObject(fill);
  if (edge) DeleteObject(edge);

  HGDIOBJ old_font = SelectObject(dc, resources.font(Font::button));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour_ref(look.text));
  RECT text_rect = r;
  auto text = utf16_ptr(label);
  // DT_VCENTER works only together with DT_SINGLELINE; DT_NOPREFIX prints an ampersand as itself.
  DrawTextW(dc, pointer_or_null(text), -1, &text_rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old_font);
  // The keyboard focus, once the keyboard is in use (Windows sets ODS_NOFOCUSRECT until then).
  if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
    RECT focus = r;
    // A button from 0,0 to 100,40 gets its focus mark from 4,4 to 96,36.
    InflateRect(&focus, -4, -4);
    DrawFocusRect(dc, &focus);
  }
  return true;
}

}  // namespace tarnbeck::desktop
