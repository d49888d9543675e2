#pragma once
// The mass-configuration dialog: one table row per item with the actions and
// settings for its device, "Старт" to check every row and start one worker
// per item, and each row's progress bar. Lines of the items and the run's
// summary leave through vLog. While workers run the rows and "Старт" are
// disabled and the dialog stays open: an attempt to close it asks every item
// to stop, and the dialog closes once the last worker has finished. GUI
// thread only.
//
// The items are the caller's: they must outlive the dialog. The workers are
// the dialog's; each is deleted once its end has been counted.

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class MultiItem;
struct camera;
class QCloseEvent;
class ThreadMulti;

namespace Ui
{
class DlgMulti;
}

class DlgMulti final : public QDialog
{
    Q_OBJECT

  public:
    explicit DlgMulti(QWidget *parent = nullptr);
    // Waits for any worker still running (none once the dialog has closed).
    ~DlgMulti() override;

    // Takes the list and builds the rows; row i shows item i.
    void set_items(QList<MultiItem *> list);

    // Asked at every start for each item's device: the device list's record
    // of that same device, whose address the item then uses, or null when it
    // is not listed (the item keeps the address it has). Devices move while
    // the dialog is open.
    using locator = std::function<const camera *(const camera &)>;
    void set_locator(locator l);

    // Shows the dialog modally until it closes. Tests: a runner set with
    // set_runner() is called with the shown dialog instead of the modal loop;
    // when it returns the dialog counts as closed.
    void run_modal();
    using runner = std::function<void(DlgMulti &)>;
    static void set_runner(runner r);

    // Workers of the current run not finished yet.
    int running = 0;
    // Workers not deleted yet (each goes once its end has been counted).
    int worker_count() const { return workers.size(); }
    QList<MultiItem *> items;

  signals:
    void vLog(int level, QString msg);

  public slots:
    void on_btn_run_clicked();
    void thread_finished();
    void exLog(int level, QString msg);
    // While workers run: asks them to stop and closes after the last one.
    void done(int result) override;

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void set_rows_enabled(bool enabled);
    void stop_then_close();

    std::unique_ptr<Ui::DlgMulti> ui;
    QList<ThreadMulti *> workers;
    bool close_after_run_ = false;
    locator locator_;
};
