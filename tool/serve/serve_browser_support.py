"""What serve_browser_test.py drives serve and Chromium with: the checks and their failures, the
tool's own commands filling a registry, serve started and stopped, HTTP requests, and the
browser's searches. configure() names the tool and the API's schema first."""

import hashlib
import json
import os
import re
import subprocess
import tempfile
import urllib.error
import urllib.request
import zoneinfo
from datetime import datetime

import jsonschema
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.support.ui import WebDriverWait

TOOL = SCHEMA = None
HOSTILE = "<script>window.pwned=1</script>"
ZONE = "Asia/Kolkata"
TEMPLATE = "smart_plug\nmac_tx_power = -3\nmodel_id = PLUG-EU-16A\n"
failures = []


def configure(tool_path, schema_path):
    global TOOL, SCHEMA
    TOOL, SCHEMA = tool_path, schema_path


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def holds(kind, text, what):
    """Checks an API answer against its part of docs/serve_api.schema.json."""
    with open(SCHEMA) as f:
        schema = json.load(f)
    schema["oneOf"] = [{"$ref": f"#/$defs/{kind}"}]
    try:
        jsonschema.validate(json.loads(text), schema,
                            cls=jsonschema.validators.validator_for(schema))
    except jsonschema.ValidationError as error:
        check(False, f"{what}: {error.message}")


def tool(*args, cwd):
    result = subprocess.run([TOOL, *args], cwd=cwd, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"production_config_tool {' '.join(args)}: {result.stderr}")
    return result.stdout


def in_zone(at):
    """An ISO-8601 UTC time as the pages show it in ZONE: "2027-01-05 01:45:00 +05:30"."""
    moment = datetime.strptime(at, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=zoneinfo.ZoneInfo("UTC"))
    local = moment.astimezone(zoneinfo.ZoneInfo(ZONE))
    offset = local.strftime("%z")
    return local.strftime("%Y-%m-%d %H:%M:%S ") + offset[:3] + ":" + offset[3:]


def fill(url, work):
    with open(os.path.join(work, "template.txt"), "w") as f:
        f.write(TEMPLATE)
    tool("registry", "init", "--registry", url, cwd=work)
    tool("registry", "add-range", "--registry", url, "--first", "00124B0000000000",
         "--count", "1000", cwd=work)
    for index, station in enumerate(["line-1", "line-2", HOSTILE]):
        tool("issue", "--registry", url, "--template", "template.txt", "--out", f"one{index}.bin",
             "--station", station, cwd=work)
    tool("batch", "--registry", url, "--template", "template.txt", "--count", "120",
         "--out-dir", "batch", "--station", "line-3", cwd=work)
    tool("registry", "void", "--registry", url, "00124B0000000004",
         "--reason", "dropped on the floor", cwd=work)
    # Two units read back and confirmed: programmed (and the order's unit below).
    tool("registry", "confirm", "--registry", url, "one0.bin", "one1.bin", cwd=work)
    # An order past its due time with a unit made and confirmed: the orders panel and its alarm.
    tool("registry", "product", "add", "--registry", url, "plug", "--template", "template.txt",
         cwd=work)
    tool("registry", "order", "add", "--registry", url, "o-1", "--product", "plug", "--count",
         "3", "--due", "2027-01-01T00:00Z", cwd=work)
    tool("issue", "--registry", url, "--order", "o-1", "--out", "order0.bin", "--station",
         "line-1", cwd=work)
    tool("registry", "confirm", "--registry", url, "order0.bin", cwd=work)


def status_json(url, work, now=None):
    env = dict(os.environ)
    if now:
        env["PC_REGISTRY_NOW"] = now
    result = subprocess.run([TOOL, "registry", "status", "--registry", url, "--json"], cwd=work,
                            capture_output=True, text=True, timeout=120, env=env, check=True)
    return json.loads(result.stdout)


def export(url, work):
    rows = tool("registry", "export", "--registry", url, "--format", "json", cwd=work)
    return json.loads(rows)


def start(url, work, *extra, now=None):
    env = dict(os.environ)
    if now:
        env["PC_REGISTRY_NOW"] = now
    server = subprocess.Popen([TOOL, "serve", "--registry", url, "--listen", "127.0.0.1:0",
                               *extra], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env=env)
    line = server.stderr.readline()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
    if not match:
        server.kill()
        raise RuntimeError("serve did not say where it listens: " + line + server.stderr.read())
    return server, f"http://127.0.0.1:{match.group(1)}"


def stop(server):
    server.terminate()
    out, err = server.communicate(timeout=20)
    check(server.returncode == 0, f"serve stopped by SIGTERM exits 0, not {server.returncode}")
    check("serve: stopped" in err and out == "", "serve says it stopped, on standard error")
    return err


def get(url, method="GET", data=None, headers=False):
    request = urllib.request.Request(url, method=method, data=data)
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            answer = response.status, response.read().decode(), response.headers
    except urllib.error.HTTPError as error:
        answer = error.code, error.read().decode(), error.headers
    return answer if headers else answer[:2]


def api_refusal(name, base, target, status, method="GET", data=None):
    """A refusal under /api/: the JSON error object with its status, as the schema says."""
    got, body, header = get(base + target, method=method, data=data, headers=True)
    check(got == status, f"{name}: {method} {target[:40]} gets {status}, not {got}")
    check(header.get("Content-Type") == "application/json",
          f"{name}: {method} {target[:40]} answers JSON, not {header.get('Content-Type')}")
    holds("error", body, f"{name}: the API's {status}")
    return body


def browser():
    options = Options()
    options.binary_location = os.environ.get("CHROMIUM_PATH", "/usr/bin/chromium")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,1400",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="pc-chromium-")]:
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root without it
    service = Service(os.environ.get("CHROMEDRIVER_PATH", "/usr/bin/chromedriver"))
    return webdriver.Chrome(service=service, options=options)


def wait_for_next_page(driver, old):
    """Waits until the element `old` of the page a click left is gone and the next page loaded.
    Chromium reports a detached element in more ways than Selenium's staleness check knows."""
    def gone(_):
        try:
            old.is_enabled()
            return False
        except WebDriverException:
            return True
    WebDriverWait(driver, 20).until(gone)
    WebDriverWait(driver, 20).until(
        lambda d: d.execute_script("return document.readyState") == "complete")


def table_counts(driver, table_id):
    counts = {}
    for row in driver.find_elements(By.CSS_SELECTOR, f"#{table_id} tbody tr"):
        cells = row.find_elements(By.TAG_NAME, "td")
        counts[cells[0].text] = int(cells[1].text)
    return counts


def search(driver, base, typed):
    driver.get(base + "/")
    box = driver.find_element(By.ID, "q")
    box.clear()
    box.send_keys(typed)
    driver.find_element(By.CSS_SELECTOR, "form[role=search] button").click()
    # The click returns before the next page is there: wait for the old one to go.
    wait_for_next_page(driver, box)
    fields = {}
    for cell in driver.find_elements(By.CSS_SELECTOR, "#record td[data-field]"):
        fields[cell.get_attribute("data-field")] = cell.text
    return fields


def sqlite_snapshot(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def psql(url, sql):
    return subprocess.run(["psql", "-X", "-A", "-t", "-d", url, "-c", sql], capture_output=True,
                          text=True, check=True, timeout=60).stdout
