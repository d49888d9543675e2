#pragma once
// The configurator's only top-level window: the device table, the address
// and firmware controls beside it, and the on-screen log below. Everything
// here runs in the GUI thread.

#include <QMainWindow>
#include <QString>

#include <memory>

class QCloseEvent;
class QHeaderView;

namespace Ui
{
class MainWindow;
}

class MainWindow final : public QMainWindow
{
    Q_OBJECT

  public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Appends one printf-style line (UTF-8, at most 4095 bytes) to the
    // on-screen log and copies it to the file log at level "view".
    // Levels: 0 error (red), 1 ok (teal), 2 info (default colour). A text
    // with which the last row ends repeats that row: the row gets the new
    // time and a repeat counter and keeps its colour. At most
    // app_settings.loglimit rows are kept.
    void screen_log(int level, const char *format, ...) __attribute__((format(printf, 3, 4)));

    // Shows only the log rows that contain selected_key (all when it is
    // empty); does nothing while log_filter is false.
    void filter_log();

    // Short key of the device selected in the table; empty when none.
    QString selected_key;
    // The on-screen log follows selected_key while set. Off during
    // construction and while a dialog that logs for many devices is open.
    bool log_filter = false;

  protected:
    void closeEvent(QCloseEvent *event) override;

  public slots:
    void on_btn_log_clicked();
    void on_btn_log_clear_clicked();
    // Log lines from the device list model and the mass configuration;
    // levels other than 0, 1 and 2 show as 2. The message is never a format.
    void exLog(int level, QString msg);

  private:
    std::unique_ptr<Ui::MainWindow> ui;
    QHeaderView *header = nullptr;
};
