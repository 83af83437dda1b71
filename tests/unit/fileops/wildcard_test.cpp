// wildcard_match: the documented examples, the folding of letters only, a star facing its own
// character, agreement with the plain recursive matcher, and the patterns that made the
// recursive matcher take exponential time.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fileops/wildcard.h"
#include "support/recursive_match.h"

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

const MatchCase MATCH_CASES[] = {
    // Stars, question marks, case.
    {"*.exe", "SETUP.EXE", true},
    {"*.exe", "setup.exe", true},
    {"*.exe", "setup.exe.bak", false},
    {"*.exe", ".exe", true},
    {"x?z", "XYZ", true},
    {"x?z", "x.z", true},
    {"x?z", "xz", false},
    {"?", "", false},
    {"*", "anything at all", true},
    {"*", "", true},
    {"*.*", "readme.txt", true},
    {"*.*", "README", false},
    {"", "", true},
    {"", "a", false},
    {"abc", "abc", true},
    {"abc", "abcd", false},
    {"abc", "abc ", false},
    {"abc", "ab", false},
    {"a*b*c", "aXXbYYc", true},
    {"a*b*c", "aXXbYY", false},
    {"*a", "banana", true},
    {"**", "", true},
    {"a**", "a", true},
    {"*?", "", false},
    {"*?", "x", true},
    // Letters fold by simple case folding, ASCII and beyond; nothing else folds.
    {"*.txt", "NOTES.Txt", true},
    {"\xC3\xA9"
     "cole*",
     "\xC3\x89"
     "COLE.txt",
     true},                                                                    // é and É
    {"*.\xD1\x82\xD1\x85\xD1\x82", "\xD0\xA4.\xD0\xA2\xD0\xA5\xD0\xA2", true}, // Cyrillic
    {"\xCE\xA3", "\xCF\x82", true},                                            // Σ and final ς
    {"k", "\xE2\x84\xAA", true},                                               // Kelvin sign
    {"stra\xC3\x9F"
     "e",
     "STRASSE", false},       // ß is not ss
    {"i", "\xC4\xB0", false}, // İ folds only in Turkish
    {"x^y", "x~y", false},
    {"x~y", "x^y", false},
    {"*~", "keep^", false},
    {"*~", "keep~", true},
    {"*.txt", "data\x0etxt", false},
    {"[ab]", "{AB}", false},
    {"@", "`", false},
    {"\\", "|", false},
    {"]", "}", false},
    {"1", "\x11", false},
    {"a", "b", false},
    // Stray bytes are characters of their own, equal only to themselves.
    {"\x80", "\xa0", false},
    {"\xc3", "\xe3", false},
    {"\xc3", "\xc3", true},
    {"\xc3*", "\xc3\xa9", false}, // a valid é is not the stray byte it starts with
    // A ? stands for one character, whatever its bytes.
    {"x?z", "x\xC3\xA9z", true},
    {"?", "\xE4\xB8\xAD", true},
    {"??", "\xC3\xA9", false},
    {"?", "\xff", true},
    // A star that meets a name character equal to it is that character, and nothing more.
    {"*", "*", true},
    {"*b", "*ab", false},
    {"*b", "ab", true},
    {"a*", "a\n", true},
    {"*", "\nx", true}, // a newline is no star
};

TEST(WildcardMatch, Table) {
    for (const MatchCase& c : MATCH_CASES) {
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
    }
}

// Short random patterns and names over characters that exercise every rule.
TEST(WildcardMatch, AgreesWithRecursiveMatcher) {
    const char* const alphabet[] = {"a", "A", "b",        "*",        "?",    ".",   "\n",
                                    "^", "~", "\xC3\xA9", "\xC3\x89", "\xC3", "\xA9"};
    std::mt19937 random(12345);
    auto text = [&](int longest) {
        std::string s;
        int length = static_cast<int>(random() % static_cast<unsigned>(longest + 1));
        for (int i = 0; i < length; i++)
            s += alphabet[random() % std::size(alphabet)];
        return s;
    };
    for (int round = 0; round < 20000; round++) {
        std::string pattern = text(6);
        std::string name = text(8);
        ASSERT_EQ(wildcard_match(pattern, name), recursive_match(pattern.c_str(), name.c_str()))
            << "pattern \"" << pattern << "\" name \"" << name << "\"";
    }
}

// 18 characters with 9 stars against a 255-character name that almost matches: the
// recursive matcher would try about C(255, 9) splits. Checked by result; the timing is
// measured in the benchmark, not here.
TEST(WildcardMatch, ManyStarsAgainstLongName) {
    std::string name(254, 'a');
    EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*a*b", name + "c"));
    EXPECT_TRUE(wildcard_match("*a*a*a*a*a*a*a*a*b", name + "b"));
    EXPECT_FALSE(wildcard_match("a*a*a*a*a*a*a*a*a?", std::string(8, 'a')));
    // Texts longer than any file name (patterns of associations may meet them too).
    EXPECT_TRUE(wildcard_match("*a?b", std::string(300, 'a') + "xb"));
    EXPECT_FALSE(wildcard_match("*a?b", std::string(300, 'a') + "bc"));
}

} // namespace
