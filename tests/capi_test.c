/* The C interface as a C host uses it: compiled as C99, linked to libqvdecoder.so only.
 * Usage: capi_test SAMPLES_DIR */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvdecoder_c.h"

static int failures = 0;
static int checks = 0;

#define CHECK(cond)                                                   \
    do {                                                              \
        ++checks;                                                     \
        if (!(cond)) {                                                \
            ++failures;                                               \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                             \
    } while (0)

#define CHECK_EQ(a, b)                                                                   \
    do {                                                                                 \
        long long a_ = (long long)(a), b_ = (long long)(b);                              \
        ++checks;                                                                        \
        if (a_ != b_) {                                                                  \
            ++failures;                                                                  \
            fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__, #a, a_, b_); \
        }                                                                                \
    } while (0)

static char samples[4096];
static char clip[4200];

/* Every call refuses a null handle, null out-pointers, negative lengths and modes out of range,
   and an unopened decoder answers as the C++ object does. */
static void bad_input(void) {
    unsigned char byte = 0;
    const unsigned char* data = NULL;
    int size = 0, width = 0, height = 0;
    int64_t time = 0;
    qv_picture_info picture;
    qv_planes planes;
    qv_stream_info info;
    qv_raw_info raw;
    qv_decoder* d;
    const int null_handle[] = {
        qv_close(NULL), qv_set_log(NULL, NULL, 0), qv_set_param(NULL, 0, 0, 0),
        qv_set_encode_mode(NULL, 0), qv_set_stream_mode(NULL, 0), qv_set_output_mode(NULL, 0),
        qv_set_demux(NULL, 0), qv_set_latency_mode(NULL, 0), qv_set_threads(NULL, 1), qv_set_max_pixels(NULL, 0),
        qv_open_video(NULL, QV_CODEC_H264, 320, 240, QV_PIX_FMT_YUV420P),
        qv_open_audio(NULL, QV_CODEC_G722, 16000, 1, 64000),
        qv_open_video_audio(NULL, QV_CODEC_H264, 320, 240, 0, QV_CODEC_G722, 16000, 1, 64000),
        qv_set_picture_param(NULL, 320, 240, 0), qv_push_video(NULL, &byte, 1, 0),
        qv_receive_video(NULL), qv_flush_video(NULL), qv_push_audio(NULL, &byte, 1),
        qv_picture(NULL, &picture), qv_picture_into(NULL, &byte, 1, &picture), qv_picture_flags(NULL), qv_audio(NULL, &data, &size),
        qv_get_info(NULL, &info), qv_open_file(NULL, clip), qv_decode_frame(NULL),
        qv_frame_timestamp(NULL, &time), qv_raw_frame(NULL, &byte, 1, &raw),
        qv_set_output(NULL, 16, 16, QV_PIX_FMT_BGR24, 0), qv_set_output_format(NULL, 3, 0),
        qv_set_output_resolution(NULL, 16, 16, 0), qv_output_resolution(NULL, &width, &height),
        qv_save_current_image(NULL, "x.bmp"), qv_save_output_image(NULL, "x.bmp"), qv_raw_frame_size(NULL),
        qv_set_converter(NULL, QV_CONVERTER_AUTO), qv_video_planes(NULL, &planes),
        qv_seek(NULL, 0, QV_SEEK_KEY), qv_set_frame_skip(NULL, 0), qv_duration(NULL, &time),
        qv_start_time(NULL, &time), qv_max_pixels(NULL, &time), qv_mask_password(NULL, NULL, 0),
        qv_picture_rotation(NULL),
    };
    size_t i;
    for (i = 0; i < sizeof(null_handle) / sizeof(null_handle[0]); ++i) {
        if (null_handle[i] != QV_ERR_ARGUMENT) fprintf(stderr, "null handle case %u\n", (unsigned)i);
        CHECK_EQ(null_handle[i], QV_ERR_ARGUMENT);
    }
    qv_decoder_free(NULL);

    d = qv_decoder_new();
    CHECK(d != NULL);
    if (!d) return;
    {
        const int bad_arguments[] = {
            qv_push_video(d, NULL, 10, 0), qv_push_video(d, &byte, -1, 0),
            qv_push_audio(d, NULL, 10), qv_push_audio(d, &byte, -5),
            qv_picture(d, NULL), qv_picture_into(d, NULL, 1, &picture), qv_picture_into(d, &byte, -1, &picture),
            qv_picture_into(d, &byte, 1, NULL), qv_audio(d, NULL, &size), qv_audio(d, &data, NULL),
            qv_get_info(d, NULL), qv_open_file(d, NULL), qv_frame_timestamp(d, NULL),
            qv_raw_frame(d, NULL, 10, &raw), qv_raw_frame(d, &byte, -1, &raw),
            qv_output_resolution(d, NULL, &height), qv_output_resolution(d, &width, NULL),
            qv_save_current_image(d, NULL), qv_save_output_image(d, NULL),
            qv_save_picture(NULL, &byte, 1, 1, 0), qv_save_picture("x.bmp", NULL, 1, 1, 0),
            qv_write_bmp(NULL, &byte, 1, 1), qv_write_bmp("x.bmp", NULL, 1, 1),
            qv_set_param(d, 2, 0, 0), qv_set_param(d, 0, -1, 0), qv_set_param(d, 0, 0, 7),
            qv_set_encode_mode(d, 2), qv_set_stream_mode(d, -1), qv_set_output_mode(d, 3),
            qv_set_latency_mode(d, 2), qv_seek(d, 0, 2), qv_set_frame_skip(d, 3), qv_duration(d, NULL),
            qv_start_time(d, NULL), qv_open_video(d, QV_CODEC_H264, -5, 240, QV_PIX_FMT_YUV420P),
            qv_open_video_audio(d, QV_CODEC_H264, 320, -1, 0, QV_CODEC_G722, 16000, 1, 64000),
            qv_set_timeout(d, -1), qv_set_network_option(d, NULL, "x"), qv_set_network_option(d, "", "x"),
            qv_picture_wallclock(d, NULL), qv_picture_delay(d, NULL), qv_set_max_latency(d, -1),
            qv_skipped_pictures(d, NULL),
            qv_set_converter(d, 2), qv_set_converter(d, -1), qv_video_planes(d, NULL),
            qv_max_pixels(d, NULL), qv_mask_password("x", NULL, 4), qv_mask_password("x", NULL, -1),
            /* Output sizes the object refuses: negative, or over its picture limit (8192 x 4320). */
            qv_set_output(d, -1, 16, QV_PIX_FMT_BGR24, 0), qv_set_output(d, 8193, 4320, QV_PIX_FMT_BGR24, 0),
            qv_set_output_resolution(d, 16, -16, 0), qv_set_output_resolution(d, 100000, 100000, 0),
        };
        for (i = 0; i < sizeof(bad_arguments) / sizeof(bad_arguments[0]); ++i) {
            if (bad_arguments[i] != QV_ERR_ARGUMENT) fprintf(stderr, "bad argument case %u\n", (unsigned)i);
            CHECK_EQ(bad_arguments[i], QV_ERR_ARGUMENT);
        }
    }
    /* Unopened: the C++ object's own answers come through. */
    CHECK_EQ(qv_decode_frame(d), QV_ERR_NOT_OPEN);
    CHECK_EQ(qv_seek(d, 0, QV_SEEK_ACCURATE), QV_ERR_NOT_OPEN);
    CHECK_EQ(qv_push_video(d, &byte, 1, 0), QV_FAILED);
    CHECK_EQ(qv_receive_video(d), QV_FAILED);
    CHECK_EQ(qv_flush_video(d), QV_FAILED);
    CHECK_EQ(qv_picture(d, &picture), QV_ERR_NO_PICTURE);
    CHECK(picture.data == NULL);
    CHECK_EQ(qv_picture_into(d, &byte, 1, &picture), QV_ERR_NO_PICTURE);
    CHECK_EQ(qv_raw_frame(d, &byte, 1, &raw), 0);
    CHECK_EQ(qv_raw_frame_size(d), QV_FAILED);
    CHECK_EQ(qv_set_threads(d, 65), QV_FAILED);
    CHECK_EQ(qv_set_max_pixels(d, -1), QV_FAILED);
    CHECK(strcmp(qv_open_error(d), "") == 0 && strcmp(qv_open_error(NULL), "") == 0);
    CHECK_EQ(qv_open_file(d, "/nonexistent/clip.mp4"), QV_ERR_OPEN_FILE);
    CHECK(strcmp(qv_open_error(d), "No such file or directory") == 0);
    /* Nothing listens on port 1 of the loopback: the camera cannot be reached. */
    CHECK_EQ(qv_set_timeout(d, 0), QV_OK); /* 0 waits for ever */
    CHECK_EQ(qv_set_timeout(d, 2000), QV_OK);
    CHECK_EQ(qv_open_file(d, "rtsp://viewer:secret@127.0.0.1:1/stream"), QV_ERR_NETWORK);
    CHECK(strstr(qv_open_error(d), "Connection refused") != NULL);
    CHECK(strstr(qv_open_error(d), "secret") == NULL);
    CHECK_EQ(qv_open_video(d, 0x7fffffff, 320, 240, QV_PIX_FMT_YUV420P), QV_ERR_NO_DECODER);
    /* An open stream decoder has a blank buffer before any picture: it is not a picture. */
    CHECK_EQ(qv_open_video(d, QV_CODEC_H264, 320, 240, QV_PIX_FMT_YUV420P), QV_OK);
    CHECK_EQ(qv_picture(d, &picture), QV_ERR_NO_PICTURE);
    CHECK_EQ(qv_video_planes(d, &planes), QV_ERR_NO_PICTURE);
    CHECK_EQ(qv_push_video(d, &byte, 0, 0), QV_FAILED);
    /* Each call that cannot apply says why. */
    CHECK_EQ(qv_open_video(d, 0x7fffffff, 320, 240, QV_PIX_FMT_YUV420P), QV_ERR_ALREADY_OPEN);
    CHECK_EQ(qv_open_file(d, clip), QV_ERR_ALREADY_OPEN);
    CHECK_EQ(qv_decode_frame(d), QV_ERR_NOT_FILE);
    CHECK_EQ(qv_seek(d, 0, QV_SEEK_ACCURATE), QV_ERR_NOT_FILE);
    CHECK_EQ(qv_raw_frame(d, &byte, 1, &raw), QV_ERR_NOT_FILE);
    CHECK_EQ(qv_raw_frame_size(d), QV_ERR_NOT_FILE);
    CHECK_EQ(qv_close(d), QV_OK);
    qv_decoder_free(d);
}

/* Why a file does not open, in FFmpeg's words, without any log callback set; and addresses
   printed with their passwords masked. */
static void open_reasons(void) {
    static const char* const masks[][2] = {
        {"rtsp://admin:secret@cam/x and http://u:pw@h", "rtsp://admin:******@cam/x and http://u:******@h"},
        {"rtsp://u:pa#ss?w&rd@cam/x", "rtsp://u:******@cam/x"},
        {"rtsp://u:pa/ss@cam/x", "rtsp://u:******@cam/x"},
        {"srt://cam:9000?mode=caller&passphrase=key", "srt://cam:9000?mode=caller&passphrase=******"},
        {"http://cam/a?password=a-much-longer-password&b=1", "http://cam/a?password=******&b=1"},
        {"http://cam/a?x=1&PWD=s#top", "http://cam/a?x=1&PWD=******#top"},
        {"http://cam/a?passwd=s;t&pass=u", "http://cam/a?passwd=******&pass=******"},
        {"'http://u:p@cam/a?pass=q' for reading", "'http://u:******@cam/a?pass=******' for reading"},
        {"GET /a?pwd=s HTTP/1.1", "GET /a?pwd=****** HTTP/1.1"},
        {"http://cam/a?bypass=1&passes=2&password=&user:x@y", "http://cam/a?bypass=1&passes=2&password=&user:x@y"},
    };
    const char* path = "capi_not_media.mp4";
    char masked[96];
    size_t i;
    qv_decoder* d = qv_decoder_new();
    FILE* f = fopen(path, "wb");
    int64_t limit = 0;
    CHECK(d != NULL && f != NULL);
    if (!d || !f) return;
    fputs("not a media file", f);
    fclose(f);
    CHECK_EQ(qv_open_file(d, path), QV_ERR_OPEN_FILE);
    CHECK(strcmp(qv_open_error(d), "moov atom not found") == 0);
    remove(path);
    CHECK_EQ(qv_open_file(d, samples), QV_ERR_OPEN_FILE);
    CHECK(strcmp(qv_open_error(d), "Is a directory") == 0);
    CHECK_EQ(qv_open_file(d, clip), QV_OK);
    CHECK(strcmp(qv_open_error(d), "") == 0);
    CHECK_EQ(qv_max_pixels(d, &limit), QV_OK);
    CHECK_EQ(limit, 8192 * 4320);
    CHECK_EQ(qv_set_max_pixels(d, 100 * 100), QV_OK);
    CHECK_EQ(qv_set_output_resolution(d, 101, 100, 0), QV_ERR_ARGUMENT);
    CHECK_EQ(qv_set_output_resolution(d, 100, 100, 0), QV_OK);
    qv_decoder_free(d);

    /* One mask of one length, whatever the password's, in the user part and the query. */
    for (i = 0; i < sizeof(masks) / sizeof(masks[0]); ++i) {
        CHECK_EQ(qv_mask_password(masks[i][0], masked, sizeof masked), (int)strlen(masks[i][1]));
        if (strcmp(masked, masks[i][1]) != 0) {
            fprintf(stderr, "masked %s as %s\n", masks[i][0], masked);
            CHECK(0);
        }
    }
    CHECK_EQ(qv_mask_password("rtsp://admin:secret@cam/x", masked, 10), 25);
    CHECK(strcmp(masked, "rtsp://ad") == 0);
    CHECK_EQ(qv_mask_password("file.mp4", NULL, 0), 8);
}

/* Every code the header names has its own sentence, so C and C++ agree on the numbers. */
static void error_texts(void) {
    const int codes[] = {QV_OK, QV_AUDIO_PIECE, QV_FAILED, QV_ERR_OPEN_FILE, QV_ERR_NO_PICTURE,
                         QV_ERR_END_OF_FILE, QV_ERR_BAD_DATA, QV_ERR_NO_MEMORY, QV_ERR_NO_DECODER,
                         QV_ERR_NOT_OPEN, QV_ERR_TIMEOUT, QV_ERR_NETWORK, QV_ERR_AUDIO_OPEN, QV_ERR_ARGUMENT,
                         QV_ERR_NOT_SEEKABLE, QV_ERR_ALREADY_OPEN, QV_ERR_NOT_FILE, QV_ERR_BUFFER_TOO_SMALL};
    const size_t n = sizeof(codes) / sizeof(codes[0]);
    const char* unknown = qv_strerror(12345);
    size_t i, j;
    CHECK(unknown != NULL && unknown[0] != '\0');
    for (i = 0; i < n; ++i) {
        const char* text = qv_strerror(codes[i]);
        CHECK(text != NULL && strcmp(text, unknown) != 0);
        for (j = 0; j < i; ++j) CHECK(strcmp(text, qv_strerror(codes[j])) != 0);
    }
}

/* Next picture of a file decoder; 0 at the end. */
static int next_file_picture(qv_decoder* d, qv_picture_info* picture) {
    for (;;) {
        const int r = qv_decode_frame(d);
        if (r == QV_OK) return qv_picture(d, picture) == QV_OK;
        if (r == QV_ERR_END_OF_FILE) return 0;
        if (r != QV_AUDIO_PIECE && r != QV_ERR_NO_PICTURE && r != QV_ERR_OPEN_FILE) {
            fprintf(stderr, "decode_frame: %d %s\n", r, qv_strerror(r));
            return 0;
        }
    }
}

/* File mode with conversion: the size, format and times of every picture. */
static void file_mode(void) {
    qv_decoder* d = qv_decoder_new();
    qv_picture_info picture;
    qv_stream_info info;
    int64_t last = -1;
    int pictures = 0, audio = 0, r, w = 0, h = 0;
    CHECK_EQ(qv_open_file(d, clip), QV_OK);
    CHECK_EQ(qv_get_info(d, &info), QV_OK);
    CHECK_EQ(info.video_codec, QV_CODEC_H264);
    CHECK_EQ(info.width, 320);
    CHECK_EQ(info.height, 240);
    CHECK_EQ(info.format, QV_PIX_FMT_YUV420P);
    CHECK_EQ(info.audio_codec, QV_CODEC_AAC);
    CHECK_EQ(qv_set_output(d, 160, 120, QV_PIX_FMT_BGR24, 0), QV_OK);
    CHECK_EQ(qv_output_resolution(d, &w, &h), QV_OK);
    CHECK_EQ(w * 1000 + h, 160120);
    while ((r = qv_decode_frame(d)) != QV_ERR_END_OF_FILE) {
        if (r == QV_AUDIO_PIECE) {
            const unsigned char* pcm = NULL;
            int bytes = 0;
            CHECK_EQ(qv_audio(d, &pcm, &bytes), QV_OK);
            CHECK(pcm != NULL && bytes > 0);
            ++audio;
            continue;
        }
        if (r != QV_OK) continue;
        CHECK_EQ(qv_picture(d, &picture), QV_OK);
        if (pictures == 0) {
            qv_planes planes;
            unsigned char* first = malloc((size_t)picture.size);
            CHECK_EQ(qv_video_planes(d, &planes), QV_FAILED); /* converting: no planes */
            /* An output change between the decode and a read converts the picture decoded,
               read before or not, as QVSetOutput does: back to the first settings, the same
               bytes again. */
            if (first) memcpy(first, picture.data, (size_t)picture.size);
            CHECK_EQ(qv_set_output(d, 80, 60, QV_PIX_FMT_RGB24, 0), QV_OK);
            CHECK_EQ(qv_picture(d, &picture), QV_OK);
            CHECK_EQ(picture.width * 1000 + picture.height, 80060);
            CHECK_EQ(picture.format, QV_PIX_FMT_RGB24);
            CHECK_EQ(picture.size, 80 * 60 * 3);
            CHECK_EQ(qv_set_output(d, 160, 120, QV_PIX_FMT_BGR24, 0), QV_OK);
            CHECK_EQ(qv_picture(d, &picture), QV_OK);
            CHECK(first && picture.size == 160 * 120 * 3 && memcmp(first, picture.data, (size_t)picture.size) == 0);
            free(first);
            CHECK_EQ(qv_set_converter(d, QV_CONVERTER_SWSCALE), QV_OK);
        }
        CHECK_EQ(picture.width, 160);
        CHECK_EQ(picture.height, 120);
        CHECK_EQ(picture.format, QV_PIX_FMT_BGR24);
        CHECK_EQ(picture.size, 160 * 120 * 3);
        CHECK(picture.time_us > last);
        last = picture.time_us;
        ++pictures;
    }
    CHECK_EQ(pictures, 100);
    CHECK(audio > 100);
    CHECK_EQ(last, 3960000);
    /* From the end, back to the middle: the picture at 2 s comes next. */
    CHECK_EQ(qv_duration(d, &last), QV_OK);
    CHECK(last >= 3960000 && last <= 4100000);
    CHECK_EQ(qv_seek(d, 2000000, QV_SEEK_ACCURATE), QV_OK);
    CHECK(next_file_picture(d, &picture));
    CHECK_EQ(picture.time_us, 2000000);
    /* Closing drops the picture; the handle opens again. */
    CHECK_EQ(qv_close(d), QV_OK);
    CHECK_EQ(qv_picture(d, &picture), QV_ERR_NO_PICTURE);
    CHECK_EQ(qv_decode_frame(d), QV_ERR_NOT_OPEN);
    CHECK_EQ(qv_open_file(d, clip), QV_OK);
    /* The format reported is the one of the bytes handed out, whatever was asked before. */
    CHECK_EQ(next_file_picture(d, &picture), 1);
    CHECK_EQ(picture.size, picture.format == QV_PIX_FMT_BGR24 ? picture.width * picture.height * 3
                                                              : picture.width * picture.height * 3 / 2);
    qv_decoder_free(d);
}

/* The planes qv_video_planes hands out hold the picture qv_picture lays out. */
static int planes_match(qv_decoder* d, const qv_picture_info* picture) {
    qv_planes planes;
    const int widths[3] = {320, 160, 160}, heights[3] = {240, 120, 120};
    const unsigned char* laid_out = picture->data;
    int plane, row;
    memset(&planes, 0xFF, sizeof(planes));
    /* An untagged stream: BT.601, limited range. */
    if (qv_video_planes(d, &planes) != QV_OK || planes.width != 320 || planes.height != 240 ||
        planes.format != QV_PIX_FMT_YUV420P || planes.flags != picture->flags || planes.colour != QV_COLOUR_BT601) {
        return 0;
    }
    for (plane = 0; plane < 3; ++plane) {
        for (row = 0; row < heights[plane]; ++row) {
            if (memcmp(planes.data[plane] + row * planes.linesize[plane], laid_out, (size_t)widths[plane]) != 0) return 0;
            laid_out += widths[plane];
        }
    }
    return 1;
}

/* Stream mode as a camera host: the file's compressed frames (copied out through qv_raw_frame)
   pushed one by one with the receive loop, then a flush; every picture equals the file-mode
   picture at the same place, byte for byte, and so do its planes. */
static void stream_mode(void) {
    const int capacity = 1 << 20;
    unsigned char* frame = malloc(capacity);
    qv_decoder* source = qv_decoder_new();
    qv_decoder* stream = qv_decoder_new();
    qv_decoder* reference = qv_decoder_new();
    qv_picture_info got, want;
    qv_raw_info raw;
    int64_t last_ms = -1;
    int n, frames = 0, keys = 0, pictures = 0, mismatches = 0;
    CHECK(frame && source && stream && reference);
    if (!frame || !source || !stream || !reference) return;
    CHECK_EQ(qv_open_file(source, clip), QV_OK);
    CHECK_EQ(qv_open_file(reference, clip), QV_OK);
    CHECK_EQ(qv_open_video(stream, QV_CODEC_H264, 320, 240, QV_PIX_FMT_YUV420P), QV_OK);
    while ((n = qv_raw_frame(source, frame, capacity, &raw)) > 0) {
        int r;
        if (frames == 0) {
            CHECK_EQ(raw.key, 1);
            CHECK(memcmp(frame, "\0\0\0\1", 4) == 0);
        }
        CHECK(raw.timestamp_ms > last_ms);
        last_ms = raw.timestamp_ms;
        keys += raw.key;
        ++frames;
        for (r = qv_push_video(stream, frame, n, 0); r == QV_OK; r = qv_receive_video(stream)) {
            CHECK_EQ(qv_picture(stream, &got), QV_OK);
            CHECK(got.time_us == QV_NO_TIME);
            ++pictures;
            if (!planes_match(stream, &got) || !next_file_picture(reference, &want) || got.size != want.size ||
                memcmp(got.data, want.data, (size_t)got.size) != 0) {
                ++mismatches;
            }
        }
    }
    CHECK_EQ(n, 0);
    CHECK_EQ(qv_flush_video(stream), QV_OK);
    while (qv_receive_video(stream) == QV_OK) {
        /* Laid out straight into memory of our own; a buffer one byte short gets nothing. */
        frame[0] = 0x5A;
        CHECK_EQ(qv_picture_into(stream, frame, 320 * 240 * 3 / 2 - 1, &got), QV_ERR_BUFFER_TOO_SMALL);
        CHECK_EQ(got.size, 320 * 240 * 3 / 2);
        CHECK(got.data == NULL && frame[0] == 0x5A);
        CHECK_EQ(qv_picture_into(stream, frame, capacity, &got), QV_OK);
        CHECK(got.data == frame);
        ++pictures;
        if (!next_file_picture(reference, &want) || got.size != want.size ||
            memcmp(got.data, want.data, (size_t)got.size) != 0) {
            ++mismatches;
        }
    }
    CHECK_EQ(frames, 100);
    CHECK_EQ(keys, 4);
    CHECK_EQ(pictures, 100);
    CHECK_EQ(mismatches, 0);
    CHECK_EQ(got.width * 1000 + got.height, 320240);
    CHECK_EQ(got.format, QV_PIX_FMT_YUV420P);
    qv_decoder_free(reference);
    qv_decoder_free(stream);
    qv_decoder_free(source);
    free(frame);
}

/* A program stream pushed through qv_set_demux(1), two packs merged into one (the second's PES
   packets after the first's): a pack then holds two pictures, which only the chunked parser
   that demux turns on separates again. Every picture of the file comes out. */
static void demux_packs(void) {
    char path[4300];
    FILE* f;
    long length, at, starts[512];
    unsigned char *bytes, *pack;
    qv_decoder* d = qv_decoder_new();
    int packs = 0, i, r, pictures = 0;
    snprintf(path, sizeof(path), "%s/clip.mpg", samples);
    f = fopen(path, "rb");
    CHECK(f != NULL && d != NULL);
    if (!f || !d) {
        if (f) fclose(f);
        qv_decoder_free(d);
        return;
    }
    fseek(f, 0, SEEK_END);
    length = ftell(f);
    fseek(f, 0, SEEK_SET);
    bytes = malloc((size_t)length);
    pack = malloc((size_t)length);
    CHECK(bytes && pack && fread(bytes, 1, (size_t)length, f) == (size_t)length);
    fclose(f);
    for (at = 0; bytes && at + 14 <= length && packs < 511; ++at) {
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0xBA) starts[packs++] = at;
    }
    starts[packs] = length;
    CHECK_EQ(qv_open_video(d, QV_CODEC_MPEG2VIDEO, 320, 240, QV_PIX_FMT_YUV420P), QV_OK);
    CHECK_EQ(qv_set_demux(d, 1), QV_OK);
    for (i = 0; pack && i < packs; i += 2) {
        long size = starts[i + 1] - starts[i];
        memcpy(pack, bytes + starts[i], (size_t)size);
        if (i + 1 < packs) {
            /* The second pack's PES packets, after its header and stuffing. */
            const long header = 14 + (bytes[starts[i + 1] + 13] & 7);
            memcpy(pack + size, bytes + starts[i + 1] + header, (size_t)(starts[i + 2] - starts[i + 1] - header));
            size += starts[i + 2] - starts[i + 1] - header;
        }
        for (r = qv_push_video(d, pack, (int)size, 0); r == QV_OK; r = qv_receive_video(d)) ++pictures;
    }
    CHECK_EQ(qv_flush_video(d), QV_OK);
    while (qv_receive_video(d) == QV_OK) ++pictures;
    CHECK_EQ(packs, 100);
    CHECK_EQ(pictures, 100);
    qv_decoder_free(d);
    free(pack);
    free(bytes);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: capi_test SAMPLES_DIR\n");
        return 2;
    }
    snprintf(samples, sizeof(samples), "%s", argv[1]);
    snprintf(clip, sizeof(clip), "%s/clip.mp4", samples);
    qv_initialize();
    bad_input();
    error_texts();
    open_reasons();
    file_mode();
    stream_mode();
    demux_packs();
    qv_shutdown();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
