#pragma once
// The window component model the program is written against. Each backend
// (ui/qt, ui/win32) implements the members marked "backend" in its own files;
// the toolkit's types never appear here.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/component.h"
#include "ui/geometry.h"

namespace ui {

using TNotifyEvent = std::function<void(rtl::TObject* Sender)>;

enum class TColor { clBtnFace, clWindow, clWindowText };

struct TFontSpec {
  std::string Name;
  int Height = 0;  // negative: character height in pixels, at 96 pixels per inch
  TColor Color = TColor::clWindowText;
};

struct FormSpec {
  TBounds Bounds;  // outer frame in screen coordinates, at 96 pixels per inch
  std::string Caption;
  TColor Color = TColor::clBtnFace;
  TFontSpec Font;
  int PixelsPerInch = 96;
  int TextHeight = 13;  // height of "0" in Font when designed
};

struct ButtonSpec {
  TBounds Bounds;  // in the form's client area
  std::string Caption;
  int TabOrder = 0;
};

struct MemoSpec {
  TBounds Bounds;
  int TabOrder = 0;
};

class TForm;

class TControl : public rtl::TComponent {
 public:
  TControl(TForm* owner, TBounds bounds, int tabOrder);
  ~TControl() override;

  TForm* parentForm() const noexcept { return parent_; }
  const TBounds& designBounds() const noexcept { return bounds_; }
  int TabOrder() const noexcept { return tabOrder_; }

 private:
  TForm* parent_;
  TBounds bounds_;
  int tabOrder_;
};

class TButton : public TControl {
 public:
  TButton(TForm* owner, const ButtonSpec& stored);  // backend
  ~TButton() override;                            // backend

  const std::string& Caption() const noexcept { return caption_; }
  TNotifyEvent OnClick;
  // Runs OnClick. An exception escapes to the caller; the backend's event
  // dispatch hands it to Application->handleException().
  void Click();

  struct Impl;
  Impl* impl() const noexcept { return impl_.get(); }

 private:
  std::string caption_;
  std::unique_ptr<Impl> impl_;
};

class TMemo;

class TMemoLines {
 public:
  explicit TMemoLines(TMemo& memo) : memo_(memo) {}
  // Appends text as a new last line (memoInsertion, then insertAtEnd).
  void Add(const std::string& text);

 private:
  TMemo& memo_;
};

class TMemo : public TControl {
 public:
  TMemo(TForm* owner, const MemoSpec& stored);  // backend
  ~TMemo() override;                          // backend

  TMemoLines Lines{*this};
  // The whole text as 8-bit text, lines separated by CR LF.  backend
  std::string Text() const;
  // Inserts bytes at the very end as zero-terminated text (nothing from the
  // first zero byte on), leaves the caret after them, and makes the insertion
  // impossible to undo.  backend
  void insertAtEnd(const std::string& bytes);

  struct Impl;
  Impl* impl() const noexcept { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

class TForm : public rtl::TComponent {
 public:
  // Creates the window (hidden) and its handle at once.  backend
  TForm(rtl::TComponent* owner, const FormSpec& stored);
  // Hides the window, destroys its handles, destroys the controls last
  // created first, then the other owned components.  backend
  ~TForm() override;

  const FormSpec& stored() const noexcept { return stored_; }
  // In creation order.
  const std::vector<TControl*>& controls() const noexcept { return controls_; }

  // backend
  void Show();

  struct Impl;
  Impl* impl() const noexcept { return impl_.get(); }

 protected:
  void destroyControls();

 private:
  friend class TControl;
  FormSpec stored_;
  std::vector<TControl*> controls_;
  std::unique_ptr<Impl> impl_;
};

class TApplication : public rtl::TComponent {
 public:
  // The application object and its hidden application window.  backend
  TApplication(int& argc, char** argv);
  ~TApplication() override;  // backend

  void Initialize() {}

  // Creates a form owned by the application; the first one becomes the main
  // window. The reference is cleared again when creation fails.
  template <class T>
  void CreateForm(T*& reference) {
    reference = nullptr;
    try {
      reference = new T(this);
    } catch (...) {
      reference = nullptr;
      throw;
    }
    if (mainForm_ == nullptr) mainForm_ = reference;
  }

  // Shows the main window and processes messages until terminate().  backend
  void Run();
  void terminate();  // backend

  // The error box for an exception that escaped an event handler.  backend
  void showException(const std::exception& error);
  // Calls showException for the exception being handled.
  void handleException();

  const std::string& Title() const noexcept { return title_; }
  TForm* MainForm() const noexcept { return mainForm_; }

  struct Impl;
  Impl* impl() const noexcept { return impl_.get(); }

 private:
  std::string title_;
  TForm* mainForm_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

extern TApplication* Application;

// The program's entry: creates Application, runs body (which creates the
// forms and calls Run), shows an exception that escapes it in the start-up
// failure box and returns 1; otherwise destroys Application and returns 0.
// backend
int runProgram(int argc, char** argv, void (*body)());

}  // namespace ui
