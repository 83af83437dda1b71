// The name matcher as first described, shortest run first and recursing at every star,
// over the same characters as wildcard_match (UTF-8 sequences, letters folded, stray bytes
// on their own): the reference the table-driven wildcard_match is checked and measured
// against.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "textwin/text.h"

// The text as zero-terminated characters: letters folded, a stray byte as 0x110000 + byte.
inline std::vector<char32_t> recursive_match_units(const char* text) {
    std::vector<char32_t> units;
    const std::string_view view(text, std::strlen(text));
    for (size_t pos = 0; pos < view.size();) {
        char32_t ch = 0;
        const size_t length = text_decode_utf8(view, pos, &ch);
        if (length == 0) {
            units.push_back(0x110000 + static_cast<unsigned char>(view[pos]));
            ++pos;
        } else {
            units.push_back(text_fold_case(ch));
            pos += length;
        }
    }
    units.push_back(0);
    return units;
}

inline bool recursive_match_units_at(const char32_t* p, const char32_t* n) {
    if (*p == 0)
        return *n == 0;
    for (;;) {
        if (*n != 0 && (*p == *n || *p == U'?')) {
            p++;
            n++;
            if (*p == 0)
                return *n == 0;
        } else if (*p == U'*') {
            for (const char32_t* k = n;; k++) {
                if (recursive_match_units_at(p + 1, k))
                    return true;
                if (*k == 0)
                    return false;
            }
        } else {
            return false;
        }
    }
}

inline bool recursive_match(const char* pattern, const char* name) {
    const std::vector<char32_t> p = recursive_match_units(pattern);
    const std::vector<char32_t> n = recursive_match_units(name);
    return recursive_match_units_at(p.data(), n.data());
}
