#!/usr/bin/env python3
"""The Windows installer of ZepLPDServer installed, used and removed under Wine, from Linux.

Makes a fresh Wine prefix with a persistent wineserver of its own (scripts/wine-session), links
LPT1 to a file, checks that the program is a release (stripped, with the project's version in its
version resource), installs the MSI with "msiexec /i ... /qn", checks that the program, the service
(automatic start, running), the event source, the spool folder and the settings are there,
prints a job sent on 127.0.0.1, installs a newer version over it (made with wixl from the
same source) and checks that it keeps the settings, removes it with "msiexec /x ... /qn" and
checks that the program, the service and the event source are gone while the settings and the
spool folder stay. The installer's own properties PORT and LISTENADDRESS give the settings of
the fresh machine a free loopback port, so that the service that msiexec starts, as it would on
Windows, is the one tested: nothing is changed behind the installer's back.

    tests/wine/msi.py build-windows-release/ZepLPDServer-1.0.msi \
        build-windows-release/ZepLPDServer.exe

Exit status 0 when every check passed.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blackbox import (SERVICE, Checks, WineSession, binary_data, end_session,  # noqa: E402
                      free_port, send_job, summary, wait_until, wine_missing)

PROGRAM_DIR = "C:\\Program Files\\ZepLPDServer"
PROGRAM = PROGRAM_DIR + "\\" + SERVICE + ".exe"
SPOOL_DIR = "C:\\ProgramData\\ZepLPDServer\\"
SERVICE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + SERVICE
EVENT_SOURCE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + SERVICE
SETTINGS_KEY = "HKLM\\SOFTWARE\\Zep\\ZepLPDServer"
MSIEXEC_TIMEOUT_S = 120
REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
WINDOWS_DIST = os.path.join(REPOSITORY, "dist", "windows")
EXAMPLE_SETTINGS = os.path.join(WINDOWS_DIST, "registry.reg")
INSTALLER_SOURCE = os.path.join(WINDOWS_DIST, "ZepLPDServer.wxs")
UPGRADE_VERSION = "99.0"
VERSION_SIGNATURE = 0xFEEF04BD  # VS_FIXEDFILEINFO's first field


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def registry_values(session, key):
    """The values of a key as reg query lists them, name to (type, data); None without the
    key."""
    code, out = session.wine("reg", "query", key)
    if code != 0:
        return None
    values = {}
    for line in out.splitlines():
        fields = line.strip().split(None, 2)
        if len(fields) >= 2 and fields[1].startswith("REG_"):
            values[fields[0]] = (fields[1], fields[2] if len(fields) > 2 else "")
    return values


def same_bytes(path, other):
    with open(path, "rb") as first, open(other, "rb") as second:
        return first.read() == second.read()


def project_version():
    """The version in CMake's project(), as "major.minor"."""
    with open(os.path.join(REPOSITORY, "CMakeLists.txt")) as file:
        return re.search(r"project\(ZepLPDServer VERSION ([0-9.]+)", file.read()).group(1)


def release_facts(path):
    """Whether a Windows program carries no symbol table, and the file version of its version
    resource as "major.minor.patch.build" (None without one)."""
    with open(path, "rb") as file:
        image = file.read()
    header = struct.unpack_from("<I", image, 0x3C)[0] + 4
    symbols, symbol_count = struct.unpack_from("<II", image, header + 8)
    fixed = image.find(struct.pack("<I", VERSION_SIGNATURE))
    version = None
    if fixed >= 0:
        most, least = struct.unpack_from("<II", image, fixed + 8)
        version = "%d.%d.%d.%d" % (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)
    return symbols == 0 and symbol_count == 0, version


def print_job(port, data, number):
    """Sends a job to LPT1; the answers, or the error of a connection that failed."""
    try:
        return send_job(port, "LPT1", data, number=number)
    except OSError as error:
        return str(error)


def make_upgrade(root, exe):
    """The same installer as a newer version, made with wixl from the same source and program;
    its path."""
    upgrade = os.path.join(root, "upgrade.msi")
    subprocess.run(["wixl", "-a", "x64", "-D", "Version=" + UPGRADE_VERSION, "-D",
                    "ProductCode={%s}" % str(uuid.uuid4()).upper(), "-D",
                    "ProgramFile=" + os.path.basename(exe), "-o", upgrade, INSTALLER_SOURCE],
                   cwd=os.path.dirname(exe), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    return upgrade


def run(msi, exe, keep):
    checks = Checks()
    root = tempfile.mkdtemp(prefix="zeplpd-msi-")
    session = WineSession(root)
    started = time.monotonic()
    try:
        session.start()
        print(f"prefix made in {time.monotonic() - started:.1f} s", flush=True)
        printer = os.path.join(root, "printer.bin")
        open(printer, "wb").close()
        session.link_device("LPT1", printer)
        program_file = session.unix_path(PROGRAM)
        spool = session.unix_path(SPOOL_DIR)
        log_path = os.path.join(spool, SERVICE + ".log")

        def log():
            try:
                with open(log_path, "rb") as file:
                    return file.read().decode("latin-1")
            except FileNotFoundError:
                return ""

        # Installation, with the service started by msiexec.
        port = free_port()
        installing = time.monotonic()
        code, out = session.wine("msiexec", "/i", windows_path(msi), "/qn", f"PORT={port}",
                                 "LISTENADDRESS=127.0.0.1", timeout=MSIEXEC_TIMEOUT_S)
        print(f"msiexec /i took {time.monotonic() - installing:.1f} s", flush=True)
        checks.expect(code == 0, "msiexec /i ends with 0", (code, out))
        checks.expect(os.path.isfile(program_file) and same_bytes(program_file, exe),
                      "the program is installed under Program Files")
        facts = release_facts(exe)
        checks.expect(facts == (True, project_version() + ".0.0"),
                      "the program is stripped and carries the project's version", facts)
        checks.expect(session.wait_state("RUNNING", 20), "the installed service runs",
                      session.service_query())
        service = registry_values(session, SERVICE_KEY) or {}
        checks.expect(service.get("Start") == ("REG_DWORD", "0x2"), "the service starts "
                      "automatically", service.get("Start"))
        checks.expect(service.get("DisplayName", ("", ""))[1] != SERVICE and
                      service.get("Description", ("", ""))[1] != "",
                      "the service has a display name and a description", service)
        checks.expect(service.get("ImagePath", ("", ""))[1].strip('"') == PROGRAM,
                      "the service runs the installed program", service.get("ImagePath"))
        source = registry_values(session, EVENT_SOURCE_KEY) or {}
        checks.expect(source.get("EventMessageFile", ("", ""))[1] == PROGRAM and
                      source.get("TypesSupported") == ("REG_DWORD", "0x7"),
                      "the event source names the installed program", source)
        settings = registry_values(session, SETTINGS_KEY) or {}
        checks.expect(settings.get("Directory") == ("REG_SZ", SPOOL_DIR) and
                      settings.get("KeepJobs") == ("REG_DWORD", "0x1") and
                      settings.get("Port") == ("REG_DWORD", hex(port)) and
                      settings.get("ListenAddress") == ("REG_SZ", "127.0.0.1"),
                      "the settings of a fresh machine", settings)
        queues = registry_values(session, SETTINGS_KEY + "\\Queue") or {}
        checks.expect(list(queues) == ["LPT1"], "the example queue LPT1", queues)
        checks.expect(wait_until(20, lambda: "waiting for connection on port %d" % port in log()),
                      "the service logs its start in the spool folder it was given", log())
        _, out = session.wine(PROGRAM, "-v")
        checks.expect(out.endswith("The service is currently installed\n"),
                      "-v: the service is installed", out)

        # A job from Linux.
        data = binary_data(50000)
        checks.expect(print_job(port, data, 1) == "00000", "a job is acknowledged")
        checks.expect(wait_until(20, lambda: os.path.getsize(printer) >= len(data)),
                      "the job reaches LPT1")
        with open(printer, "rb") as file:
            checks.expect(file.read() == data, "LPT1 holds the job byte for byte")

        # A newer version installs over it and keeps the settings as the administrator left
        # them: the test's port and address, and a changed value.
        code, _ = session.wine("reg", "add", SETTINGS_KEY, "/v", "IdleTimeout", "/t",
                               "REG_DWORD", "/d", "60", "/f")
        settings = registry_values(session, SETTINGS_KEY) or {}
        checks.expect(code == 0 and settings.get("IdleTimeout") == ("REG_DWORD", "0x3c"),
                      "a setting changed by hand", settings)
        upgrade = make_upgrade(root, exe)
        upgrading = time.monotonic()
        code, out = session.wine("msiexec", "/i", windows_path(upgrade), "/qn",
                                 timeout=MSIEXEC_TIMEOUT_S)
        print(f"msiexec /i of the upgrade took {time.monotonic() - upgrading:.1f} s", flush=True)
        checks.expect(code == 0, "msiexec /i of a newer version ends with 0", (code, out))
        checks.expect(registry_values(session, SETTINGS_KEY) == settings and
                      registry_values(session, SETTINGS_KEY + "\\Queue") == queues,
                      "the upgrade keeps the settings", registry_values(session, SETTINGS_KEY))
        checks.expect(session.wait_state("RUNNING", 20) and
                      wait_until(20, lambda: log().count("waiting for connection on port") == 2),
                      "the upgraded service runs", session.service_query())
        open(printer, "wb").close()
        checks.expect(print_job(port, data, 2) == "00000" and
                      wait_until(20, lambda: os.path.getsize(printer) >= len(data)),
                      "the upgraded service prints")

        # Removal: the service is stopped in order, then the program goes; settings stay.
        removing = time.monotonic()
        code, out = session.wine("msiexec", "/x", windows_path(upgrade), "/qn",
                                 timeout=MSIEXEC_TIMEOUT_S)
        print(f"msiexec /x took {time.monotonic() - removing:.1f} s", flush=True)
        checks.expect(code == 0, "msiexec /x ends with 0", (code, out))
        checks.expect(log().endswith(SERVICE + " stopped\r\n"),
                      "the uninstaller stops the service in order", log()[-300:])
        checks.expect(session.service_query(installed=False) == (None, None),
                      "no service is left", session.service_query(installed=False))
        checks.expect(registry_values(session, SERVICE_KEY) is None, "no service key is left")
        checks.expect(registry_values(session, EVENT_SOURCE_KEY) is None,
                      "no event source is left")
        checks.expect(not os.path.lexists(program_file) and
                      not os.path.lexists(session.unix_path(PROGRAM_DIR)),
                      "no program file or folder is left")
        checks.expect(registry_values(session, SETTINGS_KEY) == settings and
                      registry_values(session, SETTINGS_KEY + "\\Queue") == queues,
                      "the settings are kept", registry_values(session, SETTINGS_KEY))
        checks.expect(os.path.isdir(spool) and "ZepLPDServer stopped" in log(),
                      "the spool folder and its log are kept", log()[-300:])

        # The Windows example settings file imports and matches the installer's defaults.
        code, _ = session.wine("regedit", "/S", windows_path(EXAMPLE_SETTINGS))
        example = registry_values(session, SETTINGS_KEY) or {}
        installed = {"Directory": ("REG_SZ", SPOOL_DIR), "Port": ("REG_DWORD", "0x203"),
                     "ListenAddress": ("REG_SZ", "0.0.0.0"), "IdleTimeout": ("REG_DWORD", "0x12c"),
                     "KeepJobs": ("REG_DWORD", "0x1")}
        checks.expect(code == 0 and example == installed and
                      registry_values(session, SETTINGS_KEY + "\\Queue") == queues,
                      "the example settings file holds the installer's defaults", example)
    finally:
        end_session(session, root, keep)
    return summary(checks, started, session)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("msi", help="the ZepLPDServer-<version>.msi to test")
    parser.add_argument("exe", help="the ZepLPDServer.exe that the MSI carries")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    arguments = parser.parse_args()
    if wine_missing():
        return 2
    return run(os.path.abspath(arguments.msi), os.path.abspath(arguments.exe), arguments.keep)


if __name__ == "__main__":
    sys.exit(main())
