#pragma once
// The scan dialog: the user scans a range of at most 1025 IPv4 addresses for
// devices and hands the found ones, selected rows or all of them, to the
// receiver of put_camera. A scan runs ThreadSearch under the modal
// DlgProgress; "Отмена" there asks the worker to stop, and the dialog always
// waits for the worker before it goes on. The result table shows the last
// finished scan through SearchModel and the address-ordering SearchFilter.
// The range fields start from app_settings.addrfrom and addrto; what the
// user types there is not stored. GUI thread only.

#include "app/show_hook.h"
#include "device/camera.h"

#include <QDialog>
#include <QItemSelection>
#include <QString>

#include <memory>

class SearchFilter;
class SearchModel;

namespace Ui
{
class DlgSearch;
}

class DlgSearch final : public QDialog
{
    Q_OBJECT

  public:
    DlgSearch(QWidget *parent, const QString &password);
    ~DlgSearch() override;

    // Tests: called with every scan dialog once it is shown, inside its
    // modal loop. An empty function turns the hook off.
    using show_hook = show_hook_seam<DlgSearch>::hook;
    static void set_show_hook(show_hook hook);

  signals:
    // Once for each device the user adds, with a record that lives only
    // during the emission: a receiver copies what it keeps.
    void put_camera(camera &c);

  public slots:
    void on_btn_search_clicked();
    void on_btn_add_clicked();
    // Follows the table's selection: "Добавить" is enabled when the last
    // change selected something (p1 the newly selected ranges, p2 the newly
    // deselected ones), also when other rows stay selected after a change
    // that only deselects. Connected to the selection model by the
    // constructor.
    void on_currentRowChanged(QItemSelection p1, QItemSelection p2);
    void on_btn_addall_clicked();

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    std::unique_ptr<Ui::DlgSearch> ui;
    std::unique_ptr<SearchModel> model;
    std::unique_ptr<SearchFilter> filter;
};
