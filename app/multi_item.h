#pragma once
// One device of a mass configuration: its own copy of the device record, the
// actions ticked for it and the new network settings, and the row of the
// mass-configuration table that edits them.
//
// Threads: construction, fill_row(), validate(), the slots and destruction
// belong to the GUI thread. run() runs on the item's worker thread and uses
// only the item's own data (cam, net, mode, the action flags, file), never its
// widgets, which stay disabled for the whole run. vLog and progress are
// emitted on the worker thread and reach the GUI by queued connections.
// `success` may be read once the worker has finished. request_stop() may be
// called from any thread.

#include "device/camera.h"
#include "device/stop_signal.h"

#include <QObject>
#include <QString>

#include <functional>

class IPv4Input;
class QComboBox;
class QLineEdit;
class QTableWidget;
class QWidget;
class sadp_api;

class MultiItem final : public QObject
{
    Q_OBJECT

  public:
    // Bits of the `action` set given to the constructor.
    static constexpr unsigned action_activate = 0x01;
    static constexpr unsigned action_network = 0x1e; // any of these bits
    static constexpr unsigned action_format = 0x20;
    static constexpr unsigned action_reset = 0x80;
    // Bit of `ui`: the network mode is not given ("Не задано").
    static constexpr int ui_mode_unset = 16;

    // Network modes of the row's combo.
    enum { mode_unset = 0, mode_dhcp = 1, mode_static = 2 };

    // The item's copy of `c` is an empty record into which `c` is merged. The
    // firmware box starts ticked exactly when `file` is the absolute path of
    // an existing file. `binding` may be null: activation is then skipped.
    MultiItem(const camera &c, const QString &file, sadp_api *binding, unsigned action, int ui);
    ~MultiItem() override;

    // Creates the cell widgets of columns 0..6 of that row; they belong to
    // the table's cells.
    void fill_row(QTableWidget *table, int row);

    // Takes the row's fields into the item and checks them; false with the
    // user's text in `error` for the first problem found.
    bool validate(QString &error);

    // GUI thread, before a run: the device is now reached where `listed`
    // (the device list's record of the same device) says.
    void follow(const camera &listed);

    // The item's work, on its worker thread: the ticked actions in a fixed
    // order (activation, network, SD format, firmware, reset), one vLog line
    // each; a failed step does not stop the later ones, except one that
    // stopped at its confirmation: each detection, each write and the card
    // read check that the device answering at the address is the item's own
    // (camera::same_device(), camera::confirm_device()). When another one
    // answers there, the answer names none, or the read that was to tell
    // failed, the step's line at level 0 says so, nothing more is sent and
    // the run fails.
    // A run that a stop ends early says so in a line of its own.
    void run();

    // Asks a run to end early: the SD-format poll ends at once when it is
    // pausing, or as soon as a status request in flight has returned; steps
    // not begun yet are left out and the run counts as failed. A request or
    // an upload already under way is not cut short. clear_stop() (GUI thread,
    // no worker running) makes the item ready for another run.
    void request_stop();
    void clear_stop();

    // Most SD-format status polls of one run (an hour at the 5 s pause): a
    // device that keeps reporting a format, or answers without saying
    // whether one runs, still ends the step, with an error.
    static constexpr int format_poll_limit = 720;

    // The upload progress receiver installed before the firmware upload
    // (`arg` is the item): emits progress and always lets the upload go on.
    static bool camera_progress(void *arg, int percent);

    // Tests: the pause between detections after an activation (1000 ms).
    // Set before any worker runs. The SD-format poll's pause is
    // sd_format_poll's.
    static int activate_retry_ms;

    // A file-open dialog without parent or filter, opening in `folder`; the
    // chosen name, or empty when cancelled. Tests replace the dialog with
    // set_file_chooser() (an empty function restores it).
    static QString choose_file(const QString &title, const QString &folder);
    using file_chooser = std::function<QString(const QString &title, const QString &folder)>;
    static void set_file_chooser(file_chooser chooser);

    bool success = false;
    camera cam;
    sadp_api *sadp = nullptr;
    int ui = 0;
    int mode = mode_unset;
    net_settings net;
    bool activate = false;
    bool network = false;
    bool format = false;
    bool firmware = false;
    bool reset = false;
    QString file;
    QLineEdit *edit_file = nullptr;
    IPv4Input *edit_ip = nullptr;
    IPv4Input *edit_mask = nullptr;
    IPv4Input *edit_gw = nullptr;
    QComboBox *combo_mode = nullptr;

  signals:
    void vLog(int level, QString msg);
    void progress(int val);

  public slots:
    void on_activate(int state);
    void on_network(int state);
    void on_format(int state);
    void on_firmware(int state);
    void on_reset(int state);
    void on_filename_clicked();

  private:
    // The key as it starts every line.
    QString key() const;
    void log(int level, const QString &text);

    bool stopping() const { return stop_.requested(); }

    // A forced detection of the item's device; false when it failed or,
    // with its line, when another device answered (refused_ then set).
    bool detect_device();
    // After a write or the card read: false, with refused_ set, when it
    // stopped at its confirmation (camera.unconfirmed).
    bool confirmed();

    void run_activation();
    void run_network();
    void run_format();
    bool poll_format();
    void run_firmware();
    void run_reset();

    bool refused_ = false; // worker thread: the address is not the item's device
    stop_signal stop_;
};
