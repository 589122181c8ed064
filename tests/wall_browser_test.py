#!/usr/bin/env python3
"""qvdecode wall --http in a real browser: headless Chromium driven by Selenium against the
wall on four cameras, each its own GStreamer RTSP server on loopback. The page shows four
live tiles whose pictures change; a camera whose server is stopped turns "away" within its
timeout + 1 s (its age growing, its tile marked in the page and the PNG) and "live" again when
it is back; no password of a camera address reaches the page or /status.json; clients that
do not read are dropped without the wall's memory growing; the server's refusals (405, 404,
503); Ctrl-C ends the wall with its totals and 130, no outage counted for the stop.

Exits 77 (skipped) only where Chromium, its driver or Selenium are not installed."""
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from wall_support import children, run, scratch_folder, serve, spawn, start_watchdog, stop  # noqa: E402

QVDECODE = os.environ["QVDECODE"]
MAKE_MEDIA = os.environ["QV_MAKE_MEDIA"]
TIMEOUT_S = 1  # the wall's --timeout
TILE_W, TILE_H = 640, 360  # large tiles: a server that queued pictures for clients would show
PASSWORD = "s3cretpass"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
except ImportError:
    print("SKIPPED: python3-selenium is not installed (scripts/install-deps.sh installs it)")
    sys.exit(77)
CHROMIUM = next((p for p in ("/usr/bin/chromium", "/usr/bin/chromium-browser") if os.path.exists(p)), None)
DRIVER = next((p for p in ("/usr/bin/chromedriver", "/usr/lib/chromium/chromedriver") if os.path.exists(p)), None)
if not CHROMIUM or not DRIVER:
    print("SKIPPED: chromium or chromium-driver is not installed (scripts/install-deps.sh installs them)")
    sys.exit(77)

def wait_for(what, condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"{what}: not within {seconds} s")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def request(port, method, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    conn.request(method, path)
    response = conn.getresponse()
    body = response.read()
    conn.close()
    return response.status, body


def hold(port, path, rcvbuf=None):
    """A client that sends its request and never reads."""
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect(("127.0.0.1", port))
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    return s


def dropped(s, limit):
    """True when the server closed the connection: EOF after at most `limit` bytes."""
    s.settimeout(5)
    got = 0
    try:
        while got <= limit:
            data = s.recv(65536)
            if not data:
                return True
            got += len(data)
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False  # still open, nothing sent
    return False


def png_pixel(path, x, y):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    width = 2 * TILE_W
    at = (y * width + x) * 3
    return tuple(raw[at:at + 3])


def wall_environment():
    """Under AddressSanitizer freed blocks wait in its quarantine (up to 256 MiB) and the
    memory check would measure that: the wall runs without it."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
    return env


CANVAS_SUMS = """return [...document.querySelectorAll('.tile canvas')].map(c => {
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let h = 0;
  for (let i = 0; i < d.length; i += 3) h = (h * 31 + d[i]) | 0;
  return h;
});"""
CANVAS_PIXEL = "const c = document.querySelectorAll('.tile canvas')[arguments[0]];" \
               "return [...c.getContext('2d').getImageData(2, 2, 1, 1).data].slice(0, 3);"


def main():
    start_watchdog(90)
    global began
    began = time.monotonic()
    work = scratch_folder()
    clip = os.path.join(work, "cam.mkv")
    # 40 s at 25 pictures a second
    subprocess.run([MAKE_MEDIA, clip, "1000", "25"], check=True, stderr=subprocess.DEVNULL)
    servers = [serve(clip) for _ in range(4)]
    urls = [f"rtsp://127.0.0.1:{port}/stream" for _, port in servers]
    urls[3] = f"rtsp://viewer:{PASSWORD}@127.0.0.1:{servers[3][1]}/stream"
    png = os.path.join(work, "wall.png")
    wall = spawn([QVDECODE, "--json", "wall", *urls, "--size", f"{TILE_W}x{TILE_H}", "--cols", "2", "--timeout",
                  str(TIMEOUT_S), "--every", "0.5", "-o", png, "--http", "0"],
                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=wall_environment())
    address = wall.stderr.readline()
    assert "the wall is at http://127.0.0.1:" in address, address
    port = int(address.rsplit(":", 1)[1].strip("/\n"))
    page = f"http://127.0.0.1:{port}/"
    err_lines = []
    threading.Thread(target=lambda: err_lines.extend(wall.stderr), daemon=True).start()
    out_lines = []
    threading.Thread(target=lambda: out_lines.extend(wall.stdout), daemon=True).start()

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=900,820"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    children.append(driver.service.process)
    try:
        driver.get(page)
        states = lambda: [t.get_attribute("data-state") for t in driver.find_elements("css selector", ".tile")]
        print(f"{time.monotonic() - began:.1f} s: page loaded", flush=True)
        wait_for("four live tiles", lambda: states() == ["live"] * 4, 15)
        print(f"{time.monotonic() - began:.1f} s: four live tiles", flush=True)
        # Clients that never read (of cameras that stay: a camera away has nothing to send):
        # dropped, the wall's memory flat meanwhile.
        mutes = [hold(port, f"/camera/{i}.mjpg", rcvbuf=4096) for i in (0, 2, 3, 0, 2, 3)]
        # A blank canvas sums to 0: start from drawn pictures.
        first = wait_for("a picture in every tile",
                         lambda: (lambda sums: all(sums) and sums)(driver.execute_script(CANVAS_SUMS)), 8)
        wait_for("every tile's picture changing",
                 lambda: all(a != b for a, b in zip(first, driver.execute_script(CANVAS_SUMS))), 8)
        badges = [b.text.lower() for b in driver.find_elements("css selector", ".badge")]
        assert badges == ["live"] * 4, badges

        # No password anywhere: the page, the figures, the tile names (the masked address is there).
        status = json.loads(request(port, "GET", "/status.json")[1])
        names = [n.text for n in driver.find_elements("css selector", ".name")]
        for text in (driver.page_source, json.dumps(status), " ".join(names)):
            assert PASSWORD not in text, text
        assert "viewer:" in status["cameras"][3]["url"] and "127.0.0.1" in names[3], (status, names)

        rss_before = rss_kib(wall.pid)

        # Camera 1's server goes away: "away" within its timeout + 1 s, its age growing, its tile
        # marked; then back on the same port.
        server, server_port = servers[1]
        stop(server)
        gone = time.monotonic()
        print(f"{gone - began:.1f} s: camera 1 stopped", flush=True)
        wait_for("camera 1 away", lambda: states()[1] == "away", TIMEOUT_S + 1)
        print(f"camera 1 away after {time.monotonic() - gone:.2f} s")
        ages = []
        for _ in range(2):
            ages.append(json.loads(request(port, "GET", "/status.json")[1])["cameras"][1]["age_ms"])
            time.sleep(0.6)
        assert ages[1] >= ages[0] + 500, ages
        red = wait_for("away mark on the page", lambda: (lambda p: p[0] > 150 and p[1] < 90 and p)(
            driver.execute_script(CANVAS_PIXEL, 1)), 3)
        time.sleep(0.6)  # the next PNG
        if os.environ.get("QV_WALL_SCREENSHOT"):
            driver.save_screenshot(os.environ["QV_WALL_SCREENSHOT"].replace(".png", "-away.png"))
        mark = png_pixel(png, TILE_W + 2, 2)
        assert mark[0] > 150 and mark[1] < 90, f"PNG tile 1 unmarked: {mark}, page {red}"
        growth = rss_kib(wall.pid) - rss_before
        print(f"memory of the wall while {len(mutes)} clients did not read: {growth:+d} KiB")
        servers[1] = serve(clip, server_port)
        wait_for("camera 1 live again", lambda: states()[1] == "live", 10)
        status = json.loads(request(port, "GET", "/status.json")[1])
        assert [c["outages"] for c in status["cameras"]] == [0, 1, 0, 0], status

        assert growth < 10 * 1024, growth  # a queue per client would hold about 1 MB a second each
        for i, s in enumerate(mutes):
            assert dropped(s, 1 << 20), f"client {i}, which did not read, was not dropped"
            s.close()

        if os.environ.get("QV_WALL_SCREENSHOT"):
            driver.save_screenshot(os.environ["QV_WALL_SCREENSHOT"])
            driver.find_elements("css selector", ".tile")[2].click()
            driver.save_screenshot(os.environ["QV_WALL_SCREENSHOT"].replace(".png", "-one.png"))
    finally:
        driver.quit()

    # The server's refusals.
    assert request(port, "POST", "/")[0] == 405
    assert request(port, "GET", "/index.html")[0] == 404
    assert request(port, "GET", "/camera/4.jpg")[0] == 404
    assert request(port, "HEAD", "/wall.jpg")[0] == 200
    status, body = request(port, "GET", "/camera/2.jpg")
    assert status == 200 and body[:2] == b"\xff\xd8", status
    # Every worker busy streaming: the next client is refused at once (its 503 says
    # "Connection: close"; a client that keeps the connection open after it only holds up
    # other refusals, never a camera).
    held = [hold(port, "/camera/0.mjpg") for _ in range(16)]
    for _ in range(4):  # connections of the browser may still be closing
        if request(port, "GET", "/status.json")[0] == 503:
            break
        held.append(hold(port, "/camera/0.mjpg"))
    else:
        raise AssertionError("no 503 with every worker busy")
    for s in held:
        s.close()

    # Ctrl-C: totals, 130, and the stop itself is no outage.
    wall.send_signal(signal.SIGINT)
    assert wall.wait(timeout=15) == 130, wall.returncode
    time.sleep(0.2)
    totals = [json.loads(line) for line in out_lines if '"pictures"' in line]
    assert [t["outages"] for t in totals] == [0, 1, 0, 0], totals
    assert all(t["pictures"] > 0 for t in totals), totals
    said = "".join(err_lines)
    assert PASSWORD not in said and PASSWORD not in "".join(out_lines)
    assert "camera 1 rtsp://127.0.0.1" in said, said
    for proc, _ in servers:
        stop(proc)
    print("passed")


if __name__ == "__main__":
    run(main)
