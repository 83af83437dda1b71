// The settings from qz.ini: the defaults, the search for the file beside the program, the
// reading in pieces of at most 98 characters, and the parsing of directives and associations.
#include "shell/config.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "dialogs/fit.h"
#include "platform/system.h"

Settings settings;
ConfigReport config_report;

namespace {

// Lines parsed since the defaults were set; the first line is line 1.
int config_line = 0;

// Longest piece of a line handed to the parser, line end included.
constexpr size_t CONFIG_PIECE_MAX = 98;

// The settings file as the messages name it: its path as it was found (qz.ini where the
// lines come from no file read by path).
std::string config_file_name = "qz.ini";

// Bad directives met since the defaults were set; only the first few get a box of their
// own, so that a file of garbage costs the user a few keys, not thousands.
int bad_directives = 0;
constexpr int BAD_DIRECTIVES_SHOWN = 3;

// The value of an environment variable, or empty when it is unset.
std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares two texts ignoring the case of the letters A to Z only.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// Keeps a message for the caller to show.
void report(const std::string& text) {
    config_report.messages.push_back(text);
}

// Keeps the message for a key that names no setting, while no more than the first few
// were kept.
void report_bad_directive(std::string_view key) {
    bad_directives++;
    if (bad_directives > BAD_DIRECTIVES_SHOWN)
        return;
    std::string text = "Bad directive (";
    text += key;
    text += ") in ";
    text += config_file_name;
    text += ", line ";
    text += std::to_string(config_line);
    report(text);
}

// Opens a file for reading when it is a regular file we may read; -1 otherwise. FIFOs and
// devices are never waited on, so a qz.ini that is one counts as no file.
int open_regular_file(const std::string& path) {
    if (path.empty())
        return -1;
    int fd = system_retry(
        [&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        system_close(&fd);
        return -1;
    }
    return fd;
}

// True when a file (of any kind but a directory) exists at the path.
bool program_file_exists(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Blanks and tabs around a search-path entry do not count.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The settings file beside a program file: its extension (behind the last "." of the file's
// own name) replaced by "ini", or ".ini" appended when it has none.
std::string ini_beside(const std::string& program_file) {
    size_t name_start = program_file.rfind('/');
    name_start = (name_start == std::string::npos) ? 0 : name_start + 1;
    size_t dot = program_file.rfind('.');
    if (dot != std::string::npos && dot > name_start)
        return program_file.substr(0, dot) + ".ini";
    return program_file + ".ini";
}

// Position of the last "." of a program name that is not one of the dots of a "." or ".."
// directory; npos when there is none.
size_t last_name_dot(const std::string& name) {
    for (size_t end = name.size(); end > 0;) {
        size_t dot = name.rfind('.', end - 1);
        if (dot == std::string::npos)
            return dot;
        size_t start = name.find_last_of('/', dot);
        start = start == std::string::npos ? 0 : start + 1;
        size_t stop = name.find('/', dot);
        stop = stop == std::string::npos ? name.size() : stop;
        std::string_view part = std::string_view(name).substr(start, stop - start);
        if (part != "." && part != "..")
            return dot;
        end = start;
    }
    return std::string::npos;
}

// A reader of the file that hands out the text as a text-mode read would: CR before LF
// dropped, a Ctrl-Z as the very last byte dropped.
struct ConfigReader {
    int fd = -1;
    char buffer[65536];
    size_t position = 0;
    size_t length = 0;
    bool at_end = false;
};

// Makes sure at least one unread byte is buffered; false at the end of the file.
bool reader_fill(ConfigReader& reader) {
    if (reader.position < reader.length)
        return true;
    if (reader.at_end)
        return false;
    ssize_t got =
        system_retry([&] { return read(reader.fd, reader.buffer, sizeof reader.buffer); });
    if (got <= 0) {
        // A read error ends the text as the end of the file does.
        reader.at_end = true;
        return false;
    }
    reader.position = 0;
    reader.length = static_cast<size_t>(got);
    return true;
}

// The next raw byte, or -1 at the end.
int reader_byte(ConfigReader& reader) {
    if (!reader_fill(reader))
        return -1;
    return static_cast<unsigned char>(reader.buffer[reader.position++]);
}

// The next raw byte without taking it, or -1 at the end.
int reader_peek(ConfigReader& reader) {
    if (!reader_fill(reader))
        return -1;
    return static_cast<unsigned char>(reader.buffer[reader.position]);
}

// The next character of the text, or -1 at its end.
int reader_text_char(ConfigReader& reader) {
    int c = reader_byte(reader);
    if (c == '\r' && reader_peek(reader) == '\n')
        return reader_byte(reader);
    if (c == 26 && reader_peek(reader) < 0)
        return -1;
    return c;
}

// The next piece: the rest of the line up to and including its line end, but at most 98
// characters. False when the text is used up.
bool reader_piece(ConfigReader& reader, std::string& piece) {
    piece.clear();
    while (piece.size() < CONFIG_PIECE_MAX) {
        int c = reader_text_char(reader);
        if (c < 0)
            break;
        piece += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return !piece.empty();
}

} // namespace

// The built-in settings, taking the editor from the environment as Linux programs do. The
// viewer is qz's own unless qz.ini names one: a pager reads the whole file as it goes and
// sends its bytes to the terminal as they stand, so $PAGER is not taken for it.
void config_set_defaults() {
    settings.viewer.clear();
    settings.editor = environment_value("VISUAL");
    if (settings.editor.empty())
        settings.editor = environment_value("EDITOR");
    if (settings.editor.empty())
        settings.editor = "vi";
    settings.right.clear();
    settings.numlock = false;
    settings.help.clear();
    settings.background = "setsid -f ";
    settings.hidden = false;
    settings.history = true;
    settings.mouse = true;
    settings.paths = PATH_STYLE_POSIX;
    settings.fresh_shell = false;
    settings.trash = true;
    settings.select_dirs = false;
    settings.filter_keep = false;
    settings.associations.clear();
    config_line = 0;
    bad_directives = 0;
    config_file_name = "qz.ini";
}

// A new key goes into this table and into the chain of the parser below.
const std::vector<std::string_view>& config_keys() {
    static const std::vector<std::string_view> keys = {
        "viewer",  "editor", "right", "numlock", "help",        "background",  "hidden",
        "history", "mouse",  "paths", "shell",   "select_dirs", "filter_keep", "trash"};
    return keys;
}

// One line: a key=value directive, a pattern:command association, or nothing.
void parse_config_line(std::string_view line) {
    config_line++;
    // The line is a C text to the parser: a NUL byte ends it.
    size_t nul = line.find('\0');
    if (nul != std::string_view::npos)
        line = line.substr(0, nul);

    size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        // Only the keys of the table count, so that the table is what the program knows.
        bool known = false;
        for (std::string_view candidate : config_keys())
            known = known || equal_ignoring_case(key, candidate);
        if (!known) {
            report_bad_directive(key);
        } else if (equal_ignoring_case(key, "viewer")) {
            settings.viewer = value;
        } else if (equal_ignoring_case(key, "editor")) {
            settings.editor = value;
        } else if (equal_ignoring_case(key, "right")) {
            settings.right = value;
        } else if (equal_ignoring_case(key, "numlock")) {
            settings.numlock = equal_ignoring_case(value, "on");
            if (settings.numlock)
                config_report.numlock_switches++;
        } else if (equal_ignoring_case(key, "help")) {
            settings.help = value;
        } else if (equal_ignoring_case(key, "background")) {
            settings.background = value;
            settings.background += ' ';
        } else if (equal_ignoring_case(key, "hidden")) {
            settings.hidden = equal_ignoring_case(value, "on");
        } else if (equal_ignoring_case(key, "history")) {
            settings.history = !equal_ignoring_case(value, "off");
        } else if (equal_ignoring_case(key, "mouse")) {
            settings.mouse = !equal_ignoring_case(value, "off");
        } else if (equal_ignoring_case(key, "select_dirs")) {
            settings.select_dirs = equal_ignoring_case(value, "on");
        } else if (equal_ignoring_case(key, "filter_keep")) {
            settings.filter_keep = equal_ignoring_case(value, "on");
        } else if (equal_ignoring_case(key, "paths")) {
            settings.paths =
                equal_ignoring_case(value, "drives") ? PATH_STYLE_DRIVES : PATH_STYLE_POSIX;
        } else if (equal_ignoring_case(key, "shell")) {
            settings.fresh_shell = equal_ignoring_case(value, "fresh");
        } else if (equal_ignoring_case(key, "trash")) {
            settings.trash = !equal_ignoring_case(value, "off");
        } else {
            report_bad_directive(key);
        }
        return;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        Association association;
        association.pattern = line.substr(0, colon);
        association.command = line.substr(colon + 1);
        settings.associations.push_back(std::move(association));
    }
}

// Gathers PATH, the running binary and the configuration directory.
ConfigSearch config_search_from_environment(const char* program_name) {
    ConfigSearch search;
    search.program_name = program_name ? program_name : "";
    search.path_list = environment_value("PATH");
    char target[4096];
    ssize_t got = readlink("/proc/self/exe", target, sizeof target - 1);
    if (got > 0)
        search.self_exe.assign(target, static_cast<size_t>(got));
    std::string config_home = environment_value("XDG_CONFIG_HOME");
    if (config_home.empty() || config_home[0] != '/') {
        std::string home = environment_value("HOME");
        config_home = home.empty() ? std::string() : home + "/.config";
    }
    search.config_home = config_home;
    return search;
}

// The program's own file, looked up as the shell found it.
std::string config_find_program(const ConfigSearch& search) {
    const std::string& name = search.program_name;
    if (name.find('/') != std::string::npos) {
        if (program_file_exists(name))
            return name;
    } else if (!name.empty()) {
        std::string_view list = search.path_list;
        while (true) {
            size_t colon = list.find(':');
            std::string_view entry = trim_blanks(list.substr(0, colon));
            if (!entry.empty()) {
                std::string candidate(entry);
                if (candidate.back() != '/')
                    candidate += '/';
                candidate += name;
                if (program_file_exists(candidate))
                    return candidate;
            }
            if (colon == std::string_view::npos)
                break;
            list.remove_prefix(colon + 1);
        }
    }
    if (program_file_exists(search.self_exe))
        return search.self_exe;
    return std::string();
}

// Tries the candidates in order and opens the first readable regular file.
int config_open_file(const ConfigSearch& search, std::string* path) {
    std::vector<std::string> candidates;
    // The program's name with the text from its last "." replaced, wherever that "." is.
    // Only a name that says where the program is counts: a bare name was found through
    // PATH, and "qz.ini" relative to it would be whatever file the working directory
    // holds, so a directory the user merely visits could set the commands F3 and F4 run.
    // For the same reason the dots of "./" and "../" are no extension.
    if (search.program_name.find('/') != std::string::npos) {
        std::string first = search.program_name;
        size_t dot = last_name_dot(first);
        if (dot != std::string::npos)
            first.resize(dot);
        candidates.push_back(first + ".ini");
    }
    std::string program = config_find_program(search);
    if (!program.empty())
        candidates.push_back(ini_beside(program));
    // The running binary itself, when the name led to another file (a link, for instance).
    if (!search.self_exe.empty() && search.self_exe != program)
        candidates.push_back(ini_beside(search.self_exe));
    if (!search.config_home.empty())
        candidates.push_back(search.config_home + "/qz/qz.ini");

    for (const std::string& candidate : candidates) {
        int fd = open_regular_file(candidate);
        if (fd >= 0) {
            if (path)
                *path = candidate;
            return fd;
        }
    }
    if (path)
        path->clear();
    return -1;
}

// Hands every piece of the file to the parser.
void config_read_file(int fd, const std::string& file_name) {
    config_file_name = file_name;
    config_report.file = file_name;
    auto reader = std::make_unique<ConfigReader>();
    reader->fd = fd;
    std::string piece;
    while (reader_piece(*reader, piece)) {
        if (piece.back() == '\n')
            piece.pop_back();
        parse_config_line(piece);
    }
    int more = bad_directives - BAD_DIRECTIVES_SHOWN;
    if (more > 0) {
        report(std::to_string(more) + (more == 1 ? " more bad line" : " more bad lines") + " in " +
               config_file_name);
    }
}

std::string config_fit_message(const std::string& message, int cells) {
    const std::string& file = config_report.file;
    const size_t at = file.empty() ? std::string::npos : message.rfind(file);
    if (at == std::string::npos)
        return message;
    return fit_text(message.substr(0, at), file, message.substr(at + file.size()), cells);
}

// Defaults first, then whatever the file says; no file is no error.
void read_configuration(const char* program_name) {
    config_set_defaults();
    std::string path;
    int fd = config_open_file(config_search_from_environment(program_name), &path);
    if (fd < 0)
        return;
    config_read_file(fd, path);
    system_close(&fd);
}
