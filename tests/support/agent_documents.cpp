/*
 * Prints the agent's JSON documents by hand. Each public function lists its members as a name with
 * an already printed value, and object() joins them with the layout's separators. Optional members
 * are appended only when their field holds a value.
 */
#include "support/agent_documents.h"

#include <utility>
#include <vector>

namespace agent_doc
{
namespace
{

// Wraps the text in quotes and puts a backslash before each quote or backslash. Other bytes pass
// through unchanged, so a"b prints as "a\"b".
QByteArray string(const QByteArray &s)
{
    QByteArray out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

QByteArray boolean(bool b)
{
    return b ? "true" : "false";
}

// Members as name and printed value, in document order.
using members = std::vector<std::pair<const char *, QByteArray>>;

QByteArray separator(layout l)
{
    return l == layout::compact ? "," : ", ";
}

// The buffer is longer than "{" once a member is in, so the separator goes before every member but
// the first. The compact layout gives {"a":"b","c":1}.
QByteArray object(const members &m, layout l)
{
    const QByteArray colon = l == layout::compact ? ":" : ": ";
    QByteArray out = "{";
    for (const auto &member : m) {
        if (out.size() > 1)
            out += separator(l);
        out += string(member.first) + colon + member.second;
    }
    return out + '}';
}

} // namespace

QByteArray device_info(const info &i, layout l)
{
    members m = {{"firmware_version", string(i.firmware)},
                 {"hardware_version", string(i.hardware)},
                 {"mac", string(i.mac)},
                 {"model", string(i.model)},
                 {"serial", string(i.serial)},
                 {"vendor", string(i.vendor)},
                 {"agent_version", string(i.agent_version)},
                 {"soft_meta_version", string(i.soft_meta_version)}};
    // uptime is only appended after the fixed members, so it is always last when present.
    if (i.uptime >= 0)
        m.emplace_back("uptime", QByteArray::number(i.uptime));
    return object(m, l);
}

QByteArray network(const lan &n, layout l)
{
    members m;
    if (!n.hostname.isEmpty())
        m.emplace_back("hostname", string(n.hostname));
    m.emplace_back("ipaddr", string(n.ip));
    m.emplace_back("netmask", string(n.mask));
    m.emplace_back("gateway", string(n.gateway));
    m.emplace_back("dhcp_enabled", boolean(n.dhcp));
    if (!n.dns.isEmpty()) {
        QByteArray list = "[";
        for (const QByteArray &server : n.dns)
            list += (list.size() > 1 ? separator(l) : QByteArray()) + string(server);
        m.emplace_back("dns", list + ']');
    }
    if (n.mtu >= 0)
        m.emplace_back("mtu", QByteArray::number(n.mtu));
    return object(m, l);
}

// The header's defaults make both this and network_for print the compact layout.
QByteArray device_info_for(const QByteArray &serial, const QByteArray &agent_version)
{
    info i;
    i.serial = serial;
    i.agent_version = agent_version;
    return device_info(i);
}

QByteArray network_for(const QByteArray &ip)
{
    lan n;
    n.ip = ip;
    return network(n);
}

QByteArray monitoring_document(const monitoring &s, layout l)
{
    // disk_free_gb goes in unquoted, as the number text it holds.
    return object({{"brelo_address", string(s.brelo_address)},
                   {"brelo_connected", boolean(s.brelo_connected)},
                   {"brelo_attached", boolean(s.brelo_attached)},
                   {"fcc_attached", boolean(s.fcc_attached)},
                   {"upstream_connected", boolean(s.upstream_connected)},
                   {"upstream_connected.sub", boolean(s.upstream_connected_sub)},
                   {"broadcast", boolean(s.broadcast)},
                   {"broadcast.sub", boolean(s.broadcast_sub)},
                   {"record", boolean(s.record)},
                   {"record.sub", boolean(s.record_sub)},
                   {"manual_record", boolean(s.manual_record)},
                   {"disk_free_gb", s.disk_free_gb},
                   {"disk_hw_problem", boolean(s.disk_hw_problem)}},
                  l);
}

} // namespace agent_doc
