// Quoting of names for the shell.
#include "platform/quote.h"

#include <cstdlib>
#include <cstring>

const char* const SHELL_SYSTEM = "/bin/sh";

std::string shell_user() {
    const char* shell = getenv("SHELL");
    return shell != nullptr && shell[0] != '\0' ? shell : SHELL_SYSTEM;
}

ShellKind shell_kind_of(const std::string& shell) {
    size_t slash = shell.find_last_of('/');
    std::string base = slash == std::string::npos ? shell : shell.substr(slash + 1);
    return base == "fish" ? ShellKind::FISH : ShellKind::POSIX;
}

namespace {

// True when the name reads as itself, unquoted, in a shell of the kind.
bool reads_as_itself(const std::string& name, ShellKind kind) {
    if (name.empty())
        return false;
    // zsh reads =NAME as the path of the program NAME; a name quoted for fish is kept
    // readable by a POSIX shell as well.
    if (name[0] == '=')
        return false;
    const char* plain = kind == ShellKind::FISH ? "._-+,/:@=" : "._-+,/:@%=";
    for (unsigned char c : name) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c != 0 && std::strchr(plain, c) != nullptr);
        if (!safe)
            return false;
    }
    return true;
}

} // namespace

std::string shell_quote(const std::string& name, ShellKind kind) {
    if (reads_as_itself(name, kind))
        return name;
    std::string quoted = "'";
    for (char c : name) {
        if (c == '\'')
            quoted += "'\\''";
        else if (c == '\\' && kind == ShellKind::FISH)
            // In fish's single quotes \\ and \' are escapes. Both are written outside the
            // quotes, where \\ and \' mean the same to fish and to a POSIX shell: the line
            // stays harmless even where a POSIX shell ends up reading it.
            quoted += "'\\\\'";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

std::string shell_quote_name(const std::string& name, ShellKind kind) {
    if (!name.empty() && (name[0] == '-' || name[0] == '+'))
        return shell_quote("./" + name, kind);
    return shell_quote(name, kind);
}
