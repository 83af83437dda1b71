// Quoting of names that the program puts into command lines, for the shell that is to read
// them, and which shell that is.
#pragma once

#include <string>

// The quoting rules a shell reads words by. POSIX covers the sh family (sh, bash, dash,
// zsh, ksh, mksh, ash, yash) and any shell not known here; fish has rules of its own.
enum class ShellKind { POSIX, FISH };

// The shell the user runs typed command lines in: $SHELL, or /bin/sh where it is unset or
// empty.
std::string shell_user();

// The shell that runs the command lines the program builds itself (viewer, editor, help,
// associations, Enter on a file, the background prefix): a POSIX shell, whose quoting is
// known whatever the user's shell is.
extern const char* const SHELL_SYSTEM;

// The kind of a shell named by its path: by the program's base name, POSIX unless known
// otherwise.
ShellKind shell_kind_of(const std::string& shell);

// The name as it stands when it holds only letters, digits and ._-+,/:@%= and does not
// begin with = (zsh expands =NAME to a program's path), for fish without % (older
// versions expand it at the start of a word); otherwise quoted so that the shell of
// that kind reads back exactly the name as one word. An empty name becomes ''. A name can
// never inject a command, and newlines and other controls stay inside quotes.
std::string shell_quote(const std::string& name, ShellKind kind);

// A file name of the current directory as a command's argument: quoted as above, and
// "./" put before a name that begins with "-" or "+" so that no program takes it for
// an option.
std::string shell_quote_name(const std::string& name, ShellKind kind);
