/*
 * Builds the reply bodies that the simulated devices in the background reader's tests send. The
 * agent documents come from the shared agent_doc builders. The two ISAPI documents are fixed XML
 * texts with the serial or the address spliced in between raw string parts, so the caller's bytes
 * go into the XML exactly as given.
 */
#include "job2_documents.h"

#include "support/agent_documents.h"

namespace job2_documents
{

QByteArray agent_info(const QByteArray &serial, const QByteArray &agent_version)
{
    return agent_doc::device_info_for(serial, agent_version);
}

QByteArray agent_lan(const QByteArray &ip)
{
    return agent_doc::network_for(ip);
}

QByteArray agent_monitoring()
{
    return agent_doc::monitoring_document();
}

QByteArray isapi_info(const QByteArray &serial)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<DeviceInfo version="2.0">
<deviceName>IP CAMERA</deviceName>
<model>CAM-2CD2043</model>
<serialNumber>)" +
           serial + R"(</serialNumber>
<macAddress>c0:56:e3:00:11:22</macAddress>
<firmwareVersion>V5.5.0</firmwareVersion>
<hardwareVersion>0x0</hardwareVersion>
<systemContact>HikVision</systemContact>
</DeviceInfo>
)";
}

QByteArray isapi_interfaces(const QByteArray &ip)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<NetworkInterfaceList version="2.0">
<NetworkInterface>
<id>1</id>
<IPAddress>
<ipVersion>v4</ipVersion>
<addressingType>static</addressingType>
<ipAddress>)" +
           ip + R"(</ipAddress>
<subnetMask>255.0.0.0</subnetMask>
<DefaultGateway><ipAddress>127.0.0.1</ipAddress></DefaultGateway>
</IPAddress>
</NetworkInterface>
</NetworkInterfaceList>
)";
}

} // namespace job2_documents
