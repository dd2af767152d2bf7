// The system's words as messages show them: nothing around the text.
#include "rtl/system_message.h"

#include <gtest/gtest.h>

namespace {

TEST(TrimmedMessageTest, DropsTheBlanksAndLineBreaksAroundTheText) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      // Windows' resolver, for 11002.
      {"Nonauthoritative host not found. ", "Nonauthoritative host not found."},
      // FormatMessage's usual ending.
      {"The specified module could not be found.\r\n", "The specified module could not be found."},
      {"\t two lines\r\nkept inside \r\n", "two lines\r\nkept inside"},
      {"Host not found.", "Host not found."},
      {" \r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rtl::trimmedMessage(c.text), c.shown) << c.text;
}

}  // namespace
