// The operator of the serving side's work: no dialog, every option as the
// near side asked, every message and event sent on to the near side.
#pragma once

#include <string>

#include "engine/operator_services.h"
#include "engine/remote_protocol.h"
#include "platform/ssh_channel.h"

class ServeOperator : public OperatorServices {
 public:
  ServeOperator(FrameWriter& out, int in, bool subdirectories)
      : out_(out), in_(in), subdirectories_(subdirectories) {}

  int GetSelIndex(ControlId) override { return -1; }
  std::string GetString(ControlId, int) override { return {}; }
  void Told(const RunEvent& event) override {
    out_.Write(FrameType::kEvent, PayloadWriter()
                                      .U8(static_cast<std::uint8_t>(event.action))
                                      .U8(static_cast<std::uint8_t>(event.operation))
                                      .Text(event.path)
                                      .Text(event.reason)
                                      .Text(event.sender.date)
                                      .Text(event.sender.time)
                                      .Text(event.sender.size)
                                      .Text(event.recipient.date)
                                      .Text(event.recipient.time)
                                      .Text(event.recipient.size)
                                      .Text(event.from)
                                      .bytes());
  }
  // The near side that is gone (killed, or its connection cut) stops the work.
  bool StopRequested() override { return platform::PipeHungUp(in_); }

 protected:
  int Prompt(const char* text, const char* caption, bool, bool) override {
    out_.Write(FrameType::kMessage, PayloadWriter().Text(text).Text(caption).bytes());
    return kAnswerOk;
  }
  bool IsButtonChecked(ControlId button) override {
    if (button == kSubdirectoriesBox) return subdirectories_;
    return button == kQuietBox;
  }
  void ShowProgress(int) override {}
  void CloseDialog(int) override {}

 private:
  FrameWriter& out_;
  int in_;
  bool subdirectories_;
};
