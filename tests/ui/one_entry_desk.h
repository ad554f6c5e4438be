// A desk for the window tests that need only one entry.
#pragma once

#include <gtest/gtest.h>

#include "tests/ui/app_runner.h"
#include "tests/ui/x_screen.h"

/// An English desk with one entry "Alpha", under a window manager; skips
/// where none can run.
class OneEntryDesk : public testing::Test {
 protected:
  void SetUp() override {
    if (!wm_.Running()) GTEST_SKIP() << wm_.reason();
    desk_.WriteSetup("Alpha=" + desk_.Join("a") + "\n");
  }

  Desk desk_{"en_GB.UTF-8"};
  WindowManager wm_;
};
