// The globs of the pattern files: a pattern taken apart once, then matched
// against paths in time bounded by the product of the two lengths, whatever
// they hold, since a pattern file may come from someone else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// A pattern in which '*' and '?' stand for anything but '/', "[...]" for one
/// character of a set ("[!...]" or "[^...]" outside it), a "**" that is a
/// whole name for any names, and '\' makes the next character plain. Letter
/// case counts.
class Glob {
 public:
  Glob() = default;
  explicit Glob(std::string_view pattern);

  /// True when the pattern matches all of `path`; at most about (pattern
  /// length + 1) x (path length + 1) steps. Most paths lack the needle, and
  /// are told so without a call.
  bool Matches(std::string_view path) const {
    if (!needle_.empty() && path.find(needle_) == std::string_view::npos) return false;
    return MatchesPieces(path);
  }

 private:
  enum class Kind : std::uint8_t {
    kCharacter,   ///< itself, `character`
    kSlash,       ///< a '/': the end of a name
    kAny,         ///< '?'
    kClass,       ///< "[...]", its text at `at` in `classes_`
    kStar,        ///< '*' (or a "**" that is no whole name)
    kNames,       ///< "**/": no name or any names, each with its '/'
    kEverything,  ///< a "**" at the end: all that is left
  };
  struct Piece {
    Kind kind;
    char character = 0;
    std::uint32_t at = 0;
  };

  bool MatchesPieces(std::string_view path) const;
  bool TakesCharacter(const Piece& piece, char c) const;
  bool MatchesName(std::size_t begin, std::size_t end, std::string_view name) const;
  bool MatchesNames(std::size_t begin, std::size_t end, std::string_view path, std::size_t at,
                    bool to_end, std::size_t* after) const;

  std::vector<Piece> pieces_;
  std::string classes_;
  /// Plain characters in a row that every matching path holds, looked for first.
  std::string needle_;
};

/// True when `pattern` matches all of `path`, as Glob(pattern) does.
bool MatchGlob(std::string_view pattern, std::string_view path);
