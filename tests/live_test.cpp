// Live sources: real servers on 127.0.0.1 started and killed by each test (GStreamer's RTSP
// server, FFmpeg's RTP sender, Python's HTTP server, silent TCP servers in the process).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "QVDecoder.h"
#include "base/ffmpeg.h"
#include "file_factory.h"
#include "file_pictures.h"
#include "live_server.h"
#include "log_capture.h"
#include "rtp_sender.h"

using qvtest::ChildProcess;
using qvtest::ExpectSamePictures;
using qvtest::LogCapture;
using qvtest::MediaFile;
using qvtest::Picture;

namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// FFmpeg's lines as a host's callback sees them, formatted.
std::mutex g_lines_lock;
std::vector<std::string> g_lines;
void KeepLine(void* context, int level, const char* format, va_list args) {
    (void)context;
    (void)level;
    char line[1024];
    std::vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(g_lines_lock);
    g_lines.push_back(line);
}

// FFmpeg's error lines (and worse), formatted.
std::vector<std::string> g_errors;
void KeepError(void* context, int level, const char* format, va_list args) {
    (void)context;
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    std::vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(g_lines_lock);
    g_errors.push_back(line);
}

struct Played {
    std::vector<Picture> pictures;
    std::vector<int64_t> wallclocks;
    std::vector<int64_t> handed;  // the wall-clock time of each hand-out
    int last = 0;  // the result that ended the play
};

// Decodes until a result other than a picture or an empty packet, at most `limit` calls.
Played Play(QVDecoder& decoder, int limit = 2000) {
    Played out;
    for (int i = 0; i < limit; ++i) {
        out.last = decoder.QVDecodeFrame();
        if (out.last == -10002 || out.last == 1) continue;
        if (out.last != 0) break;
        out.pictures.push_back(qvtest::HandedOutPicture(decoder));
        out.wallclocks.push_back(decoder.QVGetPictureWallclock());
        out.handed.push_back(NowMicros());
    }
    return out;
}

std::string SupportScript(const char* name) { return std::string(QV_SOURCE_DIR) + "/tests/support/" + name; }

class LiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        QVDecoderInitialize();
        LogCapture::Clear();
    }

    std::string Make(const std::string& name, AVCodecID codec, const std::string& muxer, int frames = 25) {
        MediaFile media;
        media.muxer = muxer;
        qvtest::VideoTrack track;
        track.codec = codec;
        media.video.push_back(track);
        media.frames = frames;
        media.muxer_options = options_;
        const std::string path = dir_.Path(name);
        EXPECT_EQ(qvtest::WriteMediaFile(path, media), "") << name;
        return path;
    }

    // Starts the RTSP server on the file (on `port`, or a free one); the URL of its stream, or
    // "" when it did not start.
    std::string ServeRtsp(ChildProcess& server, const std::string& path, const char* codec, int port = 0,
                          const char* audio = "") {
        if (!server.Start({"/usr/bin/python3", SupportScript("rtsp_server.py"), path, codec, std::to_string(port),
                           audio})) {
            return "";
        }
        port = qvtest::ReadPort(server, 10000);
        return port > 0 ? "rtsp://127.0.0.1:" + std::to_string(port) + "/stream" : "";
    }

    // Serves the file's H.264 (and `audio`) over RTSP and opens the decoder on it with the
    // timeout; a failure says which step failed.
    ::testing::AssertionResult OpenServed(QVDecoder& decoder, ChildProcess& server, const std::string& path,
                                          int timeout_ms, const char* audio = "") {
        const std::string url = ServeRtsp(server, path, "h264", 0, audio);
        if (url.empty()) return ::testing::AssertionFailure() << "the RTSP server did not start";
        decoder.QVDecoderSetTimeout(timeout_ms);
        const int opened = decoder.QVOpen(url.c_str());
        if (opened != 0) return ::testing::AssertionFailure() << "QVOpen: " << opened;
        return ::testing::AssertionSuccess();
    }

    std::map<std::string, std::string> options_;
    qvtest::TempDir dir_;
    // Every test here waits on servers, senders and pipes: none may outlast this.
    qvtest::TestWatchdog watchdog_{60000};
};

struct RtspRow {
    AVCodecID codec;
    const char* name;
    const char* transport;
    const char* muxer = "matroska";  // "h264", "hevc": an Annex B file, whose pictures the server sends at one RTP time
};

// What the camera sends is what the file holds, picture for picture, in order, over
// interleaved TCP and over UDP; the stream's end (teardown) ends the play as a file's would.
TEST_F(LiveTest, Rtsp_PicturesEqualTheFile) {
    for (const RtspRow row : {RtspRow{AV_CODEC_ID_H264, "h264", "tcp"}, RtspRow{AV_CODEC_ID_H264, "h264", "udp"},
                              RtspRow{AV_CODEC_ID_HEVC, "hevc", "tcp"}, RtspRow{AV_CODEC_ID_MJPEG, "mjpeg", "udp"},
                              RtspRow{AV_CODEC_ID_H264, "h264", "tcp", "h264"}, RtspRow{AV_CODEC_ID_HEVC, "hevc", "udp", "hevc"}}) {
        SCOPED_TRACE(std::string(row.name) + " over " + row.transport + " from " + row.muxer);
        const std::string path = Make(std::string("cam.") + row.name + "." + row.muxer, row.codec, row.muxer);
        qvtest::Watchdog watchdog(30000, "RTSP play");
        ChildProcess server;
        const std::string url = ServeRtsp(server, path, row.name);
        ASSERT_NE(url, "");
        QVDecoder decoder;
        decoder.QVDecoderSetTimeout(5000);
        if (std::string(row.transport) != "tcp") decoder.QVDecoderSetNetworkOption("rtsp_transport", row.transport);
        ASSERT_EQ(decoder.QVOpen(url.c_str()), 0);
        Played got = Play(decoder);
        EXPECT_EQ(got.last, -10003);
        std::vector<Picture> want = qvtest::ReferencePictures(path);
        if (std::string(row.transport) == "udp" && !want.empty()) {
            // The sender's goodbye travels on a socket of its own and may overtake the last
            // picture's packets: that picture may come out incomplete, or not at all.
            if (got.pictures.size() == want.size()) got.pictures.pop_back();
            want.pop_back();
        }
        ExpectSamePictures(got.pictures, want);
    }
}

// GStreamer's server sends its first report seconds into the stream: from then on a picture
// on loopback is handed out well within a second of its capture, whenever the report came.
TEST_F(LiveTest, Rtsp_CaptureTimesFromALateReport) {
    const std::string path = Make("cam.mkv", AV_CODEC_ID_H264, "matroska", 150);
    qvtest::Watchdog watchdog(30000, "RTSP capture times");
    ChildProcess server;
    QVDecoder decoder;
    ASSERT_TRUE(OpenServed(decoder, server, path, 5000));
    const Played got = Play(decoder);
    size_t dated = 0;
    for (size_t i = 0; i < got.wallclocks.size(); ++i) {
        if (got.wallclocks[i] <= 0) continue;
        ++dated;
        EXPECT_LT(std::llabs(got.handed[i] - got.wallclocks[i]), 1000000) << "picture " << i;
    }
    EXPECT_GT(dated, 0u);
}

// A camera that goes away: the pictures so far, then the end or a network error, well
// within the timeout; the same object then plays a new stream.
TEST_F(LiveTest, Rtsp_ServerStoppedMidStream) {
    const std::string path = Make("cam.mkv", AV_CODEC_ID_H264, "matroska", 100);
    ChildProcess server;
    QVDecoder decoder;
    ASSERT_TRUE(OpenServed(decoder, server, path, 3000));
    EXPECT_EQ(Play(decoder, 10).pictures.size(), 10u);
    server.Stop();
    const Clock::time_point stopped = Clock::now();
    const int last = Play(decoder).last;
    EXPECT_TRUE(last == -10003 || last == -10011) << last;
    EXPECT_LT(MillisSince(stopped), 3000);

    ChildProcess again;
    const std::string next = ServeRtsp(again, path, "h264");
    ASSERT_NE(next, "");
    decoder.QVClose();
    ASSERT_EQ(decoder.QVOpen(next.c_str()), 0);
    EXPECT_EQ(Play(decoder, 5).pictures.size(), 5u);
}

// A camera with sound: G.711 u-law or AAC beside H.264. The audio comes through
// QVDecodeFrame with its times, between the pictures, which stay those of the file; the tool
// writes it to a WAV file at the rate the camera sends.
TEST_F(LiveTest, Rtsp_AudioBesideVideo) {
    qvtest::MediaFile media;
    media.muxer = "matroska";
    media.video.push_back(qvtest::VideoTrack{});
    media.audio = AV_CODEC_ID_AAC;
    media.frames = 30;
    const std::string path = dir_.Path("talking.mkv");
    ASSERT_EQ(qvtest::WriteMediaFile(path, media), "");
    const std::vector<Picture> want = qvtest::ReferencePictures(path);
    for (const char* audio : {"pcmu", "aac"}) {
        SCOPED_TRACE(audio);
        ChildProcess server;
        QVDecoder decoder;
        ASSERT_TRUE(OpenServed(decoder, server, path, 5000, audio));
        std::vector<Picture> pictures;
        std::vector<int64_t> audio_times;
        int64_t audio_bytes = 0;
        int last = 0;
        for (int i = 0; i < 2000; ++i) {
            last = decoder.QVDecodeFrame();
            if (last == 1) {
                audio_times.push_back(decoder.QVGetFrameTimestamp());
                audio_bytes += decoder.QVGetAudioFrameSize();
            } else if (last == 0) {
                pictures.push_back(qvtest::HandedOutPicture(decoder));
            } else if (last != -10002) {
                break;
            }
        }
        EXPECT_EQ(last, -10003);
        ExpectSamePictures(pictures, want);
        _video_param param{};
        decoder.QVGetParam(param);
        const int rate = std::string(audio) == "aac" ? 44100 : 8000;
        EXPECT_EQ(param.sample_rate, rate);
        // 1.2 s of sound (the last pieces may miss the teardown), in order of time.
        EXPECT_GT(audio_bytes, rate * 2);
        ASSERT_FALSE(audio_times.empty());
        EXPECT_TRUE(std::is_sorted(audio_times.begin(), audio_times.end()));
        EXPECT_GT(audio_times.back() - audio_times.front(), 900000);
        if (std::string(audio) != "pcmu") continue;
        ChildProcess again;
        const std::string next = ServeRtsp(again, path, "h264", 0, audio);
        ASSERT_NE(next, "");
        const std::string wav = dir_.Path("sound.wav");
        ASSERT_EQ(std::system((std::string(QV_BINARY_DIR) + "/tools/qvdecode/qvdecode decode " + next + " --wav " + wav +
                               " >/dev/null")
                                  .c_str()),
                  0);
        std::ifstream in(wav, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 44u);
        const auto word = [&](size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24; };
        EXPECT_EQ(word(24), 8000);                              // sample rate
        EXPECT_EQ(bytes[22], 1);                                // channels
        EXPECT_EQ(static_cast<size_t>(word(40)), bytes.size() - 44);  // data size
        EXPECT_GT(word(40), 8000 * 2);
    }
}

// The tool follows a camera that goes away and comes back on the same address: the outage
// is counted and the pictures go on.
TEST_F(LiveTest, ToolReconnectsToARestartedServer) {
    const std::string path = Make("cam.mkv", AV_CODEC_ID_H264, "matroska", 100);
    ChildProcess first;
    const std::string url = ServeRtsp(first, path, "h264");
    ASSERT_NE(url, "");
    const int port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
    ChildProcess tool;
    ASSERT_TRUE(tool.Start({std::string(QV_BINARY_DIR) + "/tools/qvdecode/qvdecode", "decode", url, "--duration",
                            "4", "--timeout", "1", "--reconnect"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    first.Stop();
    ChildProcess second;
    ASSERT_NE(ServeRtsp(second, path, "h264", port), "");
    const std::string summary = tool.ReadLine(10000);
    EXPECT_NE(summary.find("; 1 outage."), std::string::npos) << summary;
    const size_t at = summary.find(": ");
    ASSERT_NE(at, std::string::npos) << summary;
    // About 1.5 s of the first stream and 2 s of the second at 25 pictures a second.
    EXPECT_GT(std::atoi(summary.c_str() + at + 2), 60) << summary;
}

// The camera wall: 16 cameras of one RTSP server, each in its 32x24 tile of a 4-column
// mosaic written as PNG; once a second a JSON status line per camera, and at the end each
// camera's totals: every camera showed pictures, none damaged, and the wall's own stop is
// no outage.
TEST_F(LiveTest, ToolWallOfSixteenCameras) {
    const std::string path = Make("cam.mkv", AV_CODEC_ID_H264, "matroska", 100);
    ChildProcess server;
    const std::string url = ServeRtsp(server, path, "h264");
    ASSERT_NE(url, "");
    const std::string png = dir_.Path("wall.png");
    std::vector<std::string> argv = {std::string(QV_BINARY_DIR) + "/tools/qvdecode/qvdecode", "--json", "wall",
                                     "--size", "32x24", "--cols", "4", "--duration", "3", "-o", png};
    for (int i = 0; i < 16; ++i) argv.push_back(url);
    ChildProcess tool;
    ASSERT_TRUE(tool.Start(argv));
    std::map<int, std::string> totals;
    int status_lines = 0;
    for (std::string line = tool.ReadLine(15000); !line.empty(); line = tool.ReadLine(15000)) {
        if (line.find("\"time\"") != std::string::npos) ++status_lines;
        const size_t at = line.find("\"index\": ");
        if (line.find("\"pictures\"") != std::string::npos && at != std::string::npos) {
            totals[std::atoi(line.c_str() + at + 9)] = line;
        }
    }
    EXPECT_GE(status_lines, 16 * 2);
    ASSERT_EQ(totals.size(), 16u);
    for (const auto& [index, line] : totals) {
        EXPECT_EQ(line.find("\"pictures\": 0,"), std::string::npos) << line;
        EXPECT_NE(line.find("\"damaged\": 0,"), std::string::npos) << line;
        EXPECT_NE(line.find("\"outages\": 0"), std::string::npos) << line;
    }
    // 4 x 4 tiles of 32x24: the PNG header's width and height.
    std::ifstream in(png, std::ios::binary);
    std::vector<uint8_t> header(24);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(header.data()), 24));
    EXPECT_EQ(header[18] << 8 | header[19], 128);
    EXPECT_EQ(header[22] << 8 | header[23], 96);
}

// Sources that hang: a server that accepts and never answers, a transport stream that
// stops mid-stream with the connection open, an RTSP server frozen mid-stream. Each
// blocking call gives up within 1.5 times the timeout with a timeout, and says so.
TEST_F(LiveTest, SilentSources_TimeOut) {
    constexpr int kTimeoutMs = 1000;
    {
        qvtest::SilentTcpServer mute;
        for (const char* scheme : {"rtsp", "http", "tcp"}) {
            SCOPED_TRACE(scheme);
            QVDecoder decoder;
            decoder.QVDecoderRegisterLog(&LogCapture::Callback, AV_LOG_QUIET);
            decoder.QVDecoderSetTimeout(kTimeoutMs);
            const std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(mute.port()) + "/x";
            qvtest::Watchdog watchdog(2 * kTimeoutMs, std::string("QVOpen of a silent ") + scheme + " server");
            const Clock::time_point start = Clock::now();
            EXPECT_EQ(decoder.QVOpen(url.c_str()), -10010);
            EXPECT_LT(MillisSince(start), kTimeoutMs * 3 / 2);
            EXPECT_TRUE(LogCapture::Contains("QVOpen: timed out."));
            EXPECT_STREQ(decoder.QVGetOpenError(), "QVOpen: timed out.");
        }
        // A session description on disk names RTP ports nobody sends to.
        const std::string sdp = dir_.Path("quiet.sdp");
        std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=camera\nc=IN IP4 127.0.0.1\nt=0 0\nm=video "
                           << qvtest::FreeUdpPort() << " RTP/AVP 96\na=rtpmap:96 H264/90000\n";
        QVDecoder decoder;
        decoder.QVDecoderSetTimeout(kTimeoutMs);
        qvtest::Watchdog watchdog(4 * kTimeoutMs, "QVOpen of a quiet .sdp camera");
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(decoder.QVOpen(sdp.c_str()), -10010);
        EXPECT_LT(MillisSince(start), kTimeoutMs * 3 / 2);
    }
    {
        const std::string path = Make("half.ts", AV_CODEC_ID_H264, "mpegts", 50);
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(bytes.size() / 2 / 188 * 188);
        qvtest::SilentTcpServer half(bytes);
        QVDecoder decoder;
        decoder.QVDecoderRegisterLog(&LogCapture::Callback, AV_LOG_QUIET);
        decoder.QVDecoderSetTimeout(kTimeoutMs);
        ASSERT_EQ(decoder.QVOpen(("tcp://127.0.0.1:" + std::to_string(half.port())).c_str()), 0);
        Played got = Play(decoder, 20);
        EXPECT_EQ(got.pictures.size(), 20u);
        {
            qvtest::Watchdog watchdog(2 * kTimeoutMs, "QVDecodeFrame on a transport stream that stopped");
            const Clock::time_point start = Clock::now();
            got = Play(decoder);
            EXPECT_EQ(got.last, -10010);
            EXPECT_LT(MillisSince(start), kTimeoutMs * 3 / 2);
        }
        EXPECT_TRUE(LogCapture::Contains("QVDecodeFrame: timed out."));
        // The object stays usable: what the demuxer still held comes out, and the next wait
        // times out again rather than failing for good.
        EXPECT_EQ(Play(decoder).last, -10010);
    }
    {
        const std::string path = Make("cam.mkv", AV_CODEC_ID_H264, "matroska", 100);
        ChildProcess server;
        QVDecoder decoder;
        ASSERT_TRUE(OpenServed(decoder, server, path, kTimeoutMs));
        EXPECT_EQ(Play(decoder, 5).pictures.size(), 5u);
        server.Pause();
        qvtest::Watchdog watchdog(2 * kTimeoutMs, "QVDecodeFrame on a frozen RTSP server");
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(Play(decoder).last, -10010);
        EXPECT_LT(MillisSince(start), kTimeoutMs * 3 / 2);
        server.Resume();
    }
}

// Pipes and FIFOs are bounded as network sources are: a FIFO nobody writes fails the open at
// the timeout, a writer that stalls makes the waiting call give up at the timeout and the
// next calls go on, nothing lost. A local file is never cut short, however short the timeout.
TEST_F(LiveTest, PipesAndFifos_BoundedByTheTimeout) {
    constexpr int kTimeoutMs = 1000;
    const std::string path = Make("clip.ts", AV_CODEC_ID_H264, "mpegts", 100);
    const std::vector<Picture> want = qvtest::ReferencePictures(path);
    {
        QVDecoder decoder;
        ASSERT_EQ(decoder.QVDecoderSetTimeout(1), 0);
        ASSERT_EQ(decoder.QVOpen(path.c_str()), 0);
        const Played got = Play(decoder);
        EXPECT_EQ(got.last, -10003);
        ExpectSamePictures(got.pictures, want);
    }
    {
        const std::string fifo = dir_.Path("nobody.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        QVDecoder decoder;
        decoder.QVDecoderSetTimeout(kTimeoutMs);
        qvtest::Watchdog watchdog(2 * kTimeoutMs + 500, "QVOpen of a FIFO nobody writes, timeout 1 s");
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(decoder.QVOpen(fifo.c_str()), -10010);
        EXPECT_GT(MillisSince(start), kTimeoutMs - 100);
        EXPECT_LT(MillisSince(start), kTimeoutMs * 3 / 2);
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t stall = qvtest::TsPictureStart(bytes, bytes.size() / 2);
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "FIFO" : "pipe:N");
        int ends[2] = {-1, -1};
        std::string name;
        if (named) {
            name = dir_.Path("stalled.fifo");
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(pipe(ends), 0);
            name = "pipe:" + std::to_string(ends[0]);
        }
        // The writer sends up to a picture's start, stalls for 2.5 timeouts, then the rest.
        std::thread writer([&] {
            const int fd = named ? open(name.c_str(), O_WRONLY) : ends[1];
            for (const auto& [from, to] : {std::pair<size_t, size_t>{0, stall}, {stall, bytes.size()}}) {
                for (size_t at = from; at < to;) {
                    const ssize_t n = write(fd, bytes.data() + at, to - at);
                    if (n <= 0) break;
                    at += static_cast<size_t>(n);
                }
                if (from == 0) std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs * 5 / 2));
            }
            close(fd);
        });
        QVDecoder decoder;
        decoder.QVDecoderSetTimeout(kTimeoutMs);
        std::vector<Picture> pictures;
        int timeouts = 0;
        int result = 0;
        {
            qvtest::Watchdog watchdog(kTimeoutMs * 8, "decoding a pipe whose writer stalls");
            ASSERT_EQ(decoder.QVOpen(name.c_str()), 0);
            for (int call = 0; call < 2000; ++call) {
                const Clock::time_point start = Clock::now();
                result = decoder.QVDecodeFrame();
                if (result == 0) pictures.push_back(qvtest::HandedOutPicture(decoder));
                if (result == -10010) {
                    ++timeouts;
                    EXPECT_LT(MillisSince(start), kTimeoutMs * 3 / 2);
                }
                if (result != 0 && result != -10002 && result != -10010 && result != 1) break;
            }
        }
        writer.join();
        if (ends[0] >= 0) close(ends[0]);
        EXPECT_EQ(result, -10003);
        EXPECT_GE(timeouts, 1);
        EXPECT_LE(timeouts, 3);
        ExpectSamePictures(pictures, want);
    }
}

// One deadline bounds a whole call, however many packets it reads: key-frame-only
// decoding of a pipe that trickles pictures without a key frame gives up at the timeout.
TEST_F(LiveTest, TricklingPipe_OneDeadlinePerCall) {
    constexpr int kTimeoutMs = 1000;
    options_.clear();
    MediaFile media;
    media.muxer = "mpegts";
    qvtest::VideoTrack track;
    track.gop = 1000;  // one key frame, then none
    media.video.push_back(track);
    media.frames = 150;
    const std::string path = dir_.Path("one_key.ts");
    ASSERT_EQ(qvtest::WriteMediaFile(path, media), "");
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::atomic<bool> stop{false};
    // A tenth of the stream at once, then a transport packet every 10 ms.
    std::thread writer([&] {
        size_t at = 0;
        for (const size_t first = bytes.size() / 10 / 188 * 188; at < first;) {
            const ssize_t n = write(ends[1], bytes.data() + at, first - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        for (; at < bytes.size() && !stop; at += 188) {
            if (write(ends[1], bytes.data() + at, 188) != 188) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(ends[1]);
    });
    // The writer stops and is joined however the test ends.
    const std::shared_ptr<void> join_writer(nullptr, [&](void*) {
        stop = true;
        writer.join();
        close(ends[0]);
    });
    QVDecoder decoder;
    // The open's probe reads the first tenth, which a loaded machine may take a while over;
    // the reads after it are the calls under test.
    decoder.QVDecoderSetTimeout(10 * kTimeoutMs);
    ASSERT_EQ(decoder.QVDecoderSetFrameSkip(QV_SKIP_NONKEY), 0);
    {
        qvtest::Watchdog watchdog(15 * kTimeoutMs, "key-frame decoding of a trickling pipe");
        ASSERT_EQ(decoder.QVOpen(("pipe:" + std::to_string(ends[0])).c_str()), 0);
        EXPECT_EQ(decoder.QVDecodeFrame(), 0);
        decoder.QVDecoderSetTimeout(kTimeoutMs);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(decoder.QVDecodeFrame(), -10010);
        EXPECT_LT(MillisSince(start), kTimeoutMs * 3 / 2);
    }
}

struct HostileRow {
    const char* kind;
    const char* scheme;
};

// A hostile camera claims 2 GB for one MJPEG part or for its RTSP DESCRIBE reply and sends
// zeros as fast as they are taken: an object takes a bounded amount of memory, and each call
// ends within one and a half timeouts.
TEST_F(LiveTest, HostileSources_BoundedInMemoryAndTime) {
    constexpr int kTimeoutMs = 3000;
    constexpr int64_t kMostKb = 96 * 1024;
    for (const HostileRow row : {HostileRow{"mjpeg", "http"}, HostileRow{"rtsp", "rtsp"}}) {
        SCOPED_TRACE(row.kind);
        ChildProcess server;
        ASSERT_TRUE(server.Start({"/usr/bin/python3", SupportScript("hostile_server.py"), row.kind}));
        const int port = qvtest::ReadPort(server, 10000);
        ASSERT_GT(port, 0);
        const std::string url = std::string(row.scheme) + "://127.0.0.1:" + std::to_string(port) + "/cam";
        const int64_t before = qvtest::PeakResidentKb(true);
        ASSERT_GT(before, 0);
        QVDecoder decoder;
        decoder.QVDecoderSetTimeout(kTimeoutMs);
        qvtest::Watchdog watchdog(kTimeoutMs * 5, std::string("a hostile ") + row.kind + " source");
        Clock::time_point start = Clock::now();
        const int opened = decoder.QVOpen(url.c_str());
        EXPECT_LT(MillisSince(start), kTimeoutMs * 3 / 2) << opened;
        for (int call = 0; opened == 0 && call < 3; ++call) {
            start = Clock::now();
            const int r = decoder.QVDecodeFrame();
            EXPECT_LT(MillisSince(start), kTimeoutMs * 3 / 2) << r;
            if (r == -10003 || r == -10011) break;
        }
#ifndef __SANITIZE_ADDRESS__
        // (AddressSanitizer's shadow of the claimed block alone takes a quarter gigabyte.)
        EXPECT_LT(qvtest::PeakResidentKb() - before, kMostKb) << "opened " << opened;
#endif
    }
}

// RTP over UDP from FFmpeg's own RTP muxer (H.264, HEVC, MJPEG), described by a session
// description file: the pictures of the file, and capture times from the sender's reports
// close to now.

int64_t ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
}

// A camera that sends one 40 MB slice in FU-A fragments among its pictures: the slice is
// dropped as it grows past what a picture of the stream's size can hold, the pictures
// around it come out as sent, and the object keeps no more memory after it than after the
// same stream without it.
TEST_F(LiveTest, HostileSources_HugeUnitDroppedWithItsMemory) {
    const std::string path = Make("cam.264", AV_CODEC_ID_H264, "h264", 50);
    const std::vector<Picture> want = qvtest::ReferencePictures(path);
    int64_t kept_clean = 0;
    for (const char* megabytes : {"0", "40"}) {
        SCOPED_TRACE(std::string(megabytes) + " MB");
        ChildProcess server;
        ASSERT_TRUE(server.Start({"/usr/bin/python3", SupportScript("hostile_server.py"), "huge", path, megabytes}));
        const int port = qvtest::ReadPort(server, 10000);
        ASSERT_GT(port, 0);
        const int64_t before = qvtest::PeakResidentKb(true);
        QVDecoder decoder;
        decoder.QVDecoderSetTimeout(5000);
        qvtest::Watchdog watchdog(30000, "a camera with a 40 MB slice");
        ASSERT_EQ(decoder.QVOpen(("rtsp://127.0.0.1:" + std::to_string(port) + "/cam").c_str()), 0);
        const Played got = Play(decoder);
        EXPECT_TRUE(got.last == -10003 || got.last == -10011) << got.last;
        ExpectSamePictures(got.pictures, want);
        const int64_t kept = ResidentKb() - before;
        if (kept_clean == 0) kept_clean = kept;
#ifndef __SANITIZE_ADDRESS__
        EXPECT_LT(qvtest::PeakResidentKb() - before, 80 * 1024);
        EXPECT_LT(kept - kept_clean, 10 * 1024);
#endif
    }
}

// RTP over UDP from FFmpeg's own RTP muxer, described by a session description file: the
// pictures of the file, and capture times from the sender's reports close to now.
TEST_F(LiveTest, RtpWithSessionDescription_PicturesAndCaptureTimes) {
    const struct {
        AVCodecID codec;
        const char* media;  // the description's payload
        const char* filter;
    } rows[] = {{AV_CODEC_ID_H264, "96\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1", "-bsf:v h264_mp4toannexb"},
                {AV_CODEC_ID_HEVC, "96\na=rtpmap:96 H265/90000", "-bsf:v hevc_mp4toannexb"},
                {AV_CODEC_ID_MJPEG, "26", ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(avcodec_get_name(row.codec));
        const std::string path = Make("send.mkv", row.codec, "matroska");
        const int port = qvtest::FreeUdpPort();
        ASSERT_GT(port, 0);
        const std::string sdp = dir_.Path("cam.sdp");
        std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=camera\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " << port
                           << " RTP/AVP " << row.media << "\n";
        ChildProcess sender;
        // The receiver binds its ports within QVOpen; the sender starts once they are bound.
        ASSERT_TRUE(sender.Start({"sh", "-c",
                                  "sleep 1; exec ffmpeg -nostdin -v error -re -i '" + path + "' -c copy " + row.filter +
                                      " -rtpflags send_bye -f rtp rtp://127.0.0.1:" + std::to_string(port)}));
        qvtest::Watchdog watchdog(30000, "RTP from FFmpeg");
        QVDecoder decoder;
        decoder.QVDecoderSetTimeout(5000);
        ASSERT_EQ(decoder.QVOpen(sdp.c_str()), 0);
        const Played got = Play(decoder);
        EXPECT_EQ(got.last, -10003);
        ExpectSamePictures(got.pictures, qvtest::ReferencePictures(path));
        const int64_t now = NowMicros();
        ASSERT_FALSE(got.wallclocks.empty());
        EXPECT_GT(got.wallclocks.back(), now - 3000000);
        EXPECT_LT(got.wallclocks.back(), now + 1000000);
        for (size_t i = 1; i < got.wallclocks.size(); ++i) EXPECT_GE(got.wallclocks[i], got.wallclocks[i - 1]);
    }
}

// Sound beside pictures from FFmpeg's RTP sender: the file flashes a picture and clicks at
// every whole second, and the flash and the click come out at the same time: within 10 ms
// when the sender's reports came with its first packets (the receiver was there first; an
// AAC packet of several frames times each of them), and as the packets arrived when the
// receiver joins mid-stream and the reports come seconds later (the sender sends a packet up
// to a picture period late: 12-32 ms measured, 112 ms before the streams were lined up).
TEST_F(LiveTest, RtpWithSessionDescription_AudioOnThePicturesClock) {
    const struct {
        const char* name;
        const char* encoder;
        int rate;
        const char* media;  // the description's audio payload
        bool late;
    } rows[] = {{"pcmu", "pcm_mulaw", 8000, "0", false},
                {"pcmu", "pcm_mulaw", 8000, "0", true},
                {"aac", "aac", 44100,
                 "97\na=rtpmap:97 MPEG4-GENERIC/44100/1\na=fmtp:97 profile-level-id=1;mode=AAC-hbr;sizelength=13;"
                 "indexlength=3;indexdeltalength=3;config=1208",
                 false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.late ? " joined mid-stream" : " from the start"));
        const std::string path = dir_.Path(std::string("clicks-") + row.name + ".mkv");
        const std::string rate = std::to_string(row.rate);
        const std::string seconds = row.late ? "3.2" : "2.6";
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=black:s=64x48:r=25:d=" + seconds +
                                 ",drawbox=c=white:t=fill:enable='lt(mod(t,1),0.02)'\" -f lavfi -i "
                                 "\"aevalsrc='0.9*lt(mod(t,1),0.004)':s=" + rate + ":d=" + seconds +
                                 "\" -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -c:a " + row.encoder + " -ar " + rate +
                                 " '" + path + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);
        const int video_port = qvtest::FreeUdpPort();
        int audio_port = qvtest::FreeUdpPort();
        for (int i = 0; i < 10 && audio_port == video_port; ++i) audio_port = qvtest::FreeUdpPort();
        ASSERT_GT(video_port, 0);
        ASSERT_GT(audio_port, 0);
        ASSERT_NE(audio_port, video_port);
        const std::string sdp = dir_.Path("talking.sdp");
        std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=camera\nc=IN IP4 127.0.0.1\nt=0 0\nm=video "
                           << video_port << " RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\nm=audio "
                           << audio_port << " RTP/AVP " << row.media << "\n";
        ChildProcess sender;
        const std::string to = " -c copy -rtpflags send_bye -f rtp rtp://127.0.0.1:";
        ASSERT_TRUE(sender.Start({"sh", "-c",
                                  std::string(row.late ? "" : "sleep 1; ") + "exec ffmpeg -nostdin -v error -re -i '" +
                                      path + "' -map 0:v -bsf:v h264_mp4toannexb" + to + std::to_string(video_port) +
                                      " -map 0:a" + to + std::to_string(audio_port) + " >/dev/null"}));
        // Joining mid-stream: the first report of each stream came before the receiver.
        if (row.late) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        qvtest::Watchdog watchdog(30000, "sound and pictures from FFmpeg");
        QVDecoder decoder;
        decoder.QVDecoderSetTimeout(5000);
        ASSERT_EQ(decoder.QVOpen(sdp.c_str()), 0);
        std::vector<int64_t> flashes;  // µs, the pictures' clock
        std::vector<int64_t> clicks;
        int64_t last_loud = INT64_MIN;
        int64_t last_audio = INT64_MIN;
        int last = 0;
        for (int i = 0; i < 2000; ++i) {
            last = decoder.QVDecodeFrame();
            if (last == 0) {
                if (decoder.QVGetVideoFrame()[0] > 128) flashes.push_back(decoder.QVGetPictureTime());
            } else if (last == 1) {
                const int64_t start = decoder.QVGetFrameTimestamp();
                last_audio = start;
                const auto* samples = reinterpret_cast<const int16_t*>(decoder.QVGetAudioFrame());
                const int count = decoder.QVGetAudioFrameSize() / 2;
                for (int s = 0; s < count; ++s) {
                    if (std::abs(samples[s]) < 12000) continue;
                    const int64_t at = start + int64_t{s} * 1000000 / row.rate;
                    if (last_loud == INT64_MIN || at - last_loud > 500000) clicks.push_back(at);
                    last_loud = at;
                }
            } else if (last != -10002) {
                break;
            }
        }
        EXPECT_EQ(last, -10003);
        // The seconds 2 and 3 at least; from the start, 0 to 2.
        EXPECT_GE(flashes.size(), row.late ? 2u : 3u);
        for (const int64_t flash : flashes) {
            if (flash > last_audio) continue;  // the sound after it missed the teardown
            const auto click = std::min_element(clicks.begin(), clicks.end(), [&](int64_t a, int64_t b) {
                return std::llabs(a - flash) < std::llabs(b - flash);
            });
            ASSERT_NE(click, clicks.end());
            EXPECT_LT(std::llabs(*click - flash), row.late ? 60000 : 10000)
                << "flash at " << flash << " µs, click at " << *click;
        }
    }
}

struct PacedRow {
    const char* name;
    const char* encoder;
    AVCodecID codec;
    qvtest::RtpPayload payload;
    const char* params;  // the encoder's
    bool key_only;       // QV_SKIP_NONKEY
    // The receiver joins mid-stream, in the middle of the first key frame interval: its
    // first packets are fragments and pictures without parameter sets, and its first
    // picture the second key picture.
    bool late = false;
    qvtest::RtpHabits habits = {};
    bool early = true;  // pictures go with their last packet (else with the next picture's first)
};

PacedRow WithHabits(const char* name, const char* params, qvtest::RtpHabits habits, bool early = true) {
    PacedRow row{name, "libx264", AV_CODEC_ID_H264, qvtest::RtpPayload::kH264, params, false};
    row.habits = habits;
    row.early = early;
    return row;
}

class LivePacedTest : public LiveTest, public ::testing::WithParamInterface<PacedRow> {};

// A paced RTP camera of our own: each picture comes out once its last packet is in, not a
// picture period later when the next one starts (the bound is loose: a period is 40 ms,
// the hand-out takes about one); the last picture comes out at the goodbye; every picture
// is the one libavcodec decodes from the same frames and carries its own time. Fragments
// (FU-A, FU, JPEG fragments at a small MTU) and single-unit packets both occur; pictures of
// two slices, which HEVC's decoder must get together. Key frames only: the key pictures,
// whole. No error line from FFmpeg, though the probe decodes pieces of units. A receiver that
// joins mid-stream starts with the next key picture.
TEST_P(LivePacedTest, Rtp_PictureOutWithItsLastPacket) {
    const PacedRow& row = GetParam();
    constexpr int kFps = 25;
    qvtest::VideoOptions options;
    options.width = 320;
    options.height = 176;  // whole blocks of 8 rows: JPEG over RTP states the size in blocks
    options.frames = 40;
    options.gop = 20;
    options.x264_params = row.params;
    const qvtest::EncodedVideo video = qvtest::EncodeVideo(row.encoder, options);
    const int port = qvtest::FreeUdpPort();
    ASSERT_GT(port, 0);
    const std::string sdp = dir_.Path("paced.sdp");
    std::ofstream(sdp) << (row.habits.sprop ? qvtest::PacedRtpSender::SdpWithSets(port, video.packets)
                                            : qvtest::PacedRtpSender::Sdp(port, row.payload));
    qvtest::PacedRtpSender sender(port, video.packets, kFps, 600, row.payload);
    sender.set_habits(row.habits);
    const int lost = row.habits.lose_fragment;
    qvtest::Watchdog watchdog(30000, row.name);
    sender.Start(row.late ? 0 : 300);
    if (row.late) std::this_thread::sleep_for(std::chrono::milliseconds(options.gop * 1000 / kFps / 2));
    QVDecoder decoder;
    decoder.QVDecoderSetTimeout(5000);
    {
        std::lock_guard<std::mutex> lock(g_lines_lock);
        g_errors.clear();
    }
    decoder.QVDecoderRegisterLog(&KeepError, AV_LOG_ERROR);
    if (row.key_only) decoder.QVDecoderSetFrameSkip(QV_SKIP_NONKEY);
    ASSERT_EQ(decoder.QVOpen(sdp.c_str()), 0);
    std::vector<Picture> pictures;
    std::vector<std::pair<int64_t, int64_t>> shown;  // picture index (from its time), hand-out
    int last = 0;
    for (int i = 0; i < 2000; ++i) {
        last = decoder.QVDecodeFrame();
        if (last == -10002) continue;
        if (last != 0) break;
        const int64_t now = av_gettime_relative();
        pictures.push_back(qvtest::HandedOutPicture(decoder));
        // Whole: H.264's decoder, once given a picture's slices one call at a time, concealed
        // the second slice's place after the first and flagged the picture damaged. Only
        // the picture that lost a piece (and those that refer to it) may be.
        const int index = static_cast<int>(shown.size());
        if (lost < 0 || index < lost) {
            EXPECT_EQ(decoder.QVGetPictureFlags() & QV_PICTURE_DAMAGED, 0) << "picture " << index;
        }
        const int64_t time = decoder.QVGetFrameTimestamp();
        EXPECT_EQ(time % (1000000 / kFps), 0) << "picture " << index;
        // A sender that gives every picture one time: they all keep it.
        shown.emplace_back(row.habits.one_time ? index : time * kFps / 1000000, now);
        if (row.habits.one_time) EXPECT_EQ(time, 0) << "picture " << index;
    }
    sender.Join();
    EXPECT_EQ(last, -10003);
    {
        // Nothing went wrong, so FFmpeg says nothing at the error level, the probe included.
        std::lock_guard<std::mutex> lock(g_lines_lock);
        if (lost < 0) {
            for (const std::string& line : g_errors) ADD_FAILURE() << line;
        }
    }
    std::vector<Picture> want = qvtest::DecodeReference(row.codec, video.packets, {}, true);

    std::vector<int64_t> indexes(want.size());
    for (size_t i = 0; i < want.size(); ++i) indexes[i] = static_cast<int64_t>(i);
    if (row.key_only || row.late) {
        std::vector<Picture> kept;
        indexes.clear();
        for (size_t i = 0; i < want.size(); ++i) {
            if (row.late ? static_cast<int>(i) < options.gop : !video.packets[i].key) continue;
            kept.push_back(want[i]);
            indexes.push_back(static_cast<int64_t>(i));
        }
        want = kept;
    }
    if (lost >= 0) {
        // What refers to the damaged picture differs; the count and times still hold.
        ASSERT_EQ(pictures.size(), want.size());
        ExpectSamePictures(std::vector<Picture>(pictures.begin(), pictures.begin() + lost),
                           std::vector<Picture>(want.begin(), want.begin() + lost));
    } else {
        ExpectSamePictures(pictures, want);
    }
    ASSERT_EQ(shown.size(), indexes.size());
    // Times count from the first packet received.
    const int64_t joined = row.late ? shown[0].first - indexes[0] : 0;
    // The probe holds the first pictures back: the later ones show the hand-out.
    std::vector<int64_t> delays;
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].first - joined, indexes[i]) << "time of picture " << i;
        if (indexes[i] >= options.frames / 2) delays.push_back(shown[i].second - sender.sent()[static_cast<size_t>(indexes[i])]);
    }
    ASSERT_FALSE(delays.empty());
    std::sort(delays.begin(), delays.end());
    if (row.early) EXPECT_LT(delays[delays.size() / 2], 20000) << "median µs after the last packet";
}

// libx265 3.5 cutting pictures into slices without a thread pool crashes at times (always
// under AddressSanitizer, in NALList::serializeSubstreams): the slice rows get a pool of one.
INSTANTIATE_TEST_SUITE_P(
    Codecs, LivePacedTest,
    ::testing::Values(
        PacedRow{"H264", "libx264", AV_CODEC_ID_H264, qvtest::RtpPayload::kH264, "slices=2", false},
        PacedRow{"HEVC", "libx265", AV_CODEC_ID_HEVC, qvtest::RtpPayload::kHevc, "slices=2:pools=1", false},
        PacedRow{"MJPEG", "mjpeg", AV_CODEC_ID_MJPEG, qvtest::RtpPayload::kJpeg, "", false},
        PacedRow{"H264KeyOnly", "libx264", AV_CODEC_ID_H264, qvtest::RtpPayload::kH264, "slices=2", true},
        PacedRow{"HEVCKeyOnly", "libx265", AV_CODEC_ID_HEVC, qvtest::RtpPayload::kHevc, "", true},
        PacedRow{"H264Late", "libx264", AV_CODEC_ID_H264, qvtest::RtpPayload::kH264, "", false, true},
        // Senders and networks unlike our own camera: every picture at one time; a first time
        // of 0; slices cut by size (their count changes, key pictures have more); fragments of
        // changing sizes (their ends cannot be told: pictures go with the next one); every
        // packet twice; packets swapped in pairs (after the first picture: libavformat's reordering
        // starts at the first packet it gets, and drops an earlier one behind it); the first fragment of a later slice of a key
        // picture lost; parameter sets only in the session description.
        WithHabits("H264OneTime", "slices=2", {0, true}),
        WithHabits("H264FirstTimeZero", "slices=2", {0}),
        WithHabits("H264SlicesBySize", "slice-max-size=400", {}, false),
        WithHabits("H264VaryingFragments", "slices=2", {123456, false, false, false, true}, false),
        WithHabits("H264Twice", "slices=2", {123456, false, true}),
        WithHabits("H264Swapped", "slices=2", {123456, false, false, true}),
        WithHabits("H264LostFragment", "slice-max-size=400", {123456, false, false, false, false, 20}, false),
        WithHabits("H264SetsInDescription", "", {123456, false, false, false, false, -1, true})),
    [](const ::testing::TestParamInfo<PacedRow>& info) { return std::string(info.param.name); });

// A host slower than its camera (60 ms per picture of a 25 fps camera) with a budget of
// 200 ms: it gets current pictures, none damaged by its slowness, and the skipped count says
// how many it was spared; the C++ call refuses a negative budget. A picture the network lost
// leaves none damaged either: the pictures that refer to it are skipped up to the next key
// frame.
TEST_F(LiveTest, Rtp_SlowHostStaysWithinItsBudget) {
    constexpr int kFps = 25;
    constexpr int kBudgetMs = 200;
    qvtest::VideoOptions options;
    options.width = 320;
    options.height = 180;
    options.frames = 100;
    options.gop = 25;
    const qvtest::EncodedVideo video = qvtest::EncodeVideo("libx264", options);
    const int port = qvtest::FreeUdpPort();
    ASSERT_GT(port, 0);
    const std::string sdp = dir_.Path("slow.sdp");
    std::ofstream(sdp) << qvtest::PacedRtpSender::Sdp(port);
    qvtest::PacedRtpSender sender(port, video.packets, kFps);
    constexpr int kLost = 30;  // between the key frames at 25 and 50
    sender.Lose(kLost);
    sender.Start(300);
    QVDecoder decoder;
    EXPECT_EQ(decoder.QVDecoderSetMaxLatency(-1), -1);
    ASSERT_EQ(decoder.QVDecoderSetMaxLatency(kBudgetMs), 0);
    decoder.QVDecoderSetTimeout(5000);
    ASSERT_EQ(decoder.QVOpen(sdp.c_str()), 0);
    std::vector<std::pair<int64_t, int64_t>> shown;  // picture index, hand-out time
    for (int i = 0; i < 2000; ++i) {
        const int result = decoder.QVDecodeFrame();
        if (result == -10002) continue;
        if (result != 0) break;
        EXPECT_EQ(decoder.QVGetPictureFlags() & QV_PICTURE_DAMAGED, 0) << "picture " << shown.size();
        shown.emplace_back((decoder.QVGetFrameTimestamp() * kFps + 500000) / 1000000, av_gettime_relative());
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    sender.Join();
    EXPECT_GT(decoder.QVGetSkippedPictures(), 0);
    EXPECT_GT(shown.size(), 30u);
    // Pictures come again from the key frame after the loss on.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const auto& s) { return s.first >= 50; }));
    // The first second is the probe's; from then on no picture is much older than the budget.
    for (const auto& [index, when] : shown) {
        if (index < kFps || index >= static_cast<int64_t>(sender.sent().size())) continue;
        EXPECT_LT(when - sender.sent()[static_cast<size_t>(index)], (kBudgetMs + 300) * 1000) << "picture " << index;
    }
}

// HTTP sources from a plain HTTP server: an MJPEG camera's multipart stream and an HLS
// playlist with its segments. A file opened locally gives no capture time. The password in
// the address never reaches a log line, though FFmpeg quotes the segments' addresses.
TEST_F(LiveTest, Http_MjpegAndHls) {
    options_ = {{"hls_time", "0.4"}, {"hls_list_size", "0"}, {"hls_playlist_type", "vod"}};
    const std::string hls = Make("clip.m3u8", AV_CODEC_ID_H264, "hls", 30);
    options_.clear();
    const std::string mjpeg = Make("clip.mjpeg", AV_CODEC_ID_MJPEG, "mpjpeg");
    const std::string dir = hls.substr(0, hls.rfind('/'));
    ChildProcess server;
    ASSERT_TRUE(server.Start({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                              dir, "0"}));
    const int port = qvtest::ReadPort(server, 10000);
    ASSERT_GT(port, 0);
    for (const std::string& path : {mjpeg, hls}) {
        SCOPED_TRACE(path);
        const std::string url = "http://viewer:secret@127.0.0.1:" + std::to_string(port) + path.substr(path.rfind('/'));
        QVDecoder decoder;
        decoder.QVDecoderRegisterLog(&KeepLine, AV_LOG_INFO);
        decoder.QVDecoderSetTimeout(5000);
        ASSERT_EQ(decoder.QVOpen(url.c_str()), 0);
        const Played got = Play(decoder);
        EXPECT_EQ(got.last, -10003);
        ExpectSamePictures(got.pictures, qvtest::ReferencePictures(path));
        for (const int64_t wallclock : got.wallclocks) EXPECT_EQ(wallclock, -1);
    }
    std::lock_guard<std::mutex> lock(g_lines_lock);
    bool quoted = false;
    for (const std::string& line : g_lines) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        quoted = quoted || line.find("viewer:******@") != std::string::npos;
    }
    EXPECT_TRUE(quoted);
}

}  // namespace
