#pragma once
// Simulated devices for the address-range scan: the reply documents of agent
// devices and ISAPI cameras, and a farm that plays many devices at many
// loopback addresses with one server per interface, each bound to every
// address of its kind. Every document is derived from the address it was
// asked at, so a result can be checked against the address alone. Kept out
// of Q_OBJECT sources (long literals).
//
// Binds the fixed device ports: only inside a private network namespace.

#include "support/fake_http_server.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <cstdint>
#include <memory>
#include <vector>

namespace scan_devices
{

// The serial a simulated device at `address` reports: "SCAN" and the
// address as 8 hex digits.
QByteArray serial_for(std::uint32_t address);

// Agent device information (vendor "Imirvo") of the given agent version.
QByteArray agent_info(const QByteArray &serial, const QByteArray &agent_version = "V2.6.30");
// Agent network settings with the given address.
QByteArray agent_lan(const QByteArray &ip);
// ISAPI DeviceInfo with the given serial.
QByteArray isapi_info(const QByteArray &serial);
// ISAPI NetworkInterfaceList whose first interface has the given address.
QByteArray isapi_interfaces(const QByteArray &ip);

// `count` consecutive addresses from the host-order number `first`.
QList<QHostAddress> addresses(std::uint32_t first, int count);

} // namespace scan_devices

// Agent devices answer on 8080, ISAPI cameras on 80, "silent" addresses take
// the connection on both ports and never answer; every other address has
// nothing listening (the connection is refused). Agent and ISAPI devices ask
// for user "admin" with `password` (Digest). The addresses of each kind are
// dealt out over `shards` servers, each with a thread of its own, so that
// the devices answer in parallel as real ones would. With `delay_ms` every
// answer of a device (not its challenge) comes that much later.
class DeviceFarm final
{
  public:
    explicit DeviceFarm(const QByteArray &password, int shards = 4, int delay_ms = 0);
    ~DeviceFarm();
    DeviceFarm(const DeviceFarm &) = delete;
    DeviceFarm &operator=(const DeviceFarm &) = delete;

    bool start(const QList<QHostAddress> &agents, const QList<QHostAddress> &cameras,
               const QList<QHostAddress> &silent = {});
    void stop();
    QString error_string() const { return error_; }

    // Requests that passed authentication, per interface.
    int answered(bool isapi) const;
    // Every request received, challenges included.
    int requests_total() const;
    void clear_requests();
    // Replies held back by the silent addresses.
    int held() const;

  private:
    void configure(FakeHttpServer &server, int role);

    enum Role { AgentRole, IsapiRole, SilentAgentRole, SilentIsapiRole, Roles };

    QByteArray password_;
    int shards_;
    int delay_ms_;
    std::vector<std::unique_ptr<FakeHttpServer>> servers_[Roles];
    QString error_;
};
