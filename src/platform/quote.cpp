// Quoting of names for the shell.
#include "platform/quote.h"

#include <cstring>

std::string shell_quote(const std::string& name) {
    static const char plain[] = "._-+,/:@%=";
    bool needs_quotes = name.empty();
    for (unsigned char c : name) {
        // strchr also finds the NUL that ends plain, so without the c != 0 test a NUL byte would
        // pass as plain.
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c != 0 && std::strchr(plain, c) != nullptr);
        if (!safe) {
            needs_quotes = true;
            break;
        }
    }
    if (!needs_quotes)
        return name;
    std::string quoted = "'";
    for (char c : name) {
        // Nothing can be escaped inside single quotes, so the quoting closes, an escaped quote
        // follows and the quoting reopens: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

std::string shell_quote_name(const std::string& name) {
    if (!name.empty() && (name[0] == '-' || name[0] == '+'))
        return shell_quote("./" + name);
    return shell_quote(name);
}
