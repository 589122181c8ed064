// FFmpeg's log lines may quote a URL whole, user name and password included (a playlist's
// "Opening 'http://user:password@camera/...'"): they reach the host's callback or stderr
// with the password masked.
#pragma once

#include <string>

#include "QVDecoder.h"

namespace qv {

// FFmpeg's process-wide log (base/ffmpeg_log.cpp): to `host` in FFmpeg's form (null: FFmpeg's
// printer) at FFmpeg level `level`, or as whole lines to `callback` up to `level` (null:
// nowhere). The last call chooses.
void RouteFFmpegLog(QVLogCallback host, int level);
void RouteFFmpegLines(QVFFmpegLineCallback callback, void* context, int level);
// At set-up, unless a route was chosen already: FFmpeg's own printer, through the route (the
// error lines of an open are kept for QVGetOpenError, base/ffmpeg_errors.h).
void InstallFFmpegRoute();
// Masks every password in the text: the user part's ("scheme://user:password@") and a query
// field's ("?password=", "pwd=", "passwd=", "pass=", SRT's "passphrase=", any case) become
// "******", a mask of one length whatever the password's, so the text tells nothing of it;
// true when it did.
bool ScrubCredentials(std::string& text);

}  // namespace qv
