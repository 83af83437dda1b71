// The process the shell waits for. A call on a file system that has taken a request and
// stopped answering holds its thread in the kernel beyond every signal, SIGKILL included,
// and a process cannot end while one of its threads is held; the shell would wait with it.
// So qz runs as the child of a small parent of its own: the parent does nothing but stand
// in for qz towards the shell. It passes on the signals sent to it, stops when qz stops
// (and continues it when it is continued itself), and ends the way qz ends: with its exit
// code, or by the same signal. When qz leaves while calls of its own still hang, it tells
// the parent its exit code first, and the parent ends at once with that code, leaving the
// held process to finish whenever the kernel lets it.
#pragma once

// Forks the parent off and returns in the child, which goes on as the program; the parent
// never returns. Call it before any thread is started. When the fork cannot be made, the
// program goes on alone (it then waits for its calls at exit, as any process does).
void guardian_start();

// At the very end of the program, with its exit code: when hung is true (calls of its own
// may not return), the parent is told the code and ends now, without waiting for this
// process. Otherwise nothing is told: the parent follows the process's own end.
void guardian_leaving(int exit_code, bool hung);
