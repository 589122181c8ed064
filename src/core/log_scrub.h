// FFmpeg's log lines may quote a URL whole, user name and password included (a playlist's
// "Opening 'http://user:password@camera/...'"): they reach the host's callback or stderr
// with the password masked.
#pragma once

#include <cstddef>

#include "QVDecoder.h"

namespace qv {

// Makes FFmpeg's process-wide log go through the scrubber to `host` (null: FFmpeg's printer).
void InstallScrubbingLog(QVLogCallback host);
// Overwrites the password of every "scheme://user:password@" in the line with '*' in place;
// true when it did.
bool ScrubCredentials(char* line);

}  // namespace qv
