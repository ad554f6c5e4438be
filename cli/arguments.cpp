// The option parsing every verb shares, long and bundled short options.
#include "cli/arguments.h"

#include "cli/verbs.h"
#include "engine/texts.h"

namespace {

constexpr TextPair kUnknownOption = {"unbekannte Option für ", "unknown option for "};
constexpr TextPair kMissingValue = {"fehlender Wert für ", "missing value for "};
constexpr TextPair kWrongCount = {"falsche Zahl von Argumenten; richtig: velmar-cli ",
                                  "wrong number of arguments; use: velmar-cli "};

// The name must match whole, leading dashes included; abbreviations are not tried. The pointer
// leads into the array behind the caller's braced list, so it is good only while the
// ParseVerbWords call runs.
const KnownOption* FindLong(std::initializer_list<KnownOption> known, std::string_view name) {
  for (const KnownOption& option : known) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Letter 0 marks an option without a short form, so it is ruled out before the comparison.
const KnownOption* FindLetter(std::initializer_list<KnownOption> known, char letter) {
  for (const KnownOption& option : known) {
    if (option.letter != 0 && option.letter == letter) return &option;
  }
  return nullptr;
}

// The value is copied into `flags` first and moved into `all` last. For "--x=a --x=b", `flags`
// ends with "b" alone, while `all` keeps "a" then "b".
void Take(const KnownOption& option, std::string value, VerbArguments* out) {
  std::string name(option.name);
  out->flags[name] = value;
  out->all.emplace(std::move(name), std::move(value));
}

// Returns false on every path, so the parser can report and give up in one statement.
bool Unknown(const Verb& verb, const std::string& word) {
  UsageError(std::string(kUnknownOption.Get()) + verb.name + ": " + word);
  return false;
}

bool Missing(const std::string& word) {
  UsageError(std::string(kMissingValue.Get()) + word);
  return false;
}

}  // namespace

bool ParseVerbWords(const Verb& verb, const VerbWords& words,
                    std::initializer_list<KnownOption> known, std::size_t min_positional,
                    std::size_t max_positional, VerbArguments* out) {
  // Clearing first lets a caller reuse `out`. After a failure it may hold the words taken up to
  // that point.
  out->positional.clear();
  out->flags.clear();
  out->all.clear();
  bool options_end = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A lone "-" and an empty word count as positional, as does everything after "--".
    if (options_end || word.size() < 2 || word[0] != '-') {
      out->positional.push_back(word);
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    if (word[1] != '-') {
      // Short options, one letter each, bundled: "-nv".
      for (std::size_t at = 1; at < word.size(); ++at) {
        const KnownOption* option = FindLetter(known, word[at]);
        if (!option) return Unknown(verb, "-" + std::string(1, word[at]));
        if (!option->takes_value) {
          Take(*option, "", out);
          continue;
        }
        // With 'm' taking a value, "-nmfast" gives n, then m with "fast"; "-nm fast" takes the
        // next word, even one that begins with a dash. Either way the bundle ends here.
        if (at + 1 < word.size()) {
          Take(*option, word.substr(at + 1), out);
        } else if (i + 1 < words.size()) {
          Take(*option, words[++i], out);
        } else {
          return Missing(word);
        }
        break;
      }
      continue;
    }
    std::string_view name = word;
    std::string value;
    bool has_value = false;
    // "--mode=" gives an empty value, yet `has_value` keeps the next word from being consumed.
    // Only the first '=' splits, so "--mode=a=b" yields "a=b".
    if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = word.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }
    const KnownOption* option = FindLong(known, name);
    if (!option || (has_value && !option->takes_value)) return Unknown(verb, word);
    if (option->takes_value && !has_value) {
      if (i + 1 == words.size()) return Missing(word);
      value = words[++i];
    }
    Take(*option, value, out);
  }
  std::size_t count = out->positional.size();
  if (count < min_positional || count > max_positional) {
    UsageError(std::string(kWrongCount.Get()) + verb.name + " " + verb.synopsis);
    return false;
  }
  return true;
}
