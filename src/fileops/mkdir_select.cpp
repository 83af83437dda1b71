// F7's directory box, the selection box of gray plus and gray minus, and wildcard_match.
#include "fileops/mkdir_select.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogs/field.h"
#include "dialogs/fit.h"
#include "dialogs/message.h"
#include "fileops/delete.h"
#include "panels/cursor.h"
#include "panels/draw.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "textwin/text.h"

std::string select_pattern = "*";

namespace {

constexpr int BOX_ATTR = 112; // black on light grey
// The new directory's name: the field takes as many bytes as a name holds.
constexpr int DIRECTORY_NAME_LENGTH = 255;

// Marks a byte that starts no valid UTF-8 sequence: it matches only the same byte.
constexpr char32_t STRAY_BYTE = 0x110000;

// The text up to its first NUL as characters to compare: each valid UTF-8 sequence one
// character, letters folded to one case, each stray byte a character of its own.
void match_units(const std::string& text, std::vector<char32_t>* units) {
    units->clear();
    const std::string_view view(text.c_str());
    for (size_t pos = 0; pos < view.size();) {
        const unsigned char byte = static_cast<unsigned char>(view[pos]);
        if (byte < 0x80) {
            units->push_back(text_fold_case(byte));
            ++pos;
            continue;
        }
        char32_t ch = 0;
        const size_t length = text_decode_utf8(view, pos, &ch);
        if (length == 0) {
            units->push_back(STRAY_BYTE + byte);
            ++pos;
        } else {
            units->push_back(text_fold_case(ch));
            pos += length;
        }
    }
}

} // namespace

void make_directory(Panel* panel) {
    if (!fileops_directory_ready(panel))
        return;
    Window* box = window_create(3, 6, 76, 7, 2, BOX_ATTR, BOX_ATTR);
    if (box == nullptr)
        return;
    window_puts_at(box, 1, 0, "Create the directory");
    window_open(box);
    std::string name;
    int rc = edit_field(name, 1, 1, DIRECTORY_NAME_LENGTH, box);
    fileops_box_end(box);
    if ((rc & 0xff) != 0)
        return;

    // A bare name lands in the panel's own directory; a drive or a leading "\" reaches
    // further.
    std::string where;
    files_clear_cause();
    if (name.empty())
        rc = files_create_dir(name); // fails as the system fails it
    else if (drives_typed_relative(name, &where))
        rc = files_create_dir_at(panel->directory_fd, where);
    else if (!drives_typed_to_host(name, panel->host_path, &where))
        rc = RC_INVALID_DRIVE;
    else
        rc = files_create_dir(where);
    if (rc != RC_OK) {
        std::string message = fit_text("Couldn't make directory ", name,
                                       fileops_reason(rc, files_last_cause()), fit_message_room());
        show_message(message.c_str());
    }
    if (read_directory(panel) != 0)
        show_message(PANEL_CANNOT_ACCESS_TEXT);
    draw_panel(panel);
}

void select_group(Panel* panel, int mode) {
    Window* box = window_create(30, 6, 49, 8, 2, BOX_ATTR, BOX_ATTR);
    if (box == nullptr)
        return;
    if (mode == 1)
        window_puts_at(box, 2, 0, "Select the files");
    else
        window_puts_at(box, 1, 0, "Unselect the files");
    window_open(box);
    int rc = edit_field(select_pattern, 1, 1, SELECT_PATTERN_LENGTH, box);
    fileops_box_end(box);
    if ((rc & 0xff) != 0)
        return;
    std::string name;
    for (int i = 0; i < panel->count; i++) {
        name.assign(panel->entries[i].name);
        if (wildcard_match(select_pattern, name))
            mark_entry(panel, i, mode);
    }
}

// Decides, from the end of the pattern backwards, for every place in the name whether the
// rest of the pattern matches the rest of the name. At a *, the name characters it may
// take are any run, unless the name's next character is a * itself, which then only
// steps past both. One row per pattern position keeps it to pattern x name steps.
bool wildcard_match(const std::string& pattern_text, const std::string& name_text) {
    // Both texts are compared as characters; the buffers stay with the thread, so a
    // selection over a large directory allocates nothing per name.
    thread_local std::vector<char32_t> pattern;
    thread_local std::vector<char32_t> name;
    thread_local std::vector<unsigned char> rows;
    match_units(pattern_text, &pattern);
    match_units(name_text, &name);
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
