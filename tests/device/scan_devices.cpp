/*
 * Builds the documents of the scanned devices from the address a request arrived at, and runs
 * DeviceFarm to serve them. start deals each kind of address round-robin over up to shards_
 * servers per role. configure gives each server its routes by role: Digest authentication and two
 * documents for agents and ISAPI cameras, and a fallback that never answers for the silent roles.
 * The counters add up what the servers of one or more roles recorded, and stop destroys every
 * server.
 */
#include "scan_devices.h"

#include "support/agent_documents.h"
#include "support/isapi_documents.h"

namespace scan_devices
{

QByteArray serial_for(std::uint32_t address)
{
    return "SCAN" + QByteArray::number(address, 16).rightJustified(8, '0').toUpper();
}

QByteArray agent_info(const QByteArray &serial, const QByteArray &agent_version)
{
    return agent_doc::device_info_for(serial, agent_version);
}

QByteArray agent_lan(const QByteArray &ip)
{
    return agent_doc::network_for(ip);
}

QByteArray isapi_info(const QByteArray &serial)
{
    isapi_doc::identity id;
    id.serial = serial;
    return isapi_doc::device_info(id);
}

QByteArray isapi_interfaces(const QByteArray &ip)
{
    isapi_doc::address a;
    a.ip = ip;
    a.mask = "255.0.0.0";
    a.gateway = "127.0.0.1";
    return isapi_doc::interfaces(a);
}

QList<QHostAddress> addresses(std::uint32_t first, int count)
{
    QList<QHostAddress> list;
    for (int i = 0; i < count; ++i)
        list.append(QHostAddress(first + static_cast<std::uint32_t>(i)));
    return list;
}

} // namespace scan_devices

namespace
{

// The address the request came in at; since one server listens on many addresses, this tells which
// simulated device was asked.
QByteArray ip_of(const FakeRequest &r)
{
    return r.local_address.toString().toLatin1();
}

QByteArray serial_of(const FakeRequest &r)
{
    return scan_devices::serial_for(r.local_address.toIPv4Address());
}

} // namespace

DeviceFarm::DeviceFarm(const QByteArray &password, int shards, int delay_ms)
    : password_(password), shards_(shards > 0 ? shards : 1), delay_ms_(delay_ms)
{
}

DeviceFarm::~DeviceFarm()
{
    stop();
}

bool DeviceFarm::start(const QList<QHostAddress> &agents, const QList<QHostAddress> &cameras,
                       const QList<QHostAddress> &silent)
{
    // Silent addresses are served twice, once on each device port, as the two silent roles.
    const QList<QHostAddress> *lists[Roles] = {&agents, &cameras, &silent, &silent};
    const quint16 ports[Roles] = {8080, 80, 8080, 80};
    for (int role = 0; role < Roles; ++role) {
        const QList<QHostAddress> &all = *lists[role];
        // Address i goes to shard i % shards_. With 4 shards and 10 addresses, shards 0 and 1 get
        // three each and shards 2 and 3 get two. A list shorter than shards_ gets one server per
        // address, and an empty list gets none.
        for (int shard = 0; shard < shards_ && shard < all.size(); ++shard) {
            QList<QHostAddress> part;
            for (int i = shard; i < all.size(); i += shards_)
                part << all[i];
            auto server = std::make_unique<FakeHttpServer>();
            configure(*server, role);
            // On a failed bind the error is kept and stop() destroys every server started so far,
            // so the farm ends up either fully running or empty.
            if (!server->listen(part, ports[role])) {
                error_ = server->error_string();
                stop();
                return false;
            }
            servers_[role].push_back(std::move(server));
        }
    }
    return true;
}

void DeviceFarm::configure(FakeHttpServer &server, int role)
{
    const int delay = delay_ms_;
    auto later = [delay](FakeReply reply) {
        reply.delay_ms = delay;
        return reply;
    };
    switch (role) {
    case AgentRole:
        server.set_auth(FakeAuth::Digest, password_);
        server.route("GET", "/api/v2/device/info", [later](const FakeRequest &r) {
            return later(FakeReply::json(scan_devices::agent_info(serial_of(r))));
        });
        server.route("GET", "/api/v2/system/network/lan", [later](const FakeRequest &r) {
            return later(FakeReply::json(scan_devices::agent_lan(ip_of(r))));
        });
        break;
    case IsapiRole:
        server.set_auth(FakeAuth::Digest, password_);
        server.route("GET", "/ISAPI/System/deviceInfo", [later](const FakeRequest &r) {
            return later(FakeReply::xml(scan_devices::isapi_info(serial_of(r))));
        });
        server.route("GET", "/ISAPI/System/Network/interfaces", [later](const FakeRequest &r) {
            return later(FakeReply::xml(scan_devices::isapi_interfaces(ip_of(r))));
        });
        break;
    default: {
        // Takes every request and never answers.
        FakeReply never;
        // A held reply keeps the connection open with no answer; held() counts these.
        never.hold = true;
        server.set_fallback([never](const FakeRequest &) { return never; });
        break;
    }
    }
}

void DeviceFarm::stop()
{
    for (auto &role : servers_)
        role.clear();
}

int DeviceFarm::answered(bool on_isapi) const
{
    int count = 0;
    // Only requests that passed the Digest check are counted, so the challenge round of each
    // exchange is left out.
    for (const auto &server : servers_[on_isapi ? IsapiRole : AgentRole]) {
        for (const FakeRequest &r : server->requests()) {
            if (r.auth_ok)
                ++count;
        }
    }
    return count;
}

int DeviceFarm::requests_total() const
{
    int count = 0;
    for (const auto &role : servers_) {
        for (const auto &server : role)
            count += server->request_count();
    }
    return count;
}

void DeviceFarm::clear_requests()
{
    for (const auto &role : servers_) {
        for (const auto &server : role)
            server->clear_requests();
    }
}

int DeviceFarm::held() const
{
    int count = 0;
    for (int role : {SilentAgentRole, SilentIsapiRole}) {
        for (const auto &server : servers_[role])
            count += server->held_count();
    }
    return count;
}
