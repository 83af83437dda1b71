// UTF-8 decoding for display: every byte string shows as something, control codes and
// stray bytes as code page 437 glyphs, with the cell width of each character.
#include "textwin/text.h"

#include <utf8proc.h>

namespace {

// What code page 437 shows for each byte; 0x00 and 0xFF show blank.
constexpr char32_t CP437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, // 0x18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 0x38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, // 0x48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 0x50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, // 0x58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, // 0x68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 0x70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, // 0x78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020, // 0xF8
};

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes one valid UTF-8 sequence at text[pos]; returns its length, or 0 when the bytes
// there start no valid sequence (overlong forms, surrogates and values past U+10FFFF are
// not valid).
size_t decode_utf8(std::string_view text, size_t pos, char32_t* out) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const size_t left = text.size() - pos;
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        *out = lead;
        return 1;
    }
    size_t length;
    char32_t value;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (i == 1 ? (next < low || next > high) : !is_continuation(next))
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    *out = value;
    return length;
}

// Start of the decoding unit that ends at or covers the byte before pos (pos > 0).
size_t previous_unit(std::string_view text, size_t pos) {
    // A byte that is not a continuation byte always starts a unit, so decoding forward
    // from the nearest one finds the boundaries exactly.
    size_t start = pos - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start])))
        --start;
    size_t last = start;
    for (size_t at = start; at < pos;) {
        last = at;
        at += text_decode(text, at).bytes;
    }
    return last;
}

} // namespace

char32_t text_cp437(unsigned char byte) {
    return CP437[byte];
}

char32_t text_display_char(char32_t ch) {
    if (ch < 0x20 || ch == 0x7F)
        return CP437[ch];
    if ((ch >= 0x80 && ch <= 0x9F) || (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF)
        return U'?';
    // A format character takes no cell, or reorders the cells around it: "a.txt",
    // "a<ZWSP>.txt" and "<RLO>a.txt" would look alike. U+00AD is the first of them.
    if (ch >= 0xAD && utf8proc_category(static_cast<utf8proc_int32_t>(ch)) == UTF8PROC_CATEGORY_CF)
        return TEXT_INVISIBLE_GLYPH;
    return ch;
}

size_t text_decode_utf8(std::string_view text, size_t pos, char32_t* out) {
    return decode_utf8(text, pos, out);
}

std::string text_displayed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const TextChar c = text_decode(text, pos);
        text_append_utf8(c.ch, out);
        pos += c.bytes;
    }
    return out;
}

char32_t text_fold_case(char32_t ch) {
    if (ch < 0x80)
        return ch >= U'A' && ch <= U'Z' ? ch + 0x20 : ch;
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
        return ch;
    utf8proc_int32_t folded[4];
    int boundclass = 0;
    const utf8proc_ssize_t length = utf8proc_decompose_char(
        static_cast<utf8proc_int32_t>(ch), folded, 4, UTF8PROC_CASEFOLD, &boundclass);
    if (length == 1)
        return static_cast<char32_t>(folded[0]);
    if (length <= 0)
        return ch;
    // Full folding makes several characters of this one (sharp s, ligatures, Greek with
    // iota): the simple folding is its small letter, where it has one. Dotted capital I
    // has none: it folds to plain i only under Turkish rules.
    if (ch == 0x130)
        return ch;
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(ch)));
}

int text_char_width(char32_t ch) {
    if (ch >= 0x20 && ch < 0x7F)
        return 1;
    if (ch > 0x10FFFF)
        return 1;
    // Hangul vowel and final consonant jamo join the syllable before them (decomposed
    // Korean names): terminals give them no cell of their own, and NFC composes them.
    if ((ch >= 0x1160 && ch <= 0x11FF) || (ch >= 0xD7B0 && ch <= 0xD7FF))
        return 0;
    const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(ch));
    return width < 0 ? 0 : (width > 2 ? 2 : width);
}

char32_t text_compose(char32_t base, char32_t mark) {
    if (base > 0x10FFFF || mark > 0x10FFFF)
        return 0;
    utf8proc_int32_t pair[2] = {static_cast<utf8proc_int32_t>(base),
                                static_cast<utf8proc_int32_t>(mark)};
    const utf8proc_ssize_t length = utf8proc_normalize_utf32(pair, 2, UTF8PROC_COMPOSE);
    if (length != 1)
        return 0;
    return static_cast<char32_t>(pair[0]);
}

TextChar text_decode(std::string_view text, size_t pos) {
    char32_t ch = 0;
    const size_t length = decode_utf8(text, pos, &ch);
    if (length == 0)
        return {CP437[static_cast<unsigned char>(text[pos])], 1, 1};
    const char32_t shown = text_display_char(ch);
    if (shown != ch)
        return {shown, 1, length};
    return {ch, text_char_width(ch), length};
}

int text_width(std::string_view text) {
    int width = 0;
    for (size_t pos = 0; pos < text.size();) {
        const TextChar c = text_decode(text, pos);
        width += c.width;
        pos += c.bytes;
    }
    return width;
}

size_t text_fit(std::string_view text, int cells) {
    int used = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const TextChar c = text_decode(text, pos);
        if (used + c.width > cells)
            break;
        used += c.width;
        pos += c.bytes;
    }
    return pos;
}

size_t text_next(std::string_view text, size_t pos) {
    if (pos >= text.size())
        return text.size();
    pos += text_decode(text, pos).bytes;
    // Combining marks belong to the character before them.
    while (pos < text.size()) {
        const TextChar c = text_decode(text, pos);
        if (c.width != 0)
            break;
        pos += c.bytes;
    }
    return pos;
}

size_t text_prev(std::string_view text, size_t pos) {
    if (pos > text.size())
        pos = text.size();
    while (pos > 0) {
        pos = previous_unit(text, pos);
        if (pos == 0 || text_decode(text, pos).width != 0)
            break;
    }
    return pos;
}

size_t text_length(std::string_view text) {
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); pos = text_next(text, pos))
        ++count;
    return count;
}

void text_append_utf8(char32_t ch, std::string& out) {
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
        ch = U'?';
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}
