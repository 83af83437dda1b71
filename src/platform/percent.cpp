// Percent-encoding of byte strings: %XX for each byte a format keeps out of its text.
#include "platform/percent.h"

// Turns bytes into %XX text and back, reading hex digits of either case but writing upper case
// alone.
int percent_hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_encode(std::string_view bytes, bool (*keep)(unsigned char byte)) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    // Unsigned, so that 0xC3 >> 4 is 12; a negative char would index outside digits.
    for (unsigned char c : bytes) {
        // keep must refuse % itself, or a literal %41 would decode to A.
        if (keep(c)) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += digits[c >> 4];
            text += digits[c & 15];
        }
    }
    return text;
}

bool percent_decode(std::string_view text, std::string* bytes) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // In "%4" i + 2 equals the size, so both values are -1 and decoding fails.
        int high = i + 2 < text.size() ? percent_hex_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? percent_hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        // Decoded bytes are not read again: %2541 gives %41, not A.
        i += 2;
    }
    *bytes = std::move(out);
    return true;
}
