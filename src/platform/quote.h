// Quoting of names that the program puts into command lines for the shell.
#pragma once

#include <string>

// The name as it stands when it holds only letters, digits and ._-+,/:@%=; otherwise in
// single quotes, each ' written as '\''. An empty name becomes ''. A name can never
// inject a command.
std::string shell_quote(const std::string& name);

// A file name of the current directory as a command's argument: quoted as above, and
// "./" put before a name that begins with "-" or "+" so that no program takes it for
// an option.
std::string shell_quote_name(const std::string& name);
