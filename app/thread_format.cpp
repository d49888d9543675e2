/*
 * Runs sd_format_poll without a poll limit on the worker's copy of the device. It logs every
 * status and forwards each answered one as progress(percent, running). Once polling ends, the
 * not_started and no_answer outcomes become their negative sentinel reports, and the other
 * outcomes add none.
 */
#include "app/thread_format.h"

#include "device/file_log.h"
#include "device/sd_format_poll.h"

ThreadFormat::ThreadFormat(const camera *device) : QThread(nullptr), cam(*device) {}

ThreadFormat::~ThreadFormat() = default;

void ThreadFormat::stop()
{
    stop_.request();
}

void ThreadFormat::run()
{
    write_log(4, "ThreadFormat::run");
    // Keeps the last reported percentage for the not_started log line; it stays 0 when no report
    // came.
    int percent = 0;
    const auto ended = sd_format_poll::run(
        cam, stop_, sd_format_poll::no_limit, [this, &percent](const sd_format_poll::status &s) {
            percent = s.percent;
            cam.dump();
            write_log(3, "ThreadFormat sn=%s sd_format_status=%d run=%d progress=%d ecount=%d",
                      cam.short_key().c_str(), s.answered ? 1 : 0, s.running ? 1 : 0, s.percent,
                      s.misses_left);
            // Unanswered polls are only logged, with the misses left.
            if (s.answered)
                emit progress(s.percent, s.running);
        });
    switch (ended) {
    case sd_format_poll::outcome::not_started:
        write_log(1, "ThreadFormat run error!!!!!!!!!!! steps=%d isrun=%d", percent, 0);
        emit progress(not_started, false);
        break;
    case sd_format_poll::outcome::no_answer:
        write_log(1, "ThreadFormat error: no answer");
        emit progress(no_answer, false);
        break;
    case sd_format_poll::outcome::finished: // its last report said so
    case sd_format_poll::outcome::stopped:
    case sd_format_poll::outcome::limit: // none asked for
        break;
    }
}
