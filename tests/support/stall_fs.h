// A file system that can be made to stop answering, for tests: stall_fs.py (a one-thread
// pass-through FUSE server) shows a source directory at a mount point; stop() holds every
// call on the mount (SIGSTOP to the server), resume() lets them go on; hold() makes the
// server take requests and not answer them until release() (only those of one operation,
// with hold_only set before start, so that a test can change the source at that point of a
// copy); max_read set before start makes each read return at most that many bytes, and
// read_delay_ms makes each wait that long first (a slow disk); refuse
// names operations the server answers with EPERM (chmod, utimens), as a file system that
// keeps no modes or times does; log_file set before start has the server append a line
// "open PATH" or "read PATH" for each file opened or read. Needs root, /dev/fuse and the
// server's Python module; start() says why not where they are missing. The mount is always taken
// down and the server ended (by its own pid) at stop_all or destruction.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stall_fs {

constexpr const char* PYTHON = "/usr/bin/python3";

// The server script beside this header.
inline std::string script_path() {
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/') + 1) + "stall_fs.py";
}

struct Mount {
    std::string source;
    std::string point;
    std::string hold_file; // exists while the server holds the requests it takes
    std::string refuse;    // set before start: "chmod,utimens" refuses both with EPERM
    int max_read = 0;      // each read returns at most this many bytes (0: all asked)
    int read_delay_ms = 0; // each read waits this long before it answers
    std::string hold_only; // hold() holds only this operation ("read", "release"...)
    std::string log_file;  // where the opens and reads are logged ("": nowhere)
    pid_t server = -1;
    bool mounted = false;

    Mount() = default;
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount() { end(); }

    // Mounts source at point (both existing directories). Returns "" once mounted, else
    // why it could not be (the test then skips with that text). With typed_names the
    // listings give each name's kind (as most file systems do), so a reader looks at no
    // name to tell files from directories.
    std::string start(const std::string& source_dir, const std::string& mount_point,
                      bool typed_names = false) {
        source = source_dir;
        point = mount_point;
        // Outside the tree, so that no listing of the tests shows it.
        hold_file = "/tmp/stall_fs." + std::to_string(getpid()) + "." +
                    std::to_string(reinterpret_cast<uintptr_t>(this)) + ".hold";
        if (geteuid() != 0)
            return "needs root to mount a FUSE file system";
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            return "needs /dev/fuse";
        if (access(PYTHON, X_OK) != 0 ||
            std::system((std::string(PYTHON) + " -c 'import fusepy' 2>/dev/null").c_str()) != 0)
            return "needs python3-fusepy";
        struct stat before;
        if (stat(point.c_str(), &before) != 0)
            return "no mount point";
        server = fork();
        if (server == 0) {
            // A test killed before its clean-up takes its server with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            std::string script = script_path();
            std::string max = "--max-read=" + std::to_string(max_read);
            std::vector<const char*> args = {PYTHON, script.c_str(), max.c_str()};
            std::string only = "--hold-only=" + hold_only;
            if (!hold_only.empty())
                args.push_back(only.c_str());
            std::string delay = "--read-delay-ms=" + std::to_string(read_delay_ms);
            args.push_back(delay.c_str());
            if (typed_names)
                args.push_back("--typed");
            std::string log = "--log=" + log_file;
            if (!log_file.empty())
                args.push_back(log.c_str());
            std::string refused = "--refuse=" + refuse;
            if (!refuse.empty())
                args.push_back(refused.c_str());
            args.insert(args.end(), {source.c_str(), point.c_str(), hold_file.c_str(), nullptr});
            execv(PYTHON, const_cast<char* const*>(args.data()));
            _exit(127);
        }
        if (server < 0)
            return "cannot start the FUSE server";
        for (int tries = 0; tries < 200; tries++) {
            struct stat now;
            if (stat(point.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
                mounted = true;
                return "";
            }
            int status;
            if (waitpid(server, &status, WNOHANG) == server) {
                server = -1;
                return "the FUSE server ended before mounting";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        end();
        return "the FUSE mount did not appear";
    }

    // Every call on the mount hangs from now on. Returns once the server has stopped: a
    // call made before then could still be taken by it, and one taken waits in the kernel
    // beyond any signal (its process could not end before the server answers).
    void stop() {
        if (server <= 0)
            return;
        kill(server, SIGSTOP);
        int status;
        while (waitpid(server, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
    }
    // Calls on the mount are answered again.
    void resume() {
        if (server > 0)
            kill(server, SIGCONT);
    }

    // The server goes on running but holds every request it takes from now on: a call
    // waits in the kernel for an answer that does not come, past every signal.
    void hold() {
        int fd = open(hold_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    // True once the server has taken a request and holds it.
    bool holding() const { return access((hold_file + ".taken").c_str(), F_OK) == 0; }
    // Requests held are answered, and new ones are again.
    void release() {
        if (!hold_file.empty())
            unlink(hold_file.c_str());
    }

    // Takes the mount down (lazily, so nothing waits on a hung server) and ends the server.
    void end() {
        release();
        if (server > 0)
            kill(server, SIGCONT);
        if (mounted) {
            std::string command = "fusermount3 -u -z '" + point + "' 2>/dev/null";
            if (std::system(command.c_str()) != 0)
                umount2(point.c_str(), MNT_DETACH);
            mounted = false;
        }
        if (server > 0) {
            kill(server, SIGTERM);
            int status;
            for (int tries = 0; tries < 100; tries++) {
                if (waitpid(server, &status, WNOHANG) == server) {
                    server = -1;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(server, SIGKILL);
            waitpid(server, &status, 0);
            server = -1;
        }
        if (!hold_file.empty())
            unlink((hold_file + ".taken").c_str());
    }
};

} // namespace stall_fs
