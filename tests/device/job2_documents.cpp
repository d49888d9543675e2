#include "job2_documents.h"

namespace job2_documents
{

QByteArray agent_info(const QByteArray &serial, const QByteArray &agent_version)
{
    return R"({"firmware_version":"1.4.2","hardware_version":"B2","mac":"AA-BB-CC-00-11-22",)"
           R"("model":"IR-210","serial":")" +
           serial + R"(","vendor":"Imirvo","agent_version":")" + agent_version +
           R"(","soft_meta_version":"5.1.0"})";
}

QByteArray agent_lan(const QByteArray &ip)
{
    return R"({"ipaddr":")" + ip +
           R"(","netmask":"255.0.0.0","gateway":"127.0.0.1","dhcp_enabled":false,"mtu":1500})";
}

QByteArray agent_monitoring()
{
    return R"({"brelo_address":"10.1.2.3","brelo_connected":true,"brelo_attached":true,)"
           R"("fcc_attached":false,"upstream_connected":true,"upstream_connected.sub":false,)"
           R"("broadcast":true,"broadcast.sub":true,"record":false,"record.sub":false,)"
           R"("manual_record":true,"disk_free_gb":12.5,"disk_hw_problem":false})";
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
