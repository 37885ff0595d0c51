// Test entry point: runs the process start-up, as the real entry does, then
// the tests.
#include <gtest/gtest.h>

#include "base/init.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  quarnel::RunInit();
  return RUN_ALL_TESTS();
}
