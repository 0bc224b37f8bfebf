"""What one benchmark process cost, and the machine state around it.

run_child() times a command as a whole process and, before it is reaped, reads what it read
(/proc/PID/io: rchar, every byte its read calls returned; read_bytes, what it made the block
layer fetch) and its CPU time (user + sys of the process and its threads, from wait4).
"""
import collections
import os
import subprocess
import tempfile
import time

MIB = 1 << 20

Run = collections.namedtuple("Run", "wall cpu rchar read_bytes rc stdout")


def can_drop_caches():
    try:
        drop_caches()
        return True
    except OSError:
        return False


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def warm(path):
    with open(path, "rb") as f:
        while f.read(8 * MIB):
            pass


def load():
    """The 1-minute load average."""
    return os.getloadavg()[0]


def mem_available():
    """MemAvailable in bytes (what can be had without swapping, the page cache's clean part
    included), or None where /proc/meminfo does not tell."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def _proc_io(pid):
    io = {}
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                k, _, v = line.partition(":")
                io[k.strip()] = int(v)
    except (OSError, ValueError):
        pass
    return io


def run_child(cmd, cwd=None, keep_stdout=False):
    """Runs cmd (stdin and stderr closed off, stdout to /dev/null or kept); returns a Run."""
    out = tempfile.TemporaryFile() if keep_stdout else subprocess.DEVNULL
    try:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, cwd=cwd)
        # Waited for but not reaped: its /proc entry still tells what it read.
        os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
        wall = time.perf_counter() - t0
        io = _proc_io(p.pid)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        text = ""
        if keep_stdout:
            out.seek(0)
            text = out.read().decode(errors="replace")
        return Run(wall, usage.ru_utime + usage.ru_stime, io.get("rchar", 0),
                   # ru_inblock counts the same bytes in 512-byte units, should /proc be closed.
                   io.get("read_bytes", usage.ru_inblock * 512), p.returncode, text)
    finally:
        if keep_stdout:
            out.close()


def key_values(text):
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
