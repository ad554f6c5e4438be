// A verb's words split into options and positional arguments, with short
// options that bundle as rsync's do ("-nv" is "-n -v").
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct Verb;

/// The words after the verb, global options taken out, in order.
using VerbWords = std::vector<std::string>;

/// An option a verb accepts: "--quiet", or "--mode" with a value; `letter`
/// its short form ('q' for "-q"), 0 when it has none.
struct KnownOption {
  std::string_view name;
  bool takes_value = false;
  char letter = 0;
};

/// A verb's words split into its positional arguments and its options, each
/// option under its long name however it was given.
struct VerbArguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> flags;  ///< name to value, "" without one
  /// Every value of an option given more than once, in order.
  std::multimap<std::string, std::string, std::less<>> all;

  bool Has(std::string_view flag) const { return flags.find(flag) != flags.end(); }
  /// The values of `flag` in the order they were given.
  std::vector<std::string> Values(std::string_view flag) const {
    std::vector<std::string> values;
    for (auto [it, end] = all.equal_range(flag); it != end; ++it) values.push_back(it->second);
    return values;
  }
};

/// Splits `words` for `verb` ("--" ends the options; "--mode=X" and
/// "--mode X" alike; "-nv" as "-n -v", and a short option that takes a
/// value takes the rest of its word or the next one). False after a usage
/// error was printed: an option the verb does not know, a missing value, or
/// a count of positional arguments outside `min_positional` to
/// `max_positional`.
bool ParseVerbWords(const Verb& verb, const VerbWords& words,
                    std::initializer_list<KnownOption> known, std::size_t min_positional,
                    std::size_t max_positional, VerbArguments* out);
