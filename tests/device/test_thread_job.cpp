// The refresh worker: its job record and meta-type, destruction with jobs
// still queued, and (though the program never starts it) one refresh run
// against a simulated agent device.

#include "device/app_settings.h"
#include "device/camera.h"
#include "device/thread_job.h"

#include "job2_documents.h"
#include "support/fake_device.h"

#include <QDir>
#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

namespace
{

// The serial and password match the ones the fake device in the run test expects.
camera record(const char *ip)
{
    camera c;
    c.serial = "LISTED0002";
    c.addr.ip = ip;
    c.flags = camera::flag_identity;
    c.password = "Secret-2";
    return c;
}

} // namespace

class TestThreadJob : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void construct_registersJobType();
    void copy_carriesAllThreeFields();
    void destroy_neverStarted_withQueuedJobs();
    void run_refreshesQueuedJob_reportsResult();

  private:
    QTemporaryDir dir_;
};

void TestThreadJob::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
    // libcurl's global setup runs once, before any test starts a worker that may send requests.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

void TestThreadJob::construct_registersJobType()
{
    // Constructing a worker registers job_t under the name "job_t", with the same id as
    // qMetaTypeId, and does not start the thread.
    ThreadJob worker;
    const int id = QMetaType::type("job_t");
    QVERIFY(id != QMetaType::UnknownType);
    QCOMPARE(id, qMetaTypeId<job_t>());
    QVERIFY(!worker.isRunning());
}

void TestThreadJob::copy_carriesAllThreeFields()
{
    job_t job(1, record("127.0.0.2"));
    job.result = 1;
    // A plain copy and a trip through QVariant both keep the type, the result and the whole
    // record, including the password.
    const job_t copy(job);
    QCOMPARE(copy.type, 1);
    QCOMPARE(int(copy.result), 1);
    QCOMPARE(QString::fromStdString(copy.cam.serial), QStringLiteral("LISTED0002"));
    QCOMPARE(QString::fromStdString(copy.cam.addr.ip), QStringLiteral("127.0.0.2"));

    const job_t back = QVariant::fromValue(job).value<job_t>();
    QCOMPARE(back.type, 1);
    QCOMPARE(int(back.result), 1);
    QCOMPARE(QString::fromStdString(back.cam.password), QStringLiteral("Secret-2"));
}

void TestThreadJob::destroy_neverStarted_withQueuedJobs()
{
    auto worker = std::make_unique<ThreadJob>();
    worker->add_job(job_t(0, record("127.0.0.2")));
    worker->add_job(job_t(1, record("127.0.0.3")));
    QVERIFY(!worker->isRunning());
    worker.reset(); // must neither hang nor touch the network
}

void TestThreadJob::run_refreshesQueuedJob_reportsResult()
{
    FakeDevice device(QHostAddress("127.0.0.2"), FakeDevice::Agent, "Secret-2");
    device.set_document(FakeDevice::Agent, "/device/info",
                        job2_documents::agent_info("LISTED0002", "V2.6.26"));
    device.set_document(FakeDevice::Agent, "/system/network/lan",
                        job2_documents::agent_lan("127.0.0.2"));
    QVERIFY(device.start());

    QList<job_t> finished;
    auto worker = std::make_unique<ThreadJob>();
    connect(worker.get(), &ThreadJob::job_finished, this,
            [&finished](const job_t &job) { finished.append(job); });
    // The worker is started before the job is queued, so the job is picked up by a running thread.
    worker->start();
    worker->add_job(job_t(0, record("127.0.0.2")));
    // QTRY_COMPARE keeps the event loop running, so job_finished, sent from the worker's thread,
    // reaches the lambda.
    QTRY_COMPARE(finished.size(), 1);

    const job_t &job = finished.first();
    QCOMPARE(int(job.result), 1);
    QCOMPARE(job.cam.proto, camera::proto_agent);
    QCOMPARE(QString::fromStdString(job.cam.serial), QStringLiteral("LISTED0002"));
    // The protocol, serial and network address come from the device's answers, and a result of 1
    // is expected.
    QCOMPARE(QString::fromStdString(job.cam.net.ip), QStringLiteral("127.0.0.2"));
    // A started worker still ends with its owner.
    worker.reset();
}

QTEST_GUILESS_MAIN(TestThreadJob)
#include "test_thread_job.moc"
