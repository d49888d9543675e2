#pragma once
// The background device reader: one long-lived worker thread that reads the
// identity, the network settings and (optionally) the monitoring values of
// devices without ever blocking the GUI thread.
//
// Callers queue a job2_t with add_job() from any thread; the worker runs the
// requests of every queued job in parallel on one libcurl multi handle and
// reports each finished job once through job2_finished(), emitted on the
// worker thread. Connected to an object of another thread, the receiver gets
// a copy (kind, record, found flag) through a queued connection.
//
// Each request is a GET bounded by app_settings.detectTimeout; an unreachable
// device therefore costs at most two of them. stop() is answered within about
// one detectTimeout; the jobs still running then end without a signal.

#include "device/camera.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <cstddef>
#include <list>
#include <string>

#include <curl/curl.h>

// One device-reading job: the job's own copy of the device record, filled by
// the replies, and the transfer state that lives only while the job runs.
//
// The job also keeps the short key of the device it was made for and, when
// its record knew that device's serial, the serial: a device identity read
// at the address that names another device (camera::same_device()) ends the
// job at once, found 0 and other_device 1, with the answering device's
// identity in the record; nothing more is asked at that address.
//
// A copy carries the kind, the record, the found flag and what the job was
// made for; it has no easy handle, the first state and an empty response. The
// transfer members are used by the worker thread alone.
class job2_t : public QObject
{
    Q_OBJECT

  public:
    static constexpr int kind_normal = 0;
    static constexpr int kind_forced = 1; // forget the protocol, ask the agent first

    // The request of each state; the file log shows them by number.
    enum request_state : int {
        state_agent_info = 0,    // agent device information
        state_isapi_info = 1,    // ISAPI device information
        state_agent_network = 2, // agent network settings
        state_isapi_network = 3, // ISAPI network interfaces
        state_monitoring = 4,    // agent monitoring
    };

    int type = kind_normal;
    camera cam;
    std::uint8_t found = 0;        // the device's network settings were obtained
    std::string asked_key;         // short key of the device the job was made for
    std::string asked_serial;      // its serial; empty: the record knew none
    std::uint8_t other_device = 0; // another device answered at its address
    CURL *curl = nullptr;          // owned; freed by the destructor
    int state = state_agent_info;  // a request_state
    std::string response;

    job2_t();
    job2_t(int type, const camera &cam);
    job2_t(const job2_t &other);
    // Takes the kind, the record, the found flag and what the job was made
    // for; the transfer state stays.
    job2_t &operator=(const job2_t &other);
    ~job2_t() override;

    // Picks the first state, clears both reply statuses, creates the easy
    // handle and prepares the first request. False when no request can be
    // made: for an address that is not a plain IPv4 text both statuses say
    // so, for a handle that cannot be created the status of the first state.
    bool start();

    // Sets up the request of the current state on the job's easy handle.
    void request();

    // Handles the finished transfer of the current state (`transfer` is the
    // transfer's libcurl code; a reply refused for its length is recorded as
    // CURLE_FILESIZE_EXCEEDED): records its outcome, reads the reply and
    // moves on. True when another request follows, already set up.
    bool step(CURLcode transfer);

    // Records a request of the current state that could not be made or
    // added, then ends the job: the device's settings were not obtained
    // unless only the monitoring request is left.
    void fail(int code, const std::string &text);

  private:
    // The reply status the current state writes into, or null (monitoring).
    reply_status *state_status();
    std::string state_url() const;
};

Q_DECLARE_METATYPE(job2_t)

// libcurl write callback of the jobs: appends size * count bytes to the
// std::string given as user data.
std::size_t job2_write_callback(char *data, std::size_t size, std::size_t count, void *user);

class ThreadJob2 final : public QThread
{
    Q_OBJECT

  public:
    // No parent; registers the meta-type "job2_t" the first time.
    ThreadJob2();
    // Only after the thread has ended (stop() and wait()).
    ~ThreadJob2() override;

    // Any thread: queues a copy of `job` and wakes the worker. The caller
    // keeps its own object. A job queued while transfers run starts when the
    // current pass ends.
    void add_job(const job2_t &job);

    // Any thread: asks the worker to end; follow with wait().
    void stop();

  signals:
    void job2_finished(job2_t job);

  protected:
    void run() override;

  private:
    void loop();
    // Runs transfers until no job is left running or stop() was called.
    void pass();
    bool stop_requested();
    void finish(std::list<job2_t>::iterator job);

    QMutex mutex;
    QWaitCondition wake;
    QList<job2_t> queue;    // guarded by mutex
    CURLM *multi = nullptr; // guarded by mutex for stop(); used by the worker
    bool stopping = false;  // guarded by mutex

    // Worker thread only. A std::list, so that a job never moves in memory
    // while libcurl holds its handle and its response buffer.
    std::list<job2_t> running;
};
