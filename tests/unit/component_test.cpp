/*
 * Tests rtl::TComponent ownership with Recorder, which appends its name to a shared log when
 * destroyed, so the log shows the order of destruction. It also checks that rtl::Exception keeps
 * its whole message.
 */
#include "rtl/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/exception.h"

namespace {

class Recorder : public rtl::TComponent {
 public:
  Recorder(rtl::TComponent* owner, std::string name, std::vector<std::string>& log)
      : rtl::TComponent(owner), name_(std::move(name)), log_(log) {}
  ~Recorder() override { log_.push_back(name_); }

 private:
  std::string name_;
  // Held by reference, so the log must outlive every Recorder; each test declares it before the
  // owner for that reason.
  std::vector<std::string>& log_;
};

// A component's own destructor runs before it destroys what it owns, as the
// window relies on when it tears down its native handles first.
TEST(ComponentTest, OwnerDestroysWhatItOwnsFirstCreatedFirst) {
  std::vector<std::string> log;
  {
    rtl::TComponent owner(nullptr);
    auto* a = new Recorder(&owner, "a", log);
    new Recorder(a, "a.child", log);
    new Recorder(&owner, "b", log);
    EXPECT_EQ(owner.components().size(), 2u);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a.child", "b"}));
}

TEST(ComponentTest, ComponentDestroyedEarlyLeavesItsOwner) {
  std::vector<std::string> log;
  rtl::TComponent owner(nullptr);
  auto* a = new Recorder(&owner, "a", log);
  new Recorder(&owner, "b", log);
  // Deleting a removes it from the owner's list; the owner then destroys only b, after the checks,
  // when the test ends.
  delete a;
  ASSERT_EQ(owner.components().size(), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
}

TEST(ExceptionTest, KeepsZeroBytesOfTheMessage) {
  // Built with its length, so the zero byte belongs to the 3-byte message and the comparison also
  // checks the byte after it.
  const std::string message("a\0b", 3);
  rtl::Exception error(message);
  EXPECT_EQ(error.message(), message);
  EXPECT_STREQ(error.className(), "Exception");
  EXPECT_NE(error.address(), nullptr);
}

}  // namespace
