// The scan's progress dialog: how each way of ending it sets its result,
// the bar, the bare title bar, and its place over the parent's centre.

#include "app/dlg_progress.h"

#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

class TestDlgProgress : public QObject
{
    Q_OBJECT

  private slots:
    void cleanup() { DlgProgress::set_show_hook({}); }

    void form_titleBarWithoutButtons();
    void exec_endings_data();
    void exec_endings();
    void constructor_withParent_centresOverIt();
};

void TestDlgProgress::form_titleBarWithoutButtons()
{
    DlgProgress dlg;
    QCOMPARE(dlg.windowTitle(), QString("Поиск камер"));
    QCOMPARE(dlg.size(), QSize(369, 122));
    QCOMPARE(dlg.findChild<QPushButton *>("btn_cancel")->text(), QString("Отмена"));
    const Qt::WindowFlags flags = dlg.windowFlags();
    for (Qt::WindowType hint :
         {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
          Qt::WindowContextHelpButtonHint, Qt::WindowCloseButtonHint})
        QVERIFY2(!flags.testFlag(hint), qPrintable(QString::number(hint, 16)));
}

void TestDlgProgress::exec_endings_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("bar");
    QTest::newRow("100 %") << "100" << 0 << 100;
    // The bar takes no value outside its range, the dialog ends all the same.
    QTest::newRow("beyond 100") << "150" << 0 << 99;
    QTest::newRow("Отмена") << "cancel" << 1 << 40;
    QTest::newRow("Escape") << "escape" << 0 << 40;
}

void TestDlgProgress::exec_endings()
{
    QFETCH(QString, action);
    QFETCH(int, result);
    QFETCH(int, bar);

    DlgProgress dlg;
    QProgressBar *progress = dlg.findChild<QProgressBar *>("progressBar");
    bool open_below_100 = false;
    DlgProgress::set_show_hook([&](DlgProgress &d) {
        d.on_progress(40);
        d.on_progress(99);
        open_below_100 = d.isVisible();
        if (action == "cancel" || action == "escape")
            d.on_progress(40);
        if (action == "cancel")
            d.findChild<QPushButton *>("btn_cancel")->click();
        else if (action == "escape")
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            d.on_progress(action.toInt());
        if (d.isVisible())
            d.done(-1); // never hang on a failure
    });
    QCOMPARE(dlg.exec(), result);
    QVERIFY(open_below_100);
    QCOMPARE(progress->value(), bar);
}

void TestDlgProgress::constructor_withParent_centresOverIt()
{
    QWidget parent;
    parent.setGeometry(100, 50, 801, 601);
    DlgProgress dlg(&parent);
    // Centre (500, 350) less half of (368, 121).
    QCOMPARE(dlg.pos(), QPoint(500 - 184, 350 - 60));
}

QTEST_MAIN(TestDlgProgress)
#include "test_dlg_progress.moc"
