// Percent-encoding: what a format keeps stands as it is, every other byte as %XX, and back.
#include "platform/percent.h"

#include <string>

#include <gtest/gtest.h>

namespace {

bool letters_only(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

TEST(Percent, EncodesWhatIsNotKeptAndDecodesIt) {
    // The bytes are a std::string built with a length, since a zero byte would otherwise end the
    // last case after its first byte.
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a b%c", "a%20b%25c"},
        {std::string("\xff\x00\n", 3), "%FF%00%0A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_encode(c.bytes, letters_only), c.text);
        // Starting from a filled string shows that decoding replaces the old content, even when
        // the result is empty.
        std::string back = "untouched";
        ASSERT_TRUE(percent_decode(c.text, &back)) << c.text;
        EXPECT_EQ(back, c.bytes);
    }
    std::string lower;
    ASSERT_TRUE(percent_decode("%c3%A9", &lower));
    EXPECT_EQ(lower, "\xc3\xa9");
}

TEST(Percent, AnEscapeCutShortOrNotHexIsRefused) {
    for (const char* text : {"%", "%4", "a%4", "%G0", "%0g", "x%%41"}) {
        std::string bytes = "untouched";
        EXPECT_FALSE(percent_decode(text, &bytes)) << text;
        // A refusal leaves the output alone even where good bytes came first, as in a%4.
        EXPECT_EQ(bytes, "untouched") << text;
    }
}

} // namespace
