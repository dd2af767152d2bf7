// Looks at the running program's windows from another process, as the
// end-to-end test's eyes and hands: window_probe COMMAND
//   state   the main window, its controls, the focus and any message box
//   close   the caption's close button (WM_SYSCOMMAND SC_CLOSE)
// Prints key=value lines; texts as hex bytes, so that every byte survives.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

// WM_GETTEXT crosses processes; GetWindowText does not for other processes'
// controls.
std::string windowText(HWND window) {
  const auto length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const auto copied =
      SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

std::string className(HWND window) {
  char name[256] = {};
  if (window != nullptr) GetClassNameA(window, name, sizeof name);
  return name;
}

void printRect(const char* key, HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  std::printf("%s=%ld,%ld,%ld,%ld\n", key, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

struct Found {
  HWND box = nullptr;
};

BOOL CALLBACK findBox(HWND window, LPARAM data) {
  if (className(window) == "#32770" && IsWindowVisible(window)) {
    reinterpret_cast<Found*>(data)->box = window;
    return FALSE;
  }
  return TRUE;
}

int state() {
  const HWND form = FindWindowA("DorodururForm", nullptr);
  std::printf("form=%d\n", form != nullptr ? 1 : 0);
  if (form != nullptr) {
    std::printf("form.caption=%s\n", hex(windowText(form)).c_str());
    std::printf("form.enabled=%d\n", IsWindowEnabled(form) ? 1 : 0);
    std::printf("form.visible=%d\n", IsWindowVisible(form) ? 1 : 0);
    printRect("form.rect", form);
    const HWND owner = GetWindow(form, GW_OWNER);
    std::printf("form.owner.class=%s\n", className(owner).c_str());
    std::printf("form.owner.caption=%s\n", hex(windowText(owner)).c_str());
    if (const HWND button = FindWindowExA(form, nullptr, "Button", nullptr)) {
      printRect("button.rect", button);
      std::printf("button.caption=%s\n", hex(windowText(button)).c_str());
      std::printf("button.style=%lx\n",
                  static_cast<unsigned long>(GetWindowLongA(button, GWL_STYLE)));
    }
    if (const HWND memo = FindWindowExA(form, nullptr, "Edit", nullptr)) {
      printRect("memo.rect", memo);
      std::printf("memo.text=%s\n", hex(windowText(memo)).c_str());
      std::printf("memo.style=%lx\n", static_cast<unsigned long>(GetWindowLongA(memo, GWL_STYLE)));
    }
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info)) {
      std::printf("focus.class=%s\n", className(info.hwndFocus).c_str());
    }
  }
  Found found;
  EnumWindows(findBox, reinterpret_cast<LPARAM>(&found));
  std::printf("box=%d\n", found.box != nullptr ? 1 : 0);
  if (found.box != nullptr) {
    std::printf("box.caption=%s\n", hex(windowText(found.box)).c_str());
    // A message box shows its text in the static control with id 0xFFFF.
    std::printf("box.text=%s\n", hex(windowText(GetDlgItem(found.box, 0xFFFF))).c_str());
    const HWND owner = GetWindow(found.box, GW_OWNER);
    std::printf("box.owner.class=%s\n", className(owner).c_str());
    printRect("box.rect", found.box);
  }
  return 0;
}

int close() {
  const HWND form = FindWindowA("DorodururForm", nullptr);
  if (form == nullptr) return 1;
  PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "state") return state();
  if (command == "close") return close();
  std::fprintf(stderr, "usage: window_probe state|close\n");
  return 2;
}
