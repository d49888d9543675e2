#pragma once
// The poll that follows an SD-card format the device runs by itself after it
// was started: a pause, then a status request, until the device says the
// format no longer runs, ten requests in a row go unanswered, a stop is
// requested, or the caller's bound on the polls is reached.
//
// Contract: runs on the calling (worker) thread and uses only the given
// device record; the stop may be requested from any thread and ends a pause
// at once (a status request in flight is finished first, within its
// time-out). The pause is read once, when run() starts.

#include <functional>

struct camera;
class stop_signal;

namespace sd_format_poll
{

// Status requests left unanswered in a row before the poll gives up.
constexpr int misses_allowed = 10;

// For `poll_limit`: poll for as long as the device keeps formatting.
constexpr int no_limit = 0;

enum class outcome {
    finished,    // a later poll found the format no longer running
    not_started, // the first poll found no format running
    no_answer,   // misses_allowed polls in a row went unanswered
    limit,       // the caller's bound on the polls was reached
    stopped,     // a stop was requested before a pause ended
};

// One status request: whether it was answered, the state and percentage the
// device gave (an answer that leaves one out, or no answer, keeps the last
// one; before the first, running and 0), and the misses left before it.
struct status {
    bool answered = false;
    bool running = true;
    int percent = 0;
    int misses_left = misses_allowed;
};

// Polls `device` (camera::sd_format_status) after each pause, calls
// `each_poll` after every status request, and says how the poll ended.
// `poll_limit` is the most status requests to make, or no_limit.
outcome run(camera &device, stop_signal &stop, int poll_limit,
            const std::function<void(const status &)> &each_poll);

// Pause before each status request: 5000 ms unless a test shortens it.
// Applies to polls started afterwards; any thread.
void set_pause(int milliseconds);
int pause();

} // namespace sd_format_poll
