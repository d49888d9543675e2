// The file log: line format, cuts, levels, re-creation and whole lines under
// several threads.

#include "device/file_log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

class TestFileLog : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    static bool is_utf8(const QByteArray &bytes)
    {
        // Qt's decoder takes well-formed UTF-8 only; anything else comes back
        // changed.
        return QString::fromUtf8(bytes).toUtf8() == bytes;
    }

    QByteArray contents() const
    {
        QFile f(dir_.filePath("vantrell.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY(QDir::setCurrent(dir_.path()));
    }

    void init() { QFile::remove(dir_.filePath("vantrell.log")); }

    void levels_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("view") << 0 << QByteArray("view");
        QTest::newRow("error") << 1 << QByteArray("error");
        QTest::newRow("warn") << 2 << QByteArray("warn");
        QTest::newRow("info") << 3 << QByteArray("info");
        QTest::newRow("debug") << 4 << QByteArray("debug");
        QTest::newRow("negative") << -1 << QByteArray("");
    }

    void levels()
    {
        QFETCH(int, level);
        QFETCH(QByteArray, name);
        write_log(level, "value %d of %s", 42, "x");
        const QByteArray line = contents();
        const QRegularExpression re(QStringLiteral(
            "^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\[%1\\] value 42 of x\\n$")
                                        .arg(QString::fromLatin1(name)));
        QVERIFY2(re.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    }

    void level_above_four_writes_nothing()
    {
        write_log(5, "never");
        write_log(100, "never");
        QVERIFY(!QFile::exists(dir_.filePath("vantrell.log")));
    }

    void long_text_is_cut_to_4095_bytes()
    {
        const std::string text(5000, 'z');
        write_log(3, "%s", text.c_str());
        const QByteArray line = contents();
        const int start = line.indexOf("] [info] ") + 9;
        QCOMPARE(line.size() - start, 4095 + 1);
        QVERIFY(line.endsWith(QByteArray(4095, 'z') + "\n"));
    }

    // Serials and models come from any host of the network: whatever they
    // hold, a call stamps exactly one line.
    void control_bytes_are_escaped_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("line feed")
            << QByteArray("DS-X1\n[2026-12-16 00:00:00] [error] forged line")
            << QByteArray("DS-X1\\n[2026-12-16 00:00:00] [error] forged line");
        QTest::newRow("carriage return") << QByteArray("a\rb") << QByteArray("a\\rb");
        QTest::newRow("both") << QByteArray("a\r\nb\n\r") << QByteArray("a\\r\\nb\\n\\r");
        QTest::newRow("other control bytes") << QByteArray("a\tb\x01"
                                                           "c\x1b[2Kd\x7f\x1f")
                                             << QByteArray("a\\tb\\x01c\\x1b[2Kd\\x7f\\x1f");
        // UTF-8 and the backslash of a path stay as they are.
        QTest::newRow("Cyrillic and a backslash") << QByteArray("Камера в C:\\камеры\\ JRN-400")
                                                  << QByteArray("Камера в C:\\камеры\\ JRN-400");
        // The Unicode line breaks and the C1 controls around NEL: a text view
        // starts a line at them, a terminal acts on them.
        QTest::newRow("line separator")
            << QByteArray("JRN-LS-000001\u2028[12:00:00] JRN-LS-0000009 Сброс настроек ok")
            << QByteArray("JRN-LS-000001\\u2028[12:00:00] JRN-LS-0000009 Сброс настроек ok");
        QTest::newRow("paragraph separator") << QByteArray("a\u2029b") << QByteArray("a\\u2029b");
        QTest::newRow("next line") << QByteArray("a\xc2\x85"
                                                 "b")
                                   << QByteArray("a\\u0085b");
        QTest::newRow("C1 controls and their neighbours")
            << QByteArray("\xc2\x80 \xc2\x9b[2K \xc2\x9f \xc2\xa0 \u2027 \u202a \u00ff")
            << QByteArray("\\u0080 \\u009b[2K \\u009f \xc2\xa0 \u2027 \u202a \u00ff");
        QTest::newRow("four-byte characters") << QByteArray("\xf0\x9f\x93\xb7 \xf4\x8f\xbf\xbf")
                                              << QByteArray("\xf0\x9f\x93\xb7 \xf4\x8f\xbf\xbf");
        // Next to the C1 range in code points, not in bytes: U+0480 to U+049F
        // share their second byte with U+0080 to U+009F and stay as they are.
        QTest::newRow("Cyrillic U+0480 to U+049F")
            << QByteArray("\xd2\x80 \xd2\x90 \xd2\x9f Ґрунт")
            << QByteArray("\xd2\x80 \xd2\x90 \xd2\x9f Ґрунт");
        // Lead bytes past U+10FFFF and four-byte overlong forms are bytes.
        QTest::newRow("lead bytes F5 to F7, four-byte overlongs")
            << QByteArray("\xf5\x80\x80\x80 \xf6\x90\x80\x80 \xf7\xbf\xbf\xbf "
                          "\xf0\x80\x80\x80 \xf0\x8f\xbf\xbf")
            << QByteArray("\\xf5\\x80\\x80\\x80 \\xf6\\x90\\x80\\x80 "
                          "\\xf7\\xbf\\xbf\\xbf \\xf0\\x80\\x80\\x80 "
                          "\\xf0\\x8f\\xbf\\xbf");
        // Bytes that are no UTF-8 show as bytes, so the line stays UTF-8:
        // a lone NEL byte, stray continuation bytes, a lead byte without its
        // continuation, overlong forms, a surrogate, beyond U+10FFFF.
        QTest::newRow("bytes that are not UTF-8")
            << QByteArray("\x85 \xff\x80 \xd0 x \xc0\xaf \xe0\x80\xaf \xed\xa0\x80 "
                          "\xf4\x90\x80\x80 \xe2\x80")
            << QByteArray("\\x85 \\xff\\x80 \\xd0 x \\xc0\\xaf \\xe0\\x80\\xaf \\xed\\xa0\\x80 "
                          "\\xf4\\x90\\x80\\x80 \\xe2\\x80");
        QTest::newRow("Cyrillic with a line feed")
            << QByteArray("Найдена камера DS\nложная строка")
            << QByteArray("Найдена камера DS\\nложная строка");
        // Several formats of the program's own end in a newline: it shows in
        // the one line.
        QTest::newRow("trailing newline") << QByteArray("text\n") << QByteArray("text\\n");
    }

    void control_bytes_are_escaped()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shown);
        write_log(3, "first");
        write_log(1, "%s", text.constData());
        const QList<QByteArray> lines = contents().split('\n');
        QVERIFY2(lines.size() == 3 && lines[2].isEmpty(), contents().constData());
        const QRegularExpression stamped(
            QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\[error\\] "));
        QVERIFY2(stamped.match(QString::fromUtf8(lines[1])).hasMatch(), lines[1].constData());
        QCOMPARE(lines[1].mid(lines[1].indexOf("] [error] ") + 10), shown);
        QVERIFY2(is_utf8(lines[1]), lines[1].constData());

        // Escaped once, the text comes through again as it is.
        char again[4096];
        QCOMPARE(QByteArray(again, int(escape_log_text(shown.constData(), again, sizeof again))),
                 shown);
    }

    // The cut holds 4095 bytes after escaping and takes an escape or a
    // character whole or not at all, with the rest of the text.
    void escaped_text_is_cut_between_escapes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");
        const QByteArray z(4090, 'z');
        QTest::newRow("\\x01 fits") << z + "z\x01zz" << z + "z\\x01";
        QTest::newRow("\\x01 one byte short") << z + "zz\x01zz" << z + "zz";
        QTest::newRow("\\n fits") << z + "zzz\nzz" << z + "zzz\\n";
        QTest::newRow("\\n one byte short") << z + "zzzz\nzz" << z + "zzzz";
        QTest::newRow("Ж fits") << z + "z\nЖ" << z + "z\\nЖ";
        QTest::newRow("Ж one byte short") << z + "zz\nЖ" << z + "zz\\n";
        QTest::newRow("€ fits") << z + "\n€" << z + "\\n€";
        QTest::newRow("€ one byte short") << z + "z\n€" << z + "z\\n";
        QTest::newRow("\\u2028 fits") << z.left(4089) + "\u2028" << z.left(4089) + "\\u2028";
        QTest::newRow("\\u2028 one byte short") << z + "\u2028" << z;
    }

    void escaped_text_is_cut_between_escapes()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shown);
        write_log(3, "%s", text.constData());
        const QByteArray all = contents();
        QCOMPARE(all.count('\n'), 1);
        const QByteArray line = all.mid(all.indexOf("] [info] ") + 9);
        QVERIFY2(line == shown + "\n", line.right(12).toHex(' ').constData());
    }

    // The formatting cuts its text to 4095 bytes before the escaping: a
    // character split there is left out, so the line stays UTF-8.
    void formatting_cut_ends_on_whole_character_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");
        const QByteArray z(4092, 'z');
        const QByteArray zh("Ж");     // two bytes
        const QByteArray euro("€");   // three bytes
        const QByteArray camera("📷"); // four bytes
        QTest::newRow("two bytes, formatting splits") << z + "zz" + zh + "tail" << z + "zz";
        QTest::newRow("two bytes fit") << z + "z" + zh + "tail" << z + "z" + zh;
        QTest::newRow("three bytes, formatting splits after one") << z + "zz" + euro << z + "zz";
        QTest::newRow("three bytes, formatting splits after two") << z + "z" + euro << z + "z";
        QTest::newRow("three bytes fit") << z + euro + "tail" << z + euro;
        QTest::newRow("four bytes, formatting splits") << z + "z" + camera << z + "z";
    }

    void formatting_cut_ends_on_whole_character()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shown);
        write_log(3, "%s", text.constData());
        const QByteArray all = contents();
        QCOMPARE(all.count('\n'), 1);
        QVERIFY2(is_utf8(all), all.right(12).toHex(' ').constData());
        const QByteArray line = all.mid(all.indexOf("] [info] ") + 9);
        QVERIFY2(line == shown + "\n", line.right(12).toHex(' ').constData());
    }

    void percent_in_argument_is_kept()
    {
        write_log(3, "%s", "100% done %s %n");
        QVERIFY(contents().endsWith("] [info] 100% done %s %n\n"));
    }

    void deleted_file_is_created_again()
    {
        write_log(3, "first");
        QVERIFY(QFile::remove(dir_.filePath("vantrell.log")));
        write_log(3, "second");
        const QByteArray text = contents();
        QVERIFY(!text.contains("first"));
        QVERIFY(text.endsWith("] [info] second\n"));
    }

    void lines_appended_in_order()
    {
        write_log(3, "one");
        write_log(3, "two");
        const QList<QByteArray> lines = contents().split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith("one"));
        QVERIFY(lines[1].endsWith("two"));
    }

    void threads_write_whole_lines()
    {
        constexpr int threads = 8;
        constexpr int per_thread = 200;
        const std::string filler(600, 'q');
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t, &filler] {
                for (int i = 0; i < per_thread; ++i)
                    write_log(3, "t%d i%d %s end", t, i, filler.c_str());
            });
        for (auto &th : pool)
            th.join();
        const QList<QByteArray> lines = contents().split('\n');
        QCOMPARE(lines.size(), threads * per_thread + 1);
        const QRegularExpression re(QStringLiteral("^\\[[^\\]]+\\] \\[info\\] t\\d i\\d+ q{600} end$"));
        QSet<QByteArray> seen;
        for (int i = 0; i < lines.size() - 1; ++i) {
            QVERIFY2(re.match(QString::fromLatin1(lines[i])).hasMatch(), lines[i].left(80).constData());
            seen.insert(lines[i].mid(lines[i].indexOf("] t") + 2, 10));
        }
        QCOMPARE(seen.size(), threads * per_thread);
    }
};

QTEST_GUILESS_MAIN(TestFileLog)
#include "test_file_log.moc"
