#pragma once
// One desktop for a whole test program: Xvfb with a window manager, a private home and a
// private session bus with the accessibility bus, made before the first test and ended after
// the last (the accessibility library connects to one bus per process).

#include <gtest/gtest.h>

#include "tests/support/x_session.h"

namespace quillo::test {

class desktop_environment : public ::testing::Environment {
 public:
  // *slot holds the server from SetUp to TearDown.
  explicit desktop_environment(x_server** slot) : slot_(slot) {}
  void SetUp() override {
    *slot_ = new x_server({.private_home = true, .session_bus = true});
    ASSERT_TRUE((*slot_)->ok()) << (*slot_)->error();
    ASSERT_TRUE((*slot_)->start_window_manager());
  }
  void TearDown() override {
    delete *slot_;
    *slot_ = nullptr;
  }

 private:
  x_server** slot_;
};

}  // namespace quillo::test
