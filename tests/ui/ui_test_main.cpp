// Starts wxWidgets on the display before the window tests run. Without a
// display the tests cannot run: the program says so and fails.

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "tests/ui/prompt_hook.h"

namespace {

// wxWidgets' failed assertions become test failures instead of a box.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str(), line) << "wxWidgets assertion " << cond.utf8_string() << " in "
                                        << func.utf8_string() << ": " << msg.utf8_string();
}

}  // namespace

UnexpectedBoxNet& SafetyNet() {
  static UnexpectedBoxNet net;
  return net;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "velmar_ui_tests: cannot open the display (DISPLAY=%s). The window tests need "
                 "an X server: run them through ctest, which starts xvfb-run when DISPLAY is "
                 "unset, or install xvfb (scripts/install-deps.sh).\n",
                 display ? display : "unset");
    return 1;
  }
  wxSetAssertHandler(FailOnAssert);
  SafetyNet().Register();
  int status = RUN_ALL_TESTS();
  SafetyNet().Unregister();
  wxEntryCleanup();
  return status;
}
