// The window tests run on Qt's offscreen platform, under one application
// object as the program has.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/forms.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
