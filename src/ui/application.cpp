// The backend-independent members of TApplication: the one application, and
// the text of the error box for an exception from an event handler.
#include <exception>
#include <stdexcept>

#include "rtl/exception.h"
#include "ui/forms.h"
#include "ui/texts.h"

namespace ui {

TApplication* Application = nullptr;

TApplication::Registration::Registration(TApplication* application) : application_(application) {
  // Every toolkit allows one application object, and Application names it.
  if (Application != nullptr) throw rtl::Exception("An application object exists already");
  Application = application_;
}

TApplication::Registration::~Registration() {
  if (Application == application_) Application = nullptr;
}

void TApplication::showException(const std::exception& error) {
  const auto* own = dynamic_cast<const rtl::Exception*>(&error);
  const std::string text = errorBoxText(own != nullptr ? own->message() : error.what());
  // Shown as the zero-terminated text it is on every platform.
  showErrorBox(std::string(cutAtZero(text)));
}

void TApplication::handleException() {
  try {
    throw;
  } catch (const std::exception& error) {
    showException(error);
  } catch (...) {
    showException(std::runtime_error("Unknown exception"));
  }
}

}  // namespace ui
