// wildcard_match: a name against a pattern with * and ?, one row of the table per pattern
// position, over characters (UTF-8 sequences, stray bytes) with letters folded.
#include "fileops/wildcard.h"

#include <string_view>
#include <utility>
#include <vector>

#include "textwin/text.h"

namespace {

// Marks a byte that starts no valid UTF-8 sequence: it matches only the same byte.
constexpr char32_t STRAY_BYTE = 0x110000;

// The text up to its first NUL as characters to compare: each valid UTF-8 sequence one
// character, letters folded to one case unless with_case, each stray byte a character of
// its own.
void match_units(const std::string& text, bool with_case, std::vector<char32_t>* units) {
    units->clear();
    const std::string_view view(text.c_str());
    for (size_t pos = 0; pos < view.size();) {
        const unsigned char byte = static_cast<unsigned char>(view[pos]);
        if (byte < 0x80) {
            units->push_back(with_case ? byte : text_fold_case(byte));
            ++pos;
            continue;
        }
        char32_t ch = 0;
        const size_t length = text_decode_utf8(view, pos, &ch);
        if (length == 0) {
            units->push_back(STRAY_BYTE + byte);
            ++pos;
        } else {
            units->push_back(with_case ? ch : text_fold_case(ch));
            pos += length;
        }
    }
}

} // namespace

// Decides, from the end of the pattern backwards, for every place in the name whether the
// rest of the pattern matches the rest of the name. At a *, the name characters it may
// take are any run, unless the name's next character is a * itself, which then only
// steps past both. One row per pattern position keeps it to pattern x name steps.
bool wildcard_match(const std::string& pattern_text, const std::string& name_text, bool with_case) {
    // Both texts are compared as characters; the buffers stay with the thread, so a
    // selection over a large directory allocates nothing per name.
    thread_local std::vector<char32_t> pattern;
    thread_local std::vector<char32_t> name;
    thread_local std::vector<unsigned char> rows;
    match_units(pattern_text, with_case, &pattern);
    match_units(name_text, with_case, &name);
    const size_t pattern_length = pattern.size();
    const size_t name_length = name.size();

    // rest[j]: the pattern from position i on matches the name from position j on.
    rows.assign(2 * (name_length + 1), 0);
    unsigned char* rest = rows.data();
    unsigned char* row = rest + name_length + 1;
    rest[name_length] = 1; // the empty pattern matches only the end of the name
    for (size_t i = pattern_length; i-- > 0;) {
        const char32_t p = pattern[i];
        row[name_length] = p == U'*' ? rest[name_length] : 0;
        bool any_later = rest[name_length] != 0; // rest[k] for some k >= j
        for (size_t j = name_length; j-- > 0;) {
            any_later = any_later || rest[j] != 0;
            if (p == name[j] || p == U'?')
                row[j] = rest[j + 1];
            else if (p == U'*')
                row[j] = any_later ? 1 : 0;
            else
                row[j] = 0;
        }
        std::swap(rest, row);
    }
    return rest[0] != 0;
}
