#!/usr/bin/python3
"""The board in a real browser: headless Chromium driven by chromedriver.

Starts the real exam-server on 127.0.0.1, opens its board, logs a workstation
in with a real login request and sees the candidate turn present on the open
page; raises and dismisses a second-seat alert; releases the seat from the
page and sees it free; then a board bound to 0.0.0.0 shows nothing without
its token. On the way: the keyboard keeps its focus across a push, the view
tabs answer the arrow keys, and axe-core finds nothing serious on the board.
Every wait is bounded; no timing is asserted.

  BoardBrowserTest.py --server EXE --roster CSV --work DIR
"""
import argparse
import csv
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WAIT_SECONDS = 20


class Server:
    """exam-server as a child process, its output collected line by line."""

    def __init__(self, exe, roster, work, board, *extra):
        self.log = os.path.join(work, "audit.csv")
        self.process = subprocess.Popen(
            [exe, "--roster", roster, "--listen", "127.0.0.1:0", "--log", self.log, "--board", board, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, encoding="utf-8")
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_for(self, pattern):
        deadline = time.monotonic() + WAIT_SECONDS
        with self.changed:
            while True:
                for line in self.lines:
                    match = re.search(pattern, line)
                    if match:
                        return match
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    raise AssertionError(f"no output matching {pattern!r}; output:\n" + "\n".join(self.lines))
                self.changed.wait(left)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(2)
            try:
                self.process.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def log_in(port, source, request):
    """One workstation: a TCP connection from its own loopback address."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS, source_address=(source, 0))
    connection.sendall(request.encode("ascii"))
    reply = connection.recv(16)
    return connection, reply


def make_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--no-first-run", "--disable-sync",
                 f"--user-data-dir={profile}", "--window-size=1366,768", "--lang=zh-CN"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


FAILURE_SHOT = None


def wait_until(browser, what, condition):
    try:
        return WebDriverWait(browser, WAIT_SECONDS, poll_frequency=0.1).until(lambda _: condition())
    except Exception as error:
        if FAILURE_SHOT:
            browser.save_screenshot(FAILURE_SHOT)
        raise AssertionError(f"timed out waiting for {what} (screenshot: {FAILURE_SHOT})") from error


def row_text(browser, key, part=""):
    """Read in one script: the page re-renders rows while it is being read."""
    return browser.execute_script(
        "const cell = document.querySelector(arguments[0]); return cell ? cell.innerText : null;",
        f'#table-body tr[data-key="{key}"] {part}')


def row_status(browser, candidate_number):
    return row_text(browser, candidate_number, ".badge")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def tab_to(browser, what, focus_key, presses=100):
    """Presses Tab from the top of the page until the element with this focus key has the focus."""
    browser.execute_script("document.activeElement && document.activeElement.blur(); window.scrollTo(0, 0);")
    for _ in range(presses):
        ActionChains(browser).send_keys(Keys.TAB).perform()
        if browser.execute_script("return document.activeElement.dataset.focusKey") == focus_key:
            return
    raise AssertionError(f"{presses} presses of Tab did not reach {what}")


# axe-core 4.10.3 from the npm registry, fetched and checked by
# scripts/fetch-axe-core.sh (install-deps.sh runs it); checked here again.
AXE = os.path.join(os.environ.get("EXAM_AXE_CORE_DIR", "/var/cache/exam-server-test/axe-core-4.10.3"), "axe.min.js")
AXE_SHA256 = "880970c081707360e64f34cea25ff91892f5bc95675b0776925b9709dd8a68bb"


def axe_check(browser, page):
    """Runs axe-core on the open page, injected through WebDriver so that the
    page's content policy stays as served; prints what it found and fails on
    any violation of impact serious or critical."""
    check(os.path.exists(AXE), f"{AXE} missing: run scripts/install-deps.sh (scripts/fetch-axe-core.sh)")
    with open(AXE, "rb") as axe_file:
        source = axe_file.read()
    check(hashlib.sha256(source).hexdigest() == AXE_SHA256, f"{AXE} is not the axe-core 4.10.3 it should be")
    browser.execute_script(source.decode("utf-8"))
    browser.set_script_timeout(60)
    found = browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, { resultTypes: ['violations'] })"
        "  .then((result) => done(result.violations.map((v) => ({ id: v.id, impact: v.impact,"
        "     nodes: v.nodes.map((node) => node.target.join(' ')) }))))"
        "  .catch((error) => done({ error: String(error) }));")
    check(isinstance(found, list), f"axe-core did not run on {page}: {found}")
    print(f"axe {page}: {len(found)} violation(s)" + "".join(
        f"\n  {v['impact']} {v['id']}: {len(v['nodes'])} node(s), e.g. {', '.join(v['nodes'][:3])}" for v in found))
    bad = [v["id"] for v in found if v["impact"] in ("serious", "critical")]
    check(not bad, f"axe-core finds serious or critical violations on {page}: {', '.join(bad)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--roster", required=True)
    parser.add_argument("--work", required=True)
    arguments = parser.parse_args()

    for tool in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        check(os.path.exists(tool), f"{tool} missing: run scripts/install-deps.sh")
    shutil.rmtree(arguments.work, ignore_errors=True)
    os.makedirs(arguments.work)
    global FAILURE_SHOT
    FAILURE_SHOT = os.path.join(arguments.work, "failure.png")
    with open(arguments.roster, encoding="utf-8-sig", newline="") as roster_file:
        rows = [row for row in csv.reader(roster_file) if row and any(c.isdigit() for c in row[0])]
    number, id_card, name = rows[0][:3]
    request = f"{number}fg{id_card}"

    profile = tempfile.mkdtemp(prefix="board-browser-")
    servers = []
    browser = None
    try:
        server = Server(arguments.server, arguments.roster, arguments.work, "127.0.0.1:0")
        servers.append(server)
        port = int(server.wait_for(r"^listening on 127\.0\.0\.1:(\d+)").group(1))
        board_url = server.wait_for(r"^board (http://\S+)").group(1)

        browser = make_browser(profile)
        browser.get(board_url)
        wait_until(browser, "the push channel to connect", lambda: "实时" in browser.find_element(By.ID, "link").text)
        wait_until(browser, f"{number} listed as absent", lambda: row_status(browser, number) == "— 未到")
        # Set on the open page: a reload would lose it.
        browser.execute_script("window.boardOpenedOnce = true;")
        browser.save_screenshot(os.path.join(arguments.work, "1-absent.png"))
        # The keyboard is on the candidate's note button when the login's push redraws the table.
        tab_to(browser, f"{number}'s note button", f"note:{number}")

        workstation, reply = log_in(port, "127.0.0.31", request)
        check(reply == b"1", f"the login was not accepted: {reply!r}")
        wait_until(browser, f"{number} present", lambda: row_status(browser, number) == "✔ 在座")
        check(browser.execute_script("return document.activeElement.dataset.focusKey") == f"note:{number}",
              "the push took the keyboard's focus away from the note button")
        check(browser.execute_script("return window.boardOpenedOnce === true;"), "the page reloaded")
        row = row_text(browser, number)
        check("127.0.0.31" in row and name in row, f"the row lacks the workstation or name: {row}")
        check(id_card[:-4] not in browser.page_source, "the page holds an ID-card number")
        check(browser.find_element(By.ID, "count-present").text == "1", "the present count is not 1")

        # Someone types the same numbers at another workstation: an alert
        # that stays until an invigilator dismisses it.
        intruder, reply = log_in(port, "127.0.0.32", request)
        check(reply == b"0", "a second seat was accepted")
        alert_text = wait_until(browser, "the second-seat alert", lambda: browser.execute_script(
            "const alert = document.querySelector('#alerts .alert'); return alert ? alert.innerText : null;"))
        check("127.0.0.32" in alert_text and "二次登录" in alert_text, f"unexpected alert: {alert_text}")
        browser.save_screenshot(os.path.join(arguments.work, "2-present-alert.png"))
        axe_check(browser, "the board")
        # The view tabs: the arrow key moves to the next tab and shows its view.
        browser.find_element(By.ID, "tab-candidates").send_keys(Keys.ARROW_RIGHT)
        check(browser.execute_script(
            "const tab = document.activeElement; return tab.id === 'tab-workstations' && tab.getAttribute('aria-selected')"
            " === 'true' && document.getElementById('table-panel').getAttribute('aria-labelledby') === tab.id"),
              "ArrowRight on the candidates' tab did not select and focus the workstations' tab")
        wait_until(browser, "the workstations' view", lambda: row_text(browser, "127.0.0.31") is not None)
        browser.find_element(By.ID, "tab-workstations").send_keys(Keys.HOME)
        wait_until(browser, "the candidates' view again", lambda: row_status(browser, number) == "✔ 在座")
        browser.find_element(By.CSS_SELECTOR, "#alerts .alert button.dismiss").click()
        wait_until(browser, "the alert to go", lambda: not browser.find_elements(By.CSS_SELECTOR, "#alerts .alert"))

        # The workstation died: the seat is released from the page.
        browser.find_element(By.CSS_SELECTOR, f'#table-body tr[data-key="{number}"] button.release').click()
        wait_until(browser, "the release dialog", lambda: browser.find_element(By.ID, "action-dialog").is_displayed())
        browser.find_element(By.ID, "action-text").send_keys("机器死机，换到备用机")
        browser.find_element(By.ID, "action-submit").click()
        wait_until(browser, f"{number} released", lambda: row_status(browser, number) == "↩ 已离开")
        browser.find_element(By.ID, "tab-workstations").click()
        wait_until(browser, "the workstation back at the login window",
                   lambda: "登录窗口" in (row_text(browser, "127.0.0.31") or ""))
        browser.save_screenshot(os.path.join(arguments.work, "3-released.png"))
        # The old connection stays and may log in again.
        workstation.sendall(request.encode("ascii"))
        check(workstation.recv(16) == b"1", "the released workstation could not log in again")
        workstation.close()
        intruder.close()

        with open(server.log, encoding="utf-8-sig") as log:
            audit = log.read()
        check(",released,seat released," in audit and "机器死机" in audit, "no release line in the audit log")
        check(",dismissed,alert dismissed," in audit, "no dismissal line in the audit log")

        # A board for the invigilators' network: nothing without the token.
        locked_work = os.path.join(arguments.work, "locked")
        os.makedirs(locked_work)
        locked = Server(arguments.server, arguments.roster, locked_work, "0.0.0.0:0")
        servers.append(locked)
        locked_url = locked.wait_for(r"^board (http://127\.0\.0\.1:\d+/\?token=\w+)").group(1)
        bare_url = locked_url.split("?")[0]
        browser.get(bare_url)
        wait_until(browser, "the refusal page", lambda: browser.execute_script("return document.readyState") == "complete")
        check(name not in browser.page_source and number not in browser.page_source,
              "the board showed the roster without its token")
        try:
            urllib.request.urlopen(bare_url + "api/state", timeout=WAIT_SECONDS)
            raise AssertionError("the state was served without the token")
        except urllib.error.HTTPError as error:
            check(error.code == 401, f"expected 401, got {error.code}")
        browser.save_screenshot(os.path.join(arguments.work, "4-no-token.png"))
        browser.get(locked_url)
        wait_until(browser, "the board with its token", lambda: row_status(browser, number) == "— 未到")
        print("board browser test: passed")
    finally:
        if browser is not None:
            browser.quit()
        for server in servers:
            server.stop()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print(f"board browser test: FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
