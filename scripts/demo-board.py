#!/usr/bin/python3
"""The demo's photographer: while the candidate's journey plays in Wine, at
each step (STEP.ready in DIR) it saves the client's screen (STEP-client.png,
from the X display) and the invigilators' board (STEP-board.png, headless
Chromium at 1366x768, open all along so that it updates itself), then
writes STEP.done. Bounded waits.

  demo-board.py --board URL --dir DIR --display :N STEP...
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "tests", "board"))
from BoardBrowserTest import make_browser  # noqa: E402

STEP_SECONDS = 120


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--board", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--display", required=True)
    parser.add_argument("steps", nargs="+")
    arguments = parser.parse_args()

    profile = tempfile.mkdtemp(prefix="demo-board-")
    browser = make_browser(profile)
    try:
        browser.get(arguments.board)
        for step in arguments.steps:
            ready = os.path.join(arguments.dir, step + ".ready")
            deadline = time.monotonic() + STEP_SECONDS
            while not os.path.exists(ready):
                if time.monotonic() > deadline:
                    print(f"demo: the journey did not reach {step}", file=sys.stderr)
                    return 1
                time.sleep(0.1)
            # The board shows a change about a quarter of a second after it.
            time.sleep(1)
            client_png = os.path.join(arguments.dir, step + "-client.png")
            board_png = os.path.join(arguments.dir, step + "-board.png")
            subprocess.run(["import", "-display", arguments.display, "-window", "root", client_png], check=True)
            browser.save_screenshot(board_png)
            print(f"demo: {step}: {client_png}, {board_png}")
            with open(os.path.join(arguments.dir, step + ".done"), "w") as done:
                done.write("done\n")
        return 0
    finally:
        browser.quit()


if __name__ == "__main__":
    sys.exit(main())
