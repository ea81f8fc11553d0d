#!/usr/bin/python3
"""Screenshots of the invigilators' board for the README: the real exam-server
with the sample roster, workstations played from loopback addresses (present,
absent, throttled, one gone since it logged in, a second seat refused, a
note), and the board in headless Chromium at 1366x768.

  board-screenshots.py --server EXE --roster CSV --out DIR
"""
import argparse
import csv
import os
import shutil
import sys
import tempfile
import time
import urllib.request
import json

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "tests", "board"))
from BoardBrowserTest import Server, log_in, make_browser, row_status, wait_until  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def post(url, path, body):
    request = urllib.request.Request(url.rstrip("/") + path, data=json.dumps(body).encode("utf-8"), method="POST",
                                     headers={"Content-Type": "application/json", "X-Exam-Board": "1"})
    urllib.request.urlopen(request, timeout=10).read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--roster", required=True)
    parser.add_argument("--out", required=True)
    arguments = parser.parse_args()
    with open(arguments.roster, encoding="utf-8-sig", newline="") as roster_file:
        rows = [row for row in csv.reader(roster_file) if row and any(c.isdigit() for c in row[0])]

    work = tempfile.mkdtemp(prefix="board-shots-")
    profile = os.path.join(work, "profile")
    server = Server(arguments.server, arguments.roster, work, "127.0.0.1:0")
    browser = None
    held = []
    try:
        port = int(server.wait_for(r"^listening on 127\.0\.0\.1:(\d+)").group(1))
        url = server.wait_for(r"^board (http://\S+)").group(1)
        browser = make_browser(profile)
        browser.get(url)
        wait_until(browser, "the board", lambda: row_status(browser, rows[0][0]) is not None)

        # Five candidates at their workstations.
        for i in range(5):
            connection, reply = log_in(port, f"127.0.1.{11 + i}", f"{rows[i][0]}fg{rows[i][1]}")
            assert reply == b"1", reply
            held.append(connection)
        # One logged in, then its workstation went down.
        gone, reply = log_in(port, "127.0.1.16", f"{rows[5][0]}fg{rows[5][1]}")
        assert reply == b"1", reply
        gone.close()
        # Someone keeps guessing at one workstation until it is throttled.
        guesser, _ = log_in(port, "127.0.1.40", f"{rows[6][0]}fg110101200001011234")
        for _ in range(10):
            guesser.sendall(f"{rows[6][0]}fg110101200001011234".encode())
            guesser.recv(4)
        held.append(guesser)
        # The first candidate's numbers typed at another workstation.
        intruder, _ = log_in(port, "127.0.1.41", f"{rows[0][0]}fg{rows[0][1]}")
        held.append(intruder)
        post(url, f"/api/candidates/{rows[7][0]}/note", {"text": "按了信息有误，已举手，正在核对证件"})

        wait_until(browser, "the throttled alert",
                   lambda: len(browser.find_elements(By.CSS_SELECTOR, "#alerts .alert")) >= 2)
        wait_until(browser, "the departed candidate", lambda: row_status(browser, rows[5][0]) == "↩ 已离开")
        time.sleep(0.5)
        os.makedirs(arguments.out, exist_ok=True)
        browser.save_screenshot(os.path.join(arguments.out, "board.png"))
        browser.find_element(By.ID, "tab-workstations").click()
        wait_until(browser, "the workstations", lambda: row_status(browser, "127.0.1.40") == "⊘ 已限制")
        time.sleep(0.3)
        browser.save_screenshot(os.path.join(arguments.out, "board-workstations.png"))
        print(f"board-screenshots: wrote {arguments.out}/board.png and board-workstations.png")
    finally:
        for connection in held:
            connection.close()
        if browser is not None:
            browser.quit()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
