// wildcard_match: the documented examples, the case-folding pairs, a star facing its own
// character, agreement with the plain recursive matcher, and the patterns that made the
// recursive matcher take exponential time.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fileops/mkdir_select.h"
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
    // The folding rule: both characters OR 32.
    {"x^y", "x~y", true},
    {"x~y", "x^y", true},
    {"[ab]", "{AB}", true},
    {"@", "`", true},
    {"\\", "|", true},
    {"]", "}", true},
    {"\x80", "\xa0", true},
    {"\x9f", "\xbf", true},
    {"\xc3", "\xe3", true},
    {"\xe3", "\xc3", true},
    {"\xa0", "\xc0", false},
    {"a", "b", false},
    {"1", "\x11", true}, // 0x11 | 32 is '1'
    // A star that meets a name character equal to it is that character, and nothing more.
    {"*", "*", true},
    {"*b", "*ab", false},
    {"*b", "ab", true},
    {"a*", "a\n", true},
    {"*", "\nx", false}, // newline folds onto '*'
};

TEST(WildcardMatch, Table) {
    for (const MatchCase& c : MATCH_CASES) {
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
    }
}

// Short random patterns and names over characters that exercise every rule.
TEST(WildcardMatch, AgreesWithRecursiveMatcher) {
    const char alphabet[] = {'a', 'A', 'b', '*', '?', '.', '\n', '^', '~'};
    std::mt19937 random(12345);
    auto text = [&](int longest) {
        std::string s;
        int length = static_cast<int>(random() % static_cast<unsigned>(longest + 1));
        for (int i = 0; i < length; i++)
            s += alphabet[random() % sizeof alphabet];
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
