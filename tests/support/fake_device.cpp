/*
 * Pairs two FakeHttpServer objects at one address, one per service. Every auth setting goes to
 * both servers, the service bits choose which ones start() binds, and the path helpers put each
 * service's prefix in front. Routes always go to the chosen server, whether it listens or not.
 */
#include "support/fake_device.h"

FakeDevice::FakeDevice(const QHostAddress &address, int services, const QByteArray &password,
                       FakeAuth auth)
    : address_(address), services_(services), auth_(auth), password_(password)
{
    agent_.set_auth(auth_, password_);
    isapi_.set_auth(auth_, password_);
}

FakeDevice::~FakeDevice()
{
    stop();
}

bool FakeDevice::start(quint16 agent, quint16 isapi)
{
    error_.clear();
    // A server that is already listening is left alone, so calling start() again binds nothing
    // new.
    if ((services_ & Agent) && !agent_.is_listening() && !agent_.listen(address_, agent)) {
        error_ = "agent: " + agent_.error_string();
        // On failure both servers stop, so the device is never left half up, and error_ names the
        // side that failed.
        stop();
        return false;
    }
    if ((services_ & Isapi) && !isapi_.is_listening() && !isapi_.listen(address_, isapi)) {
        error_ = "isapi: " + isapi_.error_string();
        stop();
        return false;
    }
    return true;
}

void FakeDevice::stop()
{
    agent_.stop();
    isapi_.stop();
}

QString FakeDevice::error_string() const
{
    return error_;
}

QByteArray FakeDevice::prefix(Service service)
{
    return service == Isapi ? "/ISAPI" : "/api/v2";
}

QByteArray FakeDevice::url(Service service, const QByteArray &path) const
{
    quint16 port = service == Isapi ? isapi_.port() : agent_.port();
    if (port == 0)
        port = service == Isapi ? isapi_port : agent_port;
    return "http://" + address_.toString().toLatin1() + ':' + QByteArray::number(port) +
           prefix(service) + path;
}

void FakeDevice::set_password(const QByteArray &password)
{
    password_ = password;
    // Both servers take the setting, whichever services are enabled.
    agent_.set_auth(auth_, password_);
    isapi_.set_auth(auth_, password_);
}

void FakeDevice::set_auth(FakeAuth mode)
{
    auth_ = mode;
    agent_.set_auth(auth_, password_);
    isapi_.set_auth(auth_, password_);
}

void FakeDevice::set_document(Service service, const QByteArray &path, const QByteArray &body,
                              int status)
{
    // The content type follows the service: JSON for the agent, XML for ISAPI.
    server(service).route("GET", prefix(service) + path,
                          service == Isapi ? FakeReply::xml(body, status)
                                           : FakeReply::json(body, status));
}

void FakeDevice::set_reply(Service service, const QByteArray &method, const QByteArray &path,
                           const FakeReply &reply)
{
    server(service).route(method, prefix(service) + path, reply);
}

void FakeDevice::set_handler(Service service, const QByteArray &method, const QByteArray &path,
                             FakeHandler handler)
{
    server(service).route(method, prefix(service) + path, std::move(handler));
}

FakeHttpServer &FakeDevice::server(Service service)
{
    return service == Isapi ? isapi_ : agent_;
}

QVector<FakeRequest> FakeDevice::requests(Service service) const
{
    return service == Isapi ? isapi_.requests() : agent_.requests();
}

void FakeDevice::clear_requests()
{
    agent_.clear_requests();
    isapi_.clear_requests();
}
