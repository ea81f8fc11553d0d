#!/usr/bin/env python3
"""Checks a release archive: exactly the expected files, each of the right
kind and version, stored reproducibly (sorted, fixed times, no extra fields).

    check_archive.py ZIP VERSION SOURCE_DATE_EPOCH
"""
import configparser
import io
import os
import stat
import struct
import sys
import tarfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_version  # noqa: E402


def expected_files(name, version):
    return {
        f"{name}/DEPLOYMENT.md": "guide",
        f"{name}/config.ini": "config",
        f"{name}/client/win32/ExamClient.exe": ("i386", True),
        f"{name}/client/win64/ExamClient.exe": ("amd64", True),
        f"{name}/setup/{name}-setup.exe": ("i386", True),
        f"{name}/server/windows-x86_64/exam-server.exe": ("amd64", False),
        f"{name}/server/linux-x86_64/exam-server": "elf",
        f"{name}/server/roster.csv": "roster",
        f"{name}/server/README.md": "server guide",
        f"{name}/server/linux-x86_64/exam-server.service": "unit",
        f"{name}/server/windows-x86_64/start-server.bat": "batch",
        f"{name}/server/linux-x86_64/exam-server_{version}_amd64.deb": "deb",
        f"{name}/server/windows-x86_64/ExamServer-{version}-setup.exe": ("i386", "server setup"),
    }


def deb_problems(data, version):
    """A Debian binary package of the exam server at this version: an ar
    archive whose first member is debian-binary, then control and data."""
    if not data.startswith(b"!<arch>\n"):
        return ["not an ar archive"]
    members = []
    at = 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        size = int(header[48:58].decode("ascii").strip())
        members.append((header[:16].decode("ascii").strip().rstrip("/"), data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    names = [m[0] for m in members]
    if names[:1] != ["debian-binary"] or members[0][1] != b"2.0\n" or names[1:2] != ["control.tar.xz"] \
            or not any(n.startswith("data.tar") for n in names):
        return [f"members {names}"]
    with tarfile.open(fileobj=io.BytesIO(members[1][1]), mode="r:xz") as control:
        fields = control.extractfile("./control").read().decode("utf-8")
    bad = []
    for needed in ("Package: exam-server\n", f"Version: {version}\n", "Architecture: amd64\n", "Depends: libc6"):
        if needed not in fields:
            bad.append(f"control has no {needed.strip()!r}")
    return bad


def pe_machine(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        return None
    return pe_version.MACHINES.get(struct.unpack_from("<H", data, pe + 4)[0])


def check(path, version, epoch):
    bad = []
    name = f"ExamClient-{version}"
    want = expected_files(name, version)
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        names = [i.filename for i in infos]
        if sorted(set(names)) != sorted(want):
            bad.append(f"entries {sorted(names)}, expected {sorted(want)}")
        if names != sorted(names):
            bad.append("entries are not sorted")
        stamp = time.gmtime(epoch)[:6]
        dos_stamp = stamp[:5] + (stamp[5] - stamp[5] % 2,)
        for info in infos:
            where = info.filename
            if info.date_time != dos_stamp:
                bad.append(f"{where}: time {info.date_time}, expected {dos_stamp}")
            if info.extra:
                bad.append(f"{where}: extra fields {info.extra!r}")
            kind = want.get(where)
            if kind is None:
                continue
            data = archive.read(info)
            mode = info.external_attr >> 16
            executable = kind not in ("guide", "config", "roster", "server guide", "unit", "batch", "deb")
            if bool(mode & stat.S_IXUSR) != executable:
                bad.append(f"{where}: mode {oct(mode)}")
            if isinstance(kind, tuple):
                machine, versioned = kind
                if pe_machine(data) != machine:
                    bad.append(f"{where}: machine {pe_machine(data)}, expected {machine}")
                if versioned == "server setup":
                    # Its own product name; the version as the client's.
                    expected = tuple(int(part) for part in version.split(".")) + (0,)
                    found = pe_version.pe_machine_and_version(data)[1]
                    if found != expected:
                        bad.append(f"{where}: file version {found}, expected {expected}")
                elif versioned:
                    bad += [f"{where}: {p}" for p in pe_version.problems(data, version)]
            elif kind == "elf":
                # ELF, 64-bit, little-endian, x86-64, executable or PIE.
                if data[:6] != b"\x7fELF\x02\x01" or struct.unpack_from("<HH", data, 16) not in ((2, 62), (3, 62)):
                    bad.append(f"{where}: not a Linux x86-64 program")
            elif kind == "config":
                parser = configparser.ConfigParser(comment_prefixes=(";",))
                parser.optionxform = str
                parser.read_string(data.decode("ascii"))
                if dict(parser["Server"]) != {"IP": "127.0.0.1", "Port": "19730"}:
                    bad.append(f"{where}: [Server] is {dict(parser['Server'])}")
                if b"\r\n" not in data or b"\n" in data.replace(b"\r\n", b""):
                    bad.append(f"{where}: not CRLF line ends")
            elif kind == "roster":
                rows = data.decode("utf-8").splitlines()
                if len(rows) < 2 or any(len(r.split(",")) != 3 for r in rows):
                    bad.append(f"{where}: not a three-column roster")
            elif kind == "server guide":
                if "--session" not in data.decode("utf-8"):
                    bad.append(f"{where}: not the exam server's README")
            elif kind == "deb":
                bad += [f"{where}: {p}" for p in deb_problems(data, version)]
            elif kind == "unit":
                text = data.decode("ascii")
                for needed in ("Restart=on-failure", "User=", "WorkingDirectory=", "ExecStart="):
                    if needed not in text:
                        bad.append(f"{where}: no {needed}")
            elif kind == "batch":
                # cmd.exe reads it in the console's code page: ASCII only, CRLF.
                if any(byte > 0x7F for byte in data) or b"\n" in data.replace(b"\r\n", b""):
                    bad.append(f"{where}: not ASCII with CRLF line ends")
                if b"pause" not in data:
                    bad.append(f"{where}: does not keep its window open")
            elif kind == "guide":
                text = data.decode("utf-8")
                for needed in ("config.ini", "/S /IP=", "/PORT=", "--roster", "--session", "exam-audit-", "部署",
                               "/ROSTER=", "exam-server.conf", "apt install", "/var/lib/exam-server"):
                    if needed not in text:
                        bad.append(f"{where}: says nothing of {needed!r}")
    return bad


def main():
    path, version, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    bad = check(path, version, epoch)
    for reason in bad:
        print(f"{path}: {reason}")
    if not bad:
        print(f"{path}: {len(expected_files('', version))} files, all as expected")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
