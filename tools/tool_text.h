// The programs' messages in German and English.
#pragma once

namespace tools {

/// A German and an English text of one message; the system's default
/// language chooses, as it does for the program's own texts.
struct ToolText {
  const char* german;
  const char* english;

  const char* Get() const;
};

}  // namespace tools
