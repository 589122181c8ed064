// qvdecode as a user runs it: a separate process, its exit code, its output and its files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <csignal>
#include <chrono>
#include <thread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "audio_factory.h"
#include "bmp_file.h"
#include "base/ffmpeg.h"
#include "field_pictures.h"
#include "file_factory.h"
#include "image_file.h"
#include "live_server.h"
#include "media_factory.h"
#include "ps_muxer.h"
#include "time_label.h"

namespace {

using qvtest::BmpImage;
using qvtest::FileExists;
using qvtest::ReadBmp;
using qvtest::ReadFileBytes;

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Packets of the given media type in a file, counted by libavformat.
int CountPackets(const std::string& path, AVMediaType type) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) != 0) return -1;
    int count = 0;
    AVPacket* packet = av_packet_alloc();
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
        while (av_read_frame(ctx, packet) == 0) {
            if (ctx->streams[packet->stream_index]->codecpar->codec_type == type) ++count;
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    return count;
}

class ToolTest : public ::testing::Test {
protected:
    std::string dir = qvtest::ScratchDir("tool");
    // The test's own folder goes with it (ScratchDir falls back on /tmp itself when it cannot
    // make one: that stays).
    void TearDown() override {
        if (dir.find("/qv-tool-") != std::string::npos) std::filesystem::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    static std::string Sample(const char* name) { return std::string(QV_SOURCE_DIR) + "/samples/" + name; }

    RunResult Run(const std::vector<std::string>& args, const std::string& input = "/dev/null") const {
        // A run that never ends (a source's end taken for a stall) is killed and fails its test.
        constexpr int kLimitSeconds = 60;
        std::string cmd = "timeout -k 5 " + std::to_string(kLimitSeconds) + " " + Quote(QVDECODE_PATH);
        for (const std::string& a : args) cmd += " " + Quote(a);
        const std::string err_path = Path("stderr.txt");
        cmd += " 2>" + Quote(err_path) + " <" + Quote(input);
        RunResult r;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
        const int status = pclose(p);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = ReadText(err_path);
        if (r.code == 124) r.err += "qvdecode did not end within " + std::to_string(kLimitSeconds) + " s";
        return r;
    }

    // A made H.264 elementary stream with its pictures as libavcodec decodes them.
    std::string WriteH264(const std::string& name, int width, int height, int frames,
                          std::vector<qvtest::Picture>* reference, int colorspace = -1) const {
        qvtest::VideoOptions options;
        options.colorspace = colorspace;
        options.width = width;
        options.height = height;
        options.frames = frames;
        options.gop = 5;
        const qvtest::EncodedVideo video = qvtest::EncodeVideo("libx264", options);
        *reference = qvtest::DecodeReference(video.codec_id, video.packets, {}, true);
        const std::vector<uint8_t> stream = qvtest::Concatenate(video.packets);
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), stream.size());
        return path;
    }
};

TEST_F(ToolTest, BadArgumentsExitWithUsageErrors) {
    const std::string clip = Sample("clip.mp4");
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"transcode", clip},
        {"decode"},
        {"decode", clip, "--format", "purple"},
        {"decode", clip, "--size", "12"},
        {"decode", clip, "--size", "0x240"},
        {"decode", clip, "--every", "5"},  // --every without --snapshots
        {"decode", clip, "--snapshots", Path("s"), "--every", "0"},
        {"decode", clip, "--snapshots", Path("s"), "--snapshot-format", "gif"},
        {"decode", clip, "--snapshot-format", "png"},  // without --snapshots
        {"push", clip, "--codec", "h264"},  // no --size
        {"push", clip, "--codec", "xyz", "--size", "320x240"},
        {"push", clip, "--codec", "mpeg2", "--size", "320x240", "--repack"},
        {"extract", clip},  // no -o
        {"audio", clip, "-o", Path("a.wav"), "--codec", "h264"},
        {"audio", clip, "-o", Path("a.wav"), "--codec", "g722", "--rate", "-5"},
        {"decode", clip, "--start", "1:70"},
        {"decode", clip, "--duration", "-3"},
        {"thumbs", clip},  // no -o
        {"thumbs", clip, "-o", Path("t"), "--every", "1:2:3:4"},
        {"thumbs", clip, "-o", Path("t"), "--size", "64"},
        // Well-formed output sizes over the picture limit: refused, never silently dropped.
        {"decode", clip, "--size", "10000x10000"},
        {"decode", clip, "--size", "100000x100000"},
        {"decode", clip, "--size", "400x300", "--max-pixels", "76800"},
        {"thumbs", clip, "-o", Path("t"), "--size", "9000x9000"},
        {"thumbs", clip, "-o", Path("t"), "--size", "30000x"},  // the other side follows: over the limit
        {"wall", "rtsp://127.0.0.1:9/x", "-o", Path("w.png"), "--size", "9000x9000"},
        {"wall", "rtsp://127.0.0.1:9/x", "-o", Path("w.png"), "--http", "localhost:http"},
    };
    for (const auto& args : bad) {
        const RunResult r = Run(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.code, 2) << joined << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << joined;
    }
    EXPECT_FALSE(FileExists(Path("s")));
    EXPECT_FALSE(FileExists(Path("w.png")));
    EXPECT_NE(Run({"decode", clip, "--size", "100000x100000"}).err.find("is over the picture limit of 35389440 pixels"),
              std::string::npos);
    EXPECT_NE(Run({"thumbs", clip, "-o", Path("t"), "--size", "30000x"}).err.find("30000x22500 (675000000 pixels) is over "
                                                                               "the picture limit of 35389440 pixels"),
              std::string::npos);
    EXPECT_NE(Run({"transcode", clip}).err.find("unknown subcommand 'transcode'"), std::string::npos);
    EXPECT_NE(Run({"decode", clip, "--bogus"}).err.find("qvdecode decode --help"), std::string::npos);
    const RunResult help = Run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("decode"), std::string::npos);
    const RunResult version = Run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("qvdecode ", 0), 0u) << version.out;
    // With --json, wherever it stands, errors of the parser come as JSON on stdout too.
    const RunResult json = Run({"decode", clip, "--size", "12", "--json"});
    EXPECT_EQ(json.code, 2);
    EXPECT_EQ(json.out.rfind("{\"error\": ", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"exit_code\": 2}"), std::string::npos) << json.out;
}

TEST_F(ToolTest, MissingAndUnreadableFilesAreInputErrors) {
    std::ofstream(Path("notes.txt")) << "not a media file\n";
    for (const char* cmd : {"info", "decode"}) {
        RunResult r = Run({cmd, Path("missing.mp4")});
        EXPECT_EQ(r.code, 3) << cmd;
        EXPECT_NE(r.err.find("missing.mp4"), std::string::npos) << r.err;
        r = Run({cmd, Path("notes.txt")});
        EXPECT_EQ(r.code, 3) << cmd << "\n" << r.err;
        r = Run({cmd, dir});
        EXPECT_EQ(r.code, 3) << cmd;
    }
    EXPECT_EQ(Run({"push", Path("missing.h264"), "--codec", "h264", "--size", "64x64"}).code, 3);
    // A recording cut before its index was written: FFmpeg's reason is told.
    const std::vector<uint8_t> clip = ReadFileBytes(Sample("clip.mp4"));
    ASSERT_GT(clip.size(), 10000u);
    std::ofstream(Path("cut.mp4"), std::ios::binary).write(reinterpret_cast<const char*>(clip.data()), 32)
        << std::string("\0\0\x10\0mdat", 8) << std::string(4088, '\x55');
    for (const char* cmd : {"info", "decode"}) {
        const RunResult cut = Run({"--json", cmd, Path("cut.mp4")});
        EXPECT_EQ(cut.code, 3) << cmd;
        EXPECT_NE(cut.err.find("moov atom not found"), std::string::npos) << cmd << ": " << cut.err;
        EXPECT_EQ(cut.out.rfind("{\"error\": ", 0), 0u) << cmd << ": " << cut.out;
    }
    EXPECT_EQ(Run({"extract", Path("missing.mp4"), "-o", Path("x.h264")}).code, 3);
    EXPECT_EQ(Run({"audio", Path("missing.g722"), "-o", Path("x.wav"), "--codec", "g722"}).code, 3);
    // A file with no video stream offers no raw frames.
    EXPECT_EQ(Run({"extract", Path("notes.txt"), "-o", Path("x.h264")}).code, 3);
    // A camera nobody answers for on the loopback: an input error that names the address
    // without its password.
    const RunResult camera = Run({"decode", "rtsp://viewer:secret@127.0.0.1:1/x", "--timeout", "1"});
    EXPECT_EQ(camera.code, 3);
    EXPECT_NE(camera.err.find("'rtsp://viewer:******@127.0.0.1:1/x': network error (-10011)"), std::string::npos)
        << camera.err;
    EXPECT_EQ(camera.err.find("secret"), std::string::npos) << camera.err;
    // Passwords in the query too, in text and JSON alike, masked to one length.
    for (const char* url : {"rtsp://127.0.0.1:1/x?password=secret", "rtsp://127.0.0.1:1/x?user=v&pwd=secret#top",
                            "rtsp://v:s@127.0.0.1:1/x?passwd=secret&pass=secret2"}) {
        for (const char* json : {"--verbose", "--json"}) {
            const RunResult masked = Run({"decode", url, "--timeout", "1", json});
            EXPECT_EQ(masked.code, 3) << url;
            EXPECT_EQ((masked.out + masked.err).find("secret"), std::string::npos) << masked.out << masked.err;
            EXPECT_NE((json[2] == 'j' ? masked.out : masked.err).find("=******"), std::string::npos) << masked.err;
        }
    }
    // A picture over the limit: the library's own message says why.
    const RunResult limited = Run({"decode", Sample("clip.mp4"), "--max-pixels", "76799"});
    EXPECT_EQ(limited.code, 3);
    EXPECT_NE(limited.err.find("library: QVOpen: picture size over the limit."), std::string::npos) << limited.err;
}

TEST_F(ToolTest, InfoReportsStreamsCodecIdsAndRawSupport) {
    const RunResult r = Run({"info", Sample("clip.mp4"), "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"codec\": \"h264\", \"codec_id\": 28"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"width\": 320, \"height\": 240"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"frame_rate\": 25"), std::string::npos) << r.out;  // whole numbers stay whole
    EXPECT_NE(r.out.find("\"raw_extraction\": true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"duration\": 4,"), std::string::npos) << r.out;
    const RunResult ps = Run({"info", Sample("clip.mpg")});
    ASSERT_EQ(ps.code, 0) << ps.err;
    EXPECT_NE(ps.out.find("mpeg2video (codec id 2"), std::string::npos) << ps.out;
    // The container states a bit rate, the video stream none: the library's stand-in is no fact.
    EXPECT_NE(ps.out.find("at 25/1 frames/s, unknown bit rate;"), std::string::npos) << ps.out;
    EXPECT_NE(Run({"info", Sample("clip.mp4")}).out.find("189806 bit/s, audio 44100 Hz 1 ch, 48430 bit/s;"),
              std::string::npos);
    // An audio-only file is described without a picture.
    const RunResult speech = Run({"info", Sample("speech.g722")});
    ASSERT_EQ(speech.code, 0) << speech.err;
    EXPECT_NE(speech.out.find("decodes it as audio 16000 Hz 1 ch"), std::string::npos) << speech.out;
    EXPECT_EQ(speech.err, "");  // FFmpeg's warnings only with --verbose
    // An elementary stream states no duration and no bit rate: unknown, never made up.
    std::vector<qvtest::Picture> reference;
    const std::string raw = WriteH264("raw.h264", 64, 48, 5, &reference);
    const RunResult text = Run({"info", raw});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("unknown duration, unknown bit rate"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("-1.000"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("4000000"), std::string::npos) << text.out;
    const RunResult json = Run({"info", raw, "--json"});
    EXPECT_NE(json.out.find("\"duration\": null,\n  \"bit_rate\": null"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"frames\": null, \"sample_aspect\": \"1:1\""), std::string::npos) << json.out;
    // What the library tells of the decoded video: the stated frame count and pixel shape.
    qvtest::MediaFile media;
    qvtest::VideoTrack track;
    track.sample_aspect = AVRational{64, 45};
    media.video.push_back(track);
    const std::string wide = Path("wide.mp4");
    ASSERT_EQ(qvtest::WriteMediaFile(wide, media), "");
    const RunResult shaped = Run({"info", wide, "--json"});
    EXPECT_NE(shaped.out.find("\"frames\": 25, \"sample_aspect\": \"64:45\", \"start_time\": 0"),
              std::string::npos) << shaped.out;
    EXPECT_NE(Run({"info", wide}).out.find("sample aspect 64:45, 25 frames, first picture at 0.000000 s"),
              std::string::npos);
}

// A phone's portrait recording: stored 176x144, with a display matrix that turns it a quarter
// clockwise. info says so; thumbs and snapshots come out upright as FFmpeg's own
// autorotation shows it (sizes fitted to the upright shape), and as decoded with
// --no-autorotate. A 10-bit recording's pixel format has its name.
TEST_F(ToolTest, RotatedRecordingsComeOutUpright) {
    qvtest::MediaFile media;
    media.video.push_back(qvtest::VideoTrack{});
    media.muxer = "mp4";
    const std::string plain = Path("plain.mp4"), turned = Path("turned.mp4"), upright = Path("upright.png");
    ASSERT_EQ(qvtest::WriteMediaFile(plain, media), "");
    // FFmpeg 5.1 reads the rotate tag as a counterclockwise angle: 270 is a clockwise quarter.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + plain + " -c copy -metadata:s:v:0 rotate=270 " + turned +
                           " && ffmpeg -v error -y -i " + turned + " -frames:v 1 " + upright).c_str()), 0);
    EXPECT_NE(Run({"info", turned, "--json"}).out.find("\"rotation\": 90"), std::string::npos);
    EXPECT_NE(Run({"info", turned}).out.find("shown turned 90 degrees clockwise"), std::string::npos);
    qvtest::Image ffmpeg, snapshot, thumb, as_decoded;
    ASSERT_TRUE(qvtest::ReadImage(upright, &ffmpeg));
    ASSERT_EQ(ffmpeg.width * 1000 + ffmpeg.height, 144176);
    for (const char* format : {"png", "bmp"}) {
        SCOPED_TRACE(format);
        std::filesystem::remove_all(Path("s"));
        ASSERT_EQ(Run({"decode", turned, "--snapshots", Path("s"), "--every", "100", "--snapshot-format", format}).code,
                  0);
        std::vector<uint8_t> rgb;
        if (std::string(format) == "png") {
            ASSERT_TRUE(qvtest::ReadImage(Path("s/snapshot-000000.png"), &snapshot));
            EXPECT_EQ(snapshot.width * 1000 + snapshot.height, 144176);
            rgb = snapshot.rgb;
        } else {
            BmpImage bmp;
            ASSERT_TRUE(ReadBmp(Path("s/snapshot-000000.bmp"), &bmp));
            EXPECT_EQ(bmp.width * 1000 + bmp.height, 144176);
            rgb = bmp.TopDown();
            for (size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
            EXPECT_EQ(rgb, snapshot.rgb) << "the same pixels as the PNG";
        }
        EXPECT_LT(qvtest::MeanAbsDiff(rgb, ffmpeg.rgb), 2.0) << "turned the way FFmpeg turns it";
    }
    ASSERT_EQ(Run({"decode", turned, "--snapshots", Path("n"), "--every", "100", "--no-autorotate"}).code, 0);
    ASSERT_TRUE(qvtest::ReadImage(Path("n/snapshot-000000.png"), &as_decoded));
    EXPECT_EQ(as_decoded.width * 1000 + as_decoded.height, 176144);
    // Thumbnails: a width asked for is the upright picture's; --no-autorotate keeps them as decoded.
    ASSERT_EQ(Run({"thumbs", turned, "-o", Path("t"), "--size", "64x"}).code, 0);
    ASSERT_TRUE(qvtest::ReadImage(Path("t/thumb_0000.png"), &thumb));
    EXPECT_EQ(thumb.width * 1000 + thumb.height, 64078);
    ASSERT_EQ(Run({"thumbs", turned, "-o", Path("u"), "--size", "64x", "--no-autorotate"}).code, 0);
    ASSERT_TRUE(qvtest::ReadImage(Path("u/thumb_0000.png"), &thumb));
    EXPECT_EQ(thumb.width * 1000 + thumb.height, 64052);

    const std::string deep = Path("deep.mp4");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -t 0.2 -pix_fmt yuv420p10le "
                           "-c:v libx265 -x265-params log-level=none " + deep).c_str()), 0);
    EXPECT_NE(Run({"info", deep}).out.find("64x48 yuv420p10le at 25/1"), std::string::npos);
}

// --video-stream and --audio-stream pick the streams info describes and decode decodes, by
// their index as info lists them; one the file lacks is an error that says which kind.
TEST_F(ToolTest, StreamOptionsPickTheStreams) {
    qvtest::MediaFile media;
    media.video.resize(2);
    media.video[1].width = 96;
    media.video[1].height = 64;
    media.video[1].seed = 1;
    media.frames = 10;
    const std::string two = Path("two.mp4");
    ASSERT_EQ(qvtest::WriteMediaFile(two, media), "");
    const std::string clip = Sample("clip.mp4");  // stream 0 video, stream 1 AAC
    const struct {
        std::vector<std::string> args;
        int code;
        std::string says;  // in stdout or stderr
    } cases[] = {
        {{"info", two}, 0, "stream 1: video h264 (codec id 28, decoded by the library), 96x64"},
        {{"info", two, "--video-stream", "0"}, 0, "stream 0: video h264 (codec id 28, decoded by the library), 176x144"},
        {{"info", two, "--video-stream", "0"}, 0, "The library decodes it as 176x144"},
        {{"info", two, "--video-stream", "0"}, 0, "stream 1: video h264, 96x64"},
        {{"decode", two}, 0, ": 10 pictures of 96x64"},
        {{"decode", two, "--video-stream", "0"}, 0, ": 10 pictures of 176x144"},
        {{"decode", two, "--video-stream", "1", "--json"}, 0, "\"width\": 96, \"height\": 64"},
        {{"info", clip, "--audio-stream", "-1"}, 0, "decodes it as 320x240 yuv420p at 25/1 frames/s, 189806 bit/s;"},
        {{"decode", clip, "--video-stream", "-1"}, 0, ": 0 pictures, "},
        {{"decode", clip, "--video-stream", "-1"}, 0, " audio pieces (aac, 44100 Hz, 1 channel)"},
        {{"decode", clip, "--audio-stream", "-1"}, 0, ": 100 pictures of 320x240 yuv420p (h264), 0 audio pieces"},
        {{"decode", two, "--video-stream", "2"}, 3, "QVOpen: no such video stream."},
        {{"info", two, "--video-stream", "2"}, 3, "QVOpen: no such video stream."},
        {{"decode", clip, "--audio-stream", "0"}, 3, "QVOpen: no such audio stream."},
        {{"info", clip, "--audio-stream", "0", "--json"}, 3, "{\"error\": \"cannot open"},
        {{"decode", two, "--video-stream", "-3"}, 2, "--video-stream"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
}

TEST_F(ToolTest, PushWritesSnapshotsAndRawPicturesEqualToLibavcodec) {
    // Untagged, and tagged BT.709 as HD cameras send it: snapshots use the stream's matrix.
    for (const int colorspace : {-1, static_cast<int>(AVCOL_SPC_BT709)}) {
        SCOPED_TRACE("colour space " + std::to_string(colorspace));
        std::filesystem::remove_all(Path("snaps"));
        std::vector<qvtest::Picture> reference;
        const std::string stream = WriteH264("clip.h264", 96, 64, 9, &reference, colorspace);
        ASSERT_EQ(reference.size(), 9u);
        const RunResult r = Run({"push", stream, "--codec", "h264", "--size", "96x64", "--snapshots",
                                 Path("snaps"), "--every", "4", "--raw", Path("pictures.yuv")});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("Pushed"), std::string::npos);

        std::vector<uint8_t> all;
        for (const auto& p : reference) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
        const std::vector<uint8_t> raw = ReadFileBytes(Path("pictures.yuv"));
        // The stream's last pictures may stay inside the decoder; those delivered must match.
        ASSERT_GE(raw.size(), all.size() - 2 * reference[0].bytes.size());
        ASSERT_EQ(raw.size() % reference[0].bytes.size(), 0u);
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), all.begin()));

        // PNG by default, lossless: the very pixels of the picture.
        for (int index : {0, 4}) {
            char name[64];
            std::snprintf(name, sizeof(name), "/snaps/snapshot-%06d.png", index);
            qvtest::Image image;
            ASSERT_TRUE(qvtest::ReadImage(dir + name, &image)) << name;
            EXPECT_EQ(image.codec, "png");
            EXPECT_EQ(image.rgb, qvtest::ScaleReference(reference[index], 96, 64, AV_PIX_FMT_RGB24, SWS_BILINEAR))
                << name;
        }
        EXPECT_FALSE(FileExists(Path("snaps/snapshot-000001.png")));
    }
}

TEST_F(ToolTest, PushConvertsToTheRequestedOutput) {
    std::vector<qvtest::Picture> reference;
    const std::string stream = WriteH264("small.h264", 64, 48, 4, &reference);
    const RunResult r = Run({"push", stream, "--codec", "h264", "--size", "64x48", "--format",
                             "bgr24", "--out-size", "32x24", "--raw", Path("out.bgr")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<uint8_t> raw = ReadFileBytes(Path("out.bgr"));
    ASSERT_GE(raw.size(), 32u * 24 * 3);
    EXPECT_EQ(raw.size() % (32 * 24 * 3), 0u);
    const std::vector<uint8_t> first(raw.begin(), raw.begin() + 32 * 24 * 3);
    EXPECT_LE(qvtest::MeanAbsDiff(first, qvtest::ScaleReference(reference[0], 32, 24, AV_PIX_FMT_BGR24, SWS_AREA)), 2.0);
}

TEST_F(ToolTest, DecodeAndPushTheSamples) {
    RunResult r = Run({"decode", Sample("clip.mp4"), "--snapshots", Path("d"), "--every", "40",
                       "--raw", Path("d.yuv")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("100 pictures of 320x240 yuv420p (h264)"), std::string::npos) << r.out;
    // Every AAC packet of the file decodes to one audio piece but the first, which the
    // container marks as the encoder's start-up delay (libavcodec drops it too).
    const int aac_packets = CountPackets(Sample("clip.mp4"), AVMEDIA_TYPE_AUDIO);
    ASSERT_GT(aac_packets, 100);
    EXPECT_NE(r.out.find(", " + std::to_string(aac_packets - 1) + " audio pieces (aac, 44100 Hz, 1 channel)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(CountPackets(Sample("clip.mp4"), AVMEDIA_TYPE_VIDEO), 100);
    EXPECT_EQ(ReadFileBytes(Path("d.yuv")).size(), 100u * 320 * 240 * 3 / 2);
    EXPECT_TRUE(FileExists(Path("d/snapshot-000080.png")));
    EXPECT_FALSE(FileExists(Path("d/snapshot-000081.png")));
    // JSON counts are whole numbers, however large.
    r = Run({"decode", Sample("clip.mp4"), "--raw", Path("j.yuv"), "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"pictures\": 100, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"raw_bytes\": 11520000}"), std::string::npos) << r.out;

    r = Run({"push", Sample("clip.mpg"), "--codec", "mpeg2", "--size", "320x240", "--demux"});
    ASSERT_EQ(r.code, 0) << r.err;
    int packs = 0, pictures = 0;
    const size_t at = r.out.find("): ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "): %d packs, %*d bytes; %d pictures", &packs, &pictures), 2)
        << r.out;
    EXPECT_EQ(packs, 100);     // one pack per picture
    EXPECT_GE(pictures, 98);   // the decoder may keep the last picture back
}

// The "mark" and "time" of each thumbnail thumbs --json lists, in microseconds.
std::vector<std::pair<int64_t, int64_t>> ListedThumbs(const std::string& json) {
    std::vector<std::pair<int64_t, int64_t>> listed;
    double mark = 0, time = 0;
    for (size_t at = json.find("\"mark\": "); at != std::string::npos; at = json.find("\"mark\": ", at + 1)) {
        if (std::sscanf(json.c_str() + at, "\"mark\": %lf, \"time\": %lf", &mark, &time) != 2) break;
        listed.emplace_back(std::llround(mark * 1e6), std::llround(time * 1e6));
    }
    return listed;
}

// Thumbnails are the key frames nearest each mark, the very pictures decode gives from the
// same time, or with --exact the first picture at or after each mark; decode's --start and
// --duration cut the file where they say: the pictures whose times fall in the range,
// whatever the audio does, from a file and from a pipe alike.
TEST_F(ToolTest, ThumbsAndDecodeSpans) {
    qvtest::MediaFile media;
    qvtest::VideoTrack track;
    track.gop = 25;  // a key frame every second
    track.max_b_frames = 2;
    media.video.push_back(track);
    media.frames = 150;
    media.audio = AV_CODEC_ID_AAC;
    media.muxer = "mov";
    const std::string clip = Path("six.mov");
    ASSERT_EQ(qvtest::WriteMediaFile(clip, media), "");
    media.muxer = "mpegts";
    media.muxer_options = {{"output_ts_offset", "10"}};  // a range counts from the first picture, not from 0
    const std::string stream = Path("six.ts");
    ASSERT_EQ(qvtest::WriteMediaFile(stream, media), "");
    media.muxer_options.clear();
    RunResult piped = Run({"decode", "pipe:0", "--start", "1", "--duration", "2"}, stream);
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_NE(piped.out.find(": 50 pictures"), std::string::npos) << piped.out;
    // A recording on a web server is cut by its pictures' times too (its network name once
    // made --duration time on the clock, and the run went on to the end).
    qvtest::ChildProcess server;
    ASSERT_TRUE(server.Start({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                              dir, "0"}));
    const int port = qvtest::ReadPort(server, 10000);
    ASSERT_GT(port, 0);
    const std::string served = "http://127.0.0.1:" + std::to_string(port) + "/six.mov";
    RunResult fetched = Run({"decode", served, "--start", "1", "--duration", "2"});
    ASSERT_EQ(fetched.code, 0) << fetched.err;
    EXPECT_NE(fetched.out.find(": 50 pictures"), std::string::npos) << fetched.out;
    // info and thumbs take it too (they once asked the local disk for the address); what they
    // print masks the password, and a missing file says the server's answer.
    const std::string with_password = "http://viewer:secret@127.0.0.1:" + std::to_string(port) + "/six.mov";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", with_password}, {"thumbs", with_password, "-o", Path("served")}}) {
        fetched = Run(args);
        ASSERT_EQ(fetched.code, 0) << args[0] << ": " << fetched.err;
        EXPECT_EQ(fetched.out.find("secret"), std::string::npos) << fetched.out;
        EXPECT_NE(fetched.out.find("viewer:******@"), std::string::npos) << fetched.out;
        if (args[0] == "info") {
            // The length the server stated.
            EXPECT_NE(fetched.out.find(std::to_string(std::filesystem::file_size(clip)) + " bytes"), std::string::npos)
                << fetched.out;
        }
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", served + ".missing"}, {"decode", with_password + ".missing"},
          {"thumbs", with_password + ".missing", "-o", Path("none")},
          {"extract", with_password + ".missing", "-o", Path("none.h264")}}) {
        // The address (masked) and the server's answer, in FFmpeg's words, without a doubled stop.
        fetched = Run(args);
        EXPECT_EQ(fetched.code, 3) << args[0];
        EXPECT_NE(fetched.err.find("404 Not Found"), std::string::npos) << args[0] << ": " << fetched.err;
        EXPECT_NE(fetched.err.find("/six.mov.missing'"), std::string::npos) << args[0] << ": " << fetched.err;
        EXPECT_EQ(fetched.err.find("secret"), std::string::npos) << fetched.err;
        EXPECT_EQ(fetched.err.find(".."), std::string::npos) << fetched.err;
    }

    // 176x144 pictures: 64 wide are 52 high, whether the height is left out or asked too big.
    RunResult r = Run({"thumbs", clip, "-o", Path("t"), "--every", "0:02", "--size", "64x", "--sheet",
                       Path("sheet.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("4 thumbnails"), std::string::npos) << r.out;  // 0, 2, 4 and 6 s
    EXPECT_FALSE(FileExists(Path("t/thumb_0004.png")));
    qvtest::Image sheet, thumb, picture;
    ASSERT_TRUE(qvtest::ReadImage(Path("sheet.png"), &sheet));
    EXPECT_EQ(sheet.width * 1000 + sheet.height, 128104);
    ASSERT_TRUE(qvtest::ReadImage(Path("t/thumb_0001.png"), &thumb));
    // Pixels 64:45 wide: the thumbnails show them square.
    media.video[0].sample_aspect = AVRational{64, 45};
    media.muxer = "mp4";
    media.frames = 25;
    const std::string wide = Path("wide.mp4");
    ASSERT_EQ(qvtest::WriteMediaFile(wide, media), "");
    for (const char* size : {"160x", "160x120"}) {
        ASSERT_EQ(Run({"thumbs", wide, "-o", Path("w"), "--size", size}).code, 0);
        qvtest::Image shaped;
        ASSERT_TRUE(qvtest::ReadImage(Path("w/thumb_0000.png"), &shaped));
        EXPECT_EQ(shaped.width * 1000 + shaped.height, 160092) << size;  // 176 x 64/45 : 144
    }
    // --json: one object, times to the microsecond.
    r = Run({"thumbs", clip, "-o", Path("tj"), "--every", "1.234567", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"file\": ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_NE(r.out.find("\"count\": 5, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"mark\": 1.234567, "), std::string::npos) << r.out;
    // Marks 0.7 s apart, between the key frames (each second): the key frame nearest each,
    // or with --exact the first picture at or after it, from a file (seeks) and a pipe
    // (read on) alike. Times as the container has them, counted from the first picture.
    // A FIFO too: the tool once opened it for the pixel shape and read the stream's start away.
    const std::string fifo = Path("six.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);
    // The stream written into the FIFO once a reader opens it (given up after 20 s).
    auto run_thumbs = [&](const std::vector<std::string>& args, const std::string& input) {
        if (input != fifo) return Run(args, input);
        std::thread writer([&] {
            int fd = -1;
            for (int i = 0; i < 2000 && fd < 0; ++i) {
                fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fd < 0) return;
            fcntl(fd, F_SETFL, 0);
            const std::string bytes = ReadText(stream);
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            close(fd);
        });
        RunResult result = Run(args);
        writer.join();
        return result;
    };
    for (const auto& [file, input] :
         {std::pair<std::string, std::string>{clip, "/dev/null"}, {"pipe:0", stream}, {fifo, fifo}}) {
        SCOPED_TRACE(file);
        std::vector<int64_t> pictures, keys;
        for (const qvtest::PacketInfo& p : qvtest::ReadPackets(file == clip ? clip : stream)) {
            if (p.stream != 0) continue;
            pictures.push_back(av_rescale_q(p.pts, p.time_base, AVRational{1, 1000000}));
            if (p.flags & AV_PKT_FLAG_KEY) keys.push_back(pictures.back());
        }
        std::sort(pictures.begin(), pictures.end());
        const int64_t first = pictures.front();
        const RunResult nearest = run_thumbs({"thumbs", file, "-o", Path("tk"), "--every", "0.7", "--json"}, input);
        ASSERT_EQ(nearest.code, 0) << nearest.err;
        const RunResult exact =
            run_thumbs({"thumbs", file, "-o", Path("te"), "--every", "0.7", "--exact", "--json"}, input);
        ASSERT_EQ(exact.code, 0) << exact.err;
        const auto exact_thumbs = ListedThumbs(exact.out);
        const auto key_thumbs = ListedThumbs(nearest.out);
        EXPECT_EQ(exact_thumbs.size(), 9u) << exact.out;  // 0 to 5.6 s: the last picture is at 5.96 s
        EXPECT_GE(key_thumbs.size(), 8u) << nearest.out;
        int moved = 0;
        for (size_t i = 0; i < exact_thumbs.size(); ++i) {
            const auto [mark, time] = exact_thumbs[i];
            EXPECT_EQ(mark, first + static_cast<int64_t>(i) * 700000);
            EXPECT_EQ(time, *std::lower_bound(pictures.begin(), pictures.end(), mark)) << "mark " << mark;
            if (i < key_thumbs.size()) {
                EXPECT_EQ(key_thumbs[i].first, mark);
                EXPECT_NE(std::find(keys.begin(), keys.end(), key_thumbs[i].second), keys.end()) << key_thumbs[i].second;
                moved += key_thumbs[i].second != time;
            }
        }
        EXPECT_GE(moved, 6);
    }

    r = Run({"decode", clip, "--start", "2", "--duration", "1s", "--size", "64x52", "--format", "rgb24",
             "--snapshots", Path("d"), "--every", "25"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(": 25 pictures"), std::string::npos) << r.out;
    ASSERT_TRUE(qvtest::ReadImage(Path("d/snapshot-000000.png"), &picture));
    EXPECT_EQ(thumb.rgb, picture.rgb);
    // The sheet's second cell is that thumbnail; each cell has its time written into its
    // bottom-left corner (less than a quarter of its height and three quarters of its width),
    // the rest of the cell untouched.
    ASSERT_EQ(Run({"thumbs", clip, "-o", Path("t"), "--every", "0:02", "--size", "64x", "--sheet",
                   Path("plain.png"), "--no-labels"}).code, 0);
    qvtest::Image plain;
    ASSERT_TRUE(qvtest::ReadImage(Path("plain.png"), &plain));
    ASSERT_EQ(plain.rgb.size(), sheet.rgb.size());
    for (int y = 0; y < 52; ++y) {
        const uint8_t* row = plain.rgb.data() + (y * 128 + 64) * 3;
        ASSERT_TRUE(std::equal(row, row + 64 * 3, thumb.rgb.begin() + y * 64 * 3)) << y;
    }
    for (int cell = 0; cell < 4; ++cell) {
        int inside = 0;
        for (int y = 0; y < 52; ++y) {
            for (int x = 0; x < 64; ++x) {
                const size_t at = ((cell / 2 * 52 + y) * 128 + cell % 2 * 64 + x) * 3;
                const bool differs = !std::equal(&sheet.rgb[at], &sheet.rgb[at] + 3, &plain.rgb[at]);
                const bool corner = y >= 52 - 13 && x < 48;
                if (!corner) {
                    ASSERT_FALSE(differs) << "cell " << cell << " at " << x << "," << y;
                }
                inside += differs;
            }
        }
        EXPECT_GT(inside, 60) << "cell " << cell;
    }
}

// A contact sheet's labels round to the millisecond, carrying into the seconds and minutes;
// a time that rounds to zero has no minus sign.
TEST(TimeLabelTest, RoundsToTheMillisecond) {
    EXPECT_EQ(qvtool::TimeLabelText(66733, false), "00:00.067");
    EXPECT_EQ(qvtool::TimeLabelText(59999500, false), "01:00.000");
    EXPECT_EQ(qvtool::TimeLabelText(3723456789, true), "01:02:03.457");
    EXPECT_EQ(qvtool::TimeLabelText(-1500, false), "-00:00.002");
    EXPECT_EQ(qvtool::TimeLabelText(-400, false), "00:00.000");
}

// A live source that goes quiet: the pictures written so far are summed up (text and JSON),
// then the timeout is told.
TEST_F(ToolTest, DecodeSumsUpALiveSourceThatWentQuiet) {
    std::vector<uint8_t> half = ReadFileBytes(Sample("clip.mpg"));
    half.resize(half.size() / 2);
    qvtest::SilentTcpServer camera(half);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(camera.port());
    RunResult r = Run({"decode", url, "--timeout", "1", "--raw", Path("live.yuv")});
    EXPECT_EQ(r.code, 1) << r.err;
    long pictures = 0;
    const size_t at = r.out.find(url + ": ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at + url.size(), ": %ld pictures", &pictures), 1) << r.out;
    EXPECT_GT(pictures, 20) << r.out;
    EXPECT_EQ(ReadFileBytes(Path("live.yuv")).size(), static_cast<size_t>(pictures) * 320 * 240 * 3 / 2);
    EXPECT_NE(r.err.find("stopped: timed out (-10010)"), std::string::npos) << r.err;

    r = Run({"decode", url, "--timeout", "1", "--json"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out.rfind("{\"file\": ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one object: " << r.out;
    EXPECT_NE(r.out.find("\"pictures\": " + std::to_string(pictures) + ", "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("timed out (-10010)\", \"exit_code\": 1}"), std::string::npos) << r.out;
}

// Ctrl-C (or SIGTERM) while a live source is decoded: the command stops at the next picture,
// the raw file holds whole pictures and the WAV file a header that tells its data, the summary
// is printed and the exit code is 130.
TEST_F(ToolTest, StopSignalsKeepWholeOutputFiles) {
    qvtest::MediaFile media;
    media.video.emplace_back();
    media.frames = 150;
    media.audio = AV_CODEC_ID_AAC;
    media.muxer = "mpegts";
    ASSERT_EQ(qvtest::WriteMediaFile(Path("live.ts"), media), "");
    std::vector<uint8_t> half = ReadFileBytes(Path("live.ts"));
    half.resize(half.size() / 2);
    qvtest::SilentTcpServer camera(half);  // then silent: the tool waits for more
    const size_t picture = 176 * 144 * 3 / 2;
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string raw = Path("stopped" + std::to_string(signal) + ".yuv");
        const std::string wav = Path("stopped" + std::to_string(signal) + ".wav");
        auto raw_size = [&] {
            std::error_code missing;
            const auto size = std::filesystem::file_size(raw, missing);
            return missing ? 0 : static_cast<size_t>(size);
        };
        qvtest::ChildProcess tool;
        ASSERT_TRUE(tool.Start({QVDECODE_PATH, "decode", "tcp://127.0.0.1:" + std::to_string(camera.port()),
                                "--timeout", "100", "--raw", raw, "--wav", wav}));
        qvtest::Watchdog watchdog(120000, "qvdecode stopped by a signal");
        for (int waited = 0; waited < 60000 && raw_size() < 10 * picture; waited += 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(tool.Signal(signal, 30000), 130);
        const std::string summary = tool.ReadLine(1000);
        EXPECT_NE(summary.find("; stopped."), std::string::npos) << summary;
        EXPECT_GE(raw_size(), 10 * picture);
        EXPECT_EQ(raw_size() % picture, 0u) << raw_size();
        const std::vector<uint8_t> sound = ReadFileBytes(wav);
        ASSERT_GT(sound.size(), 44u);
        auto le32 = [&](size_t at) { return sound[at] | sound[at + 1] << 8 | sound[at + 2] << 16 | sound[at + 3] << 24; };
        EXPECT_EQ(std::string(sound.begin(), sound.begin() + 4), "RIFF");
        EXPECT_EQ(le32(4), static_cast<int>(sound.size() - 8));
        EXPECT_EQ(le32(40), static_cast<int>(sound.size() - 44));
        EXPECT_EQ(le32(24), 44100);  // the sample rate
    }
    // A camera that stays away under --reconnect: the waiting between tries ends too.
    qvtest::ChildProcess waiting;
    ASSERT_TRUE(waiting.Start({QVDECODE_PATH, "decode", "rtsp://127.0.0.1:1/x", "--reconnect", "--timeout", "1"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(waiting.Signal(SIGINT, 30000), 130);
}

TEST_F(ToolTest, PushDemuxGivesEveryPictureOfProgramStreams) {
    // 2048-byte "vob" packs beside MP2 audio cut 352x288 frames anywhere, and hold several
    // 176x144 frames each; B-frames are held back to the end. --demux alone handles both.
    struct Case {
        int width, height, b_frames;
    } cases[] = {{352, 288, 0}, {176, 144, 2}};
    for (const Case& c : cases) {
        qvtest::VideoOptions options;
        options.frames = 24;
        options.gop = 6;
        options.width = c.width;
        options.height = c.height;
        options.b_frames = c.b_frames;
        const qvtest::EncodedVideo video = qvtest::EncodeVideo("libx264", options);
        const auto reference = qvtest::DecodeReference(video.codec_id, video.packets, {}, true);
        const std::vector<uint8_t> stream = qvtest::MuxProgramStream(video, "vob", true);
        const std::string path = Path("cut.mpg");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));

        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const RunResult r = Run({"push", path, "--codec", "h264", "--size", size, "--demux", "--raw", Path("cut.yuv")});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("chunked"), std::string::npos) << r.out;
        std::vector<uint8_t> all;
        for (const auto& p : reference) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
        EXPECT_TRUE(ReadFileBytes(Path("cut.yuv")) == all) << size;
    }
    // MPEG-1 packs are not for stream mode: the tool says what plays them.
    const std::vector<uint8_t> mpeg1 = qvtest::MuxProgramStream(qvtest::EncodeVideo("mpeg2video", {}), "mpeg", false);
    std::ofstream(Path("system.mpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(mpeg1.data()), static_cast<std::streamsize>(mpeg1.size()));
    const RunResult m = Run({"push", Path("system.mpg"), "--codec", "mpeg2", "--size", "352x288", "--demux",
                             "--raw", Path("refused.yuv")});
    EXPECT_EQ(m.code, 3);
    EXPECT_FALSE(FileExists(Path("refused.yuv"))) << "no empty raw file for a refused push";
    EXPECT_NE(m.err.find("MPEG-1 system stream"), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("qvdecode decode"), std::string::npos) << m.err;
}

TEST_F(ToolTest, PushFieldsPairsTheFieldsIntoFramesOfTwiceTheHeight) {
    const qvtest::FieldStreams fields = qvtest::EncodeFieldPairs(352, 240, 3);
    const auto reference = qvtest::DecodeReference(fields.first.codec_id, fields.first.packets);
    ASSERT_EQ(reference.size(), 3u);
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t> pair = qvtest::FieldPair(fields, i);
        stream.insert(stream.end(), pair.begin(), pair.end());
    }
    std::ofstream(Path("fields.h264"), std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), stream.size());

    const RunResult r = Run({"push", Path("fields.h264"), "--codec", "h264", "--size", "352x240",
                             "--fields", "--raw", Path("frames.yuv"), "--snapshots", Path("s"),
                             "--every", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("3 field pairs"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 pictures of 352x480"), std::string::npos) << r.out;
    const std::vector<uint8_t> raw = ReadFileBytes(Path("frames.yuv"));
    const size_t frame_size = 352u * 480 * 3 / 2;
    ASSERT_EQ(raw.size(), 3 * frame_size);
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t> got(raw.begin() + i * frame_size, raw.begin() + (i + 1) * frame_size);
        EXPECT_EQ(got, qvtest::LineDoubled420(reference[i].bytes, 352, 240).bytes) << i;
    }
    qvtest::Image image;
    ASSERT_TRUE(qvtest::ReadImage(Path("s/snapshot-000002.png"), &image));
    EXPECT_EQ(image.height, 480);

    // A file that ends after a first field leaves that field unpaired.
    stream.insert(stream.end(), fields.first.packets[0].data.begin(), fields.first.packets[0].data.end());
    std::ofstream(Path("odd.h264"), std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), stream.size());
    const RunResult odd = Run({"push", Path("odd.h264"), "--codec", "h264", "--size", "352x240", "--fields"});
    ASSERT_EQ(odd.code, 0) << odd.err;
    EXPECT_NE(odd.err.find("unpaired"), std::string::npos) << odd.err;
}

TEST_F(ToolTest, SnapshotFormatsShowTheSamePicture) {
    // The library's BMP is the reference; PNG must match it exactly, JPEG closely.
    struct Case {
        const char* format;  // nullptr: the default
        const char* file;
        double max_mean_difference;
    };
    const Case cases[] = {{"bmp", "snapshot-000050.bmp", 0}, {nullptr, "snapshot-000050.png", 0},
                          {"png", "snapshot-000050.png", 0}, {"jpg", "snapshot-000050.jpg", 3.0},
                          {"jpeg", "snapshot-000050.jpg", 3.0}};
    std::vector<uint8_t> reference;
    for (const Case& c : cases) {
        const std::string folder = Path(std::string("snap-") + (c.format ? c.format : "default"));
        std::vector<std::string> args = {"decode", Sample("clip.mp4"), "--size", "160x120",
                                         "--format", "yuv420p", "--snapshots", folder, "--every", "50"};
        if (c.format) args.insert(args.end(), {"--snapshot-format", c.format});
        const RunResult r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<uint8_t> rgb;
        if (std::string(c.file).find(".bmp") != std::string::npos) {
            BmpImage bmp;
            ASSERT_TRUE(ReadBmp(folder + "/" + c.file, &bmp));
            rgb = bmp.TopDown();
            for (size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
            reference = rgb;
            continue;
        }
        qvtest::Image image;
        ASSERT_TRUE(qvtest::ReadImage(folder + "/" + c.file, &image)) << c.file;
        ASSERT_EQ(image.width * 1000 + image.height, 160120) << c.file;
        ASSERT_EQ(image.rgb.size(), reference.size());
        double sum = 0;
        for (size_t i = 0; i < reference.size(); ++i) sum += std::abs(image.rgb[i] - reference[i]);
        EXPECT_LE(sum / reference.size(), c.max_mean_difference) << c.file;
        if (c.max_mean_difference == 0) {
            EXPECT_EQ(image.rgb, reference) << c.file;
        }
    }
}

TEST_F(ToolTest, ExtractWritesAnnexBFramesAndAConsistentIndex) {
    const RunResult r = Run({"extract", Sample("clip.mp4"), "-o", Path("x.h264"), "--index", Path("x.csv")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<uint8_t> out = ReadFileBytes(Path("x.h264"));
    ASSERT_GT(out.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
    std::ifstream csv(Path("x.csv"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "frame,offset,size,header_length,key,timestamp_ms,file_position");
    long long expected_offset = 0, previous_ms = -1;
    int frames = 0, keys = 0;
    while (std::getline(csv, line)) {
        long long frame, offset, size, header, key, ms, pos;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lld,%lld,%lld,%lld,%lld,%lld", &frame, &offset,
                              &size, &header, &key, &ms, &pos), 7) << line;
        EXPECT_EQ(frame, frames);
        EXPECT_EQ(offset, expected_offset);
        EXPECT_GT(ms, previous_ms);
        if (frames % 25 == 0) {
            EXPECT_EQ(key, 1) << line;  // a key frame every second
        }
        expected_offset += size;
        previous_ms = ms;
        keys += static_cast<int>(key);
        ++frames;
    }
    EXPECT_EQ(frames, 100);
    EXPECT_EQ(keys, 4);
    EXPECT_EQ(expected_offset, static_cast<long long>(out.size()));
    EXPECT_EQ(previous_ms, 3960);
}

TEST_F(ToolTest, FailedOutputWritesExitWithOutputErrors) {
    EXPECT_EQ(Run({"extract", Sample("clip.mp4"), "-o", "/dev/full"}).code, 4);
    EXPECT_EQ(Run({"extract", Sample("clip.mp4"), "-o", Path("no/dir/x.h264")}).code, 4);
    EXPECT_EQ(Run({"decode", Sample("clip.mp4"), "--raw", "/dev/full"}).code, 4);
    EXPECT_EQ(Run({"decode", Sample("clip.mp4"), "--snapshots", "/dev/full/x"}).code, 4);
    // The tool cleans up after a refused run, but only files it made: never the device.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// A 16-bit PCM WAV file as the tool writes it: 44-byte header, then the samples.
struct Wav {
    bool ok = false;
    uint32_t riff_size = 0, rate = 0, data_size = 0;
    int channels = 0, bits = 0;
    std::vector<int16_t> samples;
};

Wav ReadWav(const std::string& path) {
    const std::vector<uint8_t> b = ReadFileBytes(path);
    Wav w;
    if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WAVE" ||
        std::string(b.begin() + 36, b.begin() + 40) != "data") {
        return w;
    }
    auto le16 = [&](size_t at) { return b[at] | (b[at + 1] << 8); };
    auto le32 = [&](size_t at) { return le16(at) | (static_cast<uint32_t>(le16(at + 2)) << 16); };
    w.riff_size = le32(4);
    w.channels = le16(22);    // channel count
    w.rate = le32(24);        // sample rate
    w.bits = le16(34);        // bits per sample
    w.data_size = le32(40);   // data chunk size
    w.samples.resize((b.size() - 44) / 2);
    std::memcpy(w.samples.data(), b.data() + 44, w.samples.size() * 2);
    w.ok = w.riff_size == b.size() - 8 && w.data_size == b.size() - 44 && w.bits == 16;
    return w;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Today's camera codecs through the tool: HEVC extracted from Matroska and MPEG-TS as a
// stream that decodes to the file's pictures, an HEVC elementary stream pushed frame by
// frame, VP9 and AV1 pushed packet by packet from their containers.
TEST_F(ToolTest, ExtractAndPushHevcVp9AndAv1) {
    const auto make = [&](const std::string& name, const char* muxer, AVCodecID codec) {
        qvtest::MediaFile media;
        media.muxer = muxer;
        qvtest::VideoTrack track;
        track.codec = codec;
        media.video.push_back(track);
        media.frames = 12;
        const std::string path = Path(name);
        EXPECT_EQ(qvtest::WriteMediaFile(path, media), "") << name;
        return path;
    };
    const auto joined = [](const std::vector<qvtest::Picture>& pictures) {
        std::vector<uint8_t> all;
        for (const auto& p : pictures) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
        return all;
    };

    for (const char* muxer : {"matroska", "mpegts"}) {
        SCOPED_TRACE(muxer);
        const std::string file = make(std::string("hevc.") + muxer, muxer, AV_CODEC_ID_HEVC);
        const RunResult info = Run({"info", file, "--json"});
        ASSERT_EQ(info.code, 0) << info.err;
        EXPECT_NE(info.out.find("\"codec\": \"hevc\", \"codec_id\": 10027264"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\"raw_extraction\": true"), std::string::npos) << info.out;
        const RunResult r = Run({"extract", file, "-o", Path("out.hevc")});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("Extracted 12 frames"), std::string::npos) << r.out;
        EXPECT_TRUE(joined(qvtest::DecodeAnnexB(ReadFileBytes(Path("out.hevc")), AV_CODEC_ID_HEVC)) ==
                    joined(qvtest::ReferencePictures(file)));
    }

    qvtest::VideoOptions options;
    options.width = 176;
    options.height = 144;
    options.frames = 8;
    const qvtest::EncodedVideo hevc = qvtest::EncodeVideo("libx265", options);
    WriteFile(Path("clip.hevc"), qvtest::Concatenate(hevc.packets));
    const std::vector<uint8_t> hevc_pictures = joined(qvtest::DecodeReference(hevc.codec_id, hevc.packets));
    ASSERT_FALSE(hevc_pictures.empty());
    const RunResult pushed = Run({"push", Path("clip.hevc"), "--codec", "hevc", "--size", "176x144", "--raw", Path("hevc.yuv")});
    ASSERT_EQ(pushed.code, 0) << pushed.err;
    EXPECT_TRUE(ReadFileBytes(Path("hevc.yuv")) == hevc_pictures);

    for (const auto& [muxer, codec, name] : {std::tuple<const char*, AVCodecID, const char*>{"webm", AV_CODEC_ID_VP9, "vp9"},
                                            {"matroska", AV_CODEC_ID_AV1, "av1"}}) {
        SCOPED_TRACE(name);
        const std::string file = make(std::string(name) + "." + muxer, muxer, codec);
        const RunResult r = Run({"push", file, "--codec", name, "--size", "176x144", "--raw", Path("p.yuv")});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("12 frames"), std::string::npos) << r.out;
        EXPECT_TRUE(ReadFileBytes(Path("p.yuv")) == joined(qvtest::ReferencePictures(file)));
        EXPECT_EQ(Run({"push", file, "--codec", name, "--size", "176x144", "--demux"}).code, 2);
    }
    EXPECT_EQ(Run({"push", Path("clip.hevc"), "--codec", "vp9", "--size", "176x144"}).code, 3) << "no VP9 stream in it";
}

TEST_F(ToolTest, AudioTurnsG722IntoWav) {
    const std::string input = Sample("speech.g722");
    const std::vector<uint8_t> code_words = ReadFileBytes(input);
    const RunResult r = Run({"audio", input, "-o", Path("speech.wav"), "--codec", "g722"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Wav wav = ReadWav(Path("speech.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate, 16000u);
    EXPECT_EQ(wav.channels, 1);
    // One code word gives two samples; the library's QMF output is libavcodec's halved.
    bool ok = false;
    const auto reference = qvtest::DecodeToS16(AV_CODEC_ID_ADPCM_G722, 16000, 1, 64000, {code_words}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(wav.samples.size(), 2 * code_words.size());
    ASSERT_EQ(reference.size(), wav.samples.size());
    size_t differing = 0;
    for (size_t i = 0; i < reference.size(); ++i) differing += wav.samples[i] != (reference[i] >> 1);
    EXPECT_EQ(differing, 0u);

    // At 8000 Hz only the lower band is decoded: one sample per code word.
    const RunResult narrow = Run({"audio", input, "-o", Path("narrow.wav"), "--codec", "g722", "--rate", "8000"});
    ASSERT_EQ(narrow.code, 0) << narrow.err;
    const Wav low = ReadWav(Path("narrow.wav"));
    ASSERT_TRUE(low.ok);
    EXPECT_EQ(low.rate, 8000u);
    EXPECT_EQ(low.samples.size(), code_words.size());

    const RunResult bad = Run({"audio", input, "-o", Path("bad.wav"), "--codec", "g722", "--bitrate", "32000"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("48000, 56000 or 64000"), std::string::npos) << bad.err;
}

TEST_F(ToolTest, AudioDecodesG7221FramesLikeLibavcodec) {
    // G.722.1 frames at 24000 bit/s are 60 bytes; the bits of a random frame carry signal.
    std::vector<uint8_t> frames_bytes;
    std::vector<qvtest::Bytes> frames;
    for (unsigned i = 0; i < 12; ++i) {
        qvtest::Bytes f(60, 0xFF);  // the all-ones fill the format expects
        std::mt19937 gen(i);
        for (int k = 0; k < 30; ++k) f[k] = static_cast<uint8_t>(gen());
        if (i % 3 == 2) f.assign(60, 0xFF), f[0] = 0x11;  // a quiet frame now and then
        frames.push_back(f);
        frames_bytes.insert(frames_bytes.end(), f.begin(), f.end());
    }
    WriteFile(Path("speech.g7221"), frames_bytes);
    const RunResult r = Run({"audio", Path("speech.g7221"), "-o", Path("g7221.wav"), "--codec", "g7221"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Wav wav = ReadWav(Path("g7221.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate, 16000u);
    bool ok = false;
    const auto reference = qvtest::DecodeToS16(AV_CODEC_ID_SIREN, 16000, 1, 24000, frames, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(reference.size(), 12u * 320);
    EXPECT_EQ(wav.samples, reference);

    const RunResult bad = Run({"audio", Path("speech.g7221"), "-o", Path("bad.wav"), "--codec", "g7221",
                               "--bitrate", "64000"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("24000 or 32000"), std::string::npos) << bad.err;
}

TEST_F(ToolTest, AudioTakesRateAndChannelsOfAnAacStreamFromTheStream) {
    const auto pcm = qvtest::MakeTestSignal(44100, 2, 44100 / 2);
    const auto packets = qvtest::EncodeAudio(AV_CODEC_ID_AAC, 44100, 2, 96000, pcm);
    ASSERT_GT(packets.size(), 10u);
    std::vector<uint8_t> adts;
    for (const auto& p : packets) adts.insert(adts.end(), p.begin(), p.end());
    WriteFile(Path("tone.aac"), adts);
    // No --rate: the stream's 44100 Hz stereo must reach the WAV header, and an option
    // that says otherwise is overruled with a warning.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--rate", "16000"}}) {
        std::vector<std::string> args = {"audio", Path("tone.aac"), "-o", Path("tone.wav"), "--codec", "aac"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("warning") != std::string::npos, !extra.empty()) << r.err;
        const Wav wav = ReadWav(Path("tone.wav"));
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.rate, 44100u);
        EXPECT_EQ(wav.channels, 2);
        bool ok = false;
        const auto reference = qvtest::DecodeToS16(AV_CODEC_ID_AAC, 44100, 2, 96000, packets, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(wav.samples, reference);
    }
    EXPECT_EQ(Run({"audio", Path("tone.aac"), "-o", Path("x.wav"), "--codec", "aac", "--channels", "9"}).code, 2);
    WriteFile(Path("empty.aac"), {});
    const RunResult empty = Run({"audio", Path("empty.aac"), "-o", Path("empty.wav"), "--codec", "aac"});
    EXPECT_EQ(empty.code, 3);
    EXPECT_FALSE(FileExists(Path("empty.wav")));
}

}  // namespace
