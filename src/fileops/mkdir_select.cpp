// F7's directory box, the selection box of gray plus and gray minus, and wildcard_match.
#include "fileops/mkdir_select.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/field.h"
#include "dialogs/message.h"
#include "fileops/delete.h"
#include "panels/cursor.h"
#include "panels/draw.h"
#include "platform/drives.h"
#include "platform/files.h"

std::string select_pattern = "*";

namespace {

constexpr int BOX_ATTR = 112; // black on light grey
constexpr int DIRECTORY_NAME_LENGTH = 72;

// Letters compare without case; the same bit folds @ onto `, [ onto {, \ onto |, ] onto },
// ^ onto ~, and bytes 128-159 onto 160-191, 192-223 onto 224-255.
bool same_character(unsigned char a, unsigned char b) {
    return (a | 32) == (b | 32);
}

} // namespace

void make_directory(Panel* panel) {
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

    // A bare name lands in the current directory; a drive or a leading "\" reaches further.
    std::string host;
    if (!name.empty() && !drives_typed_to_host(name, panel->host_path, &host))
        rc = RC_INVALID_DRIVE;
    else
        rc = files_create_dir(host);
    if (rc != RC_OK) {
        std::string message = "Couldn't make directory " + name;
        show_message(message.c_str());
    }
    read_directory(panel);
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
// take are any run, unless the name's next character equals the * itself, which then
// only steps past both. One row per pattern position keeps it to pattern x name steps.
bool wildcard_match(const std::string& pattern_text, const std::string& name_text) {
    // The texts end at their first NUL, as the strings they stand for do.
    const char* pattern = pattern_text.c_str();
    const char* name = name_text.c_str();
    size_t pattern_length = std::strlen(pattern);
    size_t name_length = std::strlen(name);

    // rest[j]: the pattern from position i on matches the name from position j on. Names
    // of the usual length keep both rows on the stack.
    constexpr size_t STACK_ROW = 256;
    unsigned char stack_rows[2][STACK_ROW + 1];
    std::vector<unsigned char> heap_rows;
    unsigned char* rest = stack_rows[0];
    unsigned char* row = stack_rows[1];
    if (name_length > STACK_ROW) {
        heap_rows.resize(2 * (name_length + 1));
        rest = heap_rows.data();
        row = rest + name_length + 1;
    }
    std::memset(rest, 0, name_length + 1);
    rest[name_length] = 1; // the empty pattern matches only the end of the name
    for (size_t i = pattern_length; i-- > 0;) {
        unsigned char p = static_cast<unsigned char>(pattern[i]);
        row[name_length] = p == '*' ? rest[name_length] : 0;
        bool any_later = rest[name_length] != 0; // rest[k] for some k >= j
        for (size_t j = name_length; j-- > 0;) {
            unsigned char n = static_cast<unsigned char>(name[j]);
            any_later = any_later || rest[j] != 0;
            if (same_character(p, n) || p == '?')
                row[j] = rest[j + 1];
            else if (p == '*')
                row[j] = any_later ? 1 : 0;
            else
                row[j] = 0;
        }
        std::swap(rest, row);
    }
    return rest[0] != 0;
}
