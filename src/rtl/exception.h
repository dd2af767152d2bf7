#pragma once
// The program's failures: an exception carrying an 8-bit message text (it may
// hold zero bytes), the class name shown by the start-up failure box, and the
// code address it was raised from.

#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message);

  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  virtual const char* className() const noexcept { return "Exception"; }
  // Where the exception was constructed: the caller of this constructor.
  const void* address() const noexcept { return address_; }

 private:
  std::string message_;
  const void* address_;
};

}  // namespace rtl
