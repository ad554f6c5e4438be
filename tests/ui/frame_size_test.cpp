// The frame's size under a window manager: it never hides a part of the
// dialog, and the gauge is as high as the template makes it.

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/settings.h>

#include "tests/ui/app_runner.h"
#include "tests/ui/one_entry_desk.h"
#include "tests/ui/x_screen.h"

namespace {

constexpr char kTitle[] = "Velmar v0.6b";

unsigned long Rgb(const wxColour& colour) {
  return (static_cast<unsigned long>(colour.Red()) << 16) | (colour.Green() << 8) | colour.Blue();
}

}  // namespace

class FrameSize : public OneEntryDesk {};

TEST_F(FrameSize, CannotShrinkBelowTheDialog) {
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    WaitUntilShown(app);
    wxFrame* frame = app.GetMainWindow()->GetHandle();
    wxSize whole = dialog.GetHandle()->GetSize();
    DisplayProbe screen;
    XWindowId window = screen.WaitForWindow(kTitle, 5);
    ASSERT_NE(0u, window);
    // As a drag of the frame's corner would ask.
    ASSERT_TRUE(Xdotool("windowsize " + std::to_string(window) + " 120 60"));
    HandleMessagesUntil([] { return false; }, 1);
    EXPECT_GE(frame->GetClientSize().x, whole.x);
    EXPECT_GE(frame->GetClientSize().y, whole.y);
    EXPECT_EQ(wxPoint(0, 0), dialog.GetHandle()->GetPosition());
    EXPECT_EQ(whole, dialog.GetHandle()->GetSize());
    Click(dialog, res::kCancelButton);
  });
}

TEST_F(FrameSize, MaximisedTheDialogStaysWholeAndCentred) {
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    WaitUntilShown(app);
    wxFrame* frame = app.GetMainWindow()->GetHandle();
    wxSize whole = dialog.GetHandle()->GetSize();
    frame->Maximize(true);
    ASSERT_TRUE(HandleMessagesUntil([&] { return frame->GetClientSize().x > whole.x + 100; }));
    HandleMessagesUntil([] { return false; }, 1);
    wxSize room = frame->GetClientSize();
    wxRect rect = dialog.GetHandle()->GetRect();
    EXPECT_EQ(whole, rect.GetSize());
    EXPECT_NEAR((room.x - whole.x) / 2, rect.x, 1);
    EXPECT_NEAR((room.y - whole.y) / 2, rect.y, 1);
    Click(dialog, res::kCancelButton);
  });
}

TEST_F(FrameSize, GaugeFillsTheTemplatesHeight) {
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    WaitUntilShown(app);
    auto* gauge = dynamic_cast<wxGaugeBase*>(Item(dialog, res::kProgressGauge));
    ASSERT_TRUE(gauge);
    // The template gives it 16 pixels of its font.
    wxRect expected = dialog.MapTemplatePixels(9, 218, 445, 16);
    EXPECT_EQ(expected, gauge->GetRect());
    gauge->SetValue(100);
    HandleMessagesUntil([] { return false; }, 1);
    // Down the middle of the bar, every pixel inside its edge is filled.
    wxRect screen_rect = gauge->GetScreenRect();
    DisplayProbe screen;
    unsigned long fill = Rgb(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    int filled = 0;
    for (int y = screen_rect.y; y < screen_rect.GetBottom() + 1; ++y) {
      if (screen.PixelAt(screen_rect.x + screen_rect.width / 2, y) == fill) ++filled;
    }
    EXPECT_GE(filled, expected.height - 2);
    Click(dialog, res::kCancelButton);
  });
}
