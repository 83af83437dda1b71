#!/usr/bin/python3
# A pass-through file system for tests of a file system that stops answering: it shows
# SOURCE at MOUNTPOINT, answers in one thread, and is made to hang by stopping its process
# (SIGSTOP) and to answer again by continuing it (SIGCONT). With HOLDFILE it can also be
# made to take requests and not answer them: while HOLDFILE exists, each request it takes
# waits until the file is gone (HOLDFILE.taken exists while one waits). Options:
#   --max-read=N   each read returns at most N bytes, as a flaky network file system may
#   --hold-only=OP HOLDFILE holds only requests of that operation (read, release...), so that
#                  a test can change the source (through SOURCE itself) at that point of a
#                  copy while the rest of the mount answers
#   --read-delay-ms=N each read waits N ms first, as a slow disk or network would
#   --typed        the listing of a directory gives each name's kind, as most file systems
#                  do, so that a reader needs no look at a name to tell a file from a
#                  directory
#   --refuse=OPS   the operations named (a comma-separated list of its own operations, such
#                  as chmod,utimens) are refused with EPERM, as a file system that keeps no
#                  modes or times does
#
# Usage: stall_fs.py [OPTIONS] SOURCE MOUNTPOINT [HOLDFILE]   (stays in the foreground until
# unmounted)
import argparse
import errno
import os
import time

import fusepy


class PassThrough(fusepy.Operations):
    def __init__(self, root, hold=None, max_read=0, hold_only=None, refuse=(), read_delay_ms=0,
                 typed=False, log=None):
        self.root = root
        self.log = log
        self.read_delay = read_delay_ms / 1000.0
        self.hold = hold
        self.max_read = max_read
        self.hold_only = hold_only
        self.refuse = set(refuse)
        self.typed = typed

    def __call__(self, op, *args):
        # The log names each file opened or read, as it is asked (before any hold).
        if self.log and op in ("open", "read"):
            with open(self.log, "a") as log:
                log.write(op + " " + args[0] + "\n")
        held = self.hold_only is None or op == self.hold_only
        if held and self.hold and os.path.exists(self.hold):
            taken = self.hold + ".taken"
            open(taken, "w").close()
            while os.path.exists(self.hold):
                time.sleep(0.02)
            os.unlink(taken)
        if op in self.refuse:
            raise fusepy.FuseOSError(errno.EPERM)
        return super().__call__(op, *args)

    def _full(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.lstat(self._full(path))
        keys = ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink",
                "st_size", "st_uid", "st_ino")
        return {key: getattr(st, key) for key in keys}

    def access(self, path, mode):
        if not os.access(self._full(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        names = [".", ".."] + os.listdir(self._full(path))
        if not self.typed:
            return names
        # Only the kind of st_mode goes into the listing.
        return [(name, {"st_mode": os.lstat(os.path.join(self._full(path), name)).st_mode}, 0)
                for name in names]

    def readlink(self, path):
        return os.readlink(self._full(path))

    def statfs(self, path):
        st = os.statvfs(self._full(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                "f_files", "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    def open(self, path, flags):
        return os.open(self._full(path), flags)

    def read(self, path, size, offset, fh):
        if self.read_delay > 0:
            time.sleep(self.read_delay)
        os.lseek(fh, offset, os.SEEK_SET)
        if self.max_read > 0:
            size = min(size, self.max_read)
        return os.read(fh, size)

    def release(self, path, fh):
        os.close(fh)
        return 0

    def mkdir(self, path, mode):
        return os.mkdir(self._full(path), mode)

    def create(self, path, mode, fi=None):
        return os.open(self._full(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def write(self, path, data, offset, fh):
        os.lseek(fh, offset, os.SEEK_SET)
        return os.write(fh, data)

    def truncate(self, path, length, fh=None):
        with open(self._full(path), "r+b") as f:
            f.truncate(length)

    def unlink(self, path):
        return os.unlink(self._full(path))

    def rename(self, old, new):
        return os.rename(self._full(old), self._full(new))

    def link(self, target, source):
        return os.link(self._full(source), self._full(target))

    def rmdir(self, path):
        return os.rmdir(self._full(path))

    def utimens(self, path, times=None):
        return os.utime(self._full(path), times)

    def chmod(self, path, mode):
        return os.chmod(self._full(path), mode)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--max-read", type=int, default=0)
    parser.add_argument("--hold-only")
    parser.add_argument("--refuse", default="")
    parser.add_argument("--read-delay-ms", type=int, default=0)
    parser.add_argument("--typed", action="store_true")
    parser.add_argument("--log")
    parser.add_argument("source")
    parser.add_argument("mountpoint")
    parser.add_argument("holdfile", nargs="?")
    args = parser.parse_args()
    refuse = [op for op in args.refuse.split(",") if op]
    # No caching of names or attributes: every look-up reaches this process, so a stopped
    # server holds every call that touches the mount.
    fusepy.FUSE(PassThrough(args.source, args.holdfile, args.max_read, args.hold_only, refuse,
                            args.read_delay_ms, args.typed, args.log),
                args.mountpoint, foreground=True, nothreads=True, attr_timeout=0,
                entry_timeout=0, negative_timeout=0)
