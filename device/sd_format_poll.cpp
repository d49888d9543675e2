/*
 * Repeats a pause, a status request and a report until an answer, the miss count, a stop or the
 * caller's bound ends the loop. The pause length lives in one atomic that all runs share.
 */
#include "device/sd_format_poll.h"

#include "device/camera.h"
#include "device/stop_signal.h"

#include <atomic>

namespace sd_format_poll
{

namespace
{
std::atomic<int> pause_ms{5000};
} // namespace

void set_pause(int milliseconds)
{
    pause_ms.store(milliseconds);
}

int pause()
{
    return pause_ms.load();
}

outcome run(camera &device, stop_signal &stop, int poll_limit,
            const std::function<void(const status &)> &each_poll)
{
    const int wait = pause_ms.load();
    status s;
    for (int poll = 0; poll_limit == no_limit || poll < poll_limit; ++poll) {
        // Also looked at once a status request in flight has returned.
        if (!stop.pause(wait))
            return outcome::stopped;
        s.answered = device.sd_format_status(s.running, s.percent);
        each_poll(s);
        if (s.answered) {
            // An answer of "not running" on poll 0 gives not_started. On a later poll, say poll 2
            // after two "running" answers, it gives finished.
            if (!s.running)
                return poll == 0 ? outcome::not_started : outcome::finished;
            s.misses_left = misses_allowed;
        } else if (--s.misses_left == 0) {
            return outcome::no_answer;
        }
    }
    return outcome::limit;
}

} // namespace sd_format_poll
