// The order of the lists of entries: as the user's language sorts names.
#include "platform/collation.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// German and English names, and the order a reader of each language
// expects: an umlaut beside its letter, small and capital letters together.
struct SortCase {
  const char* locale;
  std::vector<std::string> names;
  std::vector<std::string> sorted;
};

const SortCase kCases[] = {
    {"de_DE.UTF-8",
     {"Zeta", "Übersicht", "Ost", "Öl", "Arbeit", "Äpfel", "Apfel", "Urlaub", "beta"},
     {"Apfel", "Äpfel", "Arbeit", "beta", "Öl", "Ost", "Übersicht", "Urlaub", "Zeta"}},
    {"en_US.UTF-8",
     {"Zebra", "apple", "Banana", "Éclair", "cherry", "Eagle", "Apple"},
     {"apple", "Apple", "Banana", "cherry", "Eagle", "Éclair", "Zebra"}},
    {"de_DE.UTF-8",
     {"Stick", "Backup", "Äußeres", "Zuhause", "Arbeit"},
     {"Arbeit", "Äußeres", "Backup", "Stick", "Zuhause"}},
};

TEST(CollationTest, NamesSortAsTheirLanguageDoes) {
  for (const SortCase& c : kCases) {
    platform::Collation collation(c.locale);
    if (!collation.found()) {
      GTEST_SKIP() << "skipped: locale " << c.locale
                   << " is not installed (scripts/install-deps.sh test makes it)";
    }
    std::vector<std::string> names = c.names;
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return collation.Before(a, b); });
    EXPECT_EQ(c.sorted, names) << c.locale;
  }
}

// Texts the locale finds equal are still ordered, by their bytes; without
// the locale, bytes decide.
TEST(CollationTest, OrderIsTotal) {
  platform::Collation missing("xx_NOWHERE.UTF-8");
  EXPECT_FALSE(missing.found());
  EXPECT_TRUE(missing.Before("Zeta", "Äpfel"));
  platform::Collation c("C");
  EXPECT_FALSE(c.Before("same", "same"));
  EXPECT_TRUE(c.Before("B", "a"));
}

}  // namespace
