// Where a library named as on Windows is looked for, and the refusal of any
// path that would depend on the working directory.

#include "platform/dynamic_library.h"

#include <QCoreApplication>
#include <QtTest>

#include <cerrno>

// folder() is the program's own folder, which library_file uses as the base for any name that is
// not absolute.
class TestDynamicLibrary : public QObject
{
    Q_OBJECT

    static QString folder() { return QCoreApplication::applicationDirPath(); }

  private slots:
    void library_file_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        // A ".dll" name becomes "lib" + stem + ".so" in the program's folder. The stem keeps its
        // case, so "SADP.DLL" gives "libSADP.so".
        QTest::newRow("windows name") << "sadp.dll" << folder() + "/libsadp.so";
        QTest::newRow("upper-case ending") << "SADP.DLL" << folder() + "/libSADP.so";
        QTest::newRow("lib prefix kept") << "libsadp.dll" << folder() + "/libsadp.so";
        QTest::newRow("own naming kept") << "libsadp.so" << folder() + "/libsadp.so";
        QTest::newRow("sub-folder of the program's")
            << "sdk/sadp.dll" << folder() + "/sdk/libsadp.so";
        // An absolute path comes back unchanged, ".dll" ending included.
        QTest::newRow("absolute as it stands") << "/opt/x/sadp.dll"
                                               << "/opt/x/sadp.dll";
        QTest::newRow("non-ASCII") << "сдк.dll" << folder() + "/libсдк.so";
        // An empty name gives an empty path, not the program's folder.
        QTest::newRow("empty") << ""
                               << "";
    }

    void library_file()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(QString::fromStdString(platform::library_file(name.toStdWString())), file);
    }

    // A bare library name is refused with ENOENT, even one the system could find, and so is an
    // empty name.
    void load_library_file_relative_path_is_refused()
    {
        QVERIFY(!platform::load_library_file("libc.so.6"));
        QCOMPARE(platform::library_last_error(), ENOENT);
        QVERIFY(!platform::load_library_file(""));
        QCOMPARE(platform::library_last_error(), ENOENT);
    }

    // A null module makes library_symbol fail with EINVAL, and free_library of null returns false.
    void library_symbol_without_module_fails()
    {
        QVERIFY(!platform::library_symbol(nullptr, "x"));
        QCOMPARE(platform::library_last_error(), EINVAL);
        QVERIFY(!platform::free_library(nullptr));
    }
};

QTEST_GUILESS_MAIN(TestDynamicLibrary)
#include "test_dynamic_library.moc"
