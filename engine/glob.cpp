// Matching a glob without trying every way its stars can go: name by name,
// each name with one saved place for its latest '*', and each "**/" taking
// the fewest names after which the rest of its part matches.

#include "engine/glob.h"

namespace {

constexpr char kSeparator = '/';
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The character class at the start of `pattern` ('[' included) against `c`;
// `length` gets the class's length, 0 when the '[' opens no class. The
// length does not depend on `c`.
bool MatchClass(std::string_view pattern, char c, std::size_t* length) {
  std::size_t at = 1;
  bool outside = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
  if (outside) ++at;
  bool found = false;
  bool first = true;
  for (; at < pattern.size(); ++at) {
    char low = pattern[at];
    // A ']' right after the '[' (or its '!') is one of the set.
    if (low == ']' && !first) {
      *length = at + 1;
      return c != kSeparator && found != outside;
    }
    first = false;
    if (low == '\\' && at + 1 < pattern.size()) low = pattern[++at];
    char high = low;
    if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
      high = pattern[at + 2];
      at += 2;
      if (high == '\\' && at + 1 < pattern.size()) high = pattern[++at];
    }
    if (low <= c && c <= high) found = true;
  }
  *length = 0;
  return false;
}

// The start of the name before the one that starts at `start`, which
// follows a '/'.
std::size_t PreviousNameStart(std::string_view path, std::size_t start) {
  if (start < 2) return 0;
  std::size_t slash = path.rfind(kSeparator, start - 2);
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

Glob::Glob(std::string_view pattern) {
  std::string run;
  auto end_run = [&] {
    if (run.size() > needle_.size()) needle_ = run;
    run.clear();
  };
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    char c = pattern[p];
    if (c == '*') {
      end_run();
      std::size_t after = p;
      while (after < pattern.size() && pattern[after] == '*') ++after;
      bool whole_name = after - p >= 2 && (p == 0 || pattern[p - 1] == kSeparator) &&
                        (after == pattern.size() || pattern[after] == kSeparator);
      if (whole_name && after == pattern.size()) {
        pieces_.push_back({Kind::kEverything});
        break;
      }
      // "**/" takes its '/' along.
      pieces_.push_back({whole_name ? Kind::kNames : Kind::kStar});
      p = whole_name ? after : after - 1;
      continue;
    }
    if (c == '?' || c == kSeparator) {
      end_run();
      pieces_.push_back({c == '?' ? Kind::kAny : Kind::kSlash});
      continue;
    }
    if (c == '[') {
      std::size_t length = 0;
      MatchClass(pattern.substr(p), 'a', &length);
      if (length > 0) {
        end_run();
        pieces_.push_back({Kind::kClass, 0, static_cast<std::uint32_t>(classes_.size())});
        classes_.append(pattern.substr(p, length));
        p += length - 1;
        continue;
      }
      // A '[' that opens no class stands for itself.
    }
    if (c == '\\' && p + 1 < pattern.size()) c = pattern[++p];
    // An escaped '/' is still the end of a name: no other piece takes one.
    if (c == kSeparator) {
      end_run();
      pieces_.push_back({Kind::kSlash});
      continue;
    }
    pieces_.push_back({Kind::kCharacter, c});
    run += c;
  }
  end_run();
}

bool Glob::TakesCharacter(const Piece& piece, char c) const {
  switch (piece.kind) {
    case Kind::kCharacter:
      return piece.character == c;
    case Kind::kAny:
      return true;
    case Kind::kClass: {
      std::size_t length = 0;
      return MatchClass(std::string_view(classes_).substr(piece.at), c, &length);
    }
    case Kind::kSlash:
    case Kind::kStar:
    case Kind::kNames:
    case Kind::kEverything:
      return false;
  }
  return false;
}

// The pieces [begin, end), none of them a '/' or a "**", against all of
// `name`, which holds no '/'. On a mismatch only the latest '*' takes one
// character more: an earlier one could not do better, since whatever the
// pieces between the two matched, the latest one can match as well.
bool Glob::MatchesName(std::size_t begin, std::size_t end, std::string_view name) const {
  std::size_t piece = begin;
  std::size_t at = 0;
  std::size_t star_piece = kNone;
  std::size_t star_at = 0;
  while (at < name.size()) {
    if (piece < end && pieces_[piece].kind == Kind::kStar) {
      star_piece = ++piece;
      star_at = at;
      continue;
    }
    if (piece < end && TakesCharacter(pieces_[piece], name[at])) {
      ++piece;
      ++at;
      continue;
    }
    if (star_piece == kNone) return false;
    piece = star_piece;
    at = ++star_at;
  }
  while (piece < end && pieces_[piece].kind == Kind::kStar) ++piece;
  return piece == end;
}

// The pieces [begin, end), with no "**" among them, against the names of
// `path` from `at`, which starts a name: the pieces up to each '/' against
// one whole name each. With `to_end` they must take the rest of the path;
// without, they end in a '/' (a "**/" or a final "**" follows them, and
// stands right after a '/') or are none, and `after` gets where they end.
bool Glob::MatchesNames(std::size_t begin, std::size_t end, std::string_view path, std::size_t at,
                        bool to_end, std::size_t* after) const {
  for (;;) {
    if (begin == end && !to_end) {
      *after = at;
      return true;
    }
    std::size_t slash_piece = begin;
    while (slash_piece < end && pieces_[slash_piece].kind != Kind::kSlash) ++slash_piece;
    std::size_t slash = path.find(kSeparator, at);
    if (slash == std::string_view::npos) slash = path.size();
    if (!MatchesName(begin, slash_piece, path.substr(at, slash - at))) return false;
    if (slash_piece == end) {
      *after = slash;
      return !to_end || slash == path.size();
    }
    if (slash == path.size()) return false;
    begin = slash_piece + 1;
    at = slash + 1;
  }
}

bool Glob::MatchesPieces(std::string_view path) const {
  bool everything = !pieces_.empty() && pieces_.back().kind == Kind::kEverything;
  const std::size_t last = everything ? pieces_.size() - 1 : pieces_.size();
  // The parts between the "**/", one after the other. Each part but the
  // last is matched where it first can be: it then ends in a '/' after
  // which every later start is still open (a part with k '/' takes k
  // names), so no later place can do better.
  std::size_t at = 0;
  for (std::size_t begin = 0;;) {
    std::size_t end = begin;
    while (end < last && pieces_[end].kind != Kind::kNames) ++end;
    bool final = end == last;
    bool to_end = final && !everything;
    if (begin == 0) {
      if (!MatchesNames(begin, end, path, at, to_end, &at)) return false;
    } else if (to_end) {
      // The last part takes as many names as it has '/' and one more,
      // counted from the end; they must begin where the "**/" may leave off.
      std::size_t start = path.rfind(kSeparator);
      start = start == std::string_view::npos ? 0 : start + 1;
      for (std::size_t piece = begin; piece < end; ++piece) {
        if (pieces_[piece].kind != Kind::kSlash) continue;
        if (start == 0) return false;
        start = PreviousNameStart(path, start);
      }
      return start >= at && MatchesNames(begin, end, path, start, true, &at);
    } else {
      std::size_t after = 0;
      while (!MatchesNames(begin, end, path, at, false, &after)) {
        std::size_t slash = path.find(kSeparator, at);
        if (slash == std::string_view::npos) return false;
        at = slash + 1;
      }
      at = after;
    }
    if (final) return true;
    begin = end + 1;
  }
}

bool MatchGlob(std::string_view pattern, std::string_view path) {
  return Glob(pattern).Matches(path);
}
