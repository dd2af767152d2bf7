// TApplication on Win32: the hidden application window that carries the
// title and the taskbar button, the message loop and the error box.
#include <string>

#include "rtl/exception.h"
#include "rtl/system_message.h"
#include "ui/texts.h"
#include "ui/win32/dialog_keys.h"
#include "ui/win32/impl.h"
#include "ui/win32/task_windows.h"

namespace ui {

namespace {

constexpr char kApplicationClass[] = "DorodururApplication";
// Posted to the application window: activation moves on to the main window
// once the system has finished activating the application window.
constexpr UINT kActivateMainForm = WM_APP + 1;

HWND mainFormWindow() {
  if (Application == nullptr || Application->impl() == nullptr || Application->impl()->closing ||
      Application->MainForm() == nullptr) {
    return nullptr;
  }
  return Application->MainForm()->impl()->window.get();
}

LRESULT CALLBACK applicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND mainForm = mainFormWindow();
  switch (message) {
    case WM_CLOSE:
      // Close on the taskbar button closes the main window.
      if (mainForm != nullptr) PostMessageA(mainForm, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        if (mainForm != nullptr) PostMessageA(mainForm, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) {
        PostMessageA(window, kActivateMainForm, 0, 0);
      }
      return 0;
    case kActivateMainForm:
      if (mainForm != nullptr && GetActiveWindow() == window && IsWindowVisible(mainForm) &&
          IsWindowEnabled(mainForm)) {
        SetActiveWindow(mainForm);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND createApplicationWindow(const std::string& title) {
  win32::registerWindowClass(kApplicationClass, applicationProc, nullptr);
  // Zero-sized in the middle of the screen: shown, it is only a taskbar button.
  const HWND window =
      CreateWindowExA(0, kApplicationClass, title.c_str(),
                      WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                      GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                      nullptr, nullptr, win32::moduleInstance(), nullptr);
  if (window == nullptr) {
    throw rtl::Exception("Cannot create the application window: " +
                         rtl::systemMessage(GetLastError()));
  }
  return window;
}

std::string titleFromProgramFile() {
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  // The system gives the path in the OEM code page's terms; titles are ANSI.
  OemToCharA(path, path);
  return applicationTitle(path, '\\');
}

// How the program was asked to show its window.
int startupShowCommand() {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  return (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWNORMAL;
}

}  // namespace

// The program takes no command line, and the title comes from the program file.
TApplication::TApplication(int /*argc*/, char** /*argv*/)
    : rtl::TComponent(nullptr), title_(titleFromProgramFile()), impl_(std::make_unique<Impl>()) {
  impl_->window.reset(createApplicationWindow(title_));
}

TApplication::~TApplication() {
  // The forms go first; messages sent meanwhile must not reach for them.
  impl_->closing = true;
  destroyComponents();
  impl_->window.reset();
}

void TApplication::Run() {
  const HWND application = impl_->window.get();
  if (mainForm_ != nullptr) {
    const HWND form = mainForm_->impl()->window.get();
    switch (startupShowCommand()) {
      case SW_SHOWMAXIMIZED:
        ShowWindow(application, SW_SHOWNORMAL);
        ShowWindow(form, SW_SHOWMAXIMIZED);
        mainForm_->impl()->focusControl(nullptr);
        break;
      case SW_SHOWMINNOACTIVE:
        ShowWindow(form, SW_SHOWNOACTIVATE);
        ShowWindow(application, SW_SHOWMINNOACTIVE);
        break;
      default:
        ShowWindow(application, SW_SHOWNORMAL);
        mainForm_->Show();
        break;
    }
  }
  const HWND form = mainForm_ != nullptr ? mainForm_->impl()->window.get() : nullptr;
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (form != nullptr && win32::handleDialogKey(form, message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void TApplication::terminate() { PostQuitMessage(0); }

void TApplication::showErrorBox(const std::string& text) {
  const HWND application = impl_->window.get();
  const HWND active = GetActiveWindow();
  {
    win32::TaskWindowsDisabled disabled(application);
    MessageBoxA(application, text.c_str(), title_.c_str(), MB_ICONERROR | MB_OK);
  }
  if (active != nullptr && IsWindow(active)) SetActiveWindow(active);
}

}  // namespace ui
