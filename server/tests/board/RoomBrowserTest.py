#!/usr/bin/python3
"""A room's pages in a real browser: headless Chromium driven by chromedriver.

Starts the real exam-server with the sample roster and its two-room plan,
opens the plan of 第1考场, logs workstations in from the plan's loopback
addresses and sees the seats change on the open page (a candidate at another
seat's workstation flagged), moves a candidate to a spare seat from the page,
checks the actions' refusals (409 for a held seat, 422 for a plan that does
not load, which changes nothing), ends the exam so that a closing workstation
counts as finished, checks that the projector shows neither names nor ID-card
digits, and prints
the room's record to PDF (Page.printToPDF), whose text (pdftotext) holds
every seat. The plan works from the keyboard (Tab to a seat, Enter opens its
dialog, a push keeps the focus and the scroll), its text and counts are large
enough at 1366x768 and larger on the projector, and axe-core finds nothing
serious on the plan, the projector or the record. A second server with a late-entry time refuses a first login
until the candidate is admitted. Every wait is bounded; no timing is asserted.

  RoomBrowserTest.py --server EXE --roster CSV --rooms CSV --work DIR
"""
import argparse
import base64
import csv
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.parse
import urllib.request

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from BoardBrowserTest import Server, axe_check, check, log_in, make_browser, tab_to, wait_until  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ROOM = "第1考场"


# The page redraws the grid on every change, so a seat is read in one script
# call: an element found first and read later may be gone by then.
def seat_state(browser, seat):
    return browser.execute_script(
        "const box = document.querySelector(`#grid .seat[data-seat='${arguments[0]}']`);"
        "return box ? box.dataset.state : null;", seat)


def seat_text(browser, seat):
    return browser.execute_script(
        "const box = document.querySelector(`#grid .seat[data-seat='${arguments[0]}']`);"
        "return box ? box.innerText : '';", seat)


def text_sizes(browser):
    """The smallest computed font size of a seat's text and of a count, in px."""
    return browser.execute_script(
        "const sizes = (selector) => [...document.querySelectorAll(selector)]"
        "  .filter((node) => node.offsetParent !== null && node.textContent.trim() !== '')"
        "  .map((node) => parseFloat(getComputedStyle(node).fontSize));"
        "return { window: [innerWidth, innerHeight], seats: Math.min(...sizes('#grid .seat, #grid .seat *')),"
        "  counts: Math.min(...sizes('.count-value')) };")


def request_json(url, body=None):
    """GET, or POST with the page's action header; (status, JSON answer)."""
    headers = {"Content-Type": "application/json", "X-Exam-Board": "1"}
    data = None if body is None else json.dumps(body).encode("utf-8")
    request = urllib.request.Request(url, data=data, headers=headers, method="GET" if body is None else "POST")
    try:
        with urllib.request.urlopen(request, timeout=20) as response:
            return response.status, json.loads(response.read() or b"{}")
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or b"{}")


def get(url):
    return request_json(url)


def post(url, body):
    return request_json(url, body)


def check_late_entry(arguments, candidates):
    """After the late-entry time a first login waits for an invigilator's admission."""
    work = os.path.join(arguments.work, "late")
    os.makedirs(work)
    server = Server(arguments.server, arguments.roster, work, "127.0.0.1:0", "--rooms", arguments.rooms,
                    "--late-entry-until", "00:00")
    try:
        port = int(server.wait_for(r"^listening on 127\.0\.0\.1:(\d+)").group(1))
        board_url = server.wait_for(r"^board (http://\S+)").group(1).rstrip("/")
        number, id_card = candidates[0][:2]
        connection, reply = log_in(port, "127.0.1.1", f"{number}fg{id_card}")
        check(reply == b"0", "a late first login was let in")
        status, room = get(board_url + "/api/rooms/" + urllib.parse.quote(ROOM) + "/state")
        check(status == 200 and room["room"]["seats"][0]["late"], "the seat does not say its candidate waits")
        check(post(board_url + f"/api/candidates/{number}/admit", {})[0] == 200, "the admission was not taken")
        connection.sendall(f"{number}fg{id_card}".encode("ascii"))
        check(connection.recv(16) == b"1", "the admitted candidate could not log in")
        connection.close()
        with open(server.log, encoding="utf-8-sig") as log:
            audit = log.read()
        check(",rejected,late," in audit and ",admitted,late entry admitted," in audit,
              "no late refusal and admission in the audit log")
    finally:
        server.stop()


def check_room_tokens(arguments, candidates, browser, address_of, by_seat):
    """On a board open to the network a room's token opens its room and gets nothing of another."""
    work = os.path.join(arguments.work, "tokens")
    os.makedirs(work)
    given = os.path.join(work, "room-tokens.csv")
    room_token = "room-one-invigilators-0001"
    with open(given, "w", encoding="utf-8-sig", newline="") as tokens_file:
        tokens_file.write(f"考场,token\r\n{ROOM},{room_token}\r\n")
    server = Server(arguments.server, arguments.roster, work, "0.0.0.0:0", "--rooms", arguments.rooms,
                    "--room-tokens", given)
    try:
        port = int(server.wait_for(r"^listening on 127\.0\.0\.1:(\d+)").group(1))
        board_port = server.wait_for(r"^board http://127\.0\.0\.1:(\d+)/").group(1)
        server.wait_for(r"exam-room-tokens\.txt")
        kept_path = os.path.join(work, "exam-room-tokens.txt")
        check(os.stat(kept_path).st_mode & 0o077 == 0, "the room tokens' file is readable by others")
        with open(kept_path, encoding="utf-8") as kept_file:
            kept = kept_file.read()
        check(f"token={room_token}" in kept, "the operator's room token is not the one kept")
        projector_token = re.search(r"^room=" + ROOM + r"\ntoken=\S+\nprojector=(\S+)$", kept, re.M).group(1)
        other = next(name for name in re.findall(r"^room=(.+)$", kept, re.M) if name != ROOM)
        other_rows = [row for row in candidates if row[3] == other]
        check(other_rows, f"the roster has nobody in {other}")

        base = f"http://127.0.0.1:{board_port}"
        room_path = "/rooms/" + urllib.parse.quote(ROOM)
        other_path = "/rooms/" + urllib.parse.quote(other)

        def as_room(path, body=None, token=room_token):
            return request_json(base + path + ("&" if "?" in path else "?") + "token=" + token, body)

        def status_of(path, token):
            try:
                with urllib.request.urlopen(base + path + "?token=" + token, timeout=20) as response:
                    return response.status
            except urllib.error.HTTPError as error:
                return error.code

        # The room's own page, live, with nothing of the other room in it.
        browser.get(base + "/?token=" + room_token)
        wait_until(browser, "the room's page from /", lambda: browser.current_url.startswith(base + room_path + "?"))
        wait_until(browser, "the room's plan", lambda: browser.execute_script("return document.body.dataset.loaded") == "true")
        wait_until(browser, "the room's push channel", lambda: "实时" in browser.find_element(By.ID, "link").text)
        connection, reply = log_in(port, address_of["01"], f"{by_seat['01'][0]}fg{by_seat['01'][1]}")
        try:
            check(reply == b"1", "seat 01's login on the board with tokens")
            wait_until(browser, "seat 01 logged in through a room's token", lambda: seat_state(browser, "01") == "logged-in")
        finally:
            connection.close()
        check(not browser.find_element(By.ID, "reload-plan").is_displayed(),
              "a room's page offers the centre's reload of the plan")
        shown = browser.page_source
        check(other not in shown, f"the room's page names {other}")
        for row in other_rows:
            check(row[0] not in shown and row[2] not in shown, f"the room's page shows {other}'s candidate {row[0]}")
        status, state = as_room("/api" + room_path + "/state")
        answer = json.dumps(state, ensure_ascii=False)
        check(status == 200 and other not in answer and "expected" not in state.get("session", {}),
              f"the room's state tells of the centre: {answer[:300]}")
        for row in other_rows:
            check(row[0] not in answer, f"the room's state holds {other}'s candidate {row[0]}")

        # Nothing of another room, nor the centre's own paths.
        for path in (other_path, other_path + "/projector", "/api" + other_path + "/state", "/api" + other_path + "/events",
                     "/api/state", "/api/events", "/attendance.csv"):
            check(status_of(path, room_token) == 403, f"a room's token got {path}")
        browser.get(base + other_path + "?token=" + room_token)
        check(other not in browser.execute_script("return document.body.innerText"), "the other room's page opened")
        check(as_room(f"/api/candidates/{other_rows[0][0]}/note", {"text": "x"})[0] == 403,
              "a room's token wrote a note on another room's candidate")
        check(as_room(f"/api/candidates/{by_seat['04'][0]}/move", {"room": other, "seat": "01"})[0] == 403,
              "a room's token moved its candidate into another room")
        check(as_room("/api/rooms/reload", {})[0] == 403, "a room's token reloaded the plan")
        check(as_room("/api/exam-over", {})[0] == 403, "a room's token ended the exam for the centre")
        check(as_room(f"/api/candidates/{by_seat['04'][0]}/note", {"text": "举手"})[0] == 200,
              "a room's token could not write a note on its own candidate")

        # The projector's token: its projector page only, and no actions.
        check(status_of(room_path + "/projector", projector_token) == 200, "the projector's token got no page")
        check(as_room("/api" + room_path + "/projector-state", token=projector_token)[0] == 200,
              "the projector's token got no state")
        for path in (room_path, room_path + "/record", "/api" + room_path + "/state", "/api/state"):
            check(status_of(path, projector_token) == 403, f"the projector's token got {path}")
        check(as_room(f"/api/candidates/{by_seat['04'][0]}/note", {"text": "x"}, token=projector_token)[0] == 403,
              "the projector's token acted")
        check(request_json(base + "/api/state")[0] == 401, "the board answered without a token")
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--roster", required=True)
    parser.add_argument("--rooms", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshots", help="also save the README's pictures here")
    arguments = parser.parse_args()

    for tool in ("/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/pdftotext"):
        check(os.path.exists(tool), f"{tool} missing: run scripts/install-deps.sh")
    shutil.rmtree(arguments.work, ignore_errors=True)
    os.makedirs(arguments.work)
    with open(arguments.roster, encoding="utf-8-sig", newline="") as roster_file:
        candidates = [row for row in csv.reader(roster_file) if row and row[0][:1].isdigit()]
    by_seat = {row[4]: row for row in candidates if row[3] == ROOM}
    with open(arguments.rooms, encoding="utf-8-sig", newline="") as plan_file:
        plan = [row for row in csv.DictReader(plan_file) if row["考场"] == ROOM]
    address_of = {row["座位号"]: row["IP地址"] for row in plan}

    def request(seat):
        return f"{by_seat[seat][0]}fg{by_seat[seat][1]}"

    profile = tempfile.mkdtemp(prefix="room-browser-")
    server = None
    browser = None
    workstations = []
    try:
        plan_copy = os.path.join(arguments.work, "rooms.csv")
        shutil.copy(arguments.rooms, plan_copy)
        server = Server(arguments.server, arguments.roster, arguments.work, "127.0.0.1:0", "--rooms", plan_copy)
        port = int(server.wait_for(r"^listening on 127\.0\.0\.1:(\d+)").group(1))
        board_url = server.wait_for(r"^board (http://\S+)").group(1).rstrip("/")
        room_url = board_url + "/rooms/" + urllib.parse.quote(ROOM)

        browser = make_browser(profile)
        browser.get(room_url)
        wait_until(browser, "the plan", lambda: browser.execute_script("return document.body.dataset.loaded") == "true")
        wait_until(browser, "the push channel", lambda: "实时" in browser.find_element(By.ID, "link").text)
        check(seat_state(browser, "01") == "not-connected", f"seat 01 starts {seat_state(browser, '01')}")
        check(seat_state(browser, "36") == "unassigned", "seat 36 is a spare seat")
        browser.execute_script("window.roomOpenedOnce = true;")

        # Seat 01's candidate at seat 01; seat 02's candidate at seat 05's workstation.
        connection, reply = log_in(port, address_of["01"], request("01"))
        workstations.append(connection)
        check(reply == b"1", f"seat 01's login: {reply!r}")
        wait_until(browser, "seat 01 logged in", lambda: seat_state(browser, "01") == "logged-in")
        connection, reply = log_in(port, address_of["05"], request("02"))
        workstations.append(connection)
        check(reply == b"1", "the default seat policy lets a wrong seat in")
        wait_until(browser, "seat 05 flagged", lambda: seat_state(browser, "05") == "wrong-seat")
        check(by_seat["02"][0] in seat_text(browser, "05"), f"seat 05 shows {seat_text(browser, '05')!r}")
        status, state = get(board_url + "/api/state")
        alert = [event for event in state.get("events", []) if event.get("kind") == "wrong-seat"]
        check(alert and alert[-1]["assignedSeat"] == {"room": ROOM, "seat": "02"}
              and alert[-1]["workstationSeat"] == {"room": ROOM, "seat": "05"},
              f"the wrong-seat alert's seats: {alert}")
        check(browser.execute_script("return window.roomOpenedOnce === true;"), "the page reloaded")
        check("应坐 " + ROOM + " 02 号座" in seat_text(browser, "05"), f"seat 05's note is not on it: {seat_text(browser, '05')!r}")
        # The keyboard reaches seat 03, and the seats' table is scrolled, when
        # its workstation logs in and dies (a walk to the seat): the push keeps both.
        tab_to(browser, "seat 03", "seat:03")
        scrolled = browser.execute_script("const side = document.querySelector('.side');"
                                          "side.scrollTop = 200; return side.scrollTop;")
        check(scrolled > 0, "the seats' table at 1366x768 does not scroll")
        connection, reply = log_in(port, address_of["03"], request("03"))
        check(reply == b"1", "seat 03's login")
        connection.close()
        wait_until(browser, "seat 03 down", lambda: seat_state(browser, "03") == "workstation-down")
        after = browser.execute_script(
            "return [document.activeElement.dataset.focusKey, document.querySelector('.side').scrollTop];")
        check(after == ["seat:03", scrolled], f"after a push the focus and scroll are {after}, not seat:03 at {scrolled}")
        sizes = text_sizes(browser)
        print(f"plan at {sizes['window']}: seat text {sizes['seats']} px, counts {sizes['counts']} px")
        check(sizes["seats"] >= 14 and sizes["counts"] >= 28, f"the plan's text is too small: {sizes}")
        axe_check(browser, "the plan")
        if arguments.screenshots:
            browser.execute_script("document.querySelector('.side').scrollTop = 0; document.activeElement.blur();")
            for width, height, name in ((1366, 768, "room-plan.png"), (1920, 1080, "room-plan-1920.png")):
                browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                        {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
                wait_until(browser, f"the plan at {width}x{height}",
                           lambda: browser.execute_script("return innerWidth") == width)
                browser.save_screenshot(os.path.join(arguments.screenshots, name))
            browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
            tab_to(browser, "seat 03", "seat:03")
        browser.save_screenshot(os.path.join(arguments.work, "1-plan.png"))

        # Seat 03's candidate moves to the spare seat 31 from the page: Enter opens the seat's dialog.
        ActionChains(browser).send_keys(Keys.ENTER).perform()
        wait_until(browser, "the seat dialog", lambda: browser.find_element(By.ID, "seat-dialog").is_displayed())
        check(browser.find_element(By.ID, "seat-title").text.startswith("座位 03"), "Enter opened another seat's dialog")
        browser.find_element(By.CSS_SELECTOR, '#move-target option[value="31"]').click()
        browser.find_element(By.ID, "move-reason").send_keys("机器死机")
        browser.find_element(By.ID, "seat-move").click()
        wait_until(browser, "seat 31 taken", lambda: by_seat["03"][0] in seat_text(browser, "31"))
        wait_until(browser, "seat 03 free", lambda: seat_state(browser, "03") == "unassigned")
        with open(server.log, encoding="utf-8-sig") as log:
            audit = log.read()
        check(f",{by_seat['03'][0]}," in audit and ",moved,seat moved," in audit and "机器死机" in audit,
              "no move line in the audit log")
        browser.save_screenshot(os.path.join(arguments.work, "2-moved.png"))

        # The actions' answers, as any client gets them.
        candidate_path = board_url + "/api/candidates/"
        check(post(candidate_path + by_seat["04"][0] + "/move", {"room": ROOM, "seat": "01"})[0] == 409,
              "a move onto a seat held by someone present was not refused")
        check(post(candidate_path + by_seat["04"][0] + "/move", {"room": ROOM, "seat": "99"})[0] == 404,
              "a move to a seat in no plan was not 404")
        check(post(candidate_path + "2099999999/admit", {})[0] == 404, "an unknown candidate was admitted")
        check(get(board_url + "/api/rooms/" + urllib.parse.quote("第9考场") + "/state")[0] == 404,
              "a room in no plan has a state")
        with open(plan_copy, "a", encoding="utf-8") as plan_file:
            plan_file.write(f"{ROOM},99,{address_of['01']},9,9\n")  # a replaced PC typed over another's address
        status, answer = post(board_url + "/api/rooms/reload", {})
        check(status == 422 and f"{plan_copy}:" in answer.get("error", "") and address_of["01"] in answer["error"],
              f"a bad plan was not refused with its line: {status} {answer}")
        check(seat_state(browser, "01") == "logged-in", "the refused plan changed the room")
        status, projector = get(board_url + "/api/rooms/" + urllib.parse.quote(ROOM) + "/projector-state")
        check(status == 200 and by_seat["01"][2] not in json.dumps(projector, ensure_ascii=False),
              "the projector's state holds a name")
        # The end of the exam: a workstation that closes afterwards has finished.
        check(post(board_url + "/api/rooms/" + urllib.parse.quote(ROOM) + "/exam-over", {})[0] == 200,
              "the end of the exam was not taken")
        workstations.pop(0).close()
        wait_until(browser, "seat 01 finished", lambda: seat_state(browser, "01") == "finished")
        with open(server.log, encoding="utf-8-sig") as log:
            audit = log.read()
        check(",ended,exam over,room " + ROOM in audit, "no end-of-exam line in the audit log")
        check(",kept,room plan not reloaded," in audit, "no line for the refused plan in the audit log")

        # The projector: candidate numbers, no names, no ID-card digits.
        browser.get(room_url + "/projector")
        wait_until(browser, "the projector", lambda: browser.execute_script("return document.body.dataset.loaded") == "true")
        shown = browser.execute_script("return document.body.innerText")
        check(by_seat["01"][0] in shown, "the projector lacks candidate numbers")
        # Four digits in a row come only from candidate numbers; take those out.
        without_numbers = re.sub(r"\d{10}", "", shown)
        for row in candidates:
            check(row[2] not in shown, f"the projector shows the name {row[2]}")
            check(row[1][-4:] not in without_numbers, f"the projector shows ID-card digits of {row[0]}")
            check(row[1] not in browser.page_source, "the projector page holds an ID-card number")
        projector_sizes = text_sizes(browser)
        print(f"projector at {projector_sizes['window']}: seat text {projector_sizes['seats']} px, "
              f"counts {projector_sizes['counts']} px")
        check(projector_sizes["seats"] >= 20 and projector_sizes["counts"] >= 40,
              f"the projector's text is no larger than the plan's: {projector_sizes}")
        axe_check(browser, "the projector")
        browser.save_screenshot(os.path.join(arguments.work, "3-projector.png"))

        # The record prints to A4; its text holds every seat of the room.
        browser.get(room_url + "/record")
        wait_until(browser, "the record", lambda: browser.execute_script("return document.body.dataset.loaded") == "true")
        axe_check(browser, "the record")
        pdf = base64.b64decode(browser.execute_cdp_cmd("Page.printToPDF", {"paperWidth": 8.27, "paperHeight": 11.69,
                                                                           "printBackground": True})["data"])
        pdf_path = os.path.join(arguments.work, "record.pdf")
        with open(pdf_path, "wb") as pdf_file:
            pdf_file.write(pdf)
        text = subprocess.run(["pdftotext", "-layout", pdf_path, "-"], capture_output=True, text=True,
                              check=True).stdout
        for seat in address_of:
            check(re.search(rf"(^|\s){seat}\s", text, re.M), f"the record lacks seat {seat}")
        for seat, row in by_seat.items():
            check(row[0] in text, f"the record lacks candidate {row[0]} of seat {seat}")
        check("监考员签名" in text, "the record has no line for signatures")
        # The record pins the audit log: its digest is that of a line of the file.
        pinned = re.search(r"审计日志截至第 (\d+) 行，摘要\s*([0-9a-f\s]{64,})", text)
        check(pinned is not None, "the record does not show the audit log's digest")
        digest = re.sub(r"\s", "", pinned.group(2))[:64]
        with open(server.log, encoding="utf-8-sig") as log:
            lines = log.read().splitlines()
        check(any(line.endswith("," + digest) and f",{pinned.group(1)}," in line for line in lines),
              f"the record's digest {digest} (line {pinned.group(1)}) is no line of the audit log")
        # A move reads from its fields: where to, from where, why.
        record_text = browser.find_element(By.TAG_NAME, "body").text
        check(f"换到 {ROOM} 31 号座，原 {ROOM} 03 号座（机器死机）" in record_text, "the record does not say the move")
        check("room " not in record_text and "whole centre" not in record_text, "English from the log on the record")
        if arguments.screenshots:
            shutil.copy(pdf_path, os.path.join(arguments.screenshots, "room-record.pdf"))
        check_late_entry(arguments, candidates)
        check_room_tokens(arguments, candidates, browser, address_of, by_seat)
        print("room browser test: passed")
    finally:
        for connection in workstations:
            connection.close()
        if browser is not None:
            browser.quit()
        if server is not None:
            server.stop()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print(f"room browser test: FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
