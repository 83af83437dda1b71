// Text as the screen shows it: UTF-8 decoded into display characters, code page 437
// glyphs for control codes and stray bytes, and the number of cells each character takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One display character decoded from a text, with the bytes it took.
struct TextChar {
    char32_t ch;  // what the cell shows (never a control code)
    int width;    // cells: 1, 2 for wide characters, 0 for combining marks
    size_t bytes; // bytes of the text this character took (at least 1)
};

// What a cell shows for a format character (zero-width spaces and joiners, the
// bidirectional controls, soft hyphens...), which would otherwise hide in a name.
constexpr char32_t TEXT_INVISIBLE_GLYPH = U'\uFFFD';

// Decodes the display character at text[pos] (pos < text.size()): a valid UTF-8 sequence
// is that character; a byte that starts no valid sequence is its code page 437 glyph;
// U+0000-U+001F and U+007F are their code page 437 glyphs; U+0080-U+009F are "?"; format
// characters are TEXT_INVISIBLE_GLYPH.
TextChar text_decode(std::string_view text, size_t pos);

// The character a valid UTF-8 sequence at text[pos] (pos < text.size()) encodes, stored in
// *out, and its length in bytes; 0 when the bytes there start no valid sequence.
size_t text_decode_utf8(std::string_view text, size_t pos, char32_t* out);

// The text as the cells would show it, encoded as UTF-8 again, for text of our own that
// reaches the terminal outside the cells (the echo line of a command): no control code,
// stray byte or format character in it reaches the terminal as itself.
std::string text_displayed(std::string_view text);

// The simple case folding of a letter (A to a, \u00C9 to \u00E9, \u03A3 and \u03C2 to
// \u03C3); every character without case, ASCII punctuation included, is itself.
char32_t text_fold_case(char32_t ch);

// The Unicode character that code page 437 shows for a byte (0x00 and 0xFF show blank).
char32_t text_cp437(unsigned char byte);

// Display cells the whole text takes.
int text_width(std::string_view text);

// Bytes of the longest prefix of the text that fits in `cells` cells, never cutting a
// character (a wide character that would straddle the limit is left out).
size_t text_fit(std::string_view text, int cells);

// Byte position of the character after / before the one at pos, for editors that move
// their cursor by whole characters. text_next at the end returns the end; text_prev at
// 0 returns 0.
size_t text_next(std::string_view text, size_t pos);
size_t text_prev(std::string_view text, size_t pos);

// Number of display characters (not bytes, not cells) in the text.
size_t text_length(std::string_view text);

// Appends the UTF-8 encoding of a character to out (for building rows of glyphs).
void text_append_utf8(char32_t ch, std::string& out);

// The character a cell shows for ch: control codes as their code page 437 glyphs,
// U+0080-U+009F, surrogates and values past U+10FFFF as "?", format characters (Unicode
// category Cf, the bidirectional controls among them) as TEXT_INVISIBLE_GLYPH; anything
// else unchanged.
char32_t text_display_char(char32_t ch);

// Cells a display character takes: 2 for East Asian wide and fullwidth, 0 for combining
// marks and other zero-width characters, else 1.
int text_char_width(char32_t ch);

// The single character that base followed by mark composes to under NFC, or 0 when the
// pair does not compose.
char32_t text_compose(char32_t base, char32_t mark);
