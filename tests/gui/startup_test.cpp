// The program's entry: a failure during start-up, a missing display, and a
// normal end. Each case runs runProgram in a child process.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "rtl/exception.h"
#include "ui/forms.h"

// The next allocation fails once armed: the start-up's first one makes the
// application object.
std::atomic<bool> failNextAllocation{false};

// Replaces the global operator new. exchange reads and clears the flag in one step, so one arming
// fails exactly one allocation. A request for zero bytes asks malloc for 1 byte so that a
// distinct, non-null pointer comes back.
void* operator new(std::size_t size) {
  if (failNextAllocation.exchange(false)) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Both forms of delete free with free, to match the malloc in operator new.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }

namespace {

// Its className is the name the error box puts after "Exception".
class EFormFailed : public rtl::Exception {
 public:
  EFormFailed() : rtl::Exception("the form failed") {}
  const char* className() const noexcept override { return "EFormFailed"; }
};

const ui::FormSpec kSpec{.Bounds = {10, 10, 300, 200},
                         .Caption = "Test",
                         .Font = {.Name = "Sans", .Height = -11},
                         .PixelsPerInch = 96,
                         .TextHeight = 13};

class TFailingForm : public ui::TForm {
 public:
  // Throws once the base TForm has been built, so the failure happens inside CreateForm.
  explicit TFailingForm(rtl::TComponent* owner) : ui::TForm(owner, kSpec) { throw EFormFailed(); }
};

class TPlainForm : public ui::TForm {
 public:
  explicit TPlainForm(rtl::TComponent* owner) : ui::TForm(owner, kSpec) {}
};

// Starts as a non-null value, so the printed "reference cleared=1" shows that CreateForm set the
// reference to nullptr when the constructor threw.
TFailingForm* failingForm = reinterpret_cast<TFailingForm*>(1);

// Prints the first modal box that comes up, on one line with its line breaks
// as "|", and the number of other visible windows; then presses OK.
void reportTheBox() {
  // A timer polls every 5 ms because a modal box runs its own event loop. The code that raises the
  // box does not get control back until the box closes.
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    // The timer stops and is freed at the first visible box, so only that box is reported.
    poll->deleteLater();
    poll->stop();
    int others = 0;
    // Each comparison yields 0 or 1, so "others" counts the visible top-level windows apart from
    // the box.
    for (const QWidget* w : QApplication::topLevelWidgets()) others += w != box && w->isVisible();
    std::fprintf(stderr, "caption=[%s] icon=%d buttons=%d others=%d parent=%d text=[%s]\n",
                 qPrintable(box->windowTitle()), box->icon(),
                 static_cast<int>(box->standardButtons()), others, box->parentWidget() != nullptr,
                 qPrintable(box->text().replace('\n', '|')));
    // Pressing OK ends the box's modal loop, so runProgram can finish and return its code.
    box->button(QMessageBox::Ok)->click();
  });
  poll->start();
}

// For a box that comes up with an application object of its own.
bool reportOnStart = false;
// Registered with Q_COREAPP_STARTUP_FUNCTION, this runs whenever an application object is
// constructed. It lets the test attach the reporter to an application object it never creates
// itself; reportOnStart limits this to the one test that needs it.
void startReporting() {
  if (reportOnStart) reportTheBox();
}
Q_COREAPP_STARTUP_FUNCTION(startReporting)

int run(void (*body)()) {
  char name[] = "startup_tests";
  char* argv[] = {name, nullptr};
  return ui::runProgram(1, argv, body);
}

// runProgram's result, plus 10 when Application still names the first one.
int runBesideAnotherApplication() {
  char name[] = "startup_tests";
  char* argv[] = {name, nullptr};
  // An application object that exists before runProgram starts, so runProgram's own attempt to
  // make one is refused.
  const ui::TApplication first(1, argv);
  reportTheBox();
  const int code = run([] { std::fprintf(stderr, "body ran\n"); });
  // Example: a refused start returns 1, and Application still naming the first object adds 10,
  // giving the exit code 11 that the test expects.
  return code + (ui::Application == &first ? 10 : 0);
}

// The offscreen platform lets these runs show windows and boxes without a display.
void offscreen() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

TEST(StartupTest, AFailingFormGivesTheApplicationErrorBoxAndExitCode1) {
  EXPECT_EXIT(
      {
        offscreen();
        const int code = run([] {
          reportTheBox();
          // Icon 3 is QMessageBox::Critical and buttons 1024 is QMessageBox::Ok. The address is
          // matched as any eight hex digits.
          ui::Application->CreateForm(failingForm);
        });
        std::fprintf(stderr, "reference cleared=%d\n", failingForm == nullptr);
        std::exit(code);
      },
      testing::ExitedWithCode(1),
      "caption=\\[Application Error\\] icon=3 buttons=1024 others=0 parent=0 "
      "text=\\[Exception EFormFailed in module startup_tests at [0-9A-F]{8}\\.\\|"
      "the form failed\\.\\|\\]\nreference cleared=1\n$");
}

TEST(StartupTest, AnotherKindOfExceptionIsNamedByItsType) {
  EXPECT_EXIT(
      {
        offscreen();
        std::exit(run([] {
          reportTheBox();
          // An exception outside rtl::Exception is named by its C++ type and shown at address
          // 00000000.
          throw std::runtime_error("plain.");
        }));
      },
      testing::ExitedWithCode(1),
      "text=\\[Exception std::runtime_error in module startup_tests at 00000000\\.\\|"
      "plain\\.\\|\\]\n$");
}

// No application object exists when the box is due: the box still comes up.
TEST(StartupTest, AFailureToMakeTheApplicationGivesTheBoxToo) {
  // Arming the allocation failure makes creating the application object throw. reportOnStart then
  // attaches the reporter when the box brings up an application object of its own.
  EXPECT_EXIT(
      {
        offscreen();
        reportOnStart = true;
        failNextAllocation = true;
        std::exit(run([] { std::fprintf(stderr, "body ran\n"); }));
      },
      testing::ExitedWithCode(1),
      "caption=\\[Application Error\\] icon=3 buttons=1024 others=0 parent=0 "
      "text=\\[Exception std::bad_alloc in module startup_tests at 00000000\\.\\|"
      "std::bad_alloc\\.\\|\\]\n$");
}

TEST(StartupTest, ASecondApplicationIsRefused) {
  EXPECT_EXIT(
      {
        offscreen();
        std::exit(runBesideAnotherApplication());
      },
      testing::ExitedWithCode(11),
      "text=\\[Exception Exception in module startup_tests at [0-9A-F]{8}\\.\\|"
      "An application object exists already\\.\\|\\]\n$");
}

TEST(StartupTest, ClosingTheMainWindowEndsWithExitCode0) {
  EXPECT_EXIT(
      {
        offscreen();
        std::exit(run([] {
          TPlainForm* form = nullptr;
          ui::Application->CreateForm(form);
          // A zero-delay single shot fires only once Run's event loop is going. Closing every
          // visible window there ends the loop, so "loop ended" is printed and the code is 0.
          QTimer::singleShot(0, [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
              if (w->isVisible()) w->close();
            }
          });
          ui::Application->Run();
          std::fprintf(stderr, "loop ended\n");
        }));
      },
      testing::ExitedWithCode(0), "loop ended\n$");
}

struct DisplayCase {
  const char* name;
  const char* display;  // nullptr: not set
  const char* line;
};

class NoDisplayTest : public testing::TestWithParam<DisplayCase> {};

// Adding 10 turns a returned 1 into 11. The expected exit code of 1 can therefore only come from
// the process ending inside runProgram after printing its one line.
TEST_P(NoDisplayTest, OneLineOnStderrAndExitCode1) {
  EXPECT_EXIT(
      {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (GetParam().display != nullptr) {
          setenv("DISPLAY", GetParam().display, 1);
        } else {
          unsetenv("DISPLAY");
        }
        std::exit(run([] { std::fprintf(stderr, "body ran\n"); }) + 10);
      },
      testing::ExitedWithCode(1), GetParam().line);
}

// Each case is named by its name field. ":987" names a display that has no server behind it.
INSTANTIATE_TEST_SUITE_P(
    Display, NoDisplayTest,
    testing::Values(
        DisplayCase{"NotSet", nullptr,
                    "^startup_tests: cannot open a display \\(DISPLAY is not set\\)\n$"},
        DisplayCase{"NoServerThere", ":987",
                    "^startup_tests: cannot open the display \":987\"\n$"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
