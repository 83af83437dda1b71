#!/usr/bin/python3
# A pass-through file system for tests of a file system that stops answering: it shows
# SOURCE at MOUNTPOINT, answers in one thread, and is made to hang by stopping its process
# (SIGSTOP) and to answer again by continuing it (SIGCONT). With HOLDFILE it can also be
# made to take requests and not answer them: while HOLDFILE exists, each request it takes
# waits until the file is gone (HOLDFILE.taken exists while one waits). With --typed the
# listing of a directory gives each name's kind, as most file systems do, so that a reader
# needs no look at a name to know a file from a directory.
#
# Usage: stall_fs.py [--typed] SOURCE MOUNTPOINT [HOLDFILE]   (stays in the foreground until
# unmounted)
import errno
import os
import sys
import time

import fusepy


class PassThrough(fusepy.Operations):
    def __init__(self, root, hold=None, typed=False):
        self.root = root
        self.hold = hold
        self.typed = typed

    def __call__(self, op, *args):
        if self.hold and os.path.exists(self.hold):
            taken = self.hold + ".taken"
            open(taken, "w").close()
            while os.path.exists(self.hold):
                time.sleep(0.02)
            os.unlink(taken)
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
        os.lseek(fh, offset, os.SEEK_SET)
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

    def rmdir(self, path):
        return os.rmdir(self._full(path))

    def utimens(self, path, times=None):
        return os.utime(self._full(path), times)

    def chmod(self, path, mode):
        return os.chmod(self._full(path), mode)


if __name__ == "__main__":
    args = sys.argv[1:]
    typed = "--typed" in args
    args = [arg for arg in args if arg != "--typed"]
    if len(args) not in (2, 3):
        sys.stderr.write("usage: stall_fs.py [--typed] SOURCE MOUNTPOINT [HOLDFILE]\n")
        sys.exit(2)
    # No caching of names or attributes: every look-up reaches this process, so a stopped
    # server holds every call that touches the mount.
    fusepy.FUSE(PassThrough(args[0], args[2] if len(args) == 3 else None, typed), args[1],
                foreground=True, nothreads=True, attr_timeout=0, entry_timeout=0,
                negative_timeout=0)
