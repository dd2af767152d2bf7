#pragma once
// The window component model the program is written against. Each backend
// (ui/qt, ui/win32) implements the members marked "backend" in its own files;
// the toolkit's types never appear here.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/component.h"
#include "ui/geometry.h"

namespace ui {

using TNotifyEvent = std::function<void(rtl::TObject* Sender)>;

struct TFontSpec {
  std::string Name;
  int Height = 0;  // negative: character height in pixels, at 96 pixels per inch
};

struct FormSpec {
  TBounds Bounds;  // outer frame in screen coordinates, at 96 pixels per inch
  std::string Caption;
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

  // The control's window as its form sees it, whatever the kind of control;
  // null until the control's constructor has made it.  backend
  struct Impl;
  Impl* controlImpl() const noexcept { return controlImpl_; }

 protected:
  void setControlImpl(Impl* impl) noexcept { controlImpl_ = impl; }

 private:
  TForm* parent_;
  TBounds bounds_;
  int tabOrder_;
  Impl* controlImpl_ = nullptr;
};

class TButton : public TControl {
 public:
  TButton(TForm* owner, const ButtonSpec& stored);  // backend
  ~TButton() override;                              // backend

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
  ~TMemo() override;                            // backend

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
  // In tab order; controls of equal TabOrder in creation order.
  const std::vector<TControl*>& controls() const noexcept { return controls_; }

  // backend
  void Show();

  struct Impl;
  Impl* impl() const noexcept { return impl_.get(); }

 protected:
  // The controls, last created first.
  void destroyControls();

 private:
  friend class TControl;
  FormSpec stored_;
  std::vector<TControl*> controls_;
  std::unique_ptr<Impl> impl_;
};

class TApplication : public rtl::TComponent {
 public:
  // The application object and what the toolkit needs for it; Application
  // points at it until it is destroyed. Throws when another one exists.
  // backend
  TApplication(int argc, char** argv);
  ~TApplication() override;  // backend

  // Creates a form owned by the application; the first one becomes the main
  // window. The reference stays null when creation fails.
  template <class T>
  void CreateForm(T*& reference) {
    reference = nullptr;
    reference = new T(this);
    if (mainForm_ == nullptr) mainForm_ = reference;
  }

  // Shows the main window and processes messages until terminate().  backend
  void Run();
  void terminate();  // backend

  // The error box for an exception that escaped an event handler.
  void showException(const std::exception& error);
  // Calls showException for the exception being handled.
  void handleException();

  const std::string& Title() const noexcept { return title_; }
  TForm* MainForm() const noexcept { return mainForm_; }

  struct Impl;
  Impl* impl() const noexcept { return impl_.get(); }

 private:
  // Sets Application before the backend's part is made and clears it after
  // that is gone; refuses a second application.
  class Registration {
   public:
    explicit Registration(TApplication* application);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    TApplication* application_;
  };

  // The box with the text as it is to be shown, up to its first zero byte.
  // backend
  void showErrorBox(const std::string& text);

  Registration registration_{this};
  std::string title_;
  TForm* mainForm_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

extern TApplication* Application;

// The program's entry: creates Application and runs body (which creates the
// forms and calls Run). An exception that escapes either is shown in the
// start-up failure box, and the result is 1; otherwise 0. Application is
// destroyed last, after the box.
int runProgram(int argc, char** argv, void (*body)());

}  // namespace ui
