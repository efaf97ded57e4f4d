#!/usr/bin/env python3
"""Black-box run of ZepLPDServer.exe as a Windows service under Wine, driven from Linux.

Makes a fresh Wine prefix with a persistent wineserver of its own, seeds the registry with
regedit, links LPT1 to a file and LPT2 and LPT3 to FIFOs, installs the service, starts it and
speaks raw RFC 1179 bytes to it on 127.0.0.1. It ends every process it started: the services
with net stop, the prefix's wineserver with wineserver -k for that prefix only (through
scripts/wine-session end, which also deletes the prefix).

    tests/wine/blackbox.py build-windows/ZepLPDServer.exe

Exit status 0 when every check passed, 1 when one failed, 3 when one failed and a Wine program
had ended at once with status 1 and no output (a rare fault of Wine under load, which CI meets
with one more run), 2 when Wine is missing.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SERVICE = "ZepLPDServer"
INSTALL_DIR = "C:\\Program Files\\Zep"  # a path with a blank, quoted in the command line
WINE_TIMEOUT_S = 60
LAUNCH_ATTEMPTS = 5
LAUNCH_FAILURE = "ShellExecuteEx failed"
WINE_SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                            "wine-session")
CLIENT_TIMEOUT_S = 20
STUCK_STOP_S = 3
# What the event log service writes when the session's own wineboot booted the session, so that
# the services write their events to the session log (scripts/wine-session start).
EVENT_LOG_START = "trace:eventlog:ServiceMain starting Event Log Service"
# ReportEventA's line in the advapi channel: thread, type, id and number of strings; each
# string follows on a line of the same thread in the eventlog channel.
REPORT_EVENT = re.compile(r"^([0-9a-f]+):fixme:advapi:ReportEventA \([^,]*,0x([0-9a-f]{4}),"
                          r"0x[0-9a-f]{4},0x([0-9a-f]{8}),[^,]*,0x([0-9a-f]{4}),")
EVENT_STRING = re.compile(r'^([0-9a-f]+):[a-z]+:eventlog:ReportEventW L"(.*)"$')
EXIT_STATUS_WINE_FAULT = 3


class Checks:
    """Counts the checks and reports each failure with what was seen."""

    def __init__(self):
        self.failures = []
        self.count = 0

    def expect(self, condition, what, seen=None):
        self.count += 1
        if condition:
            print(f"ok    {what}", flush=True)
            return True
        detail = "" if seen is None else f": {seen!r}"[:2000]
        print(f"FAIL  {what}{detail}", flush=True)
        self.failures.append(what)
        return False


def wait_until(seconds, done, step=0.05):
    """Looks at done() until it holds or seconds have passed; its last result."""
    deadline = time.monotonic() + seconds
    while True:
        result = done()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(step)


class WineSession:
    """A fresh prefix in a scratch folder with its own persistent wineserver, made and ended by
    scripts/wine-session."""

    def __init__(self, root):
        self.root = root
        self.prefix = os.path.join(root, "prefix")
        self.session_log = os.path.join(root, "session.log")
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", DISPLAY="",
                        WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64",
                        WINE_SESSION_LOG=self.session_log)
        self.server_started = False
        # The Wine programs that ended at once with status 1 and no output.
        self.faults = []

    def run(self, *args, debug=None, timeout=WINE_TIMEOUT_S, stderr=subprocess.DEVNULL):
        """Runs a command in the prefix; its exit status and standard output. With debug, the
        command's Wine debug channels are those and its standard error goes to the session
        log."""
        env = dict(self.env)
        if debug is not None:
            env["WINEDEBUG"] = debug
            stderr = open(self.session_log, "ab")
        try:
            done = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=stderr,
                                  stdin=subprocess.DEVNULL, timeout=timeout)
        finally:
            if debug is not None:
                stderr.close()
        return done.returncode, done.stdout.decode("latin-1").replace("\r\n", "\n")

    def wine(self, *args, quiet_failure=False, **kwargs):
        # Under load Wine's launcher now and then fails to start a program of its own (reg, sc)
        # and says so instead of running it: such a start is tried again, a few times. A
        # program that ends with status 1 and no output is noted as Wine's fault, unless the
        # caller expects such an end (sc query of a service that may be gone).
        for _ in range(LAUNCH_ATTEMPTS):
            started = time.monotonic()
            code, out = self.run("wine", *args, **kwargs)
            if code == 1 and not out and not quiet_failure:
                seconds = time.monotonic() - started
                self.faults.append(f"wine {' '.join(args)} ended after {seconds:.2f} s with "
                                   "status 1 and no output")
            if LAUNCH_FAILURE not in out:
                break
            print(f"again: wine {' '.join(args)} said {LAUNCH_FAILURE!r}", flush=True)
            time.sleep(0.2)
        return code, out

    def session(self, command, timeout=WINE_TIMEOUT_S):
        # Its standard error is shown: it says why it boots a session again.
        return self.run("bash", WINE_SESSION, command, timeout=timeout, stderr=None)[0] == 0

    def start(self):
        # Persistent, so that services live between wine commands; the event log's calls of
        # every service show in the session log.
        self.server_started = True
        if not self.session("fresh", timeout=180) or not self.session("start"):
            raise RuntimeError("no Wine session")

    def stop(self):
        if self.server_started:
            self.session("end")
            self.server_started = False

    def service_query(self, installed=True):
        """The service's state and Win32 exit code from sc query; (None, None) when none."""
        _, text = self.wine("sc", "query", SERVICE, quiet_failure=not installed)
        state = exit_code = None
        for line in text.splitlines():
            fields = line.split()
            if len(fields) >= 3 and fields[0] == "STATE":
                state = fields[3] if len(fields) > 3 else fields[2]
            if len(fields) >= 3 and fields[0] == "WIN32_EXIT_CODE":
                exit_code = int(fields[2])
        return state, exit_code

    def wait_state(self, want, seconds):
        return wait_until(seconds, lambda: self.service_query()[0] == want, step=0.02)

    def link_device(self, name, target):
        link = os.path.join(self.prefix, "dosdevices", name.lower())
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)

    def unix_path(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        return os.path.join(self.prefix, "drive_" + drive.lower(), *rest.strip("\\").split("\\"))


# The settings text of the POSIX black-box tests, with Windows paths: regedit reads it as is.
def settings_text(spool_dir, port, queues):
    text = "Windows Registry Editor Version 5.00\n\n"
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer]\n"
    text += '"Directory"="' + spool_dir.replace("\\", "\\\\") + '"\n'
    text += '"Port"=dword:%08x\n' % port
    text += '"ListenAddress"="127.0.0.1"\n\n'
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\n"
    for queue in queues:
        text += '"' + queue + '"=""\n'
    return text + "\n"


def reported_events(session_log):
    """The events in the session log: (type, id, strings) for each ReportEventA call."""
    events, pending = [], {}
    for line in session_log.splitlines():
        report = REPORT_EVENT.match(line)
        if report:
            thread, event_type, event_id, count = report.groups()
            event = (int(event_type, 16), int(event_id, 16), [])
            events.append(event)
            if int(count, 16):
                pending[thread] = (event, int(count, 16))
            continue
        string = EVENT_STRING.match(line)
        if string and string.group(1) in pending:
            event, count = pending[string.group(1)]
            event[2].append(string.group(2))
            if len(event[2]) == count:
                del pending[string.group(1)]
    return events


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def binary_data(size, seed=0):
    """size bytes of every value with CR LF pairs among them."""
    block = bytes((seed + i) % 256 for i in range(256)) + b"\r\n"
    return (block * (size // len(block) + 1))[:size]


class Client:
    """A raw LPD client, on 127.0.0.1 unless told; every read is bounded by its time-out."""

    def __init__(self, port, address="127.0.0.1"):
        self.sock = socket.create_connection((address, port), timeout=CLIENT_TIMEOUT_S)

    def answer(self):
        try:
            byte = self.sock.recv(1)
        except OSError:
            return "x"
        return "x" if not byte else str(byte[0])

    def send_file(self, code, name, contents):
        self.sock.sendall(b"%c%d %s\n" % (code, len(contents), name.encode()))
        answers = self.answer()
        if answers == "0":
            self.sock.sendall(contents + b"\0")
            answers += self.answer()
        return answers

    def close(self):
        self.sock.close()


def send_job(port, queue, data, user="alice", name="report", number=1):
    """Sends a job as an RFC 1179 client does; the answers, one character each."""
    data_name = f"dfA{number:03}client"
    client = Client(port)
    try:
        client.sock.sendall(b"\x02" + queue.encode() + b"\n")
        answers = client.answer()
        if answers != "0":
            return answers
        control = f"Hclient\nP{user}\nJ{name}\nl{data_name}\n".encode()
        answers += client.send_file(0x02, f"cfA{number:03}client", control)
        answers += client.send_file(0x03, data_name, data)
        return answers
    finally:
        client.close()


def command(port, line, address="127.0.0.1"):
    """Sends one command line; everything the server answers until it closes."""
    client = Client(port, address)
    try:
        client.sock.sendall(line.encode())
        answer = b""
        while True:
            chunk = client.sock.recv(65536)
            if not chunk:
                return answer.decode("latin-1")
            answer += chunk
    finally:
        client.close()


class FifoReader(threading.Thread):
    """Reads a FIFO until it has received size bytes or the time-out has passed."""

    def __init__(self, path, size, seconds):
        super().__init__(daemon=True)
        self.path, self.size, self.seconds = path, size, seconds
        self.data = b""

    def run(self):
        fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
        deadline = time.monotonic() + self.seconds
        try:
            while len(self.data) < self.size and time.monotonic() < deadline:
                try:
                    chunk = os.read(fd, 65536)
                except BlockingIOError:
                    chunk = b""
                if chunk:
                    self.data += chunk
                else:
                    time.sleep(0.01)
        finally:
            os.close(fd)


def job_line(number, user, rest):
    return "%4i: %s %s\n" % (number, user, rest)


PRINTER = "ZepLPD Printer"


def check_printer(session, checks, exe, root, port, log, spool_files):
    """A queue whose value's data names a Windows printer ("printer:NAME"): the printer is added
    as Wine carries one headless, its port a Unix file, and a job to the queue lands in that file
    byte for byte. Runs with the service stopped, restarts it for the new queue and stops it."""
    tool = os.path.join(os.path.dirname(exe), "zeplpd_add_printer.exe")
    port_file = os.path.join(root, "spooler.prn")
    code, _ = session.wine(tool, PRINTER, port_file)
    if not checks.expect(code == 0, "a printer whose port is a Unix file is added", tool):
        return
    settings = os.path.join(root, "printer.reg")
    with open(settings, "w") as file:
        file.write("Windows Registry Editor Version 5.00\n\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\ZepLPDServer\\Queue]\n"
                   f'"WIN"="printer:{PRINTER}"\n\n')
    code, _ = session.wine("regedit", "/S", "Z:" + settings.replace("/", "\\"))
    checks.expect(code == 0, "regedit /S adds a queue that names the printer")
    starts = log().count("waiting for connection on port")
    session.wine("net", "start", SERVICE)
    checks.expect(session.wait_state("RUNNING", 20) and
                  wait_until(20, lambda: log().count("waiting for connection on port") > starts),
                  "the service starts with the printer's queue", session.service_query())
    seen = len(log())

    def printed():
        try:
            with open(port_file, "rb") as file:
                return file.read()
        except FileNotFoundError:
            return b""

    data = binary_data(100000, seed=3)
    checks.expect(send_job(port, "win", data, name="spooled") == "00000",
                  "a job for the Windows printer is acknowledged")
    checks.expect(wait_until(20, lambda: printed() == data),
                  "the printer's port file holds the job byte for byte", len(printed()))
    checks.expect(wait_until(20, lambda: not spool_files()), "no spool file after the printer's job",
                  spool_files())
    checks.expect("Cannot open output device" not in log()[seen:], "the printer opens at once",
                  log()[seen:])
    session.wine("net", "stop", SERVICE)
    checks.expect(session.wait_state("STOPPED", 10), "the service stops after the printer's job")


def run(exe, keep):
    checks = Checks()
    root = tempfile.mkdtemp(prefix="zeplpd-wine-")
    session = WineSession(root)
    started = time.monotonic()
    try:
        session.start()
        print(f"prefix made in {time.monotonic() - started:.1f} s", flush=True)

        install_dir = session.unix_path(INSTALL_DIR)
        os.makedirs(install_dir)
        shutil.copy(exe, os.path.join(install_dir, SERVICE + ".exe"))
        program = INSTALL_DIR + "\\" + SERVICE + ".exe"

        # Missing until -i makes it, with the folder above it.
        spool = os.path.join(root, "var", "spool")
        log_path = os.path.join(spool, SERVICE + ".log")
        printer = os.path.join(root, "printer.bin")
        open(printer, "wb").close()
        reader_fifo = os.path.join(root, "reader.fifo")
        stuck_fifo = os.path.join(root, "stuck.fifo")
        os.mkfifo(reader_fifo)
        os.mkfifo(stuck_fifo)
        session.link_device("LPT1", printer)
        session.link_device("LPT2", reader_fifo)
        session.link_device("LPT3", stuck_fifo)

        port = free_port()
        settings = os.path.join(root, "settings.reg")
        with open(settings, "w") as file:
            file.write(settings_text("Z:" + spool.replace("/", "\\") + "\\", port,
                                     ["LPT1", "LPT2", "LPT3"]))
        code, _ = session.wine("regedit", "/S", "Z:" + settings.replace("/", "\\"))
        checks.expect(code == 0, "regedit /S imports the settings")

        def log():
            try:
                with open(log_path, "rb") as file:
                    return file.read().decode("latin-1")
            except FileNotFoundError:
                return ""

        def free_record(name):
            # A job record that holds no job: the server keeps it, its last line "done", for
            # its next job.
            if not (name.startswith(SERVICE + ".") and name.endswith(".job")):
                return False
            try:
                with open(os.path.join(spool, name), "rb") as file:
                    return file.read().endswith(b"\ndone\n")
            except OSError:
                return False

        # The spool's entries but the log and the free job records.
        def spool_files():
            return sorted(name for name in os.listdir(spool)
                          if name != SERVICE + ".log" and not free_record(name))

        # The command line: the usage and the version start nothing.
        for option in ("/?", "-h", "--help"):
            code, out = session.wine(program, option)
            checks.expect(code == 0 and out.startswith(f"Usage: {SERVICE} [option]\n") and
                          "Settings: the registry, key HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep\\"
                          f"{SERVICE}\n" in out and
                          f"Events:   the Application event log, source {SERVICE}\n" in out,
                          f"{option} prints the usage", (code, out))
        code, out = session.wine(program, "--version")
        checks.expect(code == 0 and out == f"{SERVICE} Version 1.0\n", "--version", (code, out))
        checks.expect(not os.path.exists(spool), "the usage makes no spool folder")
        _, out = session.wine(program, "-v")
        checks.expect(out == f"{SERVICE} Version 1.0\nThe service is not installed\n",
                      "-v before installation", out)
        code, out = session.wine(program, "-i", debug="-all,+eventlog,fixme+advapi")
        checks.expect(code == 0 and out == f"{SERVICE} installed\n", "-i installs", out)
        _, out = session.wine(program, "-i", "extra")
        checks.expect(out == f"{SERVICE} is already installed\n", "a second -i", out)
        _, out = session.wine(program, "-v")
        checks.expect(out.endswith("The service is currently installed\n"), "-v installed", out)
        _, out = session.wine("reg", "query",
                              "HKLM\\System\\CurrentControlSet\\Services\\" + SERVICE)
        checks.expect('"' + program + '"' in out, "the command line is the quoted path", out)
        checks.expect("DisplayName    REG_SZ    ZepLPDServer LPD print server" in out and
                      "Description    REG_SZ    Receives print jobs from other computers" in out,
                      "the service's display name and description", out)
        checks.expect(os.path.isdir(spool), "-i makes the spool folder")
        _, out = session.wine("reg", "query",
                              "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\"
                              + SERVICE)
        message_file = re.search(r"EventMessageFile\s+REG_EXPAND_SZ\s+(.*)", out)
        checks.expect(message_file is not None and message_file.group(1).strip() == program and
                      re.search(r"TypesSupported\s+REG_DWORD\s+0x7\b", out),
                      "the event source's message file is the installed program, with its types",
                      out)

        # Start.
        session.wine("net", "start", SERVICE)
        checks.expect(session.wait_state("RUNNING", 20), "net start: RUNNING",
                      session.service_query())
        checks.expect(wait_until(20, lambda: "waiting for connection on port" in log()),
                      "the start line in the log", log())
        checks.expect(session.service_query()[1] == 0, "exit code 0 while RUNNING",
                      session.service_query())

        # One job, byte for byte, to a file and through a FIFO.
        data = binary_data(100000)
        checks.expect(send_job(port, "lpt1", data) == "00000", "a job is acknowledged")
        checks.expect(wait_until(20, lambda: os.path.getsize(printer) >= len(data)),
                      "the job reaches LPT1")
        with open(printer, "rb") as file:
            checks.expect(file.read() == data, "LPT1 holds the job byte for byte")
        fifo_data = binary_data(300000, seed=7)
        reader = FifoReader(reader_fifo, len(fifo_data), 30)
        reader.start()
        checks.expect(send_job(port, "LPT2", fifo_data, number=2) == "00000",
                      "a job for the FIFO is acknowledged")
        reader.join(40)
        checks.expect(reader.data == fifo_data, "LPT2's FIFO receives the job byte for byte",
                      len(reader.data))

        # 16 jobs at once, each whole and once.
        open(printer, "wb").close()
        payloads = [b"job %02d " % i + binary_data(20000 + 997 * i, seed=i) for i in range(16)]
        answers = [None] * 16

        def client(i):
            try:
                answers[i] = send_job(port, "LPT1", payloads[i], user="user%d" % i, number=i)
            except OSError as error:
                answers[i] = str(error)

        threads = [threading.Thread(target=client, args=(i,)) for i in range(16)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        checks.expect(answers == ["00000"] * 16, "16 concurrent jobs are acknowledged", answers)
        total = sum(len(p) for p in payloads)
        checks.expect(wait_until(60, lambda: os.path.getsize(printer) >= total),
                      "the 16 jobs reach LPT1", os.path.getsize(printer))
        with open(printer, "rb") as file:
            printed = file.read()
        checks.expect(len(printed) == total and all(printed.count(p) == 1 for p in payloads),
                      "each of the 16 jobs is printed whole and once", len(printed))
        checks.expect(wait_until(20, lambda: not spool_files()), "no spool file is left",
                      spool_files())

        # Status, removal, pause and resume on a paused queue.
        idle = "The queue LPT1 is idle\nThere are no jobs waiting\n\n"
        checks.expect(command(port, "\x03lpt1\n") == idle, "short status of an idle queue")
        answer = command(port, "\x04LPT1\n")
        checks.expect(answer.startswith(idle) and "1 active connection\r\n" in answer and
                      "Connection connected to 127.0.0.1 on port " in answer,
                      "long status lists the connection", answer)
        checks.expect(command(port, "\x40lpt1\n") == "Queue lpt1 pausing\r\n", "pause")
        # A print command without files lets the printing thread reach the pause.
        parked = log().count("Datafile missing\r\n")
        empty = Client(port)
        empty.sock.sendall(b"\x02LPT1\n")
        empty.answer()
        empty.sock.shutdown(socket.SHUT_WR)
        empty.sock.recv(1)
        empty.close()
        checks.expect(wait_until(20, lambda: log().count("Datafile missing\r\n") > parked),
                      "the paused queue's thread parks")
        open(printer, "wb").close()
        checks.expect(send_job(port, "LPT1", b"first\n", user="alice", name="one") == "00000" and
                      send_job(port, "LPT1", b"second\n", user="bob", name="two") == "00000",
                      "two jobs queued on the paused queue")
        # The queue numbers its jobs on from the ones before, whatever their count was.
        status = wait_until(20, lambda: (lambda text: text if "bob two" in text else "")(
            command(port, "\x03LPT1\n")))
        lines = status.split("\n")
        first = int(lines[1].split(":")[0]) if len(lines) > 2 and ":" in lines[1] else 0
        second = first + 1
        paused = ("The queue LPT1 is paused\n" + job_line(first, "alice", "one") +
                  job_line(second, "bob", "two") + "\n")
        checks.expect(status == paused, "short status lists the waiting jobs", status)
        checks.expect(command(port, "\x05LPT1 bob %d\n" % first) ==
                      "Queue LPT1: Cannot delete job %d\n" % first,
                      "another user cannot remove a job")
        checks.expect(command(port, "\x05LPT1 alice %d\n" % first) ==
                      "Queue LPT1: job %d deleted\n" % first, "the owner removes a job")
        checks.expect(command(port, "\x03LPT1\n") ==
                      "The queue LPT1 is paused\n" + job_line(second, "bob", "two") + "\n",
                      "the removed job is gone")
        checks.expect(os.path.getsize(printer) == 0, "nothing printed while paused")
        checks.expect(command(port, "\x41LPT1\n") == "Queue LPT1 starting\r\n", "resume")
        checks.expect(wait_until(20, lambda: open(printer, "rb").read() == b"second\n"),
                      "the resumed queue prints the waiting job")
        checks.expect(wait_until(20, lambda: not spool_files()), "no spool file after removal",
                      spool_files())

        # A stop while a job is stuck on a device that takes nothing.
        stuck = bytes(400000)
        checks.expect(send_job(port, "LPT3", stuck, name="stuck") == "00000",
                      "a job for a device that takes nothing")
        printing = job_line(1, "alice", "stuck printing")
        checks.expect(wait_until(20, lambda: command(port, "\x03LPT3\n").startswith(printing)),
                      "the job is printing", command(port, "\x03LPT3\n"))
        time.sleep(0.5)  # let the device write block
        stop_started = time.monotonic()
        session.wine("net", "stop", SERVICE)
        stopped = session.wait_state("STOPPED", 10)
        stop_seconds = time.monotonic() - stop_started
        print(f"stop with a stuck device took {stop_seconds:.2f} s", flush=True)
        # A stop that waited for the device would never end; the bound leaves room for Wine's
        # own program starts (net stop, each sc query), which take a second and more under load.
        checks.expect(stopped and stop_seconds < STUCK_STOP_S,
                      f"STOPPED within {STUCK_STOP_S} s of net stop", f"{stop_seconds:.2f} s")
        checks.expect(session.service_query()[1] == 0, "exit code 0 after a stop",
                      session.service_query())
        checks.expect(spool_files() == [], "the stuck job's spool file is removed", spool_files())
        left = sorted(os.listdir(spool))
        checks.expect(left == [SERVICE + ".log"], "the stop deletes the free job records", left)
        checks.expect(log().endswith("ZepLPDServer stopped\r\n"), "the stop line in the log",
                      log()[-300:])

        # The port taken by another listener.
        with socket.socket() as listener:
            # The server's closed connections may still hold the port in TIME_WAIT.
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", port))
            listener.listen(1)
            started_queues = log().count("Started queue")
            code, out = session.wine("net", "start", SERVICE)
            # The listener is made before RUNNING: the start itself fails, and net start says so.
            checks.expect(code != 0 and "started successfully" not in out,
                          "net start fails on a taken port", (code, out))
            checks.expect(session.wait_state("STOPPED", 20) and
                          wait_until(20, lambda: session.service_query()[1] == 10048),
                          "a taken port ends the service with exit code 10048",
                          session.service_query())
            checks.expect(log().count("CLPDServer::Run: ERROR listening for connection: The "
                                      "specified address is already in use.") == 1 and
                          log().count("Started queue") == started_queues,
                          "a taken port: the log line, and no queue started", log()[-400:])

        # Once the port is free again the service starts as before.
        session.wine("net", "start", SERVICE)
        checks.expect(session.wait_state("RUNNING", 20) and
                      wait_until(20, lambda: log().count("waiting for connection on port") == 2),
                      "a restart listens again", session.service_query())
        checks.expect(command(port, "\x03LPT3\n") ==
                      "The queue LPT3 is idle\nThere are no jobs waiting\n\n",
                      "the restarted service answers")
        session.wine("net", "stop", SERVICE)
        checks.expect(session.wait_state("STOPPED", 10), "the restarted service stops")

        # The events, as Wine's event log shows them: -i's own, and the service's, which
        # services.exe passes on only when the session's own wineboot booted it.
        with open(session.session_log, "rb") as file:
            session_log = file.read().decode("latin-1")
        events = reported_events(session_log)
        traced = EVENT_LOG_START in session_log
        checks.expect(traced, "the services have the session's debug channels",
                      "no event log start line in the session log: another program booted the "
                      "session, so the service's events could not be seen")
        for event_id, cause in ((100, "-i"), (105, "the start"), (108, "each stop")):
            seen = [event for event in events if event[1] == event_id]
            missing = "" if traced or event_id == 100 else \
                " (missing because the services had no debug channels)"
            checks.expect(seen and all(event[0] == 4 and event[2] == [SERVICE] for event in seen),
                          f"event {event_id} for {cause}: information with the service name"
                          + missing, seen)
        checks.expect(len([event for event in events if event[1] == 108]) == 2,
                      "event 108 for each of the two stops", events)
        failed = [event for event in events if event[1] == 104]
        checks.expect(failed == [(1, 104, [])], "event 104 for the start on a taken port: an error"
                      + ("" if traced else " (missing because the services had no debug channels)"),
                      failed)

        check_printer(session, checks, exe, root, port, log, spool_files)

        # On :: with AllowedHosts ::1: IPv6 is served, an IPv4 peer refused as its IPv4 address.
        # After the events are counted, as this start and stop add their own.
        if socket.has_ipv6:
            key = "HKLM\\SOFTWARE\\Zep\\ZepLPDServer"
            session.wine("reg", "add", key, "/v", "ListenAddress", "/d", "::", "/f")
            session.wine("reg", "add", key, "/v", "AllowedHosts", "/d", "::1", "/f")
            session.wine("net", "start", SERVICE)
            checks.expect(session.wait_state("RUNNING", 20) and
                          wait_until(20, lambda: "ZepLPDServer on :: started" in log()),
                          "the service listens on ::", log())
            checks.expect(command(port, "\x03LPT3\n", "::1") ==
                          "The queue LPT3 is idle\nThere are no jobs waiting\n\n",
                          "an IPv6 client is served")
            try:
                refused = command(port, "\x03LPT3\n")
            except ConnectionResetError:  # closed with the command unread
                refused = ""
            checks.expect(refused == "", "a host not allowed gets no answer", refused)
            checks.expect(wait_until(10, lambda: "LPDNewConnection: Connection from 127.0.0.1 "
                                     "refused\r\n" in log()),
                          "the refused connection is logged with its IPv4 address", log())
            session.wine("net", "stop", SERVICE)
            checks.expect(session.wait_state("STOPPED", 10), "the IPv6 service stops")
            session.wine("reg", "add", key, "/v", "ListenAddress", "/d", "127.0.0.1", "/f")
            session.wine("reg", "delete", key, "/v", "AllowedHosts", "/f")

        # Removal.
        _, out = session.wine(program, "-u")
        checks.expect(out == f"{SERVICE} removed. (You must delete the file ({program}) "
                      "yourself.)\n", "-u removes", out)
        _, out = session.wine(program, "-v")
        checks.expect(out.endswith("The service is not installed\n"), "-v after removal", out)
        _, out = session.wine(program, "-u")
        checks.expect(out == f"{SERVICE} is not installed\n", "a second -u", out)
    except (OSError, RuntimeError, subprocess.SubprocessError) as error:
        # A check whose failure leaves nothing to talk to ends the run here, as a failure.
        checks.expect(False, "the run reaches its end", f"{type(error).__name__}: {error}")
    finally:
        end_session(session, root, keep)
    return summary(checks, started, session)


def end_session(session, root, keep):
    """Stops the service if it still runs, ends the session and deletes the scratch folder
    unless it is to be kept."""
    if session.server_started and \
            session.service_query(installed=False)[0] not in (None, "STOPPED"):
        session.wine("net", "stop", SERVICE)
        session.wait_state("STOPPED", 10)
    session.stop()
    if keep:
        print(f"kept {root}")
    else:
        shutil.rmtree(root, ignore_errors=True)


def summary(checks, started, session):
    """Prints how many checks passed and the Wine faults behind a failure; the exit status."""
    print(f"{checks.count - len(checks.failures)} of {checks.count} checks passed in "
          f"{time.monotonic() - started:.1f} s", flush=True)
    if not checks.failures:
        return 0
    for fault in session.faults:
        print(f"Wine fault: {fault}", flush=True)
    return EXIT_STATUS_WINE_FAULT if session.faults else 1


def wine_missing():
    """Says so and is true when a Wine program that the runs need is missing."""
    for tool in ("wine", "wineserver", "wineboot"):
        if shutil.which(tool) is None:
            print(f"{tool} is missing", file=sys.stderr)
            return True
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe", help="the ZepLPDServer.exe to test")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    arguments = parser.parse_args()
    if wine_missing():
        return 2
    return run(os.path.abspath(arguments.exe), arguments.keep)


if __name__ == "__main__":
    sys.exit(main())
