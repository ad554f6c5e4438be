// Line breaking of message texts by their drawn width.
#include "ui/owl/text_wrap.h"

#include "platform/path.h"

namespace owl {
namespace {

bool IsBreakAfter(wxUniChar c) { return c == platform::kPathSeparator || c == ' '; }

// The longest start of `line` that fits `width`, at least one character.
size_t FittingLength(const wxString& line, int width, const MeasureLine& measure) {
  // Halving the range: a long line takes a few measures, not one a character.
  size_t low = 1;
  size_t high = line.length();
  while (low < high) {
    size_t middle = (low + high + 1) / 2;
    if (measure(line.Left(middle)) <= width) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

void AppendWrapped(wxString line, int width, const MeasureLine& measure, wxString* out) {
  while (line.length() > 1 && measure(line) > width) {
    size_t fit = FittingLength(line, width, measure);
    size_t cut = fit;
    // A separator in the first place would leave it alone on its line.
    for (size_t i = fit; i > 1; --i) {
      if (!IsBreakAfter(line[i - 1])) continue;
      cut = i;
      break;
    }
    *out += line.Left(cut);
    *out += '\n';
    line.erase(0, cut);
  }
  *out += line;
}

}  // namespace

wxString WrapToWidth(const wxString& text, int width, const MeasureLine& measure) {
  wxString out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != wxString::npos; start = end + 1) {
    AppendWrapped(text.substr(start, end - start), width, measure, &out);
    out += '\n';
  }
  AppendWrapped(text.substr(start), width, measure, &out);
  return out;
}

}  // namespace owl
