// Decoding of texts for display: glyphs for controls and stray bytes, widths, combining
// marks, and the cursor steps of the editors.
#include "textwin/text.h"

#include <utility>

#include <gtest/gtest.h>

namespace {

// One row of a decode table. The bytes are a std::string so that a row can hold a nul, which a C
// string would end at. The length is what one decode consumes from the front, not the size of the
// text: for "\x1b[2J" it is 1, the escape alone.
struct DecodeCase {
    const char* name;
    std::string bytes;
    char32_t ch;
    int width;
    size_t length;
};

// Malformed UTF-8 is decoded byte by byte: the first byte shows its code page 437 glyph and only
// that byte is consumed, so the next decode starts right after it. "\xE4\xB8" gives U+03A3 with
// length 1. A well-formed C1 control differs: it shows a question mark and consumes both of its
// bytes.
TEST(TextDecode, FirstCharacterOfEachText) {
    const DecodeCase cases[] = {
        {"ascii", "a", U'a', 1, 1},
        {"nul shows blank", std::string(1, '\0'), U' ', 1, 1},
        {"ctrl-p is right pointer", "\x10", U'\u25BA', 1, 1},
        {"ctrl-q is left pointer", "\x11", U'\u25C4', 1, 1},
        {"escape is a glyph", "\x1b[2J", U'\u2190', 1, 1},
        {"line feed is a glyph", "\n", U'\u25D9', 1, 1},
        {"del is house", "\x7f", U'\u2302', 1, 1},
        {"two-byte", "\xC3\xA9", U'\u00E9', 1, 2},
        {"c1 control shows ?", "\xC2\x9B", U'?', 1, 2},
        {"c1 0x80 shows ?", "\xC2\x80", U'?', 1, 2},
        {"wide CJK", "\xE4\xB8\xAD", U'\u4E2D', 2, 3},
        {"fullwidth A", "\xEF\xBC\xA1", U'\uFF21', 2, 3},
        {"four-byte emoji", "\xF0\x9F\x98\x80", U'\U0001F600', 2, 4},
        {"combining acute", "\xCC\x81", U'\u0301', 0, 2},
        {"stray continuation", "\x80", U'\u00C7', 1, 1},
        {"stray 0xFF", "\xFF", U' ', 1, 1},
        {"lone lead byte", "\xC3", U'\u251C', 1, 1},
        {"lead before ascii", "\xC3x", U'\u251C', 1, 1},
        {"overlong slash", "\xC0\xAF", U'\u2514', 1, 1},
        {"overlong three-byte", "\xE0\x80\xAF", U'\u03B1', 1, 1},
        {"surrogate", "\xED\xA0\x80", U'\u03C6', 1, 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", U'\u2320', 1, 1},
        {"truncated three-byte", "\xE4\xB8", U'\u03A3', 1, 1},
    };
    for (const DecodeCase& c : cases) {
        const TextChar got = text_decode(c.bytes, 0);
        EXPECT_EQ(got.ch, c.ch) << c.name;
        EXPECT_EQ(got.width, c.width) << c.name;
        EXPECT_EQ(got.bytes, c.length) << c.name;
    }
}

TEST(TextDecode, EveryControlIsAGlyph) {
    for (int byte = 0; byte < 0x20; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        const TextChar got = text_decode(text, 0);
        // The lower bound is needed beside the comparison below, which would also pass if the
        // decoder and the table both handed back the raw control.
        EXPECT_GE(got.ch, 0x20u) << byte;
        EXPECT_EQ(got.ch, text_cp437(static_cast<unsigned char>(byte))) << byte;
    }
    for (char32_t ch = 0x80; ch <= 0x9F; ++ch)
        EXPECT_EQ(text_display_char(ch), U'?');
    // The first surrogate and the first value past Unicode are passed as code points here, because
    // as UTF-8 bytes they are already rejected by the decoder and never reach this replacement as
    // one character.
    EXPECT_EQ(text_display_char(0xD800), U'?');
    EXPECT_EQ(text_display_char(0x110000), U'?');
}

// Format characters take no cell or reorder the cells around them; each shows as one
// visible cell, so that names that differ by them look different.
TEST(TextDecode, FormatCharactersAreVisible) {
    const DecodeCase cases[] = {
        {"soft hyphen", "\xC2\xAD", TEXT_INVISIBLE_GLYPH, 1, 2},
        {"arabic letter mark", "\xD8\x9C", TEXT_INVISIBLE_GLYPH, 1, 2},
        {"zero width space", "\xE2\x80\x8B", TEXT_INVISIBLE_GLYPH, 1, 3},
        {"zero width joiner", "\xE2\x80\x8D", TEXT_INVISIBLE_GLYPH, 1, 3},
        {"left-to-right mark", "\xE2\x80\x8E", TEXT_INVISIBLE_GLYPH, 1, 3},
        {"right-to-left mark", "\xE2\x80\x8F", TEXT_INVISIBLE_GLYPH, 1, 3},
        {"left-to-right embedding", "\xE2\x80\xAA", TEXT_INVISIBLE_GLYPH, 1, 3},
        {"right-to-left override", "\xE2\x80\xAE", TEXT_INVISIBLE_GLYPH, 1, 3},
        {"word joiner", "\xE2\x81\xA0", TEXT_INVISIBLE_GLYPH, 1, 3},
        {"right-to-left isolate", "\xE2\x81\xA7", TEXT_INVISIBLE_GLYPH, 1, 3},
        {"pop directional isolate", "\xE2\x81\xA9", TEXT_INVISIBLE_GLYPH, 1, 3},
        {"byte order mark", "\xEF\xBB\xBF", TEXT_INVISIBLE_GLYPH, 1, 3},
        {"tag letter", "\xF3\xA0\x81\xA1", TEXT_INVISIBLE_GLYPH, 1, 4},
        {"no-break space stays", "\xC2\xA0", U'\u00A0', 1, 2},
        {"combining mark stays", "\xCC\x81", U'\u0301', 0, 2},
    };
    // The last two rows are the counterexamples: a no-break space keeps its own character and a
    // combining mark keeps its width of 0, so the replacement must not spread to them.
    for (const DecodeCase& c : cases) {
        const TextChar got = text_decode(c.bytes, 0);
        EXPECT_EQ(got.ch, c.ch) << c.name;
        EXPECT_EQ(got.width, c.width) << c.name;
        EXPECT_EQ(got.bytes, c.length) << c.name;
    }
    EXPECT_EQ(text_char_width(TEXT_INVISIBLE_GLYPH), 1);
    // The three names that looked alike now differ, and the cells count the glyph.
    EXPECT_EQ(text_width("a.txt"), 5);
    // One cell for the letter, one for the glyph and four for ".txt" make 6.
    EXPECT_EQ(text_width("a\xE2\x80\x8B.txt"), 6);
    // The literal is split because a hex escape takes as many hex digits as follow: joined, the
    // "a" would be read as part of the escape.
    EXPECT_EQ(text_width("\xE2\x80\xAE"
                         "a.txt"),
              6);
    // Length counts characters, not bytes: the three-byte mark is one, and the name adds five.
    EXPECT_EQ(text_length("\xE2\x80\xAE"
                          "a.txt"),
              6u);
}

// Text of our own that goes to the terminal outside the cells comes out as the cells'
// glyphs: nothing in it is a control any more.
TEST(TextDisplayed, NoControlLeaves) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "C:\\work>ls -l", "C:\\work>ls -l"},
        {"title", "\x1b]0;owned\x07", "\u2190]0;owned\u2022"},
        {"clipboard", "\x1b]52;c;aGk=\x1b\\", "\u2190]52;c;aGk=\u2190\\"},
        {"c1 csi",
         "a\xC2\x9B"
         "2J",
         "a?2J"},
        {"stray bytes", "\xFF\x80", " \u00C7"},
        {"carriage return and line feed", "a\r\nb", "a\u266A\u25D9b"},
        {"wide and combining kept",
         "\xE4\xB8\xAD"
         "e\xCC\x81",
         "\xE4\xB8\xAD"
         "e\xCC\x81"},
        {"format character",
         "\xE2\x80\xAE"
         "a",
         "\uFFFD"
         "a"},
    };
    for (const Case& c : cases) {
        const std::string shown = text_displayed(c.text);
        EXPECT_EQ(shown, c.shown) << c.name;
        // The loop variable is unsigned because bytes of 0x80 and more could be negative as plain
        // char and fail the test. A C1 control encoded in UTF-8 would pass here, since both its
        // bytes are above 0x7F, so that case rests on the comparison above.
        for (unsigned char byte : shown)
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << c.name;
    }
}

// Letters fold by simple case folding; nothing else folds.
TEST(TextFoldCase, LettersOnly) {
    // Simple folding maps one character to one character, so U+00DF stays as it is instead of
    // becoming two letters, and U+0130 stays too. Several characters may share a result: capital
    // sigma and final sigma both give U+03C3.
    const std::pair<char32_t, char32_t> cases[] = {
        {U'A', U'a'},           {U'z', U'z'},           {U'@', U'@'},
        {U'^', U'^'},           {U'[', U'['},           {U'\x0e', U'\x0e'},
        {U'\u00C9', U'\u00E9'}, {U'\u00DF', U'\u00DF'}, {U'\u1E9E', U'\u00DF'},
        {U'\u03A3', U'\u03C3'}, {U'\u03C2', U'\u03C3'}, {U'\u0130', U'\u0130'},
        {U'\u212A', U'k'},      {U'\u01C5', U'\u01C6'}, {U'\u0414', U'\u0434'},
        {U'\u1F88', U'\u1F80'}, {U'\uFF21', U'\uFF41'}, {U'\u4E2D', U'\u4E2D'},
        {U'\u00D7', U'\u00D7'}, {U'\u00C0', U'\u00E0'}, {U'\U00010400', U'\U00010428'},
    };
    for (const auto& [ch, folded] : cases)
        EXPECT_EQ(text_fold_case(ch), folded) << std::hex << static_cast<uint32_t>(ch);
}

// Byte 0xB0 is also used as a frame style in the window tests, where it must draw this same shade
// character.
TEST(TextCp437, BoxAndMarkerBytes) {
    EXPECT_EQ(text_cp437(0xC9), U'\u2554');
    EXPECT_EQ(text_cp437(0xCD), U'\u2550');
    EXPECT_EQ(text_cp437(0xBA), U'\u2551');
    EXPECT_EQ(text_cp437(0xB3), U'\u2502');
    EXPECT_EQ(text_cp437(0xB0), U'\u2591');
    EXPECT_EQ(text_cp437('A'), U'A');
    EXPECT_EQ(text_cp437(0x00), U' ');
}

TEST(TextWidth, CountsCells) {
    EXPECT_EQ(text_width(""), 0);
    EXPECT_EQ(text_width("abc"), 3);
    // The two control bytes count as one cell each because they show as glyphs: 1 + 6 + 1.
    EXPECT_EQ(text_width("\x10UP-DIR\x11"), 8);
    EXPECT_EQ(text_width("a\xE4\xB8\xAD"
                         "b"),
              4);
    EXPECT_EQ(text_width("e\xCC\x81"), 1);
    // Neither byte can start a UTF-8 sequence, so they are two stray characters of one cell each.
    EXPECT_EQ(text_width("\xFF\xFE"), 2);
    // Decomposed Hangul: the vowel and final jamo take no cell, as on the terminal.
    EXPECT_EQ(text_width("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"), 2);
    EXPECT_EQ(text_char_width(U'\u1160'), 0);
    EXPECT_EQ(text_char_width(U'\uD7B0'), 0);
}

// The limit is in cells and the result in bytes. The text takes 5 cells and 6 bytes, so 4 cells
// hold "ab" and the wide character, which is 2 + 3 = 5 bytes.
TEST(TextFit, NeverCutsACharacter) {
    const std::string text = "ab\xE4\xB8\xAD"
                             "c";
    EXPECT_EQ(text_fit(text, 0), 0u);
    EXPECT_EQ(text_fit(text, 2), 2u);
    EXPECT_EQ(text_fit(text, 3), 2u); // the wide character would straddle
    EXPECT_EQ(text_fit(text, 4), 5u);
    EXPECT_EQ(text_fit(text, 99), text.size());
    EXPECT_EQ(text_fit("e\xCC\x81x", 1), 3u); // the mark stays with its letter
}

TEST(TextSteps, NextAndPrevByWholeCharacters) {
    const std::string text = "a\xC3\xA9\xE4\xB8\xAD"
                             "e\xCC\x81\x80z";
    // Boundaries: a | é | 中 | e + combining acute | stray 0x80 | z
    const size_t stops[] = {0, 1, 3, 6, 9, 10, 11};
    // Each pair of neighbouring stops is walked both ways, so the two steps must be exact
    // inverses. The letter with its combining mark is a single step of three bytes, from 6 to 9.
    for (size_t i = 0; i + 1 < std::size(stops); ++i) {
        EXPECT_EQ(text_next(text, stops[i]), stops[i + 1]) << i;
        EXPECT_EQ(text_prev(text, stops[i + 1]), stops[i]) << i;
    }
    // At either end a step stays where it is instead of leaving the text.
    EXPECT_EQ(text_next(text, text.size()), text.size());
    EXPECT_EQ(text_prev(text, 0), 0u);
    EXPECT_EQ(text_length(text), 6u);
    EXPECT_EQ(text_length(""), 0u);
    // A stray continuation byte after a complete character is its own character.
    const std::string stray = "\xC3\xA9\x80";
    // Stepping back over continuation bytes until a lead byte turns up would land on 0 here. The
    // step must notice that the character before is already complete without the last byte.
    EXPECT_EQ(text_prev(stray, 3), 2u);
    EXPECT_EQ(text_prev(stray, 2), 0u);
}

// A result of 0 means that the pair has no single composed character, as for an accent on a letter
// that is already composed with one. Hangul composes in two steps: the leading consonant and vowel
// give U+D558, and that syllable with the final consonant gives U+D55C.
TEST(TextCompose, PairsThatNfcComposes) {
    EXPECT_EQ(text_compose(U'e', U'\u0301'), U'\u00E9');
    EXPECT_EQ(text_compose(U'A', U'\u030A'), U'\u00C5');
    EXPECT_EQ(text_compose(U'x', U'\u0301'), 0u);
    EXPECT_EQ(text_compose(U'\u00E9', U'\u0301'), 0u);
    EXPECT_EQ(text_compose(U'\u1112', U'\u1161'), U'\uD558');
    EXPECT_EQ(text_compose(U'\uD558', U'\u11AB'), U'\uD55C');
}

// The function appends and does not clear, so the four calls build one string of 1 + 2 + 3 + 4 =
// 10 bytes, covering each UTF-8 length.
TEST(TextAppend, EncodesUtf8) {
    std::string out;
    text_append_utf8(U'A', out);
    text_append_utf8(U'\u00E9', out);
    text_append_utf8(U'\u2554', out);
    text_append_utf8(U'\U0001F600', out);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x95\x94\xF0\x9F\x98\x80");
}

} // namespace
