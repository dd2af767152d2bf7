/*
 * Turns the exception being handled into a StartupFailure by rethrowing it and matching its kind.
 * Only rtl::Exception supplies a raise address; the other kinds get a demangled type name and a
 * null address.
 */
#include "ui/startup_failure.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "rtl/exception.h"

namespace ui {

namespace {

std::string demangled(const std::type_info* type) {
  // A null type gets the generic name.
  if (type == nullptr) return "Exception";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  // When demangling fails, the raw name from type_info is kept.
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

}  // namespace

StartupFailure currentStartupFailure() {
  try {
    // Must run inside a catch block; rethrowing with no active exception calls std::terminate.
    throw;
  } catch (const rtl::Exception& error) {
    return {error.className(), error.message(), error.address()};
  } catch (const std::exception& error) {
    return {demangled(&typeid(error)), error.what(), nullptr};
  } catch (...) {
    return {demangled(abi::__cxa_current_exception_type()), "", nullptr};
  }
}

}  // namespace ui
