#pragma once
// The small modal dialog shown while a firmware upload runs: a bar that
// follows ThreadUpload's percentage and a "Отмена" button. It ends with 0 once
// a value of 100 or more arrives, and with 1 on "Отмена", on Escape and when
// it is closed otherwise (the caller then stops the upload); its title bar
// offers no buttons. With a parent it places itself over the
// parent's centre. GUI thread only; connect ThreadUpload::progress to
// on_progress (queued, as signals from another thread are).

#include "app/show_hook.h"

#include <QDialog>

#include <memory>

namespace Ui
{
class DlgUpload;
}

class DlgUpload final : public QDialog
{
    Q_OBJECT

  public:
    explicit DlgUpload(QWidget *parent = nullptr);
    ~DlgUpload() override;

    // Tests: called with every upload dialog once it is shown, from inside
    // its modal event loop, so that a test can press its button or send it
    // keys. An empty function turns the hook off.
    using show_hook = show_hook_seam<DlgUpload>::hook;
    static void set_show_hook(show_hook hook);

  public slots:
    void on_progress(int pos);
    void on_pushButton_clicked();
    // Escape and closing: the same as "Отмена".
    void reject() override;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    std::unique_ptr<Ui::DlgUpload> ui;
};
