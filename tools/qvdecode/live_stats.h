// Live sources in qvdecode: which names are live, and the statistics line written to
// stderr once a second while one is decoded.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qvtool {

// Network names, session descriptions and pipes: no file to check or measure beforehand.
bool IsLiveSource(const std::string& name);
// A live-looking name that is a recording after all: a file served over HTTP or FTP whose
// length the library found (`duration_us` > 0).
bool IsServedRecording(const std::string& name, int64_t duration_us);
// The name as the tool prints it: the password of "scheme://user:password@host" masked, as
// the library masks it in its log.
std::string PrintableName(const std::string& name);

class LiveStats {
public:
    explicit LiveStats(bool enabled);
    // delay_us: arrival of the picture's last packet to its hand-out; wallclock_us: its
    // capture time from the sender's reports (-1 unknown).
    void Picture(bool damaged, int64_t delay_us, int64_t wallclock_us);
    void NoPicture() { ++second_.empty; }
    void Outage() { ++outages_; }
    int outages() const { return outages_; }
    // Writes the line of the second that passed, if one did.
    void Tick();

private:
    struct Second {
        int64_t pictures = 0, empty = 0, damaged = 0;
        int64_t delay_sum = 0, delay_max = 0;
        int64_t age_sum = 0, ages = 0;  // capture to hand-out, where the capture time is known
    };
    bool enabled_;
    int outages_ = 0;
    Second second_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace qvtool
