#pragma once
// The small modal dialog shown while the address-range scan runs: a bar that
// follows the worker's percentage and a "Отмена" button. It ends with 0 once
// a value of 100 or more arrives, with 1 on "Отмена", and with 0 on Escape;
// its title bar offers no buttons. With a parent it places itself over the
// parent's centre. GUI thread only; connect a worker's progress(int) to
// on_progress (queued, as signals from another thread are).

#include "app/show_hook.h"

#include <QDialog>

#include <memory>

namespace Ui
{
class DlgProgress;
}

class DlgProgress final : public QDialog
{
    Q_OBJECT

  public:
    explicit DlgProgress(QWidget *parent = nullptr);
    ~DlgProgress() override;

    // Tests: called with every progress dialog once it is shown, while it
    // runs modally, so that a test can press its buttons or send it keys.
    // An empty function turns the hook off.
    using show_hook = show_hook_seam<DlgProgress>::hook;
    static void set_show_hook(show_hook hook);

  public slots:
    void on_progress(int pos);
    void on_btn_cancel_clicked();

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    std::unique_ptr<Ui::DlgProgress> ui;
};
