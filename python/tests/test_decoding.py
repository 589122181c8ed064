import gc
import os
import re
import shutil
import subprocess
import sys
import threading
import time

import numpy
import pytest

import qvdecoder

from conftest import ROOT


@pytest.mark.parametrize("format, size, shape, converter", [
    (None, None, [(240, 320), (120, 160), (120, 160)], "auto"),   # the decoder's own yuv420p
    ("bgr24", (160, 120), [(120, 160, 3)], "auto"),
    ("bgr24", (160, 120), [(120, 160, 3)], "swscale"),
    ("gray", (100, 75), [(75, 100)], "auto"),                       # odd height, one plane
    ("nv12", (90, 64), [(64, 90), (32, 45, 2)], "auto"),
    ("yuv420p", (91, 63), [(63, 91), (32, 46), (32, 46)], "auto"),   # odd sizes: chroma rounds up
])
def test_file_pictures_equal_the_tool_byte_for_byte(samples, run_tool, tmp_path, format, size, shape, converter):
    clip = os.path.join(samples, "clip.mp4")
    args = ["decode", clip, "--raw", str(tmp_path / "raw"), "--converter", converter]
    if format:
        args += ["--format", format]
    if size:
        args += ["--size", "%dx%d" % size]
    run_tool(*args)
    pictures = list(qvdecoder.open(clip, format=format, size=size, converter=converter))
    assert len(pictures) == 100
    joined = numpy.concatenate([p.data for p in pictures])
    assert joined.tobytes() == (tmp_path / "raw").read_bytes()
    arrays = pictures[0].array if isinstance(pictures[0].array, tuple) else (pictures[0].array,)
    assert [a.shape for a in arrays] == shape
    assert pictures[0].format == (format or "yuv420p")
    times = [p.time_us for p in pictures]
    assert times[0] == 0 and times[-1] == 3960000 and times == sorted(set(times))


def test_fast_tiles_are_the_same_pictures_near_the_exact_ones(samples):
    clip = os.path.join(samples, "clip.mp4")
    exact = list(qvdecoder.open(clip, size=(160, 90)))
    fast = list(qvdecoder.open(clip, size=(160, 90), fast=True))
    assert [p.time_us for p in fast] == [p.time_us for p in exact]
    errors = [numpy.mean((f.array.astype(float) - e.array) ** 2) for f, e in zip(fast, exact)]
    assert max(errors) > 0                                     # the loop filter was skipped
    assert min(10 * numpy.log10(255 ** 2 / max(e, 1e-9)) for e in errors) > 30


def test_extracted_frames_pushed_give_the_file_pictures(samples, run_tool, tmp_path):
    clip = os.path.join(samples, "clip.mp4")
    packets = list(qvdecoder.extract(clip))
    run_tool("extract", clip, "-o", str(tmp_path / "x.h264"))
    assert b"".join(p.data for p in packets) == (tmp_path / "x.h264").read_bytes()
    assert [p.time_ms for p in packets] == [40 * i for i in range(100)]
    assert [i for i, p in enumerate(packets) if p.key] == [0, 25, 50, 75]

    with qvdecoder.StreamDecoder("h264", format=None) as decoder:
        pushed = [picture for p in packets for picture in decoder.push(p.data)]
        pushed += decoder.flush()
    expected = list(qvdecoder.open(clip, format=None))
    assert len(pushed) == len(expected) == 100
    assert all(p.time is None for p in pushed)
    assert all(numpy.array_equal(a.data, b.data) for a, b in zip(pushed, expected))


def test_g722_equals_the_tool(samples, run_tool, tmp_path):
    speech = os.path.join(samples, "speech.g722")
    run_tool("audio", speech, "-o", str(tmp_path / "s.wav"), "--codec", "g722")
    pcm = qvdecoder.decode_g722(open(speech, "rb").read())
    wav = numpy.frombuffer((tmp_path / "s.wav").read_bytes()[44:], dtype="<i2")
    assert pcm.dtype == numpy.int16
    assert len(pcm) == os.path.getsize(speech) * 2  # 16000 samples a second from 8000 bytes
    assert numpy.array_equal(pcm, wav)


def test_errors_carry_the_code_and_message(samples, tmp_path):
    clip = os.path.join(samples, "clip.mp4")
    (tmp_path / "text.mp4").write_bytes(b"not a media file")
    with pytest.raises(qvdecoder.QVError) as caught:
        qvdecoder.open(str(tmp_path / "text.mp4"))
    assert caught.value.code == -10001 and caught.value.message == "The file cannot be opened."
    assert caught.value.message in str(caught.value)
    # FFmpeg's reason comes along, as the tool shows it.
    assert caught.value.reason == "moov atom not found" and "moov atom not found" in str(caught.value)
    with pytest.raises(IsADirectoryError) as folder:
        qvdecoder.open(str(tmp_path))
    assert folder.value.filename == str(tmp_path)
    # An address's password is never shown (nothing listens on port 1).
    with pytest.raises(qvdecoder.QVError) as camera:
        qvdecoder.open("rtsp://admin:secret@127.0.0.1:1/x", timeout=5)
    assert camera.value.code == -10011 and "Connection refused" in camera.value.reason
    assert "secret" not in str(camera.value) and "rtsp://admin:" in str(camera.value)
    for url in ("rtsp://127.0.0.1:1/x?password=secret", "rtsp://127.0.0.1:1/x?a=1&pwd=secret#b",
                "rtsp://u:v@127.0.0.1:1/x?passwd=secret&pass=secret"):
        with pytest.raises(qvdecoder.QVError) as camera:
            qvdecoder.open(url, timeout=5)
        assert "secret" not in str(camera.value) and "=******" in str(camera.value), str(camera.value)
    with pytest.raises(qvdecoder.QVError) as caught:
        qvdecoder.open(clip, max_pixels=320 * 240 - 1)
    assert caught.value.code == -10005 and ".." not in str(caught.value)  # the library's reason ends in one

    decoder = qvdecoder.StreamDecoder("h264")
    assert decoder.push(b"\0\0\0\1\x09") == []   # no picture yet is no error
    decoder.close()
    with pytest.raises(qvdecoder.QVError) as caught:
        decoder.push(b"\0\0\0\1")
    assert caught.value.code == -10008
    # A closed decoder is a ValueError too, as a closed file is.
    files = qvdecoder.Decoder(clip)
    files.close()
    for call in (files.read, lambda: files.seek(1.0), lambda: decoder.push(b"\0")):
        with pytest.raises(ValueError) as closed:
            call()
        assert closed.value.code == -10008


# An audio-only file: extract() has nothing to give.
def _wav(path):
    import wave
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\0\0" * 800)
    return str(path)


@pytest.mark.parametrize("error, call", [
    (FileNotFoundError, lambda clip, tmp: qvdecoder.open(str(tmp / "missing.mp4"))),
    (FileNotFoundError, lambda clip, tmp: qvdecoder.extract(str(tmp / "missing.mp4"))),
    (ValueError, lambda clip, tmp: list(qvdecoder.extract(_wav(tmp / "tone.wav")))),
    (ValueError, lambda clip, tmp: qvdecoder.StreamDecoder("h265")),
    (ValueError, lambda clip, tmp: qvdecoder.StreamDecoder("h264", latency="fast")),
    (ValueError, lambda clip, tmp: qvdecoder.StreamDecoder("h264", threads=99)),
    (ValueError, lambda clip, tmp: qvdecoder.StreamDecoder("h264", stream_size="320x")),
    (ValueError, lambda clip, tmp: qvdecoder.open(clip, format="purple")),
    (ValueError, lambda clip, tmp: qvdecoder.open(clip, size=(-3, 10))),
    (ValueError, lambda clip, tmp: qvdecoder.open(clip, size="320 by 240")),
    (ValueError, lambda clip, tmp: qvdecoder.open(clip, max_pixels=-1)),
    (ValueError, lambda clip, tmp: qvdecoder.decode_g722(b"\0" * 160, rate=44100)),
    (ValueError, lambda clip, tmp: qvdecoder.decode_g722(b"\0" * 160, bit_rate=32000)),
    (TypeError, lambda clip, tmp: qvdecoder.open(clip, size=320)),
    (TypeError, lambda clip, tmp: qvdecoder.open(clip, threads="2")),
    (TypeError, lambda clip, tmp: qvdecoder.open(clip, fast="yes")),
    (TypeError, lambda clip, tmp: qvdecoder.open(clip, size=(320.5, 240))),
    (ValueError, lambda clip, tmp: qvdecoder.open(clip, skip="bogus")),
    (ValueError, lambda clip, tmp: qvdecoder.open(clip, video_stream=-2)),
    (ValueError, lambda clip, tmp: qvdecoder.open(clip, size="160x")),    # one side: thumbnails only
    (ValueError, lambda clip, tmp: qvdecoder.thumbnails(clip, size="x")),
    (TypeError, lambda clip, tmp: qvdecoder.thumbnails(clip, size=(None, None))),
    (TypeError, lambda clip, tmp: qvdecoder.Decoder(clip).seek("abc")),
    # Over the picture limit: the library would keep its previous output (640x360 yuv420p).
    (ValueError, lambda clip, tmp: qvdecoder.open(clip, size="8193x4320")),
    (ValueError, lambda clip, tmp: qvdecoder.open(clip, size=(400, 300), max_pixels=320 * 240)),
    (ValueError, lambda clip, tmp: qvdecoder.StreamDecoder("h264", size=(9000, 9000))),
])
def test_arguments_are_checked_before_the_library(samples, tmp_path, error, call):
    with pytest.raises(error):
        call(os.path.join(samples, "clip.mp4"), tmp_path)


def test_size_strings_and_ffmpeg_lines_go_through_logging(samples, caplog, capfd):
    clip = os.path.join(samples, "clip.mp4")
    picture = next(iter(qvdecoder.open(clip, size="160x120")))
    assert picture.array.shape == (120, 160, 3)
    # A parameter set naming an id out of range: libavcodec complains, to the logger only.
    with caplog.at_level("DEBUG", logger="qvdecoder"):
        with qvdecoder.StreamDecoder("h264") as decoder:
            decoder.push(b"\0\0\0\1\x68\xff\xff\xff\xff\0\0\0\1\x65\x88\x84")
    assert any(r.name == "qvdecoder.ffmpeg" for r in caplog.records)
    assert capfd.readouterr().err == ""


def test_leaving_a_loop_keeps_the_decoder_and_close_frees_it(samples):
    clip = os.path.join(samples, "clip.mp4")
    decoder = qvdecoder.open(clip)
    for first in decoder:
        break
    assert decoder.skipped == 0
    second = decoder.read()
    decoder.seek(first.time)
    assert decoder.read().time == first.time
    pictures = iter(decoder)
    next(pictures)
    pictures.close()
    assert next(iter(decoder)).time_us == 2 * second.time_us - first.time_us  # read on, nothing lost
    dropped = qvdecoder.open(clip)
    next(iter(dropped))
    gc.collect()
    assert dropped.read() is not None
    decoder.close()
    with qvdecoder.open(clip) as left:
        pass
    for closed in (decoder, left):
        assert closed._handle.ptr is None
        with pytest.raises(ValueError):
            closed.read()


def test_views_alias_the_library_buffer_and_copies_do_not(samples):
    clip = os.path.join(samples, "clip.mp4")
    views = iter(qvdecoder.open(clip, format="gray", copy=False))
    first = next(views)
    kept = first.array.copy()
    second = next(views)
    assert not first.array.flags.writeable
    assert numpy.array_equal(first.array, second.array)      # the same buffer, now the second picture
    assert not numpy.array_equal(kept, second.array)
    # Views outlive their decoder's iteration: they keep its memory, showing the last picture.
    last = list(qvdecoder.open(clip, format="gray", copy=False))
    gc.collect()
    assert len(last) == 100 and numpy.array_equal(last[0].array, last[-1].array)
    assert numpy.array_equal(last[0].array, list(qvdecoder.open(clip, format="gray"))[-1].array)
    copies = iter(qvdecoder.open(clip, format="gray"))
    first, second = next(copies), next(copies)
    assert first.array.flags.writeable
    assert numpy.array_equal(first.array, kept) and not numpy.array_equal(first.array, second.array)


def test_planes_are_views_of_the_decoded_picture(samples):
    clip = os.path.join(samples, "clip.mp4")
    copies = list(qvdecoder.open(clip, format=None))
    seen = 0
    with qvdecoder.StreamDecoder("h264", format=None, planes=True) as decoder:
        for packet in qvdecoder.extract(clip):
            for picture in decoder.push(packet.data):
                assert picture.data is None and not picture.array[0].flags.writeable
                assert picture.colour == ("bt601", False)  # an untagged stream
                assert all(numpy.array_equal(a, b) for a, b in zip(picture.array, copies[seen].array))
                seen += 1
    assert seen > 90
    with pytest.raises(ValueError):
        qvdecoder.open(clip, format="bgr24", planes=True)
    with pytest.raises(ValueError):
        qvdecoder.open(clip, converter="fast")


def test_deep_pictures_and_rotation_reach_python(tmp_path):
    """10-bit pictures: uint16 arrays of every plane, copies and zero-copy views alike, the
    samples FFmpeg decodes. A phone's display matrix: the rotation to show the picture upright."""
    deep = _ffmpeg(str(tmp_path / "deep.mp4"), "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-t", "0.4",
                   "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params", "log-level=none")
    turned = _ffmpeg(str(tmp_path / "turned.mp4"), "-i", deep, "-c", "copy", "-metadata:s:v:0", "rotate=270")
    decoded = subprocess.run([shutil.which("ffmpeg"), "-v", "error", "-i", deep, "-f", "rawvideo", "-"],
                             check=True, capture_output=True).stdout
    copies = list(qvdecoder.open(deep, format=None))
    assert len(copies) == 10 and b"".join(p.data.tobytes() for p in copies) == decoded
    views = qvdecoder.open(deep, format=None, planes=True)
    for copy, view in zip(copies, views):
        assert copy.format == view.format == "yuv420p10le" and copy.rotation == view.rotation == 0
        for a, b, shape in zip(copy.array, view.array, [(64, 96), (32, 48), (32, 48)]):
            assert a.dtype == b.dtype == numpy.uint16 and a.shape == b.shape == shape
            assert numpy.array_equal(a, b) and a.max() < 1024
    assert {p.rotation for p in qvdecoder.open(turned, format="gray10le")} == {90}


def test_readme_example_runs_from_a_pip_install(tmp_path):
    # A copy, as pip builds in the folder it installs from.
    source = shutil.copytree(os.path.join(ROOT, "python"), tmp_path / "source",
                             ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    target = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps",
                    "--no-build-isolation", "--target", str(target), str(source)],
                   check=True, capture_output=True)
    readme = open(os.path.join(ROOT, "README.md")).read()
    example = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
    env = dict(os.environ, PYTHONPATH=str(target))
    done = subprocess.run([sys.executable, "-c", example], cwd=ROOT, env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "100 pictures from" in done.stdout, done.stdout


@pytest.mark.limit(20)
def test_live_sources_time_out_and_stream_like_files(samples):
    """A camera that accepts and never answers makes open() raise QV_ERR_TIMEOUT within the
    timeout; a program stream served over TCP gives the pictures of the file."""
    import socket
    import threading
    import time

    clip = os.path.join(samples, "clip.mpg")
    with open(clip, "rb") as f:
        served = f.read()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    connections = []
    stop = threading.Event()

    def serve():
        # The first two clients get nothing at all, the third the whole file, then the end.
        while not stop.is_set() and len(connections) < 3:
            conn, _ = listener.accept()
            connections.append(conn)
            if len(connections) == 3:
                conn.sendall(served)
                conn.close()

    server = threading.Thread(target=serve, daemon=True)
    server.start()
    try:
        start = time.monotonic()
        with pytest.raises(qvdecoder.QVError) as error:
            qvdecoder.open(f"tcp://127.0.0.1:{port}", timeout=0.5)
        assert error.value.code == -10010
        assert time.monotonic() - start < 0.75
        # Made first and opened after: another thread ends the open long before its timeout
        # (which stands in for "forever" and bounds the test if the interrupt is lost).
        waiting = qvdecoder.Decoder(f"tcp://127.0.0.1:{port}", timeout=20, open_now=False)
        interrupter = threading.Timer(0.3, waiting.interrupt)
        interrupter.start()
        start = time.monotonic()
        with pytest.raises(qvdecoder.QVError) as error:
            waiting.open()
        interrupter.join()
        assert error.value.code == -10010 and time.monotonic() - start < 5
        waiting.close()
        with pytest.raises(ValueError):
            qvdecoder.open(f"rtsp://127.0.0.1:{port}/x", transport="sctp")
        # timeout=0 waits for ever: taken, not refused.
        live = [p.data.tobytes() for p in qvdecoder.open(f"tcp://127.0.0.1:{port}", timeout=0)]
        assert live == [p.data.tobytes() for p in qvdecoder.open(clip)]
        # A latency budget concerns live sources only: a file keeps every picture.
        for wrong in (-1, True, "1"):
            with pytest.raises(ValueError):
                qvdecoder.open(clip, max_latency=wrong)
        with qvdecoder.Decoder(clip, max_latency=0.01) as decoder:
            assert sum(1 for _ in iter(decoder.read, None)) == len(live)
            assert decoder.skipped == 0
    finally:
        stop.set()
        for conn in connections:
            conn.close()
        listener.close()


def test_ctrl_c_ends_a_read_that_waits_on_the_network(samples):
    """A camera that sent half a recording and went silent: Ctrl-C reaches the script as
    KeyboardInterrupt long before the read's timeout."""
    import signal
    import socket

    with open(os.path.join(samples, "clip.mpg"), "rb") as f:
        half = f.read()
    half = half[: len(half) // 2]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(60)
    script = ("import sys, qvdecoder\n"
              "decoder = qvdecoder.open(sys.argv[1], timeout=120)\n"
              "print('open', flush=True)\n"
              "try:\n"
              "    for picture in decoder: pass\n"
              "except KeyboardInterrupt:\n"
              "    print('interrupted', flush=True)\n")
    child = subprocess.Popen([sys.executable, "-c", script, f"tcp://127.0.0.1:{listener.getsockname()[1]}"],
                             stdout=subprocess.PIPE, text=True)
    try:
        camera, _ = listener.accept()
        camera.sendall(half)
        assert child.stdout.readline() == "open\n"
        time.sleep(1)  # the half is decoded and the read waits
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
        assert out == "interrupted\n" and child.returncode == 0
        camera.close()
    finally:
        child.kill()
        child.wait()
        listener.close()


def test_interrupts_end_one_read_each_and_lose_nothing(samples, tmp_path):
    # A paced Matroska writer on a FIFO, interrupted every 0.3 s: each interrupt makes one
    # read() raise QV_ERR_TIMEOUT, the next goes on, and every picture comes out.
    clip = os.path.join(samples, "clip.mp4")
    fifo = str(tmp_path / "cam.fifo")
    os.mkfifo(fifo)
    writer = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-i", clip, "-c", "copy", "-f", "matroska",
                               "-y", fifo])
    done = threading.Event()
    try:
        decoder = qvdecoder.Decoder(fifo, timeout=10)

        def interrupt():
            while not done.wait(0.3):
                decoder.interrupt()

        interrupter = threading.Thread(target=interrupt)
        interrupter.start()
        got, timeouts = [], 0
        try:
            while True:
                try:
                    picture = decoder.read()
                except qvdecoder.QVError as error:
                    assert error.code == -10010
                    timeouts += 1
                    continue
                if picture is None:
                    break
                got.append(picture.data.tobytes())
        finally:
            done.set()
            interrupter.join()
            decoder.close()
        assert timeouts >= 3
        assert got == [p.data.tobytes() for p in qvdecoder.open(clip)]
    finally:
        writer.kill()
        writer.wait()


def test_seek_duration_and_thumbnails_match_a_full_decode(samples):
    clip = os.path.join(samples, "clip.mp4")
    full = {p.time_us: p for p in qvdecoder.open(clip, format="rgb24", size=(80, 60))}
    with qvdecoder.Decoder(os.path.join(samples, "clip.mpg")) as program:
        assert program.info["bit_rate"] is None  # the stream states none: none is made up
    with qvdecoder.Decoder(clip, format="rgb24", size=(80, 60)) as decoder:
        assert (decoder.info["bit_rate"], decoder.info["audio_bit_rate"]) == (189806, 48430)
        assert decoder.start_time == 0.0 and abs(decoder.duration - 4.0) < 0.1
        assert decoder.frame_count == len(full)
        first = decoder.read()
        assert first.type == "I" and first.key and first.aspect == (1, 1)
        assert {p.type for p in full.values()} <= {"I", "P", "B"}
        for seconds in (2.0, 0.5, 3.1, -1.0):
            decoder.seek(seconds)
            picture = decoder.read()
            expected = min(t for t in full if t >= seconds * 1e6)
            assert picture.time_us == expected
            assert picture.data.tobytes() == full[expected].data.tobytes()
        # One clock: a picture's own time seeks to that very picture, a microsecond later to the next.
        times = sorted(full)
        for i in (0, 1, 37, len(times) - 2):
            for late, expected in ((0.0, times[i]), (1e-6, times[i + 1])):
                decoder.seek(full[times[i]].time + late)
                assert decoder.read().time_us == expected
        decoder.seek(2.5, accurate=False)
        key = decoder.read()
        assert key.flags & 1 and key.time <= 2.5
        decoder.seek(10.0)
        assert decoder.read() is None
    thumbs = qvdecoder.thumbnails(clip, every=1.0, size=(80, 60))
    assert len(thumbs) == 5
    for thumb in thumbs:
        assert thumb.flags & 1
        assert thumb.data.tobytes() == full[thumb.time_us].data.tobytes()
    # Exact thumbnails: the picture at each mark, whatever its type.
    exact = qvdecoder.thumbnails(clip, every=0.7, size=(80, 60), exact=True)
    assert [t.time_us for t in exact] == [min(t for t in full if t >= k * 700000) for k in range(len(exact))]
    assert len(exact) == 6 and not all(t.key for t in exact)
    assert all(t.data.tobytes() == full[t.time_us].data.tobytes() for t in exact)
    with pytest.raises(ValueError):
        qvdecoder.thumbnails(clip, every=0)


def _header_codes():
    """Every result code qvdecoder_c.h names, parsed from the header itself."""
    header = open(os.path.join(ROOT, "include", "qvdecoder_c.h")).read()
    codes = {name: int(value) for name, value in
             re.findall(r"^\s*(QV_(?:OK|AUDIO_PIECE|FAILED|ERR_\w+))\s*=\s*(-?\d+)", header, re.M)}
    codes.update({name: int(value) for name, value in
                  re.findall(r"^#define\s+(QV_ERR_\w+)\s+\((-?\d+)\)", header, re.M)})
    return codes


def test_result_codes_are_the_c_headers():
    from qvdecoder import _lib
    header = _header_codes()
    assert len(header) >= 17 and header["QV_ERR_NOT_SEEKABLE"] == -10009
    binding = {name: value for name, value in vars(_lib).items() if re.fullmatch(r"QV_(OK|AUDIO_PIECE|FAILED|ERR_\w+)", name)}
    assert binding == header


def test_read_steps_over_tracks_it_does_not_decode(tmp_path, tool):
    make_media = os.environ.get("QV_MAKE_MEDIA")
    if not make_media:
        pytest.skip("set QV_MAKE_MEDIA to the media factory's make_media")
    path = str(tmp_path / "data.ts")
    subprocess.run([make_media, path, "30", "10", "0", "data"], check=True, capture_output=True)
    summary = subprocess.run([tool, "decode", path], capture_output=True, text=True).stdout
    assert int(re.search(r"(\d+) belonged to other streams", summary).group(1)) > 0, summary
    with qvdecoder.Decoder(path, format=None) as decoder:
        pictures = []
        while (picture := decoder.read()) is not None:
            pictures.append(picture)
    assert len(pictures) == 30
    assert [p.time_us for p in pictures] == sorted(p.time_us for p in pictures)


def test_readme_set_up_works_from_any_folder(tmp_path):
    """The README's venv, library path and archive commands as a new user types them."""
    readme = open(os.path.join(ROOT, "README.md")).read()
    value = re.search(r"^export QVDECODER_LIBRARY=(\S+)", readme, re.M).group(1)
    library = value.replace("$PWD", ROOT)
    assert os.path.isabs(library), value
    if os.path.exists(library):
        # Run from another folder, as a user's own script would be.
        env = dict(os.environ, QVDECODER_LIBRARY=library, PYTHONPATH=os.path.join(ROOT, "python"))
        done = subprocess.run([sys.executable, "-c", "import qvdecoder; print(qvdecoder.library_path())"],
                              cwd=tmp_path, env=env, capture_output=True, text=True)
        assert done.returncode == 0 and done.stdout.strip() == os.path.realpath(library), done.stderr
    venv = re.search(r"^/usr/bin/python3 -m venv --system-site-packages (\S+)", readme, re.M).group(1)
    if shutil.which("git") and os.path.exists(os.path.join(ROOT, ".git")):
        assert subprocess.run(["git", "check-ignore", "-q", venv + "/bin/python"], cwd=ROOT).returncode == 0
    # The archive example's commands run in that venv, where the package is.
    commands = [line for line in readme.splitlines() if "archive_thumbnails.py " in line or " -m dask " in line]
    assert commands and all(line.startswith(venv + "/bin/python ") for line in commands), commands


def _ffmpeg(path, *args):
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        pytest.skip("the ffmpeg command makes the clip")
    subprocess.run([ffmpeg, "-v", "error", *args, path], check=True)
    return path


@pytest.fixture(scope="module")
def two_of_each(tmp_path_factory):
    """2 s with two video streams (0: 176x144, 1: 96x64) and two AAC streams (2: 8 kHz mono,
    3: 16 kHz stereo)."""
    return _ffmpeg(str(tmp_path_factory.mktemp("streams") / "two.mp4"),
                   "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25",
                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
                   "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=16000,aformat=channel_layouts=stereo",
                   "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-t", "2", "-c:v", "libx264", "-g", "12",
                   "-c:a", "aac")


@pytest.fixture(scope="module")
def cut_of_two(two_of_each, tmp_path_factory):
    """two_of_each cut at 0.7 s without re-encoding: its edit list hides the audio before the
    cut, and the first kept packet starts inside the cut."""
    return _ffmpeg(str(tmp_path_factory.mktemp("cut") / "cut.mp4"), "-ss", "0.7", "-i", two_of_each, "-map", "0",
                   "-c", "copy")


@pytest.mark.parametrize("video, audio, size, sound, cut", [
    (None, None, (96, 64), (3, 16000, 2), False),    # the default: the last stream of each kind
    (0, 2, (176, 144), (2, 8000, 1), False),
    (-1, 3, None, (3, 16000, 2), False),             # sound only
    (1, -1, (96, 64), None, False),                  # pictures only
    (2, None, -10005, None, False),                  # an audio stream is no video stream
    (None, 7, -10005, None, False),
    (0, 2, (176, 144), (2, 8000, 1), True),          # audio cut by an edit list starts at the cut
])
def test_chosen_streams_give_their_pictures_and_audio(two_of_each, cut_of_two, video, audio, size, sound, cut):
    if cut:
        two_of_each = cut_of_two
    if isinstance(size, int):
        with pytest.raises(qvdecoder.QVError) as error:
            qvdecoder.open(two_of_each, video_stream=video, audio_stream=audio, audio=True)
        assert error.value.code == size
        return
    items = list(qvdecoder.open(two_of_each, format=None, video_stream=video, audio_stream=audio, audio=True))
    pictures = [i for i in items if isinstance(i, qvdecoder.Picture)]
    pieces = [i for i in items if isinstance(i, qvdecoder.AudioPiece)]
    assert len(pictures) == (0 if not size else 32 if cut else 50)  # the cut: 1.28 s shown, as ffmpeg decodes it
    assert all((p.width, p.height) == size for p in pictures)
    # Without audio=True, the same pictures and nothing else.
    plain = list(qvdecoder.open(two_of_each, format=None, video_stream=video, audio_stream=audio))
    assert [p.time_us for p in plain] == [p.time_us for p in pictures]
    if sound is None:
        assert pieces == []
        return
    index, rate, channels = sound
    assert {(p.rate, p.channels, p.samples.dtype.str, p.samples.shape[1]) for p in pieces} == {(rate, channels, "<i2",
                                                                                                channels)}
    # libavcodec's own decode of that stream: the same samples, the encoder's start-up delay
    # dropped as the container says (it once came out as an extra piece before the start).
    decoded = subprocess.run([shutil.which("ffmpeg"), "-v", "error", "-i", two_of_each, "-map", f"0:{index}",
                              "-f", "s16le", "-"], check=True, capture_output=True).stdout
    expected = numpy.frombuffer(decoded, dtype=numpy.int16).reshape(-1, channels)
    assert numpy.array_equal(numpy.concatenate([p.samples for p in pieces]), expected)
    # Times on the pictures' clock: the first piece is the stream's first sample as ffprobe
    # times it, and each piece starts where the one before ends.
    first = subprocess.run([shutil.which("ffprobe"), "-v", "error", "-select_streams", str(index), "-show_entries",
                            "frame=pts_time", "-of", "csv=p=0", two_of_each], check=True, capture_output=True,
                           text=True).stdout.split()[0]
    assert abs(pieces[0].time - float(first)) < 1e-6
    assert all(abs(b.time - a.time - a.duration) < 2e-6 for a, b in zip(pieces, pieces[1:]))


@pytest.fixture(scope="module")
def wide_pixels(tmp_path_factory):
    """176x144 pictures of 64:45 pixels (the display is 1.74 times as wide as high)."""
    return _ffmpeg(str(tmp_path_factory.mktemp("aspect") / "wide.mp4"), "-f", "lavfi", "-i",
                   "testsrc=size=176x144:rate=25", "-t", "2", "-vf", "setsar=64/45", "-c:v", "libx264", "-g", "25")


@pytest.fixture(scope="module")
def turned_wide(wide_pixels, tmp_path_factory):
    """wide_pixels with a phone's display matrix: shown turned a quarter clockwise."""
    return _ffmpeg(str(tmp_path_factory.mktemp("turned") / "turned.mp4"), "-i", wide_pixels, "-c", "copy",
                   "-metadata:s:v:0", "rotate=270")


@pytest.mark.parametrize("wide, size, tool_size, exact", [
    (True, "160x", "160x", False),
    (True, (None, 90), "x90", True),
    (True, (160, 90), "160x90", False),    # a box: the largest thumbnail of the display shape inside it
    (True, None, None, False),             # pixels made square, the decoded height kept
    (False, "160x90", "160x90", False),    # square pixels of a 4:3 picture are not stretched to 16:9
    ("turned", (160, 90), "160x90", True),  # upright: the box takes the turned shape
    ("turned", None, None, False),
])
def test_thumbnails_keep_the_display_shape_as_the_tool(samples, wide_pixels, turned_wide, run_tool, tmp_path, wide,
                                                       size, tool_size, exact):
    path = turned_wide if wide == "turned" else wide_pixels if wide else os.path.join(samples, "clip.mp4")
    run_tool("thumbs", path, "-o", str(tmp_path), "--every", "1", *(["--size", tool_size] if tool_size else []))
    png = (tmp_path / "thumb_0000.png").read_bytes()
    shape = tuple(int.from_bytes(png[i:i + 4], "big") for i in (16, 20))
    thumbs = qvdecoder.thumbnails(path, every=1.0, size=size, exact=exact)
    assert len(thumbs) >= 2 and {(t.width, t.height) for t in thumbs} == {shape}
    num, den = thumbs[0].aspect
    decoded = next(iter(qvdecoder.open(path, format=None)))
    display = decoded.width * num / den / decoded.height
    if decoded.rotation in (90, 270):
        display = 1 / display
    assert abs(shape[0] / shape[1] - display) < 2.0 / shape[1]
    assert all(t.rotation == 0 and t.array.shape == (t.height, t.width, 3) for t in thumbs)
