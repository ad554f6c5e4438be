// Breaks message texts into lines no wider than a box can show, so that a
// long path is shown whole instead of being cut at the box's edge.
#pragma once

#include <functional>

#include <wx/string.h>

namespace owl {

/// Width in pixels of one line of text, as it will be drawn.
using MeasureLine = std::function<int(const wxString& line)>;

/// `text` with a line break added wherever a line is wider than `width`:
/// after the last path separator or space that keeps the line within the
/// width, or between two characters where there is none. Only line breaks
/// are added; a line always keeps at least one character.
wxString WrapToWidth(const wxString& text, int width, const MeasureLine& measure);

}  // namespace owl
