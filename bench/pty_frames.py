"""A program on a pty the benchmark opens itself, and the frames read back from it.

The program's output is read as it comes, each read stamped with the clock. A frame is
what comes until the output has been quiet for a while; its time is that of its last
byte, so the quiet wait itself is never counted.
"""
import fcntl
import math
import os
import select
import signal
import struct
import subprocess
import termios
import time


class Program:
    def __init__(self, argv, cols, rows, env, cwd=None):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.master = master
        self.started = time.perf_counter()
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     cwd=cwd, start_new_session=True, close_fds=True)
        os.close(slave)
        self.output = bytearray()

    def write(self, data):
        """Writes to the program's terminal and returns the time just before."""
        t = time.perf_counter()
        os.write(self.master, data)
        return t

    def read_frame(self, quiet=0.010, timeout=10.0, until=None):
        """Reads until `until` (bytes) has come, when given, and the output has then been
        quiet for `quiet` seconds. Returns (bytes, time of the last byte); the time is None
        when nothing (or not `until`) came within `timeout`."""
        got = bytearray()
        last = None
        deadline = time.perf_counter() + timeout
        while True:
            done = last is not None and (until is None or until in got)
            wait = (last + quiet if done else deadline) - time.perf_counter()
            if wait <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], wait)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # the program is gone
                break
            if not chunk:
                break
            last = time.perf_counter()
            got += chunk
        if last is not None and until is not None and until not in got:
            last = None
        self.output += got
        return bytes(got), last

    def wait_exit(self, timeout=10.0):
        """Reads everything until the program has ended; returns the time it ended."""
        deadline = time.perf_counter() + timeout
        while time.perf_counter() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    if not os.read(self.master, 65536):
                        break
                except OSError:
                    break
            if self.proc.poll() is not None:
                break
        self.proc.wait(timeout=max(deadline - time.perf_counter(), 0.1))
        return time.perf_counter()

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.wait_exit(5.0)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        os.close(self.master)


def percentile(values, p):
    """The nearest-rank percentile."""
    s = sorted(values)
    return s[max(0, math.ceil(p / 100.0 * len(s)) - 1)]
