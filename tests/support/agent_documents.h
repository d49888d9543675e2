#pragma once
// The device agent's JSON documents as devices send them, for the fakes, the
// simulated device farms and the reader tests. One writer for every copy, so
// that a member the reader comes to need is added in one place.

#include <QByteArray>
#include <QList>

namespace agent_doc
{

// How the members are printed: compact as the agent's discovery reply does
// ({"a":"b","c":1}), or spaced as its HTTP API does ({"a": "b", "c": 1}).
enum class layout { compact, spaced };

// GET /api/v2/device/info.
struct info {
    QByteArray firmware = "1.4.2";
    QByteArray hardware = "B2";
    QByteArray mac = "AA-BB-CC-00-11-22";
    QByteArray model = "IR-210";
    QByteArray serial = "IR0000000001";
    QByteArray vendor = "Imirvo";
    QByteArray agent_version = "V2.6.30";
    QByteArray soft_meta_version = "5.1.0";
    int uptime = -1; // seconds, last; below 0 leaves the member out
};

// GET /api/v2/system/network/lan.
struct lan {
    QByteArray hostname; // first; empty leaves the member out
    QByteArray ip = "127.0.0.2";
    QByteArray mask = "255.0.0.0";
    QByteArray gateway = "127.0.0.1";
    bool dhcp = false;
    QList<QByteArray> dns; // before mtu; empty leaves the member out
    int mtu = 1500;        // below 0 leaves the member out
};

// GET /api/v2/monitoring.json.
struct monitoring {
    QByteArray brelo_address = "10.1.2.3";
    bool brelo_connected = true;
    bool brelo_attached = true;
    bool fcc_attached = false;
    bool upstream_connected = true;
    bool upstream_connected_sub = false;
    bool broadcast = true;
    bool broadcast_sub = true;
    bool record = false;
    bool record_sub = false;
    bool manual_record = true;
    QByteArray disk_free_gb = "12.5"; // a JSON number as printed
    bool disk_hw_problem = false;
};

// The documents in the members' fixed order; strings are escaped.
QByteArray device_info(const info &i = info(), layout l = layout::compact);
QByteArray network(const lan &n = lan(), layout l = layout::compact);
QByteArray monitoring_document(const monitoring &m = monitoring(), layout l = layout::compact);

// The compact default documents with the given serial and agent version, or
// with the given address.
QByteArray device_info_for(const QByteArray &serial, const QByteArray &agent_version);
QByteArray network_for(const QByteArray &ip);

} // namespace agent_doc
