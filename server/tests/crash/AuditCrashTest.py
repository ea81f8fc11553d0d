#!/usr/bin/python3
"""The audit log's crash states: what a power cut could leave, each one checked.

Records real runs of exam-server under strace (its file calls and syncs, the
requests it read and the replies it wrote), builds from each trace the states
a power cut could leave after its calls, and starts the real server on a copy
of each state, as a restart of the same session would. In every state every
login answered "1" before the cut must be present in the attendance the
restart writes, no login answered "0" may be present unless a later "1" let
its candidate in, and the start-up must never fail. When the binary has
--replay, that is run on each state too: it must exit 0 or 1 (problems
found), never otherwise, and list the restart's attendance.

What it assumes of the file system, ext4 with data=ordered (the default):
- what a successful fdatasync/fsync of a file covered stays;
- bytes written to a file since its last good sync survive as a prefix cut
  at any byte (delayed allocation writes pages back in order and the size
  follows the data); states with a zero-filled tail (the size on disk ahead
  of the data, as on ext4 data=writeback or XFS) are checked as well;
- bytes pending at a failed sync may or may not survive (the kernel may have
  dropped the pages, or write them later), and never count as synced;
- creating, renaming and removing a name last only once the folder is
  synced; names change in the order they were made (the journal commits in
  order), so the folder is a prefix of its changes since its last sync.
And of strace: a call takes effect at its exit, a sync covers what was
written before its entry, a reply may be seen from its entry. The points
after which the power goes are the calls that change a file or a name, the
syncs, the requests read and the replies (any other call leaves the state of
the point before it). States are built at each point: always the two
extremes, and at each sync and reply every file synced-only or all-written
on its own and each prefix of the folder's changes; elsewhere a seeded
sample of cuts and zero-filled tails. A state is restarted once and held to
the replies sent before every point that leaves it.

  AuditCrashTest.py EXAM_SERVER [--work DIR] [--seed N] [--only SCENARIO,...] [--server-option OPTION]

Exits 0 when no state breaks the rules, 1 when one does, 77 without strace.
"""
import argparse
import collections
import concurrent.futures
import csv
import hashlib
import json
import os
import random
import re
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SESSION = "crash"
LOG_NAME = f"exam-audit-{SESSION}.csv"
ATTENDANCE_NAME = f"exam-attendance-{SESSION}.csv"
WAIT_SECONDS = 30
PRINTED_VIOLATIONS = 200
SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")

TRACED_CALLS = ("open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,fdatasync,fsync,"
                "rename,renameat,renameat2,unlink,unlinkat,close,read,readv,recvfrom,recvmsg,sendto,sendmsg")
FILE_WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2"}
SOCKET_READS = {"read", "readv", "recvfrom", "recvmsg"}
SOCKET_WRITES = {"write", "writev", "sendto", "sendmsg"}


# --- The server as a child process -------------------------------------------------------

class Child:
    """A child process whose combined output is read as it comes, with bounded waits."""

    def __init__(self, command, cwd=None):
        self.process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.output = b""
        self._selector = selectors.DefaultSelector()
        self._selector.register(self.process.stdout, selectors.EVENT_READ)
        self._open = True

    def _read_some(self, deadline):
        left = deadline - time.monotonic()
        if not self._open or left <= 0 or not self._selector.select(left):
            return False
        chunk = os.read(self.process.stdout.fileno(), 65536)
        if not chunk:
            self._open = False
            return False
        self.output += chunk
        return True

    def wait_for(self, pattern, seconds=WAIT_SECONDS):
        """The first match of `pattern` in a whole line of output; None at end of output or timeout."""
        deadline = time.monotonic() + seconds
        expression = re.compile(pattern.encode(), re.MULTILINE)
        while True:
            whole = self.output[:self.output.rfind(b"\n") + 1]
            match = expression.search(whole)
            if match:
                return match
            if not self._read_some(deadline):
                return None

    def drain(self):
        """Reads while output comes; lets a server whose console is read keep writing."""
        while self._read_some(time.monotonic()):
            pass

    def finish(self, seconds=WAIT_SECONDS):
        """Reads the rest of the output; the exit code, or None after a timeout (the process is killed)."""
        deadline = time.monotonic() + seconds
        while self._read_some(deadline):
            pass
        try:
            return self.process.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        finally:
            self._selector.close()
            self.process.stdout.close()

    def text(self):
        return self.output.decode("utf-8", "replace")


# --- Rosters, workstations and the board -------------------------------------------------

def make_candidates(count):
    """Fictitious candidates: (candidate number, ID-card number, workstation address)."""
    return [(f"2026{i:06d}", f"1101012005{i:07d}{'X' if i % 4 == 3 else i % 10}",
             f"127.0.{10 + i // 200}.{1 + i % 200}") for i in range(count)]


def write_roster(path, candidates):
    with open(path, "w", encoding="utf-8", newline="") as roster:
        roster.write("准考证号,身份证号,姓名\r\n")
        for i, (number, id_card, _) in enumerate(candidates):
            roster.write(f"{number},{id_card},考生{i}\r\n")


def wrong_id(id_card):
    return id_card[:-1] + ("1" if id_card[-1] != "1" else "2")


class Workstations:
    """The exam room's side: logins in batches, every connection of a batch sending at once."""

    def __init__(self, port):
        self.port = port
        self.replies = collections.Counter()  # what the workstations saw, to hold the trace to

    def batch(self, attempts):
        """attempts: [(source address, request text)]; the replies, one per attempt, in order."""
        connections = []
        try:
            for source, _ in attempts:
                connection = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT_SECONDS,
                                                      source_address=(source, 0))
                connections.append(connection)
            for connection, (_, request) in zip(connections, attempts):
                connection.sendall(request.encode("ascii"))
            replies = []
            for connection in connections:
                reply = connection.recv(16).decode("ascii", "replace")
                replies.append(reply)
                self.replies[reply] += 1
            return replies
        finally:
            for connection in connections:
                connection.close()


def board_post(board_url, path, body):
    request = urllib.request.Request(board_url + path, data=json.dumps(body).encode("utf-8"), method="POST",
                                     headers={"Content-Type": "application/json", "X-Exam-Board": "1"})
    try:
        with urllib.request.urlopen(request, timeout=WAIT_SECONDS) as response:
            return response.status
    except urllib.error.HTTPError as error:
        return error.code


class ScenarioError(Exception):
    """The run did not do what its scenario is for (no failed sync, say): the test cannot judge it."""


# --- Scenarios: what each recorded run does ----------------------------------------------
# Each returns nothing; it raises ScenarioError when the run missed its point.

def drive_group_commit(room, candidates, _board):
    """Batches of concurrent logins, with wrong ID-card numbers, retries and second logins."""
    first, second, third, fourth = candidates[0:40], candidates[40:80], candidates[80:120], candidates[120:150]
    room.batch([(a, f"{n}fg{i}") for n, i, a in first])
    wrong = set(range(0, len(second), 4))
    room.batch([(a, f"{n}fg{wrong_id(i) if k in wrong else i}") for k, (n, i, a) in enumerate(second)])
    retry = [second[k] for k in sorted(wrong)[: len(wrong) // 2]]  # the others stay out
    room.batch([(a, f"{n}fg{i}") for n, i, a in retry + third])
    unknown = [(f"127.0.9.{k + 1}", f"2099{k:06d}fg110101200500000000") for k in range(5)]
    room.batch([(a, f"{n}fg{i}") for n, i, a in fourth + first[:10]] + unknown)


def drive_failed_sync(room, candidates, _board):
    """Batches until a sync fails (its logins are answered 0), then some of those retry."""
    batches = [candidates[k:k + 24] for k in range(0, 96, 24)]
    refused = []
    done = 0
    for batch in batches:
        replies = room.batch([(a, f"{n}fg{i}") for n, i, a in batch])
        refused += [c for c, reply in zip(batch, replies) if reply == "0"]
        done += 1
        if refused:
            break
    if not refused:
        raise ScenarioError("no login was refused: the injected sync failure did not hit the audit log")
    later = candidates[96:120]
    room.batch([(a, f"{n}fg{i}") for n, i, a in refused[: (len(refused) + 1) // 2] + later[:12]])
    for batch in batches[done:done + 1]:
        room.batch([(a, f"{n}fg{i}") for n, i, a in batch + later[12:]])


def drive_disk_full(room, candidates, _board):
    """Batches while some of the audit file's writes fail with ENOSPC; the refused retry later."""
    refused = []
    for k in range(0, 100, 20):
        batch = candidates[k:k + 20]
        replies = room.batch([(a, f"{n}fg{i}") for n, i, a in batch])
        refused += [c for c, reply in zip(batch, replies) if reply == "0"]
    if not refused:
        raise ScenarioError("no login was refused: the injected ENOSPC did not hit the audit log")
    room.batch([(a, f"{n}fg{i}") for n, i, a in refused[: (len(refused) + 1) // 2]])


def drive_board(room, candidates, board):
    """Late entry and a move through the board, with --seat-policy refuse and every first login late."""
    first_room = [c for c in candidates if c[3] == "第1考场"]
    late = first_room[:8]
    replies = room.batch([(a, f"{n}fg{i}") for n, i, a, _, _ in late])
    if "1" in replies:
        raise ScenarioError("a first login after the late-entry time was let in")
    for n, _, _, _, _ in late[:5]:
        if board.post(f"/api/candidates/{n}/admit", {}) != 200:
            raise ScenarioError(f"the admission of {n} was not taken")
    room.batch([(a, f"{n}fg{i}") for n, i, a, _, _ in late])
    moved_number, moved_id, old_address, _, _ = first_room[8]
    spare_seat, spare_address = board.spare_seats["第1考场"][0]
    if board.post(f"/api/candidates/{moved_number}/move",
                  {"room": "第1考场", "seat": spare_seat, "reason": "机器死机"}) != 200:
        raise ScenarioError("the move was not taken")
    if board.post(f"/api/candidates/{moved_number}/admit", {}) != 200:
        raise ScenarioError("the moved candidate's admission was not taken")
    room.batch([(old_address, f"{moved_number}fg{moved_id}")])
    room.batch([(spare_address, f"{moved_number}fg{moved_id}")])


class Board:
    def __init__(self, url, spare_seats):
        self.url = url
        self.spare_seats = spare_seats

    def post(self, path, body):
        return board_post(self.url, path, body)


def sample_rooms():
    """The sample roster with rooms and its plan: candidates with their seat's address, and spare seats."""
    def rows(name):
        with open(os.path.join(SAMPLES, name), encoding="utf-8-sig", newline="") as file:
            return list(csv.reader(file))[1:]
    plan = {(room, seat): address for room, seat, address, *_ in rows("rooms.csv")}
    candidates = [(number, id_card, plan[(room, seat)], room, seat) for number, id_card, _, room, seat in
                  rows("roster-rooms.csv")]
    taken = {(c[3], c[4]) for c in candidates}
    spare = collections.defaultdict(list)
    for (room, seat), address in plan.items():
        if (room, seat) not in taken:
            spare[room].append((seat, address))
    return candidates, spare


class Scenario:
    def __init__(self, name, drive, inject=(), server_args=(), restart_args=(), candidates=None, board=False):
        self.name = name
        self.drive = drive
        self.inject = list(inject)
        self.server_args = list(server_args)
        self.restart_args = list(restart_args)
        self.candidates = candidates
        self.board = board


def scenarios():
    room_candidates, _ = sample_rooms()
    return [
        Scenario("group-commit", drive_group_commit, candidates=make_candidates(160)),
        # The sync thread's first fdatasync is the new log's own; the fifth is
        # the fourth group commit, in the first batches' logins.
        Scenario("failed-sync", drive_failed_sync, candidates=make_candidates(120),
                 inject=["-e", "inject=fdatasync:error=EIO:when=5"]),
        # The loop thread writes nothing but audit lines until the stop, so
        # its 30th to 34th writes are audit lines of the second batch.
        Scenario("disk-full", drive_disk_full, candidates=make_candidates(100),
                 inject=["-e", "inject=write:error=ENOSPC:when=30..34"]),
        Scenario("board", drive_board, candidates=room_candidates, board=True,
                 server_args=["--rooms", "rooms.csv", "--seat-policy", "refuse", "--late-entry-until", "00:00"],
                 restart_args=["--rooms", "rooms.csv"]),
    ]


# --- Recording ---------------------------------------------------------------------------

def server_pid(strace_pid):
    """The traced server: strace's only child."""
    try:
        with open(f"/proc/{strace_pid}/task/{strace_pid}/children") as children:
            pids = children.read().split()
        return int(pids[0]) if pids else None
    except OSError:
        return None


def record(binary, scenario, folder):
    """Runs the scenario under strace in `folder`/data.

    Returns the trace's path, the data folder, the files it held before the
    start, the login port, the replies the workstations saw and the console."""
    data = os.path.join(folder, "data")
    os.makedirs(data)
    if scenario.board:
        shutil.copy(os.path.join(SAMPLES, "roster-rooms.csv"), os.path.join(data, "roster.csv"))
        shutil.copy(os.path.join(SAMPLES, "rooms.csv"), os.path.join(data, "rooms.csv"))
    else:
        write_roster(os.path.join(data, "roster.csv"), scenario.candidates)
    before = {name: read_bytes(os.path.join(data, name)) for name in os.listdir(data)}
    trace = os.path.join(folder, "trace.txt")
    # LeakSanitizer cannot stop a traced process: a server built with
    # AddressSanitizer runs without it here.
    command = ["strace", "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-yy", "-xx", "-s", "65536",
               "-e", "signal=none", "-e",
               "trace=" + TRACED_CALLS, *scenario.inject, "-o", trace, "--",
               binary, "--roster", "roster.csv", "--session", SESSION, "--log", os.path.join(data, LOG_NAME),
               "--listen", "127.0.0.1:0", "--board", "127.0.0.1:0" if scenario.board else "off",
               *scenario.server_args]
    server = Child(command, cwd=data)
    try:
        listening = server.wait_for(r"^listening on 127\.0\.0\.1:(\d+)$")
        if not listening:
            raise ScenarioError("the traced server did not start:\n" + server.text())
        port = int(listening.group(1))
        board = None
        if scenario.board:
            url = server.wait_for(r"^board (http://127\.0\.0\.1:\d+)/")
            if not url:
                raise ScenarioError("no board line:\n" + server.text())
            board = Board(url.group(1).decode(), sample_rooms()[1])
        room = Workstations(port)
        scenario.drive(room, scenario.candidates, board)
        server.drain()
        pid = server_pid(server.process.pid)
        if pid is None:
            raise ScenarioError("cannot find the traced server's process")
        wait_for_stop_handler(pid)
        os.kill(pid, signal.SIGTERM)
        code = server.finish()
        if code != 0:
            raise ScenarioError(f"the traced server stopped with {code}:\n" + server.text())
    finally:
        if server.process.poll() is None:
            server.process.kill()
            server.process.wait()
    return trace, data, before, port, room.replies, server.text()


def wait_for_stop_handler(pid, seconds=WAIT_SECONDS):
    """Waits until the process catches SIGTERM: it prints "listening on" before it installs the handler."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/status") as status:
                caught = next(line for line in status if line.startswith("SigCgt:"))
        except (OSError, StopIteration):
            return False
        if int(caught.split()[1], 16) >> (signal.SIGTERM - 1) & 1:
            return True
        time.sleep(0.001)
    return False


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


# --- Reading strace's record ---------------------------------------------------------------

COMPLETE = re.compile(r"^(\d+) +(\w+)\((.*)\) += (.*)$")
UNFINISHED = re.compile(r"^(\d+) +(\w+)\((.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^(\d+) +<\.\.\. (\w+) resumed>(.*)\) += (.*)$")
STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
FIRST_ARGUMENT = re.compile(r"^(-?\d+|AT_FDCWD)(?:<((?:[A-Za-z0-9-]+:\[[^\]]*\])|[^>]*)>)?")
RETURN = re.compile(r"^(-?\d+)(?:<([^>]*)>)?(?: (E[A-Z0-9]+))?")
TCP = re.compile(r"^TCP:\[([\d.]+):(\d+)->([\d.]+):(\d+)\]$")


def unhex(text):
    return bytes.fromhex(text.replace("\\x", "")) if "\\x" in text else text.encode()


class Call:
    """One system call: where it entered and returned in the trace, its arguments and its result."""

    def __init__(self, name, arguments, result, entry, exit):
        self.name = name
        self.arguments = arguments
        self.entry = entry
        self.exit = exit
        match = RETURN.match(result)
        self.result = int(match.group(1)) if match else None
        self.result_path = unhex(match.group(2)).decode("utf-8", "replace") if match and match.group(2) else None
        self.error = match.group(3) if match else None
        self.injected = "(INJECTED)" in result
        first = FIRST_ARGUMENT.match(arguments)
        self.fd = int(first.group(1)) if first and first.group(1) != "AT_FDCWD" else None
        annotation = first.group(2) if first else None
        self.target = None
        if annotation is not None:
            self.target = annotation if TCP.match(annotation) else unhex(annotation).decode("utf-8", "replace")
        self.strings = [unhex(s) for s in STRING.findall(arguments)]

    def data(self):
        """The bytes moved: the call's buffers, as many as it returned."""
        return b"".join(self.strings)[:max(self.result or 0, 0)]

    def integer_arguments(self):
        return [int(token) for token in re.findall(r"(?<![\w<\[:.\\])(-?\d+)(?![\w>\]:.])", self.arguments)]


def parse_trace(path):
    """The calls of a trace, in order of their return, with the line numbers of entry and return."""
    calls = []
    unfinished = {}
    with open(path, encoding="ascii", errors="replace") as trace:
        for number, line in enumerate(trace, 1):
            line = line.rstrip("\n")
            match = COMPLETE.match(line)
            if match and "<... " not in line:
                pid, name, arguments, result = match.groups()
                calls.append(Call(name, arguments, result, number, number))
                continue
            match = UNFINISHED.match(line)
            if match:
                pid, name, arguments = match.groups()
                unfinished[pid] = (name, arguments, number)
                continue
            match = RESUMED.match(line)
            if match:
                pid, name, rest, result = match.groups()
                started = unfinished.pop(pid, None)
                if started and started[0] == name:
                    calls.append(Call(name, started[1] + rest, result, started[2], number))
    return calls


# --- The file system as the trace left it ------------------------------------------------

class Inode:
    """A file's contents: what is durable, and the changes since, in order."""

    def __init__(self, content=b""):
        self.durable = bytes(content)
        self.pending = []  # ("write", offset, bytes) or ("truncate", size)
        self.current = bytearray(content)
        self.failed_sync = False

    def change(self, operation):
        self.pending.append(operation)
        apply_change(self.current, operation)


def apply_change(content, operation, cut=None):
    if operation[0] == "truncate":
        del content[operation[1]:]
        content.extend(b"\0" * (operation[1] - len(content)))
        return
    _, offset, data = operation
    data = data if cut is None else data[:cut]
    if len(content) < offset:
        content.extend(b"\0" * (offset - len(content)))
    content[offset:offset + len(data)] = data


class Folder:
    """The names of the data folder: durable ones, and the changes since its last sync, in order."""

    def __init__(self, names):
        self.durable = dict(names)
        self.pending = []  # ("link", name, inode), ("rename", old, new), ("unlink", name)
        self.current = dict(names)

    def change(self, operation):
        self.pending.append(operation)
        apply_name_change(self.current, operation)


def apply_name_change(names, operation):
    if operation[0] == "link":
        names[operation[1]] = operation[2]
    elif operation[0] == "rename":
        if operation[1] in names:
            names[operation[2]] = names.pop(operation[1])
    elif operation[0] == "unlink":
        names.pop(operation[1], None)


class Login:
    def __init__(self, typed, candidate, correct, read_at, connection):
        self.typed = typed
        self.candidate = candidate  # None for a number not on the roster
        self.correct = correct
        self.read_at = read_at
        self.connection = connection
        self.reply = None
        self.replied_at = None


class Point:
    """A moment of the trace after which the power may go: the files as they stood then."""

    def __init__(self, line, what, kind, inodes, folder):
        self.line = line
        self.what = what
        self.kind = kind  # sync, reply, file, request
        self.inodes = {key: (inode.durable, tuple(inode.pending), inode.failed_sync) for key, inode in inodes.items()
                       if inode.pending}
        self.durable_names = dict(folder.durable)
        self.name_changes = tuple(folder.pending)
        self.all_inodes = {key: inode.durable for key, inode in inodes.items()}


class TraceModel:
    """Walks the calls through the model of the data folder and collects the crash points."""

    def __init__(self, data, before, port, roster):
        self.data = os.path.realpath(data)
        self.port = port
        self.roster = roster
        self.inodes = {}
        names = {}
        for name, content in before.items():
            key = len(self.inodes)
            self.inodes[key] = Inode(content)
            names[name] = key
        self.folder = Folder(names)
        self.descriptors = {}  # fd -> [inode key or "folder", position, appends, synchronous writes]
        self.sync_started = {}  # call id -> what the sync covers
        self.points = []
        self.logins = []
        self.waiting = collections.defaultdict(collections.deque)  # connection -> logins not answered yet
        self.counts = collections.Counter()
        self.failed_syncs = []
        self.injected_writes = []

    def name_of(self, path):
        if not path:
            return None
        path = os.path.normpath(path if os.path.isabs(path) else os.path.join(self.data, path))
        return os.path.basename(path) if os.path.dirname(path) == self.data else None

    def is_folder(self, path):
        return path is not None and os.path.normpath(path) == self.data

    def point(self, line, what, kind):
        self.points.append(Point(line, what, kind, self.inodes, self.folder))

    def run(self, calls):
        events = []
        for order, call in enumerate(calls):
            if call.name in ("fdatasync", "fsync"):
                events.append((call.entry, 0, order, call, "sync-entry"))
            if call.name in SOCKET_WRITES and call.target and TCP.match(call.target):
                events.append((call.entry, 1, order, call, "reply"))
            events.append((call.exit, 2, order, call, "exit"))
        events.sort(key=lambda event: event[:3])
        for line, _, _, call, stage in events:
            if stage == "exit":
                self.counts[call.name] += 1
            getattr(self, "on_" + stage.replace("-", "_"))(call, line)

    def on_sync_entry(self, call, line):
        handle = self.descriptors.get(call.fd)
        if handle is None:
            return
        if handle[0] == "folder":
            self.sync_started[id(call)] = ("folder", len(self.folder.pending))
        else:
            inode = self.inodes[handle[0]]
            self.sync_started[id(call)] = (handle[0], len(inode.pending), bytes(inode.current))

    def on_reply(self, call, line):
        match = TCP.match(call.target)
        if int(match.group(2)) != self.port:
            return
        data = call.data() if call.result and call.result > 0 else b""
        for byte in data.decode("ascii", "replace"):
            queue = self.waiting[call.target]
            if not queue:
                continue
            login = queue.popleft()
            login.reply = byte
            login.replied_at = line
            self.point(line, f"reply {byte} to {login.typed} at {match.group(3)}", "reply")

    def on_exit(self, call, line):
        name = call.name
        if name in ("open", "openat", "creat"):
            self.on_open(call, line)
        elif name == "close":
            self.descriptors.pop(call.fd, None)
        elif name in ("fdatasync", "fsync"):
            self.on_sync(call, line)
        elif name in ("rename", "renameat", "renameat2"):
            self.on_rename(call, line)
        elif name in ("unlink", "unlinkat"):
            self.on_unlink(call, line)
        elif name == "ftruncate":
            handle = self.descriptors.get(call.fd)
            if handle and handle[0] != "folder" and call.result == 0:
                size = call.integer_arguments()[-1]
                self.inodes[handle[0]].change(("truncate", size))
                self.point(line, f"ftruncate({self.label(handle[0])}, {size})", "file")
        elif name in FILE_WRITES and call.fd in self.descriptors:
            self.on_file_write(call, line)
        elif name in SOCKET_READS and call.target and TCP.match(call.target):
            self.on_request(call, line)

    def label(self, key):
        names = [name for name, inode in self.folder.current.items() if inode == key]
        return names[0] if names else f"file {key}"

    def on_open(self, call, line):
        if call.result is None or call.result < 0:
            return
        flags = call.arguments
        if call.name == "creat":
            flags += "|O_CREAT|O_TRUNC"
        if self.is_folder(call.result_path):
            self.descriptors[call.result] = ["folder", 0, False, False]
            return
        name = self.name_of(call.result_path)
        if name is None:
            self.descriptors.pop(call.result, None)
            return
        key = self.folder.current.get(name)
        if key is None:
            key = len(self.inodes)
            self.inodes[key] = Inode()
            self.folder.change(("link", name, key))
            self.point(line, f"created {name}", "file")
        if "O_TRUNC" in flags and self.inodes[key].current:
            self.inodes[key].change(("truncate", 0))
            self.point(line, f"truncated {name}", "file")
        self.descriptors[call.result] = [key, 0, "O_APPEND" in flags, "O_DSYNC" in flags or "O_SYNC" in flags]

    def on_sync(self, call, line):
        started = self.sync_started.pop(id(call), None)
        if started is None:
            return
        ok = call.result == 0
        if started[0] == "folder":
            what = "fsync(folder)"
            if ok:
                for operation in self.folder.pending[:started[1]]:
                    apply_name_change(self.folder.durable, operation)
                del self.folder.pending[:started[1]]
        else:
            key, count, covered = started
            inode = self.inodes[key]
            what = f"{call.name}({self.label(key)})"
            if ok:
                inode.durable = covered
                del inode.pending[:count]
            else:
                inode.failed_sync = True
                self.failed_syncs.append((line, self.label(key), call.error))
        self.point(line, what + (" = 0" if ok else f" = -1 {call.error}"), "sync")

    def on_rename(self, call, line):
        if call.result != 0 or len(call.strings) < 2:
            return
        old, new = (self.name_of(s.decode("utf-8", "replace")) for s in call.strings[:2])
        if old is None or new is None:
            return
        self.folder.change(("rename", old, new))
        self.point(line, f"rename({old}, {new})", "file")

    def on_unlink(self, call, line):
        if call.result != 0 or not call.strings:
            return
        name = self.name_of(call.strings[0].decode("utf-8", "replace"))
        if name is not None:
            self.folder.change(("unlink", name))
            self.point(line, f"unlink({name})", "file")

    def on_file_write(self, call, line):
        handle = self.descriptors[call.fd]
        if handle[0] == "folder":
            return
        if call.result is None or call.result < 0:
            if call.injected:
                self.injected_writes.append((line, self.label(handle[0]), call.error))
            return
        inode = self.inodes[handle[0]]
        data = call.data()
        if call.name.startswith("pwrite"):
            offset = call.integer_arguments()[-1] if call.name == "pwrite64" else call.integer_arguments()[-2]
        else:
            offset = len(inode.current) if handle[2] else handle[1]
            handle[1] = offset + len(data)
        inode.change(("write", offset, data))
        if handle[3]:
            # O_DSYNC or O_SYNC: the write is durable when it returns (and so, here, is all
            # written before it to that file, which holds while one descriptor writes it).
            inode.durable = bytes(inode.current)
            inode.pending.clear()
        self.point(line, f"{call.name}({self.label(handle[0])}, {len(data)} bytes)", "file")

    def on_request(self, call, line):
        match = TCP.match(call.target)
        if int(match.group(2)) != self.port or not call.result or call.result <= 0:
            return
        request = call.data().decode("ascii", "replace")
        number, _, id_card = request.partition("fg")
        expected = self.roster.get(number)
        correct = expected is not None and expected.upper() == id_card.upper()
        login = Login(number, number if expected is not None else None, correct, line, call.target)
        self.logins.append(login)
        self.waiting[call.target].append(login)
        self.point(line, f"request from {match.group(3)} for {number}", "request")


# --- Building crash states -------------------------------------------------------------

KIND_ORDER = ["synced only", "all written", "mixed", "file missing", "torn", "zero tail"]


def inode_variant(durable, pending, choice):
    """A file's contents after a cut: choice is (how, changes applied whole, bytes of the next one)."""
    how, whole, cut = choice
    content = bytearray(durable)
    for operation in pending[:whole]:
        apply_change(content, operation)
    if how in ("torn", "zero") and whole < len(pending) and pending[whole][0] == "write":
        apply_change(content, pending[whole], cut)
    if how == "zero":
        full = bytearray(durable)
        for operation in pending:
            apply_change(full, operation)
        content.extend(b"\0" * (len(full) - len(content)))
    return bytes(content)


def build_state(point, choices, name_prefix):
    """{name: bytes} for one combination of per-file choices and a prefix of the folder's changes."""
    names = dict(point.durable_names)
    for operation in point.name_changes[:name_prefix]:
        apply_name_change(names, operation)
    files = {}
    for name, key in names.items():
        if key in point.inodes:
            durable, pending, _ = point.inodes[key]
            files[name] = inode_variant(durable, pending, choices.get(key, ("written", len(pending), 0)))
        else:
            files[name] = point.all_inodes[key]
    return files


def describe_state(point, choices, name_prefix):
    names = dict(point.durable_names)
    for operation in point.name_changes[:name_prefix]:
        apply_name_change(names, operation)
    current = dict(point.durable_names)
    for operation in point.name_changes:
        apply_name_change(current, operation)
    parts = []
    for name, key in sorted(current.items()):
        if name not in names:
            parts.append(f"{name} missing (its folder not synced since)")
            continue
        if key not in point.inodes:
            continue
        durable, pending, failed = point.inodes[key]
        how, whole, cut = choices.get(key, ("written", len(pending), 0))
        full = len(inode_variant(durable, pending, ("written", len(pending), 0)))
        note = ", its sync failed" if failed else ""
        if how == "synced":
            parts.append(f"{name} synced part only ({len(durable)} of {full} bytes{note})")
        elif how == "written":
            parts.append(f"{name} all written ({full} bytes, {len(durable)} synced{note})")
        else:
            size = len(inode_variant(durable, pending, ("torn", whole, cut)))
            tail = f", zeros to {full}" if how == "zero" else ""
            parts.append(f"{name} cut at byte {size} of {full}{tail} ({len(durable)} synced{note})")
    return "; ".join(parts) if parts else "nothing pending"


def state_kind(point, choices, name_prefix):
    hows = {choice[0] for choice in choices.values()}
    if "zero" in hows:
        return "zero tail"
    if "torn" in hows:
        return "torn"
    if name_prefix < len(point.name_changes) and any(
            operation[0] == "link" for operation in point.name_changes[name_prefix:]):
        return "file missing"
    full_names = name_prefix == len(point.name_changes)
    if hows <= {"written"} and full_names:
        return "all written"
    if hows <= {"synced"} and (name_prefix == 0 or full_names):
        return "synced only" if name_prefix == 0 else "mixed"
    return "mixed"


def random_choice(rng, pending):
    whole = rng.randint(0, len(pending))
    if whole == len(pending):
        return ("written", whole, 0)
    operation = pending[whole]
    cut = rng.randint(0, len(operation[2])) if operation[0] == "write" else 0
    return ("zero" if rng.random() < 0.3 else "torn", whole, cut)


def choices_at(point, rng):
    """The combinations to build at a point: (choices, folder prefix, always checked).

    At syncs and replies always the corners: every file synced-only or
    all-written on its own (the failed file kept and its follower lost, say),
    and each prefix of the folder's changes; everywhere the two extremes and
    a random sample of cuts and zero-filled tails."""
    keys = sorted(point.inodes)
    synced = {key: ("synced", 0, 0) for key in keys}
    written = {key: ("written", len(point.inodes[key][1]), 0) for key in keys}
    all_names = len(point.name_changes)
    key_point = point.kind in ("sync", "reply")
    combos = [(synced, 0, key_point), (written, all_names, key_point)]
    if key_point:
        for mask in range(1, (1 << len(keys)) - 1) if len(keys) <= 4 else ():
            combos.append(({key: synced[key] if mask >> k & 1 else written[key] for k, key in enumerate(keys)},
                           all_names, True))
        for prefix in range(all_names):
            combos.append((written, prefix, True))
            combos.append((synced, prefix, True))
    for _ in range(6 if key_point else 2):
        if keys:
            combos.append(({key: random_choice(rng, point.inodes[key][1]) for key in keys},
                           rng.randint(0, all_names), False))
    return combos


# --- Checking a state ----------------------------------------------------------------------

def attendance_present(path):
    """Candidate numbers the attendance file marks as logged in (已登录)."""
    with open(path, encoding="utf-8-sig", newline="") as file:
        rows = list(csv.reader(file))
    return {row[0] for row in rows[1:] if len(row) > 2 and row[2] == "已登录"}


def replay_present(output):
    """Candidate numbers the replay lists as present: lines "present NUMBER ..."."""
    present = set()
    for line in output.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0] == "present":
            present.add(fields[1])
    return present


def write_state(folder, files):
    os.makedirs(folder)
    for name, content in files.items():
        with open(os.path.join(folder, name), "wb") as file:
            file.write(content)


class Outcome:
    def __init__(self):
        self.problems = []  # start-up or replay failures, each a sentence
        self.present = set()
        self.replay_problems = None


def check_state(binary, files, scenario, folder, with_replay):
    """Restarts the server on a copy of the state (and replays it); what it found."""
    outcome = Outcome()
    restart_folder = os.path.join(folder, "restart")
    write_state(restart_folder, files)
    attendance = os.path.join(restart_folder, ATTENDANCE_NAME)
    before = os.stat(attendance).st_ino if os.path.exists(attendance) else None
    server = Child([binary, "--roster", "roster.csv", "--session", SESSION, "--log",
                    os.path.join(restart_folder, LOG_NAME), "--listen", "127.0.0.1:0", "--board", "off",
                    *scenario.restart_args], cwd=restart_folder)
    if not server.wait_for(r"^listening on "):
        code = server.finish(5)
        outcome.problems.append(f"the restart did not start (exit {code}): {server.text().strip()[-300:]}")
        return outcome
    wait_for_stop_handler(server.process.pid)
    server.process.send_signal(signal.SIGTERM)
    code = server.finish()
    if code != 0:
        outcome.problems.append(f"the restart stopped with {code}: {server.text().strip()[-300:]}")
    if not os.path.exists(attendance) or os.stat(attendance).st_ino == before:
        outcome.problems.append("the restart wrote no attendance file")
    else:
        outcome.present = attendance_present(attendance)
    if with_replay:
        replay_folder = os.path.join(folder, "replay")
        write_state(replay_folder, files)
        replay = Child([binary, "--replay", "--session", SESSION, "--roster", "roster.csv", "--log",
                        os.path.join(replay_folder, LOG_NAME), *scenario.restart_args], cwd=replay_folder)
        code = replay.finish()
        if code not in (0, 1):
            outcome.problems.append(f"--replay ended with {'a timeout' if code is None else code}: "
                                    f"{replay.text().strip()[-300:]}")
        else:
            # Exit 1 says the files hold problems; the attendance it prints must still be the restart's.
            if code == 1:
                outcome.replay_problems = replay.text().strip()[-300:]
            theirs = replay_present(replay.text())
            if theirs != outcome.present:
                outcome.problems.append(f"--replay (exit {code}) disagrees with the restart: present only in "
                                        f"the replay {sorted(theirs - outcome.present)}, only in the restart "
                                        f"{sorted(outcome.present - theirs)}")
    shutil.rmtree(folder, ignore_errors=True)
    return outcome


def presence_rules(logins, points):
    """For each point: (answered 1, answered 0, in flight) by candidate, from the logins before it."""
    marks = []
    for login in logins:
        if login.candidate is None:
            continue
        marks.append((login.read_at, "read", login))
        if login.replied_at is not None:
            marks.append((login.replied_at, "reply", login))
    marks.sort(key=lambda mark: (mark[0], mark[1] == "reply"))
    rules = {}
    answered_one, answered_zero, in_flight = {}, {}, collections.Counter()
    position = 0
    for line in sorted({point.line for point in points}):
        while position < len(marks) and marks[position][0] <= line:
            _, what, login = marks[position]
            if what == "read" and login.correct:
                in_flight[login.candidate] += 1
            elif what == "reply":
                if login.correct:
                    in_flight[login.candidate] -= 1
                if login.reply == "1":
                    answered_one.setdefault(login.candidate, login.replied_at)
                else:
                    answered_zero[login.candidate] = login.replied_at
            position += 1
        rules[line] = (dict(answered_one), dict(answered_zero), {c for c, n in in_flight.items() if n > 0})
    return rules


# --- The test ----------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("server", help="the exam-server binary")
    parser.add_argument("--work", help="folder for traces and states (default: a new one under /dev/shm)")
    parser.add_argument("--seed", type=int, default=20261213, help="the sampling's seed")
    parser.add_argument("--max-states", type=int, default=1500,
                        help="distinct states checked per trace at most (default 1500); the corners at syncs and "
                        "replies are always checked, the sampled cuts thinned")
    parser.add_argument("--only", help="run only these scenarios (comma separated): "
                        + ", ".join(s.name for s in scenarios()))
    parser.add_argument("--skip", default="", help="leave out these scenarios (comma separated)")
    parser.add_argument("--server-option", action="append", default=[], metavar="OPTION",
                        help="one more option for the recorded server (e.g. --server-option=--allow-second-seat)")
    arguments = parser.parse_args()
    started = time.monotonic()
    binary = os.path.realpath(arguments.server)
    if shutil.which("strace") is None:
        print("strace is not installed: the crash states cannot be recorded")
        return 77
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = arguments.work or tempfile.mkdtemp(prefix="exam-crash-", dir=scratch)
    os.makedirs(work, exist_ok=True)
    help_text = subprocess.run([binary, "--help"], capture_output=True, text=True, timeout=WAIT_SECONDS).stdout
    with_replay = "--replay" in help_text
    print(f"crash states of {binary} (--replay {'checked' if with_replay else 'not in --help'}), "
          f"seed {arguments.seed}, work {work}")
    rng = random.Random(arguments.seed)
    violations = []
    total_kinds = collections.Counter()
    totals = collections.Counter()
    chosen = [s for s in scenarios() if (not arguments.only or s.name in arguments.only.split(","))
              and s.name not in arguments.skip.split(",")]
    if not chosen:
        parser.error("--only names no scenario")
    for scenario in chosen:
        scenario.server_args += arguments.server_option
        folder = os.path.join(work, scenario.name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        try:
            trace, data, before, port, seen, _ = record(binary, scenario, folder)
        except ScenarioError as error:
            print(f"{scenario.name}: cannot be judged: {error}")
            return 1
        roster = {c[0]: c[1] for c in scenario.candidates}
        model = TraceModel(data, before, port, roster)
        model.run(parse_trace(trace))
        replies = collections.Counter(login.reply for login in model.logins if login.reply)
        # The trace must hold every reply the workstations saw, or the checks below would hold nothing.
        if replies != seen:
            raise SystemExit(f"{scenario.name}: the trace's replies {dict(replies)} are not the ones the "
                             f"workstations saw {dict(seen)}: the trace was not read right")
        if "inject=fdatasync" in " ".join(scenario.inject) and not any(
                name.startswith("exam-audit") for _, name, _ in model.failed_syncs):
            raise SystemExit(f"{scenario.name}: no audit file's sync failed; failed syncs: {model.failed_syncs}")
        if "inject=write" in " ".join(scenario.inject) and not any(
                name.startswith("exam-audit") for _, name, _ in model.injected_writes):
            raise SystemExit(f"{scenario.name}: no audit write failed; failed writes: {model.injected_writes}")
        calls = sum(model.counts.values())
        print(f"{scenario.name}: trace of {calls} calls ("
              + ", ".join(f"{name} {count}" for name, count in sorted(model.counts.items())) + f"); "
              f"{len(model.logins)} requests read, replies {dict(sorted(replies.items()))}; "
              f"failed syncs {[f'{name} at line {line}' for line, name, _ in model.failed_syncs]}; "
              f"failed writes {len(model.injected_writes)}"
              + "".join(f" on {name}" for name in sorted({n for _, n, _ in model.injected_writes})))
        totals["traces"] += 1
        totals["calls"] += calls

        # Build: every point, its combinations; identical states are checked once.
        states = {}
        kinds = collections.Counter()
        for point in model.points:
            for choices, prefix, always in choices_at(point, rng):
                files = build_state(point, choices, prefix)
                digest = hashlib.sha256(repr(sorted((name, hashlib.sha256(content).digest())
                                                    for name, content in files.items())).encode()).hexdigest()
                kind = state_kind(point, choices, prefix)
                kinds[kind] += 1
                entry = states.setdefault(digest, {"files": files, "uses": [], "kinds": set(), "always": False})
                entry["uses"].append((point, choices, prefix, kind))
                entry["kinds"].add(kind)
                entry["always"] |= always
        built = len(states)
        if len(states) > arguments.max_states:
            # Too many to check in time: the corners at syncs and replies stay, the sampled cuts are thinned.
            sampled = [digest for digest, entry in states.items() if not entry["always"]]
            room = max(0, arguments.max_states - (len(states) - len(sampled)))
            for digest in set(sampled) - set(rng.sample(sampled, min(room, len(sampled)))):
                del states[digest]
        distinct = collections.Counter()
        for entry in states.values():
            distinct[min(entry["kinds"], key=KIND_ORDER.index)] += 1
        print(f"  {sum(kinds.values())} states built at {len(model.points)} points ("
              + ", ".join(f"{kind} {kinds[kind]}" for kind in KIND_ORDER if kinds[kind]) + f"); "
              f"{built} distinct, {len(states)} checked ("
              + ", ".join(f"{kind} {distinct[kind]}" for kind in KIND_ORDER if distinct[kind]) + ")")
        total_kinds.update(kinds)
        totals["built"] += sum(kinds.values())
        totals["checked"] += len(states)

        # Check: each distinct state restarted once, then held to every point that left it. A
        # violation is one state and one candidate (or the start-up), shown at the first point
        # that left that state, with the number of points that did.
        rules = presence_rules(model.logins, model.points)
        checks = os.path.join(folder, "states")
        found = {}
        refused_by_replay = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            futures = {pool.submit(check_state, binary, entry["files"], scenario, os.path.join(checks, digest[:16]),
                                   with_replay): digest for digest, entry in states.items()}
            for future in concurrent.futures.as_completed(futures):
                digest = futures[future]
                outcome = future.result()
                entry = states[digest]
                refused_by_replay += outcome.replay_problems is not None
                for point, choices, prefix, kind in entry["uses"]:
                    broken = [(None, problem) for problem in outcome.problems]
                    if not outcome.problems:
                        answered_one, answered_zero, in_flight = rules[point.line]
                        broken += [(candidate, f"answered 1 at line {line}, absent after the restart")
                                   for candidate, line in sorted(answered_one.items())
                                   if candidate not in outcome.present]
                        broken += [(candidate, (f"answered 0 at line {answered_zero[candidate]}"
                                                if candidate in answered_zero else "never let in")
                                    + ", present after the restart")
                                   for candidate in sorted(outcome.present - set(answered_one) - in_flight)]
                    for candidate, problem in broken:
                        violation = found.setdefault((digest, candidate), {
                            "where": (f"{scenario.name}: state {digest[:12]} ({kind}), first after line "
                                      f"{point.line} ({point.what}): {describe_state(point, choices, prefix)}"),
                            "candidate": candidate, "problem": problem, "points": 0, "files": entry["files"]})
                        violation["points"] += 1
        if with_replay:
            print(f"  --replay reported problems (exit 1) in {refused_by_replay} of {len(states)} states")
        kept = os.path.join(folder, "violating-states")
        for number, violation in enumerate(found.values()):
            if number < 5:
                write_state(os.path.join(kept, str(number + 1)), violation["files"])
        print(f"  {len(found)} violations in {len({digest for digest, _ in found})} distinct states, at "
              f"{sum(v['points'] for v in found.values())} crash points"
              + (f" (the first five states kept in {kept})" if found else ""))
        violations += sorted(found.values(), key=lambda v: v["where"])

    print(f"\n{totals['traces']} traces, {totals['calls']} calls; {totals['built']} states built ("
          + ", ".join(f"{kind} {total_kinds[kind]}" for kind in KIND_ORDER if total_kinds[kind])
          + f"), {totals['checked']} distinct states checked")
    print(f"violations: {len(violations)}")
    lines = [f"  {v['where']}\n    {'candidate ' + v['candidate'] + ': ' if v['candidate'] else ''}"
             f"{v['problem']} (at {v['points']} crash points)" for v in violations]
    if lines:
        with open(os.path.join(work, "violations.txt"), "w", encoding="utf-8") as listing:
            listing.write("\n".join(lines) + "\n")
    for line in lines[:PRINTED_VIOLATIONS]:
        print(line)
    if len(lines) > PRINTED_VIOLATIONS:
        print(f"  ... {len(lines) - PRINTED_VIOLATIONS} more, all in {os.path.join(work, 'violations.txt')}")
    print(f"{time.monotonic() - started:.1f} s")
    if not violations and not arguments.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
