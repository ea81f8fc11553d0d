#!/usr/bin/python3
"""The demo's other workstations: plays one room's seats from the plan's
loopback addresses against the demo's exam server, so that its board shows a
room as it stands during an exam. Candidates present at their own seats, one
at another seat's workstation (wrong seat), one whose workstation logged in
and died (workstation down), the rest absent; seat 01 is left to the
candidate's journey in Wine. Holds the workstations open until it is ended.

  demo-seats.py --port N --roster FILE --rooms FILE --room NAME
"""
import argparse
import csv
import signal
import socket
import sys
import time

START_SECONDS = 20
PRESENT_SEATS = [f"{seat:02d}" for seat in range(2, 25)]
WRONG_SEAT = ("25", "26")  # seat 25's candidate at seat 26's workstation
DOWN_SEAT = "27"


def log_in(port, address, candidate):
    """Connects from `address` (the server may still be starting) and logs
    `candidate` in; the connection and the server's reply."""
    deadline = time.monotonic() + START_SECONDS
    while True:
        connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        connection.bind((address, 0))
        try:
            connection.connect(("127.0.0.1", port))
            break
        except ConnectionRefusedError:
            connection.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)
    connection.settimeout(10)
    connection.sendall(f"{candidate[0]}fg{candidate[1]}".encode("ascii"))
    return connection, connection.recv(16)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--roster", required=True)
    parser.add_argument("--rooms", required=True)
    parser.add_argument("--room", required=True)
    arguments = parser.parse_args()

    with open(arguments.roster, encoding="utf-8-sig", newline="") as roster_file:
        candidates = [row for row in csv.reader(roster_file) if row and row[0][:1].isdigit()]
    by_seat = {row[4]: row for row in candidates if row[3] == arguments.room}
    with open(arguments.rooms, encoding="utf-8-sig", newline="") as plan_file:
        address_of = {row["座位号"]: row["IP地址"] for row in csv.DictReader(plan_file) if row["考场"] == arguments.room}

    held = []
    plays = [(seat, seat) for seat in PRESENT_SEATS] + [WRONG_SEAT, (DOWN_SEAT, DOWN_SEAT)]
    for candidate_seat, workstation_seat in plays:
        connection, reply = log_in(arguments.port, address_of[workstation_seat], by_seat[candidate_seat])
        if reply != b"1":
            print(f"demo: seat {workstation_seat}'s login was answered {reply!r}", file=sys.stderr)
        if workstation_seat == DOWN_SEAT:
            connection.close()
        else:
            held.append(connection)
    print(f"demo: {arguments.room}: {len(PRESENT_SEATS)} seats present, seat {WRONG_SEAT[0]}'s candidate at seat "
          f"{WRONG_SEAT[1]}, seat {DOWN_SEAT}'s workstation down, the others absent")
    sys.stdout.flush()
    # The workstations stay logged in until the demo ends this program.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.pause()
    return 0


if __name__ == "__main__":
    sys.exit(main())
