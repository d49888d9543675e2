#pragma once
// The address-range scan: a worker thread that, for one search, looks for a
// device at every IPv4 address of a range and reads the identity and network
// settings of each one it finds.
//
// Every address is probed at once over one libcurl multi handle, with up to
// 1024 connections (fewer where the open-file limit is lower; the addresses
// beyond start as others finish): first the device agent (port 8080), and
// when its device information cannot be read, ISAPI (port 80). Each request
// is bounded by app_settings.timeout, so a range of up to 1025 addresses
// costs a few time-outs, not one per address. The soft open-file limit is
// raised as far as the scan needs (at most to the hard limit) while it runs
// and put back when it ends.
//
// Threads: construct in the GUI thread, start() once, then wait(). progress()
// is emitted on the worker thread (a receiver in another thread gets it
// queued), last of all with 100. stop() may be called from any thread; the
// scan sees it after its current wait, at most about one time-out later.
// `cameras` belongs to the worker while it runs; read it after wait().

#include "device/camera.h"

#include <QMap>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <curl/curl.h>

// The states of one address during a scan, each but the last a request; the
// file log shows them by number.
enum scan_state : int {
    scan_agent_info = 0,    // agent device information
    scan_agent_network = 1, // agent network settings
    scan_isapi_info = 2,    // ISAPI device information
    scan_isapi_network = 3, // ISAPI network interfaces
    scan_finished = 4,      // no request left
};

// The record of one address during one scan; the scan keeps them in one
// array in address order, which never moves while transfers run (libcurl
// holds pointers to `response` and to the entry itself).
struct multi_struct {
    std::string ip;       // "%d.%d.%d.%d"
    std::string password; // UTF-8
    CURL *curl = nullptr; // the entry's transfer, reused for each state; owned
    std::string response; // body of the current reply
    camera cam;           // filled by the readers; addr.ip is `ip`
    int state = scan_agent_info;
    std::uint8_t found = 0; // identity and network settings were read

    multi_struct() = default;
    multi_struct(const multi_struct &) = delete;
    multi_struct &operator=(const multi_struct &) = delete;
    ~multi_struct();
};

// libcurl write callback of every scan request: appends size * count bytes
// to the std::string given as user data and answers that count.
std::size_t search_write_callback(char *data, std::size_t size, std::size_t count, void *user);

class ThreadSearch final : public QThread
{
    Q_OBJECT

  public:
    // `from` and `to` are host-order addresses (first octet in the most
    // significant byte), `to` included. to == from - 1 scans nothing; a
    // range with `from` above that is treated the same way.
    ThreadSearch(std::uint32_t from, std::uint32_t to, const QString &password);
    ~ThreadSearch() override;

    // Any thread; returns at once. Follow with wait().
    void stop();

    std::uint32_t from;
    std::uint32_t to;
    QString password;
    // The devices whose identity and network settings were both read, keyed
    // by their address text in QString order ("192.168.1.10" before
    // "192.168.1.2"), each with source 4. Empty until a scan has run.
    QMap<QString, camera> cameras;

  signals:
    void progress(int val);

  protected:
    void run() override;

  private:
    void scan();

    std::atomic<bool> stop_requested{false};
};
