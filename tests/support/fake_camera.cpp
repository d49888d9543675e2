/*
 * Builds a camera with state on top of a FakeDevice. install() routes GETs to documents kept in
 * the object's fields, and PUTs replace those fields; the test's accessors read and write the same
 * fields. Handlers run on the servers' threads, so every touch of the state on either side takes
 * mutex_. A PUT whose body is not the expected kind is refused before the lock is taken, and the
 * state stays as it was.
 */
#include "support/fake_camera.h"

#include "support/agent_documents.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QStringList>

#include <tinyxml2.h>

namespace
{

// Shared by the GET and PUT routes and by the URL their ResponseStatus names.
const QByteArray ip_path = "/System/Network/interfaces/1/ipAddress";

FakeReply status_reply(int http, int code, const QByteArray &text, const QByteArray &sub,
                       const QByteArray &url)
{
    return FakeReply::xml(isapi_doc::response_status(code, text, sub, url), http);
}

FakeReply bad_xml(const QByteArray &url)
{
    // A 400 ResponseStatus with status code 5, the answer to an XML body that cannot be read.
    return status_reply(400, 5, "Invalid XML Content", "badXmlContent", url);
}

// The interfaces list as a camera builds it: the stored IPAddress element as
// interface 1, a second interface after it.
QByteArray interfaces_from(const QByteArray &ip_document)
{
    // If the stored document does not parse, interface 1 is listed with its id only.
    tinyxml2::XMLDocument stored;
    stored.Parse(ip_document.constData(), size_t(ip_document.size()));
    const tinyxml2::XMLElement *address = stored.Error() ? nullptr : stored.RootElement();

    tinyxml2::XMLDocument list;
    list.InsertEndChild(list.NewDeclaration());
    tinyxml2::XMLElement *root = list.NewElement("NetworkInterfaceList");
    root->SetAttribute("version", "2.0");
    list.InsertEndChild(root);
    for (int id = 1; id <= 2; ++id) {
        tinyxml2::XMLElement *iface = list.NewElement("NetworkInterface");
        iface->InsertNewChildElement("id")->SetText(id);
        if (id == 1 && address)
            iface->InsertEndChild(address->DeepClone(&list));
        if (id == 2) {
            tinyxml2::XMLDocument other;
            // Interface 2 always gets the default IPAddress document, whatever is stored.
            other.Parse(isapi_doc::ip_address().constData());
            iface->InsertEndChild(other.RootElement()->DeepClone(&list));
        }
        root->InsertEndChild(iface);
    }
    tinyxml2::XMLPrinter printer;
    list.Print(&printer);
    return QByteArray(printer.CStr());
}

bool is_document(const QByteArray &body, const char *root)
{
    tinyxml2::XMLDocument doc;
    doc.Parse(body.constData(), size_t(body.size()));
    // Only the root element's name is checked, so an IPAddress root with any content passes.
    return !doc.Error() && doc.RootElement() && QByteArray(doc.RootElement()->Name()) == root;
}

bool is_json_object(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // A JSON array or scalar is refused, as is text that does not parse.
    return error.error == QJsonParseError::NoError && doc.isObject();
}

} // namespace

// The agent's network document starts out with this camera's own address.
FakeCamera::FakeCamera(const QHostAddress &address, int services, const QByteArray &password)
    : ip_document_(isapi_doc::ip_address()), agent_info_(agent_info_json()),
      agent_network_(agent_network_json(address.toString().toLatin1())),
      device_(address, services, password, FakeAuth::Digest)
{
    // The ISAPI side sends camera-style Digest challenges, and the agent side keeps the plain
    // style with a realm of its own.
    device_.server(FakeDevice::Isapi).set_realm("IP Camera(C12345678)");
    device_.server(FakeDevice::Isapi).set_camera_digest(true);
    device_.server(FakeDevice::Agent).set_realm("AgentMirvo");
    // Routes are installed before start(), so the first request already finds them.
    install();
}

FakeCamera::~FakeCamera()
{
    // Stops the servers before any field is destroyed, so no handler reads the state during
    // teardown.
    device_.stop();
}

bool FakeCamera::start()
{
    return device_.start();
}

void FakeCamera::stop()
{
    device_.stop();
}

std::string FakeCamera::ip() const
{
    return device_.address().toString().toStdString();
}

void FakeCamera::set_isapi_identity(const isapi_doc::identity &id)
{
    QMutexLocker lock(&mutex_);
    identity_ = id;
}

QByteArray FakeCamera::ip_document() const
{
    QMutexLocker lock(&mutex_);
    return ip_document_;
}

void FakeCamera::set_ip_document(const QByteArray &document)
{
    QMutexLocker lock(&mutex_);
    ip_document_ = document;
}

void FakeCamera::set_agent_info(const QByteArray &json)
{
    QMutexLocker lock(&mutex_);
    agent_info_ = json;
}

QByteArray FakeCamera::agent_network() const
{
    QMutexLocker lock(&mutex_);
    return agent_network_;
}

void FakeCamera::set_agent_network(const QByteArray &json)
{
    QMutexLocker lock(&mutex_);
    agent_network_ = json;
}

QByteArray FakeCamera::agent_info_json(const QByteArray &serial, const QByteArray &agent_version)
{
    // Setting uptime to 5123 brings in the optional uptime member, printed last in the spaced
    // layout.
    agent_doc::info i;
    i.firmware = "3.1.4";
    i.mac = "02-4A-4F-52-4E-01";
    i.model = "IP-JORN-4";
    i.serial = serial;
    i.vendor = "Jorn";
    i.agent_version = agent_version;
    i.soft_meta_version = "1.9.0";
    i.uptime = 5123;
    return agent_doc::device_info(i, agent_doc::layout::spaced);
}

QByteArray FakeCamera::agent_network_json(const QByteArray &ip)
{
    agent_doc::lan n;
    // A hostname and one DNS server bring in both optional members; mtu keeps its 1500 default.
    n.hostname = "jorn";
    n.ip = ip;
    n.dns = {"192.0.2.53"};
    return agent_doc::network(n, agent_doc::layout::spaced);
}

QByteArray FakeCamera::monitoring_json()
{
    agent_doc::monitoring m;
    m.brelo_address = "198.51.100.10:9000";
    m.broadcast_sub = false;
    m.record = true;
    m.record_sub = true;
    m.manual_record = false;
    return agent_doc::monitoring_document(m, agent_doc::layout::spaced);
}

QVector<FakeRequest> FakeCamera::served(FakeDevice::Service service) const
{
    QVector<FakeRequest> out;
    // auth_ok is false for requests answered with a challenge, so only those that reached a
    // handler remain.
    for (const FakeRequest &r : device_.requests(service))
        if (r.auth_ok)
            out.append(r);
    return out;
}

QStringList FakeCamera::served_paths(FakeDevice::Service service) const
{
    const QByteArray prefix = FakeDevice::prefix(service);
    QStringList out;
    for (const FakeRequest &r : served(service)) {
        QByteArray target = r.target;
        // Targets keep their query: PUT /ISAPI/System/factoryReset?mode=basic gives "PUT
        // /System/factoryReset?mode=basic".
        if (target.startsWith(prefix))
            target.remove(0, prefix.size());
        out << QString::fromLatin1(r.method + ' ' + target);
    }
    return out;
}

void FakeCamera::install()
{
    using S = FakeDevice;
    const QByteArray isapi = "/ISAPI";

    // The identity is read under the lock on each request, so set_isapi_identity() takes effect
    // from the next request.
    device_.set_handler(S::Isapi, "GET", "/System/deviceInfo", [this](const FakeRequest &) {
        QMutexLocker lock(&mutex_);
        return FakeReply::xml(isapi_doc::device_info(identity_));
    });
    device_.set_handler(S::Isapi, "GET", "/System/Network/interfaces", [this](const FakeRequest &) {
        QMutexLocker lock(&mutex_);
        // The list is rebuilt from the stored document on every GET, so a PUT shows up here at
        // once.
        return FakeReply::xml(interfaces_from(ip_document_));
    });
    device_.set_handler(S::Isapi, "GET", ip_path, [this](const FakeRequest &) {
        QMutexLocker lock(&mutex_);
        return FakeReply::xml(ip_document_);
    });
    device_.set_handler(S::Isapi, "PUT", ip_path, [this, isapi](const FakeRequest &r) {
        // The body is checked before locking, and a refused body leaves the stored document as it
        // was.
        if (!is_document(r.body, "IPAddress"))
            return bad_xml(isapi + ip_path);
        QMutexLocker lock(&mutex_);
        ip_document_ = r.body;
        // After storing, the camera answers 200 with status code 7, telling the client a reboot
        // applies the change.
        return status_reply(200, 7, "Reboot Required", "rebootRequired", isapi + ip_path);
    });
    device_.set_reply(S::Isapi, "PUT", "/System/reboot",
                      status_reply(200, 1, "OK", "ok", isapi + "/System/reboot"));
    // The route path holds the query, so only that exact target matches; factoryReset with another
    // mode or none finds no handler here.
    device_.set_reply(S::Isapi, "PUT", "/System/factoryReset?mode=basic",
                      status_reply(200, 1, "OK", "ok", isapi + "/System/factoryReset"));
    device_.set_reply(S::Isapi, "PUT", "/System/updateFirmware",
                      status_reply(200, 1, "OK", "ok", isapi + "/System/updateFirmware"));

    device_.set_handler(S::Agent, "GET", "/device/info", [this](const FakeRequest &) {
        QMutexLocker lock(&mutex_);
        return FakeReply::json(agent_info_);
    });
    device_.set_handler(S::Agent, "GET", "/system/network/lan", [this](const FakeRequest &) {
        QMutexLocker lock(&mutex_);
        return FakeReply::json(agent_network_);
    });
    device_.set_handler(S::Agent, "PUT", "/system/network/lan", [this](const FakeRequest &r) {
        if (!is_json_object(r.body))
            return FakeReply::json("{\"status\": \"bad_request\"}", 400);
        QMutexLocker lock(&mutex_);
        // Any JSON object is stored as sent, including members the GET document never had.
        agent_network_ = r.body;
        return FakeReply::json("{\"status\": \"reboot_required\"}");
    });
    device_.set_document(S::Agent, "/monitoring.json", monitoring_json());
    // These documents are fixed and no write changes them. /mmc/format answers GET with progress
    // and PUT with ok, as two routes split by method.
    device_.set_document(S::Agent, "/mmc/info", "{\"capacity\": 31914983424, \"used\": 1024}");
    device_.set_document(S::Agent, "/mmc/format", "{\"progress\": 40, \"state\": \"FORMATTING\"}");
    // The four write routes below all answer with this one reply, each route holding its own copy.
    const FakeReply ok = FakeReply::json("{\"status\": \"ok\"}");
    device_.set_reply(S::Agent, "PUT", "/system/reboot", ok);
    device_.set_reply(S::Agent, "PUT", "/system/reset", ok);
    device_.set_reply(S::Agent, "PUT", "/mmc/format", ok);
    device_.set_reply(S::Agent, "PUT", "/system/update", ok);
}
