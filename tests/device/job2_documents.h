#pragma once
// Reply documents of the simulated devices in the background reader's tests,
// kept out of the Q_OBJECT sources.

#include <QByteArray>

namespace job2_documents
{

// Agent device information of the given agent version ("V2.6.26").
QByteArray agent_info(const QByteArray &serial, const QByteArray &agent_version);
// Agent network settings with the given address.
QByteArray agent_lan(const QByteArray &ip);
// A complete monitoring document (disk_free_gb 12.5).
QByteArray agent_monitoring();
// ISAPI DeviceInfo.
QByteArray isapi_info(const QByteArray &serial);
// ISAPI NetworkInterfaceList with the given address, static addressing.
QByteArray isapi_interfaces(const QByteArray &ip);

} // namespace job2_documents
