#pragma once
// One simulated device at one loopback address: the device agent's JSON
// interface (port 8080, below "/api/v2"), an ISAPI camera's XML interface
// (port 80, below "/ISAPI"), or both, each a FakeHttpServer of its own that
// asks for user "admin" and the device's password. Tests that use it bind
// fixed ports on 127.0.0.x and so are registered with NETNS.
//
//   FakeDevice dev(QHostAddress("127.0.0.2"), FakeDevice::Agent, "secret");
//   dev.set_document(FakeDevice::Agent, "/device/info", R"({"serial":"X1"})");
//   dev.set_handler(FakeDevice::Agent, "PUT", "/system/reboot", [](const FakeRequest &r) {
//       return FakeReply::json(R"({"status":"ok"})");
//   });
//   QVERIFY(dev.start());
//   ... run the client against 127.0.0.2 ...
//   QCOMPARE(dev.requests(FakeDevice::Agent).last().path, QByteArray("/api/v2/system/reboot"));
//
// Paths given here are below the interface's prefix; the request log holds
// the full targets. Documents, replies and handlers may be set before or
// after start(). Anything more (bodies of several documents, upload replies,
// state that changes with the requests) belongs in the handlers of the tests,
// or in helpers beside this class; server() gives the whole server API.
// Thread rules are those of FakeHttpServer; start(), stop(), set_password()
// and set_auth() belong to the thread that owns the object.

#include "support/fake_http_server.h"

class FakeDevice final
{
  public:
    enum Service { Agent = 1, Isapi = 2, Both = Agent | Isapi };

    static constexpr quint16 agent_port = 8080;
    static constexpr quint16 isapi_port = 80;

    FakeDevice(const QHostAddress &address, int services, const QByteArray &password,
               FakeAuth auth = FakeAuth::Digest);
    ~FakeDevice();
    FakeDevice(const FakeDevice &) = delete;
    FakeDevice &operator=(const FakeDevice &) = delete;

    // Binds the chosen interfaces on their ports (others may be given for a
    // test that cannot use the fixed ones). False when one cannot be bound;
    // error_string() says why.
    bool start(quint16 agent = agent_port, quint16 isapi = isapi_port);
    void stop();
    QString error_string() const;

    QHostAddress address() const { return address_; }
    int services() const { return services_; }
    // "http://127.0.0.2:8080/api/v2" + path, or the ISAPI equivalent.
    QByteArray url(Service service, const QByteArray &path) const;
    static QByteArray prefix(Service service);

    void set_password(const QByteArray &password);
    void set_auth(FakeAuth mode);

    // A GET of the path answers the document (application/json for the
    // agent, application/xml for ISAPI) with the given status.
    void set_document(Service service, const QByteArray &path, const QByteArray &body,
                      int status = 200);
    void set_reply(Service service, const QByteArray &method, const QByteArray &path,
                   const FakeReply &reply);
    void set_handler(Service service, const QByteArray &method, const QByteArray &path,
                     FakeHandler handler);

    FakeHttpServer &server(Service service);
    QVector<FakeRequest> requests(Service service) const;
    void clear_requests();

  private:
    QHostAddress address_;
    int services_;
    FakeAuth auth_;
    QByteArray password_;
    FakeHttpServer agent_;
    FakeHttpServer isapi_;
    QString error_;
};
