#pragma once
// The configurator's only top-level window: the device table, the address
// and firmware controls beside it, and the on-screen log below. Everything
// here runs in the GUI thread.

#include "device/thread_job.h"
#include "device/thread_job2.h"

#include <QHash>
#include <QMainWindow>
#include <QList>
#include <QModelIndex>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class CamFilter;
class JornModel;
class MultiItem;
class QAction;
class QCloseEvent;
class QHeaderView;
class QPoint;
class QTimer;
struct camera;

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

    // Enables the single-device controls and the address fields for `cam`
    // (the selected device, or null for none). btn_detect, the
    // mass-configuration buttons and the search, password, add and scan
    // controls are left alone.
    void enable_controls(bool enable, camera *cam);

    // Short key of the first selected row of camlist; empty when none.
    QString selected_row_key() const;

    // The stored record of the selected row's device, or null. Its password
    // is first set to the text of txt_password, so every operation uses the
    // password currently typed. Valid until that device is removed; a caller
    // takes it again after any modal loop.
    camera *selected_camera();

    // Starts the discovery methods the settings enable and logs the outcome.
    void start_search();

    // Short key of the device selected in the table; empty when none.
    QString selected_key;
    // The on-screen log follows selected_key while set. Off during
    // construction and while a dialog that logs for many devices is open.
    bool log_filter = false;

    // ---- Operations on the selected device (main_window_ops.cpp) ----
  public slots:
    void on_btn_reboot_clicked();
    void on_btn_save_clicked();
    void on_btn_flush_clicked();
    void on_btn_reset_clicked();
    void on_btn_filename_clicked();
    void on_btn_activate_clicked();
    void on_btn_format_sd_clicked();
    void on_ip_dhcp_stateChanged(int state);

  private:
    // The selected device, when the form holds its settings as read at its
    // present address; else null. The operations take their device here.
    camera *form_camera();
    // The selected device again after a modal loop, which may have removed
    // it: null unless the selected row still holds the device of `key` and
    // `serial` (camera::same_device()).
    camera *selected_camera_again(const std::string &key, const std::string &serial);
    // The same after a box opened for the device at `address`: null too when
    // a report has moved it elsewhere meanwhile; the file log then says that
    // `operation` was not sent.
    camera *selected_camera_after_box(const std::string &key, const std::string &serial,
                                      const std::string &address, const char *operation);
    // ---- End of the operations on the selected device ----

  protected:
    void closeEvent(QCloseEvent *event) override;

  public slots:
    void on_btn_log_clicked();
    void on_btn_log_clear_clicked();
    // Log lines from the device list model and the mass configuration;
    // levels other than 0, 1 and 2 show as 2. The message is never a format.
    void exLog(int level, QString msg);

    // Device list interaction
    void on_btn_scan_clicked();
    void on_txt_search_textChanged(QString text);
    void on_currentRowChanged(QModelIndex p1, QModelIndex p2);
    void on_camlist_doubleClicked(QModelIndex index);
    void show_context_menu(QPoint p);
    void on_btn_detect_clicked();
    void on_camlist_clicked(QModelIndex index);

  public:
    // Connected by pointer in the constructor or where their menu is made.
    // Their names read as on_<object>_<signal> but name no object of the
    // form, so they are no slots: the form's connection by name would look
    // for a matching signal and warn at every start.
    void on_header_clicked(int p);
    void on_link_open(QAction *a);
    void on_camlist_rclick(QPoint pt);
    void on_hcolumn_visible(QAction *a);
    void on_add_camera(int count, QString s, int source);
    void on_job2_finished(job2_t j);

  public slots:
    // Scan dialog: "Добавить" opens it; every device it hands over is added
    // to the device list (a direct connection, the record lives only during
    // the call).
    void on_btn_add_clicked();
    void addCamera(camera &c);

  public slots:
    // ---- Mass configuration: of the marked devices, or from a settings file ----
    void on_btn_multi_clicked();
    void on_btn_multi_file_clicked();

  public:
    // Reads the settings file with that separator and quote and returns the
    // number of valid lines; each invalid one is reported in the file log.
    int check_csv(QString file, QString separator, QString quote);

  private:
    // Runs the mass-configuration dialog modally with the items (logging to
    // the on-screen log), then deletes them.
    void run_multi(QList<MultiItem *> items);
    // ---- End of mass configuration ----

  private:
    // Fills the address fields and the DHCP box from d's device settings.
    void fill_address_fields(const camera &d);

    // After the device list changed. The table needs no pass of its own: the
    // proxy (dynamic) puts each new or changed row in its sorted place and
    // filters it, the selection moves with its row, and fit_rows() widens
    // the columns for it as it comes. What is left is to forget the chosen
    // device once it is no longer listed; a burst of reports (a broadcast
    // answered by many devices, the scan dialog's hand-over) shares one such
    // pass: list_changed() starts list_pass_timer unless it runs already,
    // and list_pass() runs when it fires (main_window_list.cpp).
    void list_changed();
    void list_pass();
    QTimer *list_pass_timer = nullptr;

    // Widens each shown column that the texts of the table's rows `first`
    // to `last` do not fit to the width they ask for; narrower texts leave
    // it alone. Hidden columns are fitted when they are shown again.
    void fit_rows(int first, int last);
    // The same for the rows of the list that changed, where the table shows them.
    void fit_changed_rows(const QModelIndex &top_left, const QModelIndex &bottom_right);
    // The width a cell of the table asks for, as Qt's own fitting measures
    // it. Measuring lays the text out, which costs more than the rest of a
    // new row: the widths of the texts met are kept per column, with the
    // row's font (upright or italic).
    int cell_width(const QModelIndex &cell);
    std::vector<QHash<QString, int>> cell_widths;
    // Set while the search filters, which fits every column afterwards.
    bool fitting_all = false;

    // The on-screen log's bookkeeping for a burst of lines. A scroll to the
    // bottom is queued once until it has run. When log_rows_known is set,
    // every row but the newest already follows log_rows_key, so filter_log
    // looks at the newest row only while selected_key stays that key.
    bool log_scroll_queued = false;
    bool log_rows_known = false;
    QString log_rows_key;

    // ---- The row the user chose (main_window_list.cpp) ----
    // Qt moves the table's current row by itself: on focus, onto the
    // neighbour of a removed row, and at the press of a click before the
    // row is selected. Only a row that is both selected and current counts
    // as chosen; a device is read, shown and operated on only then.
    QModelIndex chosen_row() const;
    // Shows the chosen row's device (reading it when its network settings
    // are unknown) or, with none chosen, no device; nothing when the chosen
    // device is shown already.
    void follow_choice();
    // Shows the device of `key`, queuing a read when its settings are unknown.
    void show_device(const QString &key);
    // A current row that nobody chose goes once the event that made it ends.
    void drop_unchosen_current();
    // Connected before the view's own handler: a chosen row that goes takes
    // the choice with it, instead of Qt choosing its neighbour.
    void forget_removed_choice(const QModelIndex &parent, int first, int last);
    // A click on the chosen row shows its device again (a failed read is
    // tried again), unless it is shown with its settings already or its read
    // is still on its way.
    void show_clicked_row(const QModelIndex &index);
    // Key of the device whose read show_device queued last, until its
    // result arrives.
    QString read_queued_for;
    // A re-sort or re-filter (a layout change) can drop the chosen row from
    // the table without a word from the selection: the choice ends then too.
    void follow_lost_choice();

    // The form holds settings read from the device of form_key at
    // form_address while the controls are enabled for it (enable_controls
    // keeps both); both are empty otherwise. A report may move a device to
    // another address (the newer report's address wins the merge): the
    // settings shown are then another address's, so the form is read again
    // from the new one and nothing acts on the device until that read has
    // filled it.
    QString form_key;
    std::string form_address;
    // Set while a read's own result is merged: that result fills the form.
    bool taking_read_result = false;
    // The settings a moved device's record holds are another address's and
    // count as unknown (JornModel::settings_current): choosing or clicking
    // its row reads it again.
    void follow_address();
    // Queues a read of the chosen device `d` and empties the form until its
    // result arrives.
    void read_into_form(camera &d);
    // ---- End of the chosen row ----

    // Members go in reverse: the reader is stopped by the destructor's body,
    // the form goes next, then the proxy and the model (which stops
    // discovery), then both job threads.
    ThreadJob job_thread;
    ThreadJob2 job2_thread;
    std::unique_ptr<Ui::MainWindow> ui;
    std::unique_ptr<JornModel> model;
    QHeaderView *header = nullptr;
    std::unique_ptr<CamFilter> filter;
};
