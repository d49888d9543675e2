#pragma once
// The small modal dialog that follows an SD-card format: a bar with the
// device's percentage, a line with the outcome and a "Закрыть" button that is
// enabled once a report says the format no longer runs. It ends with 0
// through "Закрыть" or Escape; its title bar offers no buttons. With a parent
// it places itself over the parent's centre. GUI thread only; connect
// ThreadFormat::progress to on_progress (queued, as signals from another
// thread are). Closing the dialog does not stop the worker: its caller does.

#include "app/show_hook.h"

#include <QDialog>

#include <memory>

namespace Ui
{
class DlgFormat;
}

class DlgFormat final : public QDialog
{
    Q_OBJECT

  public:
    explicit DlgFormat(QWidget *parent = nullptr);
    ~DlgFormat() override;

    // Tests: called with every format dialog once it is shown, from inside
    // its modal event loop, so that a test can press its button or send it
    // keys. An empty function turns the hook off.
    using show_hook = show_hook_seam<DlgFormat>::hook;
    static void set_show_hook(show_hook hook);

  public slots:
    void on_progress(int pos, bool running);
    void on_btn_close_clicked();

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    std::unique_ptr<Ui::DlgFormat> ui;
};
