#!/usr/bin/env python3
"""qvdecode wall (served over HTTP meanwhile) when its cameras fail together: six cameras of
one GStreamer RTSP server on loopback, the server stopped for a while and started again on its
port, and a seventh camera never reached. Each of the six counts one outage (not one per
failed reconnect), says so in a few lines naming it (password masked) with the reason, and
comes back; the seventh stays "connecting" and says why once. Under ThreadSanitizer (`make tsan`) the tool's own
report of a race fails the test too."""
import json
import os
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from wall_support import run, scratch_folder, serve, spawn, start_watchdog, stop  # noqa: E402

QVDECODE = os.environ["QVDECODE"]
MAKE_MEDIA = os.environ["QV_MAKE_MEDIA"]
PASSWORD = "s3cretpass"
CAMERAS = 6

def main():
    start_watchdog(120)
    work = scratch_folder()
    clip = os.path.join(work, "cam.mkv")
    subprocess.run([MAKE_MEDIA, clip, "500", "25"], check=True, stderr=subprocess.DEVNULL)
    server, port = serve(clip)
    urls = [f"rtsp://127.0.0.1:{port}/stream"] * (CAMERAS - 1) + [f"rtsp://u:{PASSWORD}@127.0.0.1:{port}/stream"]
    urls.append(f"rtsp://u:{PASSWORD}@127.0.0.1:1/never")  # a camera never reached
    wall = spawn([QVDECODE, "--json", "wall", *urls, "--size", "64x48", "--timeout", "1",
                  "--duration", "9", "-o", os.path.join(work, "wall.png"), "--http", "0"],
                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    address = wall.stderr.readline()
    port_http = int(address.rsplit(":", 1)[1].strip("/\n"))
    err = [address]
    threading.Thread(target=lambda: err.extend(wall.stderr), daemon=True).start()
    # Clients of the server throughout, so that its threads run beside the cameras' (for
    # ThreadSanitizer): the figures, the mosaic, a stream.
    def browse():
        while wall.poll() is None:
            try:
                for path in ("/status.json", "/wall.jpg?after=0", "/camera/5.jpg"):
                    urllib.request.urlopen(f"http://127.0.0.1:{port_http}{path}", timeout=5).read()
                with urllib.request.urlopen(f"http://127.0.0.1:{port_http}/camera/0.mjpg", timeout=5) as r:
                    r.read(100000)
            except OSError:
                time.sleep(0.1)
    threading.Thread(target=browse, daemon=True).start()
    out = []
    for line in wall.stdout:
        out.append(line)
        # Once every camera showed pictures, all fail at once; back 2 s later.
        if server and sum('"state": "live"' in l for l in out[-CAMERAS - 1:]) == CAMERAS:
            stop(server)
            server = None
            time.sleep(2)
            server, _ = serve(clip, port)
            break
    for line in wall.stdout:
        out.append(line)
    code = wall.wait()
    time.sleep(0.2)
    said = "".join(err)
    print(said)
    assert "ThreadSanitizer" not in said, "data race"
    assert code == 0, code
    totals = [json.loads(line) for line in out if '"pictures"' in line]
    assert len(totals) == CAMERAS + 1, out
    never = totals.pop()
    assert never["state"] == "connecting" and never["pictures"] == 0 and never["outages"] == 0, never
    assert never["age_ms"] is None, never
    lines = [l for l in err if f"camera {CAMERAS} rtsp://" in l]
    assert len(lines) == 1 and "cannot connect: " in lines[0], lines
    for t in totals:
        assert t["outages"] == 1 and t["pictures"] > 25 and t["state"] == "live", t
    for i in range(CAMERAS):
        lines = [l for l in err if f"camera {i} rtsp://" in l]
        # Lost, perhaps refused while reconnecting, live again: not one line per attempt.
        assert 2 <= len(lines) <= 4, lines
        assert "away: " in lines[0], lines
    assert PASSWORD not in said and PASSWORD not in "".join(out)
    assert "(FFmpeg: " in said or "Connection refused" in said, said
    print("passed")


if __name__ == "__main__":
    run(main)
