// FFmpeg's log lines may quote a URL whole, user name and password included (a playlist's
// "Opening 'http://user:password@camera/...'"): they reach the host's callback or stderr
// with the password masked.
#pragma once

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
// Overwrites the password of every "scheme://user:password@" in the line with '*' in place;
// true when it did.
bool ScrubCredentials(char* line);

}  // namespace qv
