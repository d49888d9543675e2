/*
 * Checks the main window's form and its on-screen log. init builds a fresh window with fixed
 * settings for the password, mass configuration and log limit, after deleting the log file. The
 * working directory is a temporary one, where the file log is written, and discovery is turned
 * off. Most tests call screen_log or exLog and read back both the rows of list_log, whose time
 * prefix row_body strips, and the file lines tagged as view lines. Together they cover repeat
 * counting, colours, the row limit, cutting at a whole character, escaping of control bytes and
 * filtering by selected_key. Other tests cover widget names and states, tab order, placement,
 * closing and row fonts.
 */
#include "app/ipv4_input.h"
#include "app/main_window.h"
#include "app/pass_input.h"
#include "app/window_placement.h"
#include "device/app_settings.h"
#include "device/camera.h"
#include "device/jorn_model.h"
#include "support/helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestMainWindow : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form_has_its_widgets_data();
    void form_has_its_widgets();
    void form_initial_states();
    void form_connects_by_name_without_warnings();
    void camlist_is_set_up();
    void opens_centred_at_the_size_it_takes();
    void tab_order_follows_the_form();
    void version_line_is_first_row();
    void enter_in_password_clicks_detect();
    void close_writes_password_back_data();
    void close_writes_password_back();
    void multi_off_hides_mass_configuration();

    void log_identical_lines_share_one_row();
    void log_text_ending_last_row_counts_as_repeat();
    void log_repeat_keeps_first_colour();
    void log_levels_have_their_colours();
    void log_counts_text_that_looks_like_a_counter();
    void log_keeps_at_most_loglimit_rows();
    void log_cuts_long_text();
    void log_cut_ends_on_whole_character_data();
    void log_cut_ends_on_whole_character();
    void exLog_maps_unknown_level_to_info();
    void exLog_shows_percent_sign_unchanged();
    void exLog_keeps_Cyrillic();
    void log_row_shows_control_bytes_escaped();
    void filter_hides_rows_without_selected_key();
    void filter_applies_to_new_rows();
    void filter_off_leaves_rows_alone();
    void filter_catches_up_with_rows_changed_between_lines_data();
    void filter_catches_up_with_rows_changed_between_lines();
    void btn_log_collapses_and_expands();
    void device_count_leaves_the_table_in_place();
    void row_font_follows_the_application_font();
    void row_font_of_an_upright_row_is_the_tables_own();
    void btn_log_clear_removes_all_rows();

  private:
    // Looked up by object name on each call, so it always follows the current window_.
    QListWidget *log() const { return window_->findChild<QListWidget *>("list_log"); }
    QStringList rows() const;
    QString row_body(int i) const;
    QStringList file_log() const; // the "view" lines
    void clear_logs();
    bool list_with_upright_and_rebooting_rows(const QTableView *&table, JornModel *&model);

    // The working directory for the run, so the file log is written inside it.
    QTemporaryDir dir_;
    // Replaced in init and reset in cleanup, so each test gets its own window, destroyed before
    // the next test starts.
    std::unique_ptr<MainWindow> window_;
};

namespace
{

// The prefix hh:mm:ss plus a blank is 9 characters, which row_body skips.
const QRegularExpression time_prefix(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
// The time that begins each line of the file log.
const QRegularExpression
    file_stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));

// The connectSlotsByName warnings seen while keep_connect_warnings is the
// message handler; every message also goes on to the handler it replaced.
QtMessageHandler replaced_handler = nullptr;
// A message handler can be called from any thread that logs, and the window's background threads
// log too.
QMutex connect_warnings_mutex;
QStringList connect_warnings;

void keep_connect_warnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Only messages that mention connectSlotsByName are kept; the test expects none of them.
    if (text.contains(QLatin1String("connectSlotsByName"))) {
        QMutexLocker lock(&connect_warnings_mutex);
        connect_warnings << text;
    }
    // Every message, kept or not, still goes on to the previous handler.
    if (replaced_handler)
        replaced_handler(type, context, text);
}

} // namespace

void TestMainWindow::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The file log goes to the working directory.
    QVERIFY(QDir::setCurrent(dir_.path()));
    // No discovery from a window under test.
    app_settings.SSDP = 0;
    app_settings.SADP = 0;
    app_settings.AgentMirvo = 0;
}

void TestMainWindow::init()
{
    // The tests rely on these values: the password shown in the form, mass configuration on, and
    // room for 100 rows.
    app_settings.password = QStringLiteral("secret");
    app_settings.multi = 1;
    app_settings.loglimit = 100;
    // Removed before the window is built, so the window's first view line is the first view line
    // in the file.
    QFile::remove(QStringLiteral("vantrell.log"));
    window_ = std::make_unique<MainWindow>();
}

void TestMainWindow::cleanup()
{
    window_.reset();
}

QStringList TestMainWindow::rows() const
{
    QStringList texts;
    for (int i = 0; i < log()->count(); ++i)
        texts << log()->item(i)->text();
    return texts;
}

// A row without its time.
QString TestMainWindow::row_body(int i) const
{
    const QString text = log()->item(i)->text();
    // A row without a time is returned with a marker, so a comparison fails and still shows the
    // whole row.
    if (!time_prefix.match(text).hasMatch())
        return QStringLiteral("<no time: %1>").arg(text);
    // Skips the 9 characters of hh:mm:ss plus the blank.
    return text.mid(9);
}

QStringList TestMainWindow::file_log() const
{
    // Only the copies of on-screen lines: the device list model and the
    // background reader write lines of their own, some from their threads.
    return log_lines().filter(QStringLiteral("] [view] "));
}

void TestMainWindow::clear_logs()
{
    // Both the rows and the file are emptied, so a test sees only its own rows and lines.
    log()->clear();
    QFile::remove(QStringLiteral("vantrell.log"));
}

void TestMainWindow::form_has_its_widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("text");

    // Text is compared only for labels, buttons and line edits, exactly as written, trailing
    // blanks included; rows for other kinds of widget give empty text.
    QTest::newRow("label_camnum") << "label_camnum"
                                  << "QLabel"
                                  << "Найдено камер             ";
    QTest::newRow("btn_multi") << "btn_multi"
                               << "QPushButton"
                               << "Массовая настройка";
    QTest::newRow("btn_multi_file") << "btn_multi_file"
                                    << "QPushButton"
                                    << "Массовая настройка из файла";
    QTest::newRow("btn_add") << "btn_add"
                             << "QPushButton"
                             << "Добавить";
    QTest::newRow("btn_scan") << "btn_scan"
                              << "QPushButton"
                              << "Поиск";
    QTest::newRow("label_10") << "label_10"
                              << "QLabel"
                              << "Настройки камеры";
    QTest::newRow("label_9") << "label_9"
                             << "QLabel"
                             << "Поиск по серийному номеру, адресу или модели";
    QTest::newRow("txt_search") << "txt_search"
                                << "QLineEdit"
                                << "";
    QTest::newRow("label_3") << "label_3"
                             << "QLabel"
                             << "Пароль";
    QTest::newRow("txt_password") << "txt_password"
                                  << "PassInput"
                                  << "";
    QTest::newRow("btn_detect") << "btn_detect"
                                << "QPushButton"
                                << "Обновить";
    QTest::newRow("camlist") << "camlist"
                             << "QTableView"
                             << "";
    QTest::newRow("label_4") << "label_4"
                             << "QLabel"
                             << "Изменение сетевых настроек";
    QTest::newRow("label") << "label"
                           << "QLabel"
                           << "IPv4 адрес";
    QTest::newRow("txt_ip_addr") << "txt_ip_addr"
                                 << "IPv4Input"
                                 << "";
    QTest::newRow("label_5") << "label_5"
                             << "QLabel"
                             << "Маска подсети";
    QTest::newRow("txt_ip_mask") << "txt_ip_mask"
                                 << "IPv4Input"
                                 << "";
    QTest::newRow("label_6") << "label_6"
                             << "QLabel"
                             << "Шлюз";
    QTest::newRow("txt_ip_gw") << "txt_ip_gw"
                               << "IPv4Input"
                               << "";
    QTest::newRow("ip_dhcp") << "ip_dhcp"
                             << "QCheckBox"
                             << "DHCP";
    QTest::newRow("btn_save") << "btn_save"
                              << "QPushButton"
                              << "Сохранить настройки";
    QTest::newRow("label_2") << "label_2"
                             << "QLabel"
                             << "Обновление прошивки";
    QTest::newRow("label_7") << "label_7"
                             << "QLabel"
                             << "Файл";
    QTest::newRow("txt_filename") << "txt_filename"
                                  << "QLineEdit"
                                  << "";
    QTest::newRow("btn_filename") << "btn_filename"
                                  << "QPushButton"
                                  << "...";
    QTest::newRow("btn_flush") << "btn_flush"
                               << "QPushButton"
                               << "Обновить прошивку";
    QTest::newRow("btn_reboot") << "btn_reboot"
                                << "QPushButton"
                                << "Перезагрузить";
    QTest::newRow("btn_reset") << "btn_reset"
                               << "QPushButton"
                               << "Сбросить настройки";
    QTest::newRow("btn_format_sd") << "btn_format_sd"
                                   << "QPushButton"
                                   << "Форматировать SD-карту";
    QTest::newRow("btn_activate") << "btn_activate"
                                  << "QPushButton"
                                  << "Активировать";
    QTest::newRow("btn_log_clear") << "btn_log_clear"
                                   << "QPushButton"
                                   << "Очистить";
    QTest::newRow("btn_log") << "btn_log"
                             << "QPushButton"
                             << "Свернуть";
    QTest::newRow("list_log") << "list_log"
                              << "QListWidget"
                              << "";
    QTest::newRow("splitter") << "splitter"
                              << "QSplitter"
                              << "";
    QTest::newRow("line") << "line"
                          << "QFrame"
                          << "";
    QTest::newRow("line_2") << "line_2"
                            << "QFrame"
                            << "";
    QTest::newRow("line_3") << "line_3"
                            << "QFrame"
                            << "";
}

void TestMainWindow::form_has_its_widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, cls);
    QFETCH(QString, text);

    QWidget *w = window_->findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    // The class name must match exactly, so a widget of a subclass fails the check.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        QCOMPARE(button->text(), text);
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        QCOMPARE(edit->text(), text);
}

void TestMainWindow::form_initial_states()
{
    QCOMPARE(window_->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window_->windowTitle(), QStringLiteral("Вантрелл"));
    QCOMPARE(window_->size(), QSize(964, 583));

    for (const char *name : {"btn_multi", "btn_multi_file", "btn_detect", "btn_activate"})
        QVERIFY2(!window_->findChild<QWidget *>(name)->isEnabled(), name);
    for (const char *name : {"btn_add", "btn_scan", "txt_search", "txt_password"})
        QVERIFY2(window_->findChild<QWidget *>(name)->isEnabled(), name);
    QVERIFY(!window_->findChild<QCheckBox *>("ip_dhcp")->isChecked());
    QCOMPARE(window_->findChild<QPushButton *>("btn_filename")->maximumWidth(), 20);

    const QFont camnum = window_->findChild<QLabel *>("label_camnum")->font();
    QVERIFY(camnum.bold());
    QCOMPARE(camnum.pointSize(), 8);
    QVERIFY(window_->findChild<QLabel *>("label_10")->font().bold());

    auto *splitter = window_->findChild<QSplitter *>("splitter");
    QCOMPARE(splitter->orientation(), Qt::Vertical);
    QCOMPARE(splitter->handleWidth(), 8);
    QVERIFY(!splitter->childrenCollapsible());
    QVERIFY(!splitter->opaqueResize());
    // The first pane holds the form and the second the log; children that cannot collapse and a
    // 60-pixel minimum stop the log from being dragged out of sight.
    QCOMPARE(splitter->widget(0)->objectName(), QStringLiteral("layoutWidget"));
    QCOMPARE(splitter->widget(1), log());
    QCOMPARE(log()->minimumHeight(), 60);

    // The field starts with the password set in init.
    QCOMPARE(window_->findChild<PassInput *>("txt_password")->text(), QStringLiteral("secret"));
    QCOMPARE(window_->findChild<IPv4Input *>("txt_ip_addr")->text(), QStringLiteral("..."));
}

// Only the form's on_<object>_<signal> slots are connected by name; every
// other function is connected by pointer and must not look like one of them.
void TestMainWindow::form_connects_by_name_without_warnings()
{
    // Destroys init's window first, so the only construction while the handler is installed is the
    // one below.
    window_.reset();
    {
        QMutexLocker lock(&connect_warnings_mutex);
        connect_warnings.clear();
    }
    // Warnings are collected only while the window is being built; the previous handler is put
    // back right after.
    replaced_handler = qInstallMessageHandler(keep_connect_warnings);
    window_ = std::make_unique<MainWindow>();
    qInstallMessageHandler(replaced_handler);
    // Locked because threads started by the window may still be logging.
    QMutexLocker lock(&connect_warnings_mutex);
    QVERIFY2(connect_warnings.isEmpty(), qPrintable(connect_warnings.join(QLatin1Char('\n'))));
}

void TestMainWindow::camlist_is_set_up()
{
    auto *camlist = window_->findChild<QTableView *>("camlist");
    QVERIFY(camlist->isEnabled());
    QCOMPARE(camlist->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(camlist->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(camlist->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(camlist->isSortingEnabled());
    QVERIFY(camlist->verticalHeader()->isHidden());
    QCOMPARE(camlist->contextMenuPolicy(), Qt::CustomContextMenu);

    QHeaderView *header = camlist->horizontalHeader();
    QVERIFY(header->cascadingSectionResizes());
    QCOMPARE(header->minimumSectionSize(), 20);
    QVERIFY(!header->stretchLastSection());
    QCOMPARE(header->contextMenuPolicy(), Qt::CustomContextMenu);
    // The indicator names the order the rows are in: by serial number,
    // ascending, the list's own order.
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(camlist->model());
    QVERIFY(proxy);
    QVERIFY(header->isSortIndicatorShown());
    // Column 1 sorts in ascending order, and the header and the proxy agree on it.
    QCOMPARE(header->sortIndicatorSection(), 1);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(proxy->sortColumn(), 1);
    QCOMPARE(proxy->sortOrder(), Qt::AscendingOrder);

    const QString style = camlist->styleSheet();
    QVERIFY(style.contains(QStringLiteral("QHeaderView::section")));
    // Each rule is looked for as a substring of the table's style sheet.
    for (const char *rule :
         {"background-color: #F0F0F0", "border-color: #828790", "border-style: outset",
          "border-width: 1px", "border-radius: 2px", "padding: 3px"})
        QVERIFY2(style.contains(QLatin1String(rule)), rule);
}

void TestMainWindow::opens_centred_at_the_size_it_takes()
{
    // A 1366 x 728 desktop is a small one: the window's own size, centred.
    const QRect area(0, 0, 1366, 728);
    // No saved placement, the whole 1366 x 728 area and the size the shown window takes go in.
    const window_placement p = place_window(area, saved_window{}, shown_size(*window_));
    QVERIFY(p.maximised);
    window_->setGeometry(p.geometry);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // The layout needs more than the form's 964 x 583 here; the window keeps
    // the geometry it was given, so it is centred as it is shown.
    QCOMPARE(window_->geometry(), p.geometry);
    QVERIFY(window_->width() >= 964 && window_->height() >= 583);
    // Within one pixel, allowing for integer rounding of the two centres.
    QVERIFY(qAbs(p.geometry.center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(p.geometry.center().y() - area.center().y()) <= 1);
}

void TestMainWindow::tab_order_follows_the_form()
{
    const QStringList expected{
        "camlist",    "btn_multi", "btn_multi_file", "btn_add",      "btn_scan",     "txt_search",
        "btn_detect", "ip_dhcp",   "btn_save",       "txt_filename", "btn_filename", "btn_flush",
        "btn_reboot", "btn_reset", "btn_format_sd",  "btn_activate", "list_log"};
    QWidget *start = window_->findChild<QWidget *>("camlist");
    QStringList seen;
    QWidget *w = start;
    // Walks the focus chain from camlist until it returns to camlist or ends, noting each expected
    // name the first time it is seen; other widgets are skipped, so only the relative order of the
    // listed ones matters.
    do {
        if (expected.contains(w->objectName()) && !seen.contains(w->objectName()))
            seen << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != start);
    QCOMPARE(seen, expected);
}

void TestMainWindow::version_line_is_first_row()
{
    QVERIFY(log()->count() >= 1);
    QVERIFY2(row_body(0).startsWith(QStringLiteral("Version: v1.0.21 Build date: ")),
             qPrintable(row_body(0)));
    // "Mmm dd yyyy hh:mm:ss"
    const QRegularExpression date(
        QStringLiteral("Build date: [A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d$"));
    QVERIFY2(date.match(row_body(0)).hasMatch(), qPrintable(row_body(0)));
    // The same text also appears, tagged as info, on the file's first view line.
    QVERIFY(file_log().value(0).endsWith(QStringLiteral("[view] [info] ") + row_body(0)));
}

void TestMainWindow::enter_in_password_clicks_detect()
{
    auto *detect = window_->findChild<QPushButton *>("btn_detect");
    // Keys go to the line edit inside PassInput.
    QLineEdit *field = window_->findChild<PassInput *>("txt_password")->findChild<QLineEdit *>();
    QSignalSpy clicked(detect, &QPushButton::clicked);

    // Disabled until a device is selected: Enter does nothing then.
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(clicked.count(), 0);

    detect->setEnabled(true);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(clicked.count(), 1);
}

void TestMainWindow::close_writes_password_back_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("new password") << "admin12345"
                                  << "admin12345";
    QTest::newRow("emptied field") << ""
                                   << "";
    // 25 characters are typed and only the first 20 are stored.
    QTest::newRow("cut to the field's 20 characters") << "ABCDEFGHIJKLMNOPQRSTUVWXY"
                                                      << "ABCDEFGHIJKLMNOPQRST";
}

void TestMainWindow::close_writes_password_back()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->findChild<PassInput *>("txt_password")->setText(typed);
    // The close must be accepted; the password is written back as the window closes.
    QVERIFY(window_->close());
    QCOMPARE(app_settings.password, stored);
}

void TestMainWindow::multi_off_hides_mass_configuration()
{
    window_->show();
    QVERIFY(window_->findChild<QWidget *>("btn_multi")->isVisible());
    window_.reset();

    // The setting is read when the window is built, so a new window is made after the change.
    app_settings.multi = 0;
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(!window_->findChild<QWidget *>("btn_multi")->isVisible());
    QVERIFY(!window_->findChild<QWidget *>("btn_multi_file")->isVisible());
    QVERIFY(window_->findChild<QWidget *>("btn_add")->isVisible());
}

void TestMainWindow::log_identical_lines_share_one_row()
{
    clear_logs();
    // Three identical lines share one row with a counter, while the file log gets every line.
    for (int i = 0; i < 3; ++i)
        window_->screen_log(2, "%s %d", "камера", 5);
    QCOMPARE(log()->count(), 1);
    QCOMPARE(row_body(0), QStringLiteral("[3] камера 5"));

    const QStringList lines = file_log();
    QCOMPARE(lines.size(), 3);
    for (const QString &line : lines)
        QVERIFY2(line.endsWith(QStringLiteral("[view] [info] камера 5")), qPrintable(line));

    window_->screen_log(2, "другая");
    QCOMPARE(log()->count(), 2);
    QCOMPARE(row_body(1), QStringLiteral("другая"));
}

void TestMainWindow::log_text_ending_last_row_counts_as_repeat()
{
    clear_logs();
    window_->screen_log(2, "A B");
    window_->screen_log(2, "B");
    QCOMPARE(log()->count(), 1);
    QCOMPARE(row_body(0), QStringLiteral("[2] A B"));
    // From the third line on the row carries the latest text.
    window_->screen_log(2, "B");
    QCOMPARE(log()->count(), 1);
    QCOMPARE(row_body(0), QStringLiteral("[3] B"));
    // Only the end counts.
    window_->screen_log(2, "[3]");
    QCOMPARE(log()->count(), 2);
}

void TestMainWindow::log_repeat_keeps_first_colour()
{
    clear_logs();
    window_->screen_log(0, "same");
    window_->screen_log(1, "same");
    window_->screen_log(2, "same");
    QCOMPARE(log()->count(), 1);
    QCOMPARE(row_body(0), QStringLiteral("[3] same"));
    // The row keeps the colour of the first line, an error, while the file log records each line's
    // own level.
    QCOMPARE(log()->item(0)->foreground().color(), QColor(221, 0, 0));
    const QStringList lines = file_log();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].endsWith(QStringLiteral("[view] [error] same")));
    QVERIFY(lines[1].endsWith(QStringLiteral("[view] [ok] same")));
    QVERIFY(lines[2].endsWith(QStringLiteral("[view] [info] same")));
}

void TestMainWindow::log_levels_have_their_colours()
{
    clear_logs();
    window_->screen_log(0, "error line");
    window_->screen_log(1, "ok line");
    window_->screen_log(2, "info line");
    window_->screen_log(5, "odd level");
    QCOMPARE(log()->count(), 4);
    // Level 0 is red and level 1 teal; level 2 and the unknown level 5 get no brush, which leaves
    // the default colour.
    QCOMPARE(log()->item(0)->foreground().color(), QColor(221, 0, 0));
    QCOMPARE(log()->item(1)->foreground().color(), QColor(0, 128, 128));
    QCOMPARE(log()->item(2)->foreground().style(), Qt::NoBrush);
    QCOMPARE(log()->item(3)->foreground().style(), Qt::NoBrush);
    const QStringList lines = file_log();
    QCOMPARE(lines.size(), 4);
    // A level without a name gets no prefix, just the separating blank.
    QVERIFY2(lines[3].endsWith(QStringLiteral("[view]  odd level")), qPrintable(lines[3]));
}

void TestMainWindow::log_counts_text_that_looks_like_a_counter()
{
    clear_logs();
    // The counter is put in front of the text, and text that already starts with a counter is not
    // taken for one; the third line only raises the added counter to [3].
    window_->screen_log(2, "[5] x");
    window_->screen_log(2, "[5] x");
    QCOMPARE(row_body(0), QStringLiteral("[2] [5] x"));
    window_->screen_log(2, "[5] x");
    QCOMPARE(row_body(0), QStringLiteral("[3] [5] x"));

    window_->screen_log(2, "[abc] y");
    window_->screen_log(2, "[abc] y");
    QCOMPARE(log()->count(), 2);
    QCOMPARE(row_body(1), QStringLiteral("[2] [abc] y"));
}

void TestMainWindow::log_keeps_at_most_loglimit_rows()
{
    clear_logs();
    for (int i = 1; i <= 100; ++i)
        window_->screen_log(2, "line %d.", i);
    QCOMPARE(log()->count(), 100);
    QCOMPARE(row_body(0), QStringLiteral("line 1."));

    window_->screen_log(2, "line %d.", 101);
    QCOMPARE(log()->count(), 100);
    // The oldest row goes first, while the file log keeps all 101 lines.
    QCOMPARE(row_body(0), QStringLiteral("line 2."));
    QCOMPARE(row_body(99), QStringLiteral("line 101."));
    QCOMPARE(file_log().size(), 101);

    // The limit is the setting's.
    app_settings.loglimit = 3;
    window_->screen_log(2, "one more");
    // 100 rows plus one new line make 101, and one row is dropped, so lowering the limit does not
    // trim the existing rows all at once.
    QCOMPARE(log()->count(), 100);
    clear_logs();
    for (int i = 0; i < 5; ++i)
        window_->screen_log(2, "short %d.", i);
    QCOMPARE(log()->count(), 3);
    // Five lines with a limit of 3 keep short 2., short 3. and short 4.
    QCOMPARE(row_body(0), QStringLiteral("short 2."));
}

void TestMainWindow::log_cuts_long_text()
{
    clear_logs();
    const QByteArray long_text(5000, 'a');
    // Passed through %s so the text is never read as a format.
    window_->screen_log(2, "%s", long_text.constData());
    QCOMPARE(row_body(0), QString(4095, QLatin1Char('a')));
    // The file log cuts its own line (prefix and text) at the same size.
    const QString line = file_log().value(0);
    const QString text = line.mid(line.indexOf(QStringLiteral("[view] ")) + 7);
    // The 7 bytes of [info] plus 4088 a's make up the 4095 bytes.
    QCOMPARE(text, QStringLiteral("[info] ") + QString(4095 - 7, QLatin1Char('a')));
}

// A character that straddles a bound is left out, in the row at its 4095
// bytes and in the file line, whose prefix moves its bound 7 bytes earlier.
void TestMainWindow::log_cut_ends_on_whole_character_data()
{
    QTest::addColumn<QByteArray>("character");
    QTest::newRow("two bytes") << QByteArray("Ж");
    QTest::newRow("three bytes") << QByteArray("€");
}

void TestMainWindow::log_cut_ends_on_whole_character()
{
    QFETCH(QByteArray, character);
    clear_logs();
    // The first character begins at the file line's last byte, the second at
    // the row's.
    const QByteArray head(4095 - 8, 'a');
    const QByteArray middle(7 - character.size(), 'b');
    const QByteArray text = head + character + middle + character + "tail";
    window_->screen_log(2, "%s", text.constData());

    const QString row = row_body(0);
    const QString row_shown = QString::fromUtf8(head + character + middle);
    QVERIFY2(row == row_shown, qPrintable(row.right(4)));

    // The background reader writes lines of its own from its thread at any
    // moment: only the view's line is counted, and every line of the file
    // must begin with its time, so that no rest of the cut text stands on a
    // line of its own.
    QFile f(QStringLiteral("vantrell.log"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArrayList view;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // Every line, including lines from other threads, must start with a timestamp.
        QVERIFY2(file_stamp.match(QString::fromUtf8(line)).hasMatch(), line.left(40).constData());
        if (line.contains("] [view] "))
            view << line.mid(line.indexOf("] [view] ") + 9);
    }
    QCOMPARE(view.size(), 1);
    // On failure, shows the line's last 8 bytes in hex.
    QVERIFY2(view[0] == "[info] " + head, view[0].right(8).toHex(' ').constData());
}

void TestMainWindow::exLog_maps_unknown_level_to_info()
{
    clear_logs();
    // Levels 7 and -1 are both logged as info, with no colour.
    window_->exLog(7, QStringLiteral("seven"));
    window_->exLog(-1, QStringLiteral("minus one"));
    QCOMPARE(log()->count(), 2);
    QCOMPARE(log()->item(0)->foreground().style(), Qt::NoBrush);
    const QStringList lines = file_log();
    QVERIFY(lines.value(0).endsWith(QStringLiteral("[view] [info] seven")));
    QVERIFY(lines.value(1).endsWith(QStringLiteral("[view] [info] minus one")));

    window_->exLog(0, QStringLiteral("red"));
    // Level 0 through exLog is still red.
    QCOMPARE(log()->item(2)->foreground().color(), QColor(221, 0, 0));
}

void TestMainWindow::exLog_shows_percent_sign_unchanged()
{
    clear_logs();
    // exLog takes its text as given, so percent sequences show unchanged and nothing is read from
    // them.
    const QString msg = QStringLiteral("100% готово %s %d %n");
    window_->exLog(1, msg);
    QCOMPARE(row_body(0), msg);
    QVERIFY(file_log().value(0).endsWith(QStringLiteral("[view] [ok] ") + msg));
}

void TestMainWindow::exLog_keeps_Cyrillic()
{
    clear_logs();
    // A repeat of Cyrillic text is still matched, giving the [2] row.
    const QString msg =
        QStringLiteral("Запущен поиск по протоколу AgentMirvo с интервалом 30 сек.");
    window_->exLog(2, msg);
    window_->exLog(2, msg);
    QCOMPARE(row_body(0), QStringLiteral("[2] ") + msg);
}

// Keys and texts of the network reach the rows: their control bytes show
// escaped, as in the file line, and repeats and the filter still find them.
void TestMainWindow::log_row_shows_control_bytes_escaped()
{
    clear_logs();
    // The newline, the carriage return and byte 1 are shown escaped, so the text stays on one row
    // and one file line.
    const QString forged = QStringLiteral("DS-X1\n[2026-12-16 00:00:00] [error] forged\r\x01");
    const QString shown = QStringLiteral("DS-X1\\n[2026-12-16 00:00:00] [error] forged\\r\\x01");
    window_->exLog(2, forged);
    QCOMPARE(rows().size(), 1);
    QCOMPARE(row_body(0), shown);
    QCOMPARE(file_log().size(), 1);
    QVERIFY2(file_log().value(0).endsWith(QStringLiteral("[view] [info] ") + shown),
             qPrintable(file_log().value(0)));

    window_->exLog(2, forged);
    // A repeat is matched on the escaped form.
    QCOMPARE(row_body(0), QStringLiteral("[2] ") + shown);

    // The key holds a real newline, yet it matches row 0, whose shown text has the newline
    // escaped; the new line, which lacks the key, is hidden.
    window_->selected_key = QStringLiteral("X1\n[");
    window_->screen_log(2, "Найдена камера %s", "DS-Y2");
    QVERIFY(!log()->item(0)->isHidden());
    QVERIFY(log()->item(1)->isHidden());
}

void TestMainWindow::filter_hides_rows_without_selected_key()
{
    clear_logs();
    window_->screen_log(2, "DS123 found");
    window_->screen_log(2, "DS456 found");
    window_->screen_log(2, "DS123 ready");

    window_->selected_key = QStringLiteral("DS123");
    // Applies the key to the rows already there.
    window_->filter_log();
    QVERIFY(!log()->item(0)->isHidden());
    QVERIFY(log()->item(1)->isHidden());
    QVERIFY(!log()->item(2)->isHidden());

    // Case matters.
    window_->selected_key = QStringLiteral("ds123");
    window_->filter_log();
    QVERIFY(log()->item(0)->isHidden());

    // An empty key shows every row.
    window_->selected_key.clear();
    window_->filter_log();
    for (int i = 0; i < log()->count(); ++i)
        QVERIFY(!log()->item(i)->isHidden());
}

void TestMainWindow::filter_applies_to_new_rows()
{
    clear_logs();
    window_->selected_key = QStringLiteral("DS123");
    window_->screen_log(2, "DS456 found");
    window_->screen_log(2, "DS123 found");
    QVERIFY(log()->item(0)->isHidden());
    QVERIFY(!log()->item(1)->isHidden());
}

void TestMainWindow::filter_off_leaves_rows_alone()
{
    clear_logs();
    // While the filter is off, filter_log hides nothing; once it is back on, the same call hides
    // the row.
    window_->log_filter = false;
    window_->selected_key = QStringLiteral("DS123");
    window_->screen_log(2, "DS456 found");
    window_->filter_log();
    QVERIFY(!log()->item(0)->isHidden());
    window_->log_filter = true;
    window_->filter_log();
    QVERIFY(log()->item(0)->isHidden());
}

// A new line re-applies the filter to every row, also to rows that changed
// since the last line without the filter being applied: a repeat that
// rewrote the last row, lines logged while the filter was off, and a new
// selected key.
void TestMainWindow::filter_catches_up_with_rows_changed_between_lines_data()
{
    QTest::addColumn<QStringList>("steps"); // "key:K", "off", "on" or a line to log
    QTest::addColumn<QList<bool>>("hidden");

    // Trace: DS456 found is hidden under the key [2] DS4; its repeat turns the row into [2] DS456
    // found, which contains the key; the next line re-applies the filter, so row 0 shows and DS789
    // other is hidden.
    QTest::newRow("repeat brings the key into its row")
        << QStringList{"key:[2] DS4", "DS456 found", "DS456 found", "DS789 other"}
        << QList<bool>{false, true};
    QTest::newRow("lines logged while the filter was off")
        << QStringList{"key:DS123",   "DS123 seen", "off",        "DS456 found",
                       "DS456 ready", "on",         "DS123 found"}
        << QList<bool>{false, true, true, false};
    QTest::newRow("key changed without a pass")
        << QStringList{"key:DS123", "DS123 found", "DS456 found", "key:DS456", "DS456 ready"}
        << QList<bool>{true, false, false};
    QTest::newRow("key cleared without a pass")
        << QStringList{"key:DS123", "DS456 found", "key:", "DS789 found"}
        << QList<bool>{false, false};
}

void TestMainWindow::filter_catches_up_with_rows_changed_between_lines()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<bool>, hidden);
    clear_logs();
    window_->log_filter = true;
    window_->selected_key.clear();
    window_->filter_log();
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("key:")))
            window_->selected_key = step.mid(4);
        else if (step == QLatin1String("off"))
            window_->log_filter = false;
        else if (step == QLatin1String("on"))
            window_->log_filter = true;
        else
            window_->screen_log(2, "%s", step.toUtf8().constData());
    }
    // Only restores the flag; no pass is made here, so the states checked are the ones the last
    // line left.
    window_->log_filter = true;
    QCOMPARE(log()->count(), hidden.size());
    for (int i = 0; i < log()->count(); ++i)
        QVERIFY2(log()->item(i)->isHidden() == hidden.at(i),
                 qPrintable(QStringLiteral("row %1: %2").arg(i).arg(log()->item(i)->text())));
    // Leaves every row visible, with no key set.
    window_->selected_key.clear();
    window_->filter_log();
}

// The count above the table grows with a burst of devices. On a form with
// less room than it asks for, a label of a new width shares the room out
// again and resizes the table, which then measures every column anew.
void TestMainWindow::device_count_leaves_the_table_in_place()
{
    window_->show();
    // Three quarters of the width the window asks for, so the layout has less room than it wants.
    window_->resize(window_->sizeHint().width() * 3 / 4, 600);
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QCoreApplication::processEvents();
    const auto *table = window_->findChild<QTableView *>(QStringLiteral("camlist"));
    QVERIFY(table);
    const QRect before = table->geometry();
    // Each count is one digit longer than the last, which widens the label each time.
    for (const int count : {1, 12, 123, 1234, 12345}) {
        window_->on_add_camera(count, QString(), 0);
        // Handles the pending layout requests now, so the geometry is compared after the layout
        // has been redone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QCOMPARE(table->geometry(), before);
    }
}

// The window's table and its device list, holding two devices: row 0
// upright, row 1 rebooting. False when the window lacks either.
bool TestMainWindow::list_with_upright_and_rebooting_rows(const QTableView *&table,
                                                          JornModel *&model)
{
    table = window_->findChild<QTableView *>(QStringLiteral("camlist"));
    // Each lookup checks the one before it, so a missing table or model returns false instead of
    // crashing.
    const auto *proxy = table ? qobject_cast<QSortFilterProxyModel *>(table->model()) : nullptr;
    model = proxy ? qobject_cast<JornModel *>(proxy->sourceModel()) : nullptr;
    if (!model)
        return false;
    camera plain;
    plain.serial = "JRN4-000001";
    plain.flags = camera::flag_identity;
    camera rebooting = plain;
    rebooting.serial = "JRN4-000002";
    // rebooted set to 1 with a reboot counter marks the second device as rebooting.
    rebooting.rebooted = 1;
    rebooting.reboot_counter = 20;
    // Both devices must be added; if the first add fails, the second is not tried.
    return model->add_camera(plain) && model->add_camera(rebooting);
}

// Rows are in the application's font, italic while a reboot is pending; a
// change of that font reaches the rows.
void TestMainWindow::row_font_follows_the_application_font()
{
    const QTableView *table = nullptr;
    JornModel *model = nullptr;
    QVERIFY(list_with_upright_and_rebooting_rows(table, model));
    const auto font = [model](int row) {
        // The font the model gives for column 1 of that row.
        return qvariant_cast<QFont>(model->data(model->index(row, 1), Qt::FontRole));
    };

    const QFont original = QApplication::font();
    QFont larger = original;
    larger.setPointSize(original.pointSize() + 7);
    QApplication::setFont(larger);
    // The size is read back from the application font rather than computed.
    const int size = QApplication::font().pointSize();
    const QFont now_plain = font(0);
    const QFont now_italic = font(1);
    // The original font is restored before any comparison, so a failed QCOMPARE cannot leave the
    // larger font in place for later tests.
    QApplication::setFont(original);

    QCOMPARE(now_plain.pointSize(), size);
    QVERIFY(!now_plain.italic());
    QCOMPARE(now_italic.pointSize(), size);
    QVERIFY(now_italic.italic());
    // Once the original font is back, the rows follow it again.
    QCOMPARE(font(0).pointSize(), original.pointSize());
    QVERIFY(font(1).italic());
}

void TestMainWindow::row_font_of_an_upright_row_is_the_tables_own()
{
    const QTableView *table = nullptr;
    JornModel *model = nullptr;
    QVERIFY(list_with_upright_and_rebooting_rows(table, model));
    const auto font = [model](int row) {
        return qvariant_cast<QFont>(model->data(model->index(row, 1), Qt::FontRole));
    };

    // The same font with the same attributes set: resolving it against the
    // table's font (as the delegate does for every cell) hands on the
    // table's font itself.
    const QFont upright = font(0);
    QCOMPARE(upright, table->font());
    // The same attributes are marked as set on both fonts.
    QCOMPARE(upright.resolve(), table->font().resolve());
    QVERIFY(!upright.resolve(table->font()).italic());
    // A row of a rebooting device is still shown in italics, in the table's
    // font otherwise.
    const QFont slanted = font(1).resolve(table->font());
    QVERIFY(slanted.italic());
    QCOMPARE(slanted.family(), table->font().family());
    QCOMPARE(slanted.pointSize(), table->font().pointSize());
}

void TestMainWindow::btn_log_collapses_and_expands()
{
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    auto *button = window_->findChild<QPushButton *>("btn_log");
    QVERIFY(log()->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(log()->isHidden());
    QCOMPARE(button->text(), QStringLiteral("Развернуть"));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(log()->isVisible());
    QCOMPARE(button->text(), QStringLiteral("Свернуть"));
}

void TestMainWindow::btn_log_clear_removes_all_rows()
{
    window_->screen_log(1, "something");
    // At least two rows, because the version line is already there.
    QVERIFY(log()->count() >= 2);
    QTest::mouseClick(window_->findChild<QPushButton *>("btn_log_clear"), Qt::LeftButton);
    // The button leaves no rows, not even the version line.
    QCOMPARE(log()->count(), 0);
    // A line after clearing is a new row, not a repeat.
    window_->screen_log(1, "something");
    QCOMPARE(row_body(0), QStringLiteral("something"));
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
