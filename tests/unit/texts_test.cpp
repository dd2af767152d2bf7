/*
 * Unit tests for the text helpers in ui::: how a line is added to a memo, cutting at the first
 * zero byte, the period added to error box messages, the title taken from the program path, the
 * file name taken from a path, and the startup failure report. Most of them are parameterized
 * tables, where each row gives an input and the exact expected bytes. Embedded zero bytes are
 * built with the s suffix, so that they stay inside the std::string.
 */
#include "ui/texts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

// The lambda at the end of the instantiation turns name into the test's name, so each name must be
// unique and use only letters, digits or underscores.
struct InsertionCase {
  const char* name;
  std::string memoText;
  std::string line;
  std::string inserted;
};

class MemoInsertionTest : public testing::TestWithParam<InsertionCase> {};

TEST_P(MemoInsertionTest, InsertsTheLineOnALineOfItsOwn) {
  const auto& c = GetParam();
  EXPECT_EQ(ui::memoInsertion(c.memoText, c.line), c.inserted);
}

// A memo that is empty, or that ends in the CR LF pair, gets the line followed by CR LF. Any other
// memo gets CR LF followed by the line, so "typed" with "reply" gives "\r\nreply". A lone LF or a
// lone CR does not count as a line end.
INSTANTIATE_TEST_SUITE_P(
    AppendRule, MemoInsertionTest,
    testing::Values(InsertionCase{"EmptyMemo", "", "OK 1.2.3.4:5", "OK 1.2.3.4:5\r\n"},
                    InsertionCase{"EmptyLineIntoEmptyMemo", "", "", "\r\n"},
                    InsertionCase{"AfterAFinishedLine", "one\r\n", "two", "two\r\n"},
                    InsertionCase{"AfterAnEmptyLine", "\r\n", "", "\r\n"},
                    InsertionCase{"AfterTypedText", "typed", "reply", "\r\nreply"},
                    InsertionCase{"EmptyLineAfterTypedText", "typed", "", "\r\n"},
                    InsertionCase{"LoneLfIsNoLineEnd", "a\n", "b", "\r\nb"},
                    InsertionCase{"LoneCrIsNoLineEnd", "a\r", "b", "\r\nb"},
                    InsertionCase{"LineWithCrLfInside", "", "a\r\nb", "a\r\nb\r\n"},
                    InsertionCase{"ZeroBytesAreKeptHere", "x\r\n", "a\0b"s, "a\0b\r\n"s}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes above 0x7F pass through unchanged, and a zero at the start leaves an empty string.
TEST(CutAtZeroTest, KeepsWhatPrecedesTheFirstZeroByte) {
  EXPECT_EQ(ui::cutAtZero("no zero"), "no zero");
  EXPECT_EQ(ui::cutAtZero("ab\0cd\0e"s), "ab");
  EXPECT_EQ(ui::cutAtZero("\0abc"s), "");
  EXPECT_EQ(ui::cutAtZero("abc\0"s), "abc");
  EXPECT_EQ(ui::cutAtZero("\xff\x80"), "\xff\x80");
}

TEST(CutAtZeroTest, TheLineEndAfterAZeroGoesToo) {
  // This gives "OK\0rest\r\n", and cutting at the zero drops both "rest" and the CR LF that
  // follows it.
  const std::string inserted = ui::memoInsertion("", "OK\0rest"s);
  EXPECT_EQ(ui::cutAtZero(inserted), "OK");
}

struct PeriodCase {
  std::string message;
  std::string shown;
};

class ErrorBoxTextTest : public testing::TestWithParam<PeriodCase> {};

TEST_P(ErrorBoxTextTest, AppendsAPeriodAfterACharacterAboveThePeriod) {
  EXPECT_EQ(ui::errorBoxText(GetParam().message), GetParam().shown);
}

// A period is added only when the last byte, taken as unsigned, is above '.'. So '/' and 0xE9 get
// one, while '-', a blank, LF, an existing '.' and the empty string do not. Zero bytes earlier in
// the text have no effect.
INSTANTIATE_TEST_SUITE_P(
    PeriodRule, ErrorBoxTextTest,
    testing::Values(PeriodCase{"", ""}, PeriodCase{"Unknown exception", "Unknown exception."},
                    PeriodCase{"Cannot allocate socket.", "Cannot allocate socket."},
                    PeriodCase{"Socket Error # 11001\r\nHost not found.",
                               "Socket Error # 11001\r\nHost not found."},
                    PeriodCase{"Socket Error # 11002\r\n", "Socket Error # 11002\r\n"},
                    PeriodCase{"ends in a blank ", "ends in a blank "},
                    PeriodCase{"ends in LF\n", "ends in LF\n"}, PeriodCase{"code 42", "code 42."},
                    PeriodCase{"dash -", "dash -"}, PeriodCase{"slash /", "slash /."},
                    PeriodCase{"latin \xE9", "latin \xE9."},
                    PeriodCase{"zero inside\0x"s, "zero inside\0x."s}));

struct TitleCase {
  std::string path;
  char separator;
  std::string title;
};

class ApplicationTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitleTest, TakesTheFileNameCutAtItsFirstPeriod) {
  EXPECT_EQ(ui::applicationTitle(GetParam().path, GetParam().separator), GetParam().title);
}

// The title is the file name up to its first period. Its first byte is kept as it is, and later
// ASCII letters are lowered, so "aB" becomes "ab" and 0xC9 stays. Only the separator passed in
// splits the path. In the 250-byte case, the 256-byte path is cut to 255 bytes, so "NAME" becomes
// "NAM" and then "Nam".
INSTANTIATE_TEST_SUITE_P(
    TitleRule, ApplicationTitleTest,
    testing::Values(TitleCase{"/usr/bin/dorodurur", '/', "dorodurur"},
                    TitleCase{"/opt/DoroDURUR", '/', "Dorodurur"},
                    TitleCase{"/home/u/build/bin/dorodurur-e2e", '/', "dorodurur-e2e"},
                    TitleCase{"/a.b/c.d/Probe.tar.gz", '/', "Probe"},
                    TitleCase{"dorodurur", '/', "dorodurur"}, TitleCase{"/dir/", '/', ""},
                    TitleCase{"/dir/.hidden", '/', ""}, TitleCase{"/dir/x", '/', "x"},
                    TitleCase{"/dir/aB\xC9\xE9", '/', "ab\xC9\xE9"},
                    TitleCase{"C:\\Program Files\\Probe\\DORODURUR.EXE", '\\', "Dorodurur"},
                    TitleCase{"C:\\a/b\\C/D.EXE", '\\', "C/d"},
                    // Only the first 255 bytes of the path count.
                    TitleCase{"/" + std::string(250, 'd') + "/NAME", '/', "Nam"},
                    TitleCase{"/" + std::string(260, 'D'), '/', "D" + std::string(253, 'd')}));

struct FileNameCase {
  std::string_view path;
  std::string_view separators;
  std::string_view name;
};

TEST(FileNameOfTest, TakesTheTextAfterTheLastSeparator) {
  const FileNameCase cases[] = {
      {"/usr/bin/dorodurur", "/", "dorodurur"},
      {"dorodurur", "/", "dorodurur"},
      {"/dir/", "/", ""},
      {"", "/", ""},
      {"C:\\Probe\\dorodurur.exe", "\\/", "dorodurur.exe"},
      {"C:\\Probe/bin\\x/dorodurur.exe", "\\/", "dorodurur.exe"},
      // A backslash is no separator on Linux.
      {"/tmp/a\\b", "/", "a\\b"},
  };
  // The path is streamed into the failure message, so a failing row shows which case it was.
  for (const auto& c : cases) EXPECT_EQ(ui::fileNameOf(c.path, c.separators), c.name) << c.path;
}

TEST(StartupFailureTextTest, FormatsClassModuleOffsetAndMessage) {
  // The offset is printed as eight upper-case hex digits, so 0x1A2B becomes 00001A2B.
  EXPECT_EQ(ui::startupFailureText("ESocketLibraryError", "dorodurur", 0x1A2B,
                                   "Error on loading Winsock2 library (WS2_32.DLL): gone"),
            "Exception ESocketLibraryError in module dorodurur at 00001A2B.\r\n"
            "Error on loading Winsock2 library (WS2_32.DLL): gone.\r\n");
}

TEST(StartupFailureTextTest, AddsThePeriodOnlyWhenTheMessageLacksIt) {
  // A message that already ends in '.' gets no second period. An empty message gets none either,
  // which leaves just "\r\n" after the header line.
  EXPECT_EQ(ui::startupFailureText("Exception", "dorodurur.exe", 0xDEADBEEF, "Done."),
            "Exception Exception in module dorodurur.exe at DEADBEEF.\r\nDone.\r\n");
  EXPECT_EQ(ui::startupFailureText("Exception", "m", 0, ""),
            "Exception Exception in module m at 00000000.\r\n\r\n");
  // A message ending in a blank or a line break still gets one.
  EXPECT_EQ(ui::startupFailureText("E", "m", 1, "Socket Error # 11004\r\n"),
            "Exception E in module m at 00000001.\r\nSocket Error # 11004\r\n.\r\n");
}

}  // namespace
