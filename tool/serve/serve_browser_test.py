#!/usr/bin/env python3
"""The registry's web view in a real headless Chromium (Selenium and chromedriver), on a SQLite
registry and on the PostgreSQL server that scripts/with-postgres.sh started, each filled by the
tool's own commands. Usage: serve_browser_test.py TOOL EXAMPLES_DIR SCREENSHOT_DIR.

Checks: the overview's counts against the registry's own export, one chart bar per hour with
data, the stations' panels as /api/status gives their figures, search by address, scanned label and install code, a scanned label whose install code is
not the device's warned of, the device's history with its times in the zone of --time-zone,
a hostile station name shown as text with no script run, install codes masked unless asked for,
the API's names and events as registry find and history --json give them, 405 for POST with the
registry unchanged and the API's refusals as JSON, 200 concurrent requests, a client trickling
its header dropped while others are served, and a lost database connection shown as an error
page that names no part of the registry's address, and recovered from. Screenshots of each page
go to SCREENSHOT_DIR."""

import collections
import concurrent.futures
import json
import os
import socket
import sys
import tempfile
import time
import urllib.parse

from selenium.webdriver.common.by import By

from serve_browser_support import (HOSTILE, ZONE, api_refusal, browser, check, configure,
                                   export, failures, fill, get, holds, in_zone, psql, search,
                                   sqlite_snapshot, start, status_json, stop, table_counts, tool,
                                   wait_for_next_page)

TOOL, EXAMPLES, SHOTS, SCHEMA = sys.argv[1:5]
configure(TOOL, SCHEMA)


def engine_test(name, url, work, driver, snapshot):
    fill(url, work)
    devices = export(url, work)
    before = snapshot()
    # 200 requests at once come from one address below: as many places for it.
    server, base = start(url, work, "--time-zone", ZONE, "--max-client-connections", "256")
    try:
        # Overview: the counts `registry status --json` gives, and the export's.
        driver.get(base + "/")
        driver.save_screenshot(os.path.join(SHOTS, f"{name}-overview.png"))
        status = status_json(url, work)
        states = {state: count for state, count in status["states"].items() if count}
        stations = {row["station"]: sum(v for k, v in row.items() if k != "station")
                    for row in status["stations"]}
        check(states == dict(collections.Counter(device["state"] for device in devices)),
              f"{name}: registry status agrees with the export")
        check(states.get("programmed") == 3, f"{name}: three units programmed: {states}")
        check(table_counts(driver, "states") == states,
              f"{name}: overview states {table_counts(driver, 'states')} == status {states}")
        check(table_counts(driver, "stations") == stations,
              f"{name}: overview stations == registry status")
        ranges = [[r["first"], r["last"], str(r["issued"]), str(r["free"])]
                  for r in status["ranges"]]
        shown = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")][1:]
                 for row in driver.find_elements(By.CSS_SELECTOR, "#ranges tbody tr")]
        check(shown == ranges, f"{name}: overview ranges {shown} == status {ranges}")
        api_text = get(base + "/api/status")[1]
        holds("status", api_text, f"{name}: /api/status")
        api_status = json.loads(api_text)
        check(api_status["states"] == dict(states), f"{name}: /api/status states == export")
        hours = {device["issued_at"][:13] for device in devices}
        bars = driver.find_elements(By.CSS_SELECTOR, "#units-per-hour rect.bar")
        check(len(bars) == len(hours), f"{name}: {len(bars)} chart bars for {len(hours)} hours")
        check(sum(int(bar.get_attribute("data-count")) for bar in bars) == len(devices),
              f"{name}: the bars add up to the devices")

        # The floor's panels as drawn: a panel per station of /api/status's floor with its units
        # attempted and yields, the alarm band there exactly when an alarm holds.
        panels = {panel.get_attribute("data-station"): [
            panel.find_element(By.CSS_SELECTOR, f"td.{cell}").text
            for cell in ("attempted", "first-pass", "final")]
            for panel in driver.find_elements(By.CSS_SELECTOR, "article.station-panel")}
        def share(value):
            return "-" if value is None else f"{100 * value:.1f} %"
        floor = {row["station"]: [str(row["attempted"]), share(row["first_pass_yield"]),
                                  share(row["final_yield"])] for row in api_status["floor"]}
        check(panels == floor and len(panels) >= 2,
              f"{name}: the page's panels {panels} == /api/status's floor {floor}")
        band = driver.find_elements(By.ID, "alarms")
        check(len(band) == (1 if api_status["alarms"] else 0)
              and (not band or band[0].is_displayed()),
              f"{name}: the alarm band shown only for alarms {api_status['alarms']}")

        # The orders as drawn and as the API gives them, their yield as registry status's.
        orders = {row.get_attribute("data-order"): [
            row.find_element(By.CSS_SELECTOR, f"td.{cell}").text
            for cell in ("done", "remaining", "first-pass")]
            for row in driver.find_elements(By.CSS_SELECTOR, "#orders tr.order")}
        api_orders = {row["order"]: [str(row["done"]), str(row["remaining"]),
                                     share(row["first_pass_yield"])]
                      for row in api_status["orders"]}
        by_status = {row["order"]: [row["attempted"], row["first_pass"]]
                     for row in status_json(url, work)["orders"]}
        check(orders == api_orders == {"o-1": ["0", "3", "100.0 %"]}
              and by_status == {row["order"]: [row["attempted"], row["first_pass"]]
                                for row in api_status["orders"]},
              f"{name}: the orders {orders} == /api/status's {api_orders}, status {by_status}")
        check({"alarm": "order-past-due", "order": "o-1", "remaining": 3,
               "due_at": "2027-01-01T00:00:00Z"} in api_status["alarms"],
              f"{name}: o-1 past due in {api_status['alarms']}")

        # The hostile station name is text, and its script never ran.
        check(HOSTILE in driver.find_element(By.ID, "stations").text,
              f"{name}: the hostile station name shows as text")
        check(driver.execute_script("return window.pwned === undefined"),
              f"{name}: no script from the registry ran")

        # Search: an address typed with spaces in lower case, a scanned label, an install code.
        device = next(d for d in devices if d["station"] == "line-2")
        address = device["extended_address"]
        code = device["installcode_and_crc"]
        spaced = " ".join(address[i:i + 2] for i in range(0, 16, 2)).lower()
        for typed in [spaced, device["label"], code[:32]]:
            fields = search(driver, base, typed)
            check(fields.get("Extended address") == address, f"{name}: search {typed!r} finds it")
        driver.save_screenshot(os.path.join(SHOTS, f"{name}-device.png"))
        check(fields.get("Install code") == code[:4] + "*" * 28,
              f"{name}: install code masked by default: {fields.get('Install code')}")
        check(fields.get("Install code CRC") == "****" and fields.get("Block checksum") == "*" * 8
              and fields.get("Link key") == "*" * 32,
              f"{name}: CRC, checksum and link key hidden: {fields}")
        check(fields.get("Label") == f"Z:{address}$I:{code[:4]}" + "*" * 32,
              f"{name}: the label masked: {fields.get('Label')}")
        for part in [code[4:12], code[12:20], code[20:28], code[28:36]]:
            check(part not in driver.page_source, f"{name}: masked digits {part} not in the page")
        check(fields.get("Issued") == in_zone(device["issued_at"])
              and fields.get("Issued").endswith(" +05:30"),
              f"{name}: issued shown in {ZONE}: {fields.get('Issued')}")
        history = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")][:3]
                   for row in driver.find_elements(By.CSS_SELECTOR, "#history tbody tr")]
        logged = json.loads(
            tool("registry", "history", "--registry", url, address, "--json", cwd=work))
        expected = [[in_zone(event["at"]), event["event"], event["station"]] for event in logged]
        check(history == expected and len(expected) >= 2,
              f"{name}: the page's history {history} == registry history {expected}")
        check(json.loads(get(base + "/api/devices/" + address)[1])["events"] == logged,
              f"{name}: the API's events are registry history --json's, UTC")

        # A scanned label whose install code is another unit's, or 37 zeros, is warned of and
        # shows nothing of the other unit; the device's own label is not.
        other = next(d for d in devices if d["station"] == "line-1")
        for typed, matches in [(f"Z:{address}$I:{other['installcode_and_crc']}", False),
                               (f"Z:{address}$I:" + "0" * 37, False), (device["label"], True)]:
            fields = search(driver, base, typed)
            warned = driver.find_elements(By.ID, "label-mismatch")
            check(fields.get("Extended address") == address and bool(warned) != matches,
                  f"{name}: label {typed[-8:]}: warned {bool(warned)}, matches {matches}")
            check(other["extended_address"] not in driver.page_source,
                  f"{name}: nothing of the unit whose code it is")
            if not matches and typed.endswith("0" * 37):
                driver.save_screenshot(os.path.join(SHOTS, f"{name}-label-mismatch.png"))
            status, body = get(base + "/api/devices/" + urllib.parse.quote(typed, safe=""))
            holds("device", body, f"{name}: /api/devices/LABEL")
            check(status == 200 and json.loads(body)["label_matches"] is matches,
                  f"{name}: the API's label_matches for {typed[-8:]}: {body[:80]}")
        voided = search(driver, base, "00124B0000000004")
        check(voided.get("State") == "void" and voided.get("Void reason") == "dropped on the floor",
              f"{name}: the void device shows its state and reason")
        missing = search(driver, base, "00124B00000003E7")
        check(missing == {} and "No device" in driver.page_source, f"{name}: an unknown address")

        # Batches, page by page.
        driver.get(base + "/batches")
        driver.save_screenshot(os.path.join(SHOTS, f"{name}-batches.png"))
        link = driver.find_element(By.CSS_SELECTOR, "#batches tbody a")
        link.click()
        wait_for_next_page(driver, link)
        first_page = driver.find_elements(By.CSS_SELECTOR, "#devices tbody tr")
        driver.save_screenshot(os.path.join(SHOTS, f"{name}-batch.png"))
        check(len(first_page) == 100, f"{name}: a batch page holds 100 devices")
        link = driver.find_element(By.CSS_SELECTOR, "a[rel=next]")
        link.click()
        wait_for_next_page(driver, link)
        second_page = driver.find_elements(By.CSS_SELECTOR, "#devices tbody tr")
        check(len(second_page) == 20, f"{name}: the second page holds the other 20")

        # Only reading: POST and friends get 405, a page outside the API, JSON inside it.
        for method in ["POST", "PUT", "DELETE"]:
            status, body = get(base + "/", method=method, data=b"x=1")
            check(status == 405 and "<html" in body, f"{name}: {method} gets 405, not {status}")
            api_refusal(name, base, "/api/status", 405, method=method, data=b"x=1")
        api_refusal(name, base, "/api/devices/" + "0" * 1100, 414)
        api_refusal(name, base, "/api/status", 413, method="POST", data=b"x" * 16385)
        status, body = get(base + "/api/devices/" + address)
        check(status == 200, f"{name}: the API finds the device")
        holds("device", body, f"{name}: /api/devices/ADDRESS")
        check(json.loads(body)["installcode_and_crc"] == code[:4] + "*" * 32,
              f"{name}: the API masks the install code")
        check(json.loads(body)["issued_at"] == device["issued_at"], f"{name}: the API keeps UTC")
        api_refusal(name, base, "/api/devices/00124B00000003E7", 404)
        api_refusal(name, base, "/api/nothing", 404)
        batches = get(base + "/api/batches")[1]
        holds("batches", batches, f"{name}: /api/batches")
        batch_id = json.loads(batches)["batches"][0]["id"]
        first = json.loads(get(base + f"/api/batches/{batch_id}")[1])
        holds("batch_page", json.dumps(first), f"{name}: /api/batches/ID")
        rest = get(base + f"/api/batches/{batch_id}?after={first['next_after']}")[1]
        holds("batch_page", rest, f"{name}: /api/batches/ID?after=N")
        check(len(first["devices"]) + len(json.loads(rest)["devices"]) == 120,
              f"{name}: the API's pages hold the batch")

        # 200 requests at once, all answered.
        with concurrent.futures.ThreadPoolExecutor(max_workers=200) as pool:
            answers = list(pool.map(lambda i: get(base + ("/" if i % 2 else "/api/status"))[0],
                                    range(200)))
        check(answers.count(200) == 200, f"{name}: 200 concurrent requests: {set(answers)}")
    finally:
        stop(server)

    # A client that trickles its header is dropped after --timeout while others are served.
    server, base = start(url, work, "--timeout", "2")
    try:
        port = int(base.rsplit(":", 1)[1])
        slow = socket.create_connection(("127.0.0.1", port))
        slow.settimeout(1.5)
        started = time.monotonic()
        dropped = False
        served_meanwhile = False
        for byte in b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 20:
            try:
                slow.send(bytes([byte]))
                if slow.recv(1024) == b"":
                    dropped = True
                    break
            except socket.timeout:
                pass
            except OSError:
                dropped = True
                break
            if not served_meanwhile:
                served_meanwhile = get(base + "/api/status")[0] == 200
        elapsed = time.monotonic() - started
        check(dropped and elapsed < 8, f"{name}: a trickling client is dropped ({elapsed:.1f} s)")
        check(served_meanwhile, f"{name}: others are served meanwhile")
        slow.close()
    finally:
        stop(server)

    # Lost units by a later clock: the same as registry status says.
    later = "2099-01-01T00:00:00Z"
    server, base = start(url, work, now=later)
    try:
        lost = json.loads(get(base + "/api/status")[1])
        stale = status_json(url, work, now=later)["stale"]
        check(lost["lost_count"] == len(stale) and lost["lost_count"] > 0,
              f"{name}: lost units {lost['lost_count']} == registry status's {len(stale)}")
        driver.get(base + "/")
        check(driver.find_element(By.ID, "lost-count").text.startswith(str(len(stale)) + " "),
              f"{name}: the overview counts the lost units")
    finally:
        stop(server)

    # Shown in full only when asked for; then the API's record is registry find --json's.
    server, base = start(url, work, "--show-install-codes")
    try:
        fields = search(driver, base, address)
        check(fields.get("Install code") == code[:32], f"{name}: --show-install-codes shows it")
        shown = json.loads(get(base + "/api/devices/" + address)[1])
        found = json.loads(tool("registry", "find", "--registry", url, address, "--json",
                                cwd=work))
        check({key: shown[key] for key in found} == found,
              f"{name}: the API's record and events are registry find --json's")
        check(shown["masked"] is False and len(shown["link_key"]) == 32,
              f"{name}: unmasked, with the link key")
    finally:
        stop(server)
    check(snapshot() == before, f"{name}: the registry is unchanged by the whole test")
    return base


def main():
    os.makedirs(SHOTS, exist_ok=True)
    driver = browser()
    try:
        with tempfile.TemporaryDirectory(prefix="pc-serve-") as work:
            path = os.path.join(work, "registry.db")
            engine_test("sqlite", path, work, driver, lambda: sqlite_snapshot(path))
        admin = os.environ.get("PC_TEST_POSTGRES_URL")
        check(admin is not None, "PC_TEST_POSTGRES_URL is set (run under scripts/with-postgres.sh)")
        if admin:
            database = f"serve_browser_{os.getpid()}"
            psql(admin, f"CREATE DATABASE {database}")
            url = admin.replace("/postgres?", f"/{database}?", 1)
            try:
                with tempfile.TemporaryDirectory(prefix="pc-serve-") as work:
                    counts = ("SELECT (SELECT count(*) FROM devices), (SELECT count(*) FROM"
                              " batches), (SELECT count(*) FROM ranges)")
                    engine_test("postgres", url, work, driver, lambda: psql(url, counts))
                    # Connections cut by the server are opened again unseen; a database that
                    # takes no connections is an error page until it takes them again.
                    server, base = start(url, work)
                    kill = ("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                            f" WHERE datname = '{database}' AND pid <> pg_backend_pid()")
                    try:
                        check(get(base + "/")[0] == 200, "postgres: served before")
                        psql(admin, kill)
                        after_cut = [get(base + "/")[0] for _ in range(8)]
                        check(after_cut.count(200) == 8, f"postgres: after a cut: {after_cut}")
                        psql(admin, f"ALTER DATABASE {database} ALLOW_CONNECTIONS false")
                        psql(admin, kill)
                        status, body = get(base + "/")
                        check(status == 503 and "Registry unavailable" in body,
                              f"postgres: an unreachable registry is an error page ({status})")
                        refused = api_refusal("postgres", base, "/api/status", 503)
                        # Neither names the database, its user, host, port or socket.
                        address = urllib.parse.urlsplit(url)
                        parts = [database, address.username, address.hostname,
                                 str(address.port or ""), *urllib.parse.parse_qs(
                                     address.query).get("host", [])]
                        for part in filter(None, parts):
                            check(part not in body and part not in refused,
                                  f"postgres: the 503 answers do not say {part!r}")
                        driver.get(base + "/")
                        driver.save_screenshot(os.path.join(SHOTS, "postgres-unavailable.png"))
                        psql(admin, f"ALTER DATABASE {database} ALLOW_CONNECTIONS true")
                        recovered = [get(base + "/")[0] for _ in range(8)]
                        check(recovered.count(200) == 8, f"postgres: recovered: {recovered}")
                    finally:
                        log = stop(server)
                    check("serve: the registry cannot be read: " in log,
                          f"postgres: serve's log says why the registry could not be read: {log}")
            finally:
                psql(admin, f"DROP DATABASE IF EXISTS {database} WITH (FORCE)")
    finally:
        driver.quit()
    if failures:
        print(f"{len(failures)} checks failed", flush=True)
        return 1
    print("serve in a browser: every check passed on SQLite and PostgreSQL", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
