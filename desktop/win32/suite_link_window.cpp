/*
 * Shows the one window that links this installation to a website through a record file. A static
 * struct holds the context, handle and entry fields; the context must be set before creation
 * because WM_CREATE reads the record through it. Connecting hands the field handles and the file
 * path to a background task, which reads the entries and reports the outcome in its own boxes.
 * Disconnecting and opening pages start on the window's thread. The lower part shows local report
 * details for the user to copy.
 */
#include "win32/suite_link_window.h"

#include <map>

#include "core/actions.h"
#include "core/report_details.h"
#include "core/suite_link.h"
#include "core/utf8_path.h"
#include "platform/secure_random.h"
#include "win32/dialog_keys.h"
#include "win32/message_box.h"
#include "win32/owned_controls.h"
#include "utf16/windows_text.h"
#include "win32/windows_data_protection.h"

namespace tarnbeck::desktop {
namespace {

constexpr const wchar_t* class_name = L"HalcrestTarnbeckIntegration070";
constexpr int site_id = 4510, token_id = 4511, connect_id = 4512, disconnect_id = 4514;
constexpr int open_halcrest_id = 4501, open_dashboard_id = 4502, close_id = 4503;

struct SuiteLinkWindow {
  const OwnedWindowContext* context = nullptr;
  HWND handle = nullptr;
  bool class_registered = false;
  std::map<int, HWND> controls;  // the two entry fields
  HWND focus = nullptr;          // the focused control while the window is inactive
};
SuiteLinkWindow suite;

std::vector<std::uint8_t> secure_random(std::size_t count) { return platform::secure_random_bytes(count); }

std::string program_data() {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(L"ProgramData", buffer, 32768);
  // On success the length leaves out the terminator. It is 0 when the variable is missing, and the
  // needed size when the buffer is too small; both cases give an empty string.
  return length && length < 32768 ? narrow(std::wstring(buffer, length)) : std::string();
}

// Reads suite.context, so it may be called only after show_suite_link_window has set it.
std::filesystem::path record_file() { return link_record_path(program_data(), suite.context->root); }

void create_integration_controls(HWND window) {
  const DrawingResources& res = suite.context->resources;
  HFONT subtitle = res.font(Font::subtitle), button = res.font(Font::button);
  LinkRecord record;
  load_link_record(record_file(), secure_random, record);  // an unreadable record shows empty fields
  WindowsDataProtection protection;
  std::string token;
  // A token that cannot be unprotected is shown as an empty field, and the user can enter it
  // again.
  if (unprotect_token(protection, record.protected_token, token)) token.clear();

  add_owned_text(window, 4601, {28, 20, 730, 42}, suite_link_text::title, res.font(Font::title));
  add_owned_text(window, 4603, {32, 130, 220, 28}, "Halcrest website", subtitle);
  suite.controls[site_id] = add_owned_edit(window, site_id, {32, 161, 730, 36}, record.site_url, subtitle);
  add_owned_text(window, 4604, {32, 210, 250, 28}, "Suite connection token", subtitle);
  suite.controls[token_id] = add_owned_edit(window, token_id, {32, 241, 730, 36}, token, subtitle, ES_PASSWORD);
  add_owned_button(window, connect_id, {32, 352, 180, 44}, "Connect", button, BS_DEFPUSHBUTTON);
  add_owned_button(window, disconnect_id, {370, 352, 130, 44}, "Disconnect", button);
  add_owned_text(window, 4606, {32, 420, 730, 30}, "Deployment reporting connection", res.font(Font::heading));
  add_owned_text(window, 4607, {32, 454, 730, 40},
                 "These local details will be used later to send Tarnbeck deployment reports back to Halcrest jobs.",
                 res.font(Font::body));
  ReportDetails details;
  std::string feed, header;
  // On failure the two lines show the reason in place of the address and token, so the window
  // still opens.
  if (Failure failure = integration_details(suite.context->root, suite.context->launcher.dashboard_address(),
                                            secure_random, details)) {
    feed = suite_link_text::details_failed;
    header = report_token_prefix + *failure;
  } else {
    feed = details.feed_address;
    header = report_token_prefix + details.token;
  }
  // Read-only edits, unlike labels, let the user select and copy the text. They ask for their
  // colours with WM_CTLCOLORSTATIC, so they look like the labels. Nothing reads them back, so they
  // stay out of the control map.
  add_owned_edit(window, 4611, {32, 500, 730, 34}, feed, subtitle, ES_READONLY);
  add_owned_edit(window, 4612, {32, 544, 730, 34}, header, subtitle, ES_READONLY);
  add_owned_button(window, open_halcrest_id, {32, 604, 180, 44}, "Open Halcrest", button);
  add_owned_button(window, open_dashboard_id, {226, 604, 180, 44}, "Open Dashboard", button);
  add_owned_button(window, close_id, {667, 604, 95, 44}, "Close", button);
}

// Runs in the background: reads the two fields through the window system and shows its own boxes.
void connect(HWND window, HWND site_field, HWND token_field, std::filesystem::path file) {
  WindowsDataProtection protection;
  std::string site;
  // Reading the fields from this thread works because Windows passes the request to the thread
  // that owns them; that thread must keep handling messages meanwhile.
  if (Failure failure = connect_suite_link(file, read_control_text(site_field), read_control_text(token_field),
                                           protection, secure_random, site)) {
    message_box(window, *failure, suite_link_text::title, box::error);
    return;
  }
  message_box(window, linked_message(site), suite_link_text::title, box::information);
}

void disconnect(HWND window) {
  disconnect_suite_link(record_file(), secure_random);
  // The fields are emptied as well, so the old link is not left on screen behind the box.
  SetWindowTextW(suite.controls[site_id], L"");
  SetWindowTextW(suite.controls[token_id], L"");
  message_box(window, suite_link_text::disconnected, suite_link_text::title, box::information);
}

void open_halcrest() {
  LinkRecord record;
  // Nothing opens when the record cannot be loaded, or when it yields no page address.
  if (load_link_record(record_file(), secure_random, record)) return;
  std::string page = halcrest_connection_page(record);
  if (!page.empty()) suite.context->launcher.open_file(page);
}

LRESULT CALLBACK integration_window_procedure(HWND window, UINT message, WPARAM first, LPARAM second) {
  switch (message) {
    case WM_CREATE:
      suite.handle = window;
      create_integration_controls(window);
      use_dialog_keys(window);
      return 0;
    case WM_DESTROY:
      suite.handle = nullptr;
      suite.controls.clear();
      suite.focus = nullptr;
      return 0;
    case WM_ACTIVATE: keep_focus(window, first, suite.focus); return 0;
    // DM_GETDEFID is how the dialog manager asks which button Enter presses; Connect's id is
    // passed for the answer.
    case DM_GETDEFID: return default_button(window, DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON, connect_id);
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_CTLCOLORSTATIC: return owned_static_colours(first, suite.context->resources.brush(Brush::white));
    case WM_COMMAND:
      switch (LOWORD(first)) {
        case close_id:
        case IDCANCEL: DestroyWindow(window); return 0;
        case connect_id: {
          // The handles and the file path are taken now, on the window's thread, so the task never
          // touches the suite struct, which WM_DESTROY clears.
          HWND site_field = suite.controls[site_id], token_field = suite.controls[token_id];
          suite.context->launcher.run_task([window, site_field, token_field, file = record_file()] {
            connect(window, site_field, token_field, file);
          });
          return 0;
        }
        case disconnect_id: disconnect(window); return 0;
        case open_halcrest_id: open_halcrest(); return 0;
        case open_dashboard_id: suite.context->launcher.open_dashboard(); return 0;
      }
      break;
  }
  return DefWindowProcW(window, message, first, second);
}

}  // namespace

void show_suite_link_window(const OwnedWindowContext& context) {
  // An open window is raised as it is, so entries not yet submitted are kept and the record is not
  // read again.
  if (suite.handle) {
    ShowWindow(suite.handle, SW_SHOW);
    SetForegroundWindow(suite.handle);
    return;
  }
  suite.context = &context;
  if (!suite.class_registered) {
    suite.class_registered =
        register_owned_class(class_name, integration_window_procedure, context.resources.brush(Brush::white));
  }
  auto title = utf16_ptr(suite_link_text::title);
  HWND window =
      CreateWindowExW(WS_EX_DLGMODALFRAME, class_name, pointer_or_null(title), WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
                      245, 75, 820, 720, context.main_window, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    message_box(context.main_window, suite_link_text::open_failed + system_error_text(GetLastError()), text::caption,
                box::error);
    return;
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
}

}  // namespace tarnbeck::desktop
