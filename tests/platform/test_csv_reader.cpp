// The CSV reader: splitting, quoting, line ends, UTF-8 decoding and the
// answers for files it cannot read.

#include "platform/csv_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include <sys/stat.h>

using rows_t = std::vector<std::vector<std::string>>;
// Registers the row list type so a QTest data column can carry expected rows.
Q_DECLARE_METATYPE(rows_t)

namespace
{

// Renders rows as one line for QCOMPARE. Each field is wrapped in angle brackets, fields are
// joined by commas and rows by " / ", so empty fields stay visible and a mismatch prints both
// sides. For example, {{"a", ""}, {"b"}} gives "<a>,<> / <b>".
QString show(const rows_t &rows)
{
    QStringList out;
    for (const auto &row : rows) {
        QStringList fields;
        for (const std::string &f : row)
            fields << "<" + QString::fromStdString(f) + ">";
        out << fields.join(",");
    }
    return out.join(" / ");
}

} // namespace

// Each data slot feeds the test slot of the same name row by row. dir_ lives for the whole run and
// holds every file the read_file cases write.
class test_csv_reader final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();

    void parse_cases_data();
    void parse_cases();

    void read_file_utf8_decodedAndBomSkipped();
    void read_file_invalidUtf8_becomesReplacement();
    void read_file_crlfAndSeparators_sameRows_data();
    void read_file_crlfAndSeparators_sameRows();
    void read_file_unreadable_noRows();
    void read_file_unknownCodec_noRows();

  private:
    QString write(const QString &name, const QByteArray &bytes);
    QTemporaryDir dir_;
};

// Runs once before all cases, so a folder that cannot be made stops the run before any file case
// writes into it.
void test_csv_reader::initTestCase()
{
    QVERIFY(dir_.isValid());
}

// Creates or truncates the named file in dir_ and returns its full path. It returns an empty
// string when the file cannot be opened, and callers pass the result on without checking it.
QString test_csv_reader::write(const QString &name, const QByteArray &bytes)
{
    QFile f(dir_.filePath(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write(bytes);
    return f.fileName();
}

// The separator may be several characters. An empty quote turns quoting off.
void test_csv_reader::parse_cases_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<QByteArray>("quote");
    QTest::addColumn<rows_t>("rows");

    QTest::newRow("semicolon") << QByteArray("a;b;c\nd;e;f\n") << QByteArray(";")
                               << QByteArray("\"") << rows_t{{"a", "b", "c"}, {"d", "e", "f"}};
    QTest::newRow("comma, no final line end") << QByteArray("a,b\nc,d") << QByteArray(",")
                                              << QByteArray("\"") << rows_t{{"a", "b"}, {"c", "d"}};
    // Only the whole three-character " | " splits, so "a | b |c| d" splits once, after "a", and "b
    // |c| d" stays one field.
    QTest::newRow("blank bar blank") << QByteArray("a | b |c| d") << QByteArray(" | ")
                                     << QByteArray("\"") << rows_t{{"a", "b |c| d"}};
    // A bare "|" splits without trimming: the blanks beside it stay in the fields.
    QTest::newRow("bar keeps blanks") << QByteArray("a | b|c") << QByteArray("|")
                                      << QByteArray("\"") << rows_t{{"a ", " b", "c"}};
    QTest::newRow("other separator: one field")
        << QByteArray("a;b;c") << QByteArray(",") << QByteArray("\"") << rows_t{{"a;b;c"}};
    QTest::newRow("empty fields") << QByteArray(";;x;\n;\n") << QByteArray(";") << QByteArray("\"")
                                  << rows_t{{"", "", "x", ""}, {"", ""}};
    QTest::newRow("double quotes around separator")
        << QByteArray("\"a;b\";c") << QByteArray(";") << QByteArray("\"") << rows_t{{"a;b", "c"}};
    QTest::newRow("single quotes around separator")
        << QByteArray("'a,b','c'") << QByteArray(",") << QByteArray("'") << rows_t{{"a,b", "c"}};
    QTest::newRow("doubled quote is one quote")
        << QByteArray("\"say \"\"hi\"\"\";x") << QByteArray(";") << QByteArray("\"")
        << rows_t{{"say \"hi\"", "x"}};
    QTest::newRow("doubled single quote")
        << QByteArray("'it''s'|y") << QByteArray("|") << QByteArray("'") << rows_t{{"it's", "y"}};
    QTest::newRow("quote inside unquoted field is text")
        << QByteArray("ab\"c;d'e") << QByteArray(";") << QByteArray("\"")
        << rows_t{{"ab\"c", "d'e"}};
    // Only the given quote character groups text. Here the single quotes are plain text, so both
    // semicolons split.
    QTest::newRow("other quote is text") << QByteArray("'a;b';c") << QByteArray(";")
                                         << QByteArray("\"") << rows_t{{"'a", "b'", "c"}};
    // The blank before the opening quote is dropped, but the blank after the closing quote is
    // kept, giving "p | q ".
    QTest::newRow("blanks before an opening quote")
        << QByteArray("k | \"p | q\" | 1") << QByteArray("|") << QByteArray("\"")
        << rows_t{{"k ", "p | q ", " 1"}};
    QTest::newRow("quoted empty field")
        << QByteArray("\"\";\"\"") << QByteArray(";") << QByteArray("\"") << rows_t{{"", ""}};
    QTest::newRow("line end inside quotes") << QByteArray("\"a\nb\";c\nd") << QByteArray(";")
                                            << QByteArray("\"") << rows_t{{"a\nb", "c"}, {"d"}};
    // Text after a closing quote is appended to the field: "ab" followed by cd gives "abcd".
    QTest::newRow("text after closing quote kept")
        << QByteArray("\"ab\"cd;e") << QByteArray(";") << QByteArray("\"") << rows_t{{"abcd", "e"}};
    // Without a closing quote the field runs to the end of the input and takes the separators and
    // line ends with it.
    QTest::newRow("unclosed quote takes the rest")
        << QByteArray("\"a;b\nc;d") << QByteArray(";") << QByteArray("\"") << rows_t{{"a;b\nc;d"}};
    QTest::newRow("CRLF, CR and LF")
        << QByteArray("a;b\r\nc;d\re;f\n") << QByteArray(";") << QByteArray("\"")
        << rows_t{{"a", "b"}, {"c", "d"}, {"e", "f"}};
    // Empty lines give no row whether they end in LF or CR LF. A line holding only a blank does
    // give a row, as the next case shows.
    QTest::newRow("empty lines give no row")
        << QByteArray("\n\r\na\n\n\r\nb\r\n\r\n") << QByteArray(";") << QByteArray("\"")
        << rows_t{{"a"}, {"b"}};
    QTest::newRow("blank line is a row")
        << QByteArray(" \n") << QByteArray(";") << QByteArray("\"") << rows_t{{" "}};
    QTest::newRow("empty text") << QByteArray("") << QByteArray(";") << QByteArray("\"")
                                << rows_t{};
    // A line whose only field is a quoted empty string still gives a row with one empty field,
    // unlike an empty line.
    QTest::newRow("quoted field alone on last line")
        << QByteArray("a\n\"\"") << QByteArray(";") << QByteArray("\"") << rows_t{{"a"}, {""}};
    // With no quote character, the double quotes are ordinary text and stay in the fields.
    QTest::newRow("no quote character")
        << QByteArray("\"a;b\"") << QByteArray(";") << QByteArray("") << rows_t{{"\"a", "b\""}};
    // csv_parse gets the Cyrillic text as UTF-8 bytes and must return it byte for byte.
    QTest::newRow("multi-byte text untouched") << QByteArray("Камера;пароль") << QByteArray(";")
                                               << QByteArray("\"") << rows_t{{"Камера", "пароль"}};
}

// Compares the rendered text rather than the vectors, so a failure prints both row lists.
void test_csv_reader::parse_cases()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, separator);
    QFETCH(QByteArray, quote);
    QFETCH(rows_t, rows);
    const rows_t got =
        platform::csv_parse(text.toStdString(), separator.toStdString(), quote.toStdString());
    QCOMPARE(show(got), show(rows));
}

// The file starts with the UTF-8 byte order mark, which must not end up in the first field. The
// second field quotes a separator.
void test_csv_reader::read_file_utf8_decodedAndBomSkipped()
{
    const QString path = write("bom.csv", "\xEF\xBB\xBF"
                                          "ключ;\"пароль;с точкой\";1\n");
    const rows_t rows =
        platform::csv_read_file(QFile::encodeName(path).toStdString(), ";", "\"", "UTF-8");
    QCOMPARE(show(rows), show(rows_t{{"ключ", "пароль;с точкой", "1"}}));
    // The codec name in another spelling reads the same.
    QCOMPARE(
        show(platform::csv_read_file(QFile::encodeName(path).toStdString(), ";", "\"", "utf8")),
        show(rows));
}

void test_csv_reader::read_file_invalidUtf8_becomesReplacement()
{
    // A stray continuation byte, a cut sequence, an overlong slash and an
    // encoded surrogate each become U+FFFD; the separators still split.
    const QString path = write("bad.csv", "a\x80;b\xD0;\xC0\xAF;\xED\xA0\x80;ok\n");
    const rows_t rows =
        platform::csv_read_file(QFile::encodeName(path).toStdString(), ";", "\"", "UTF-8");
    // Five fields show that each bad sequence was replaced without swallowing the separator after
    // it.
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].size(), std::size_t(5));
    QCOMPARE(QString::fromStdString(rows[0][0]), QString("a\uFFFD"));
    QCOMPARE(QString::fromStdString(rows[0][1]), QString("b\uFFFD"));
    // The overlong form gives one U+FFFD per byte, two in all, not one for the sequence.
    QCOMPARE(QString::fromStdString(rows[0][2]), QString("\uFFFD\uFFFD"));
    // The three bytes of the encoded surrogate likewise give three U+FFFD.
    QCOMPARE(QString::fromStdString(rows[0][3]), QString("\uFFFD\uFFFD\uFFFD"));
    QCOMPARE(QString::fromStdString(rows[0][4]), QString("ok"));
    // Every field must be well-formed UTF-8: a Qt decode and re-encode must give back the same
    // bytes, which fails if a raw invalid byte remains.
    for (const std::string &f : rows[0])
        QVERIFY(QString::fromUtf8(f.c_str()).toUtf8() == QByteArray::fromStdString(f));
}

// Eight rows: each of the four separators with each of the two quote characters.
void test_csv_reader::read_file_crlfAndSeparators_sameRows_data()
{
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<QByteArray>("quote");
    for (const char *sep : {";", ",", " | ", "|"})
        for (const char *quote : {"\"", "'"})
            QTest::addRow("[%s] %s", sep, quote) << QByteArray(sep) << QByteArray(quote);
}

// Each row writes a CR LF file whose first line ends in a separator, which gives an empty third
// field.
void test_csv_reader::read_file_crlfAndSeparators_sameRows()
{
    QFETCH(QByteArray, separator);
    QFETCH(QByteArray, quote);
    // One file per pair, written with CR LF, with a field that holds the
    // separator and the quote and one that is empty.
    const QByteArray special = "x" + separator + quote + "y";
    // For ";" and a double quote this builds "x;""y", which reads back as x;"y, the value of
    // special.
    const QByteArray escaped = quote + "x" + separator + quote + quote + "y" + quote;
    // "Ω" is two UTF-8 bytes, so every pair is also checked on multi-byte text.
    const QByteArray text = "k1" + separator + escaped + separator + "\r\n" + "k2" + separator +
                            "Ω" + separator + "z\r\n";
    const QString path = write("pair.csv", text);
    const rows_t rows =
        platform::csv_read_file(QFile::encodeName(path).toStdString(), separator.toStdString(),
                                quote.toStdString(), "UTF-8");
    QCOMPARE(show(rows), show(rows_t{{"k1", special.toStdString(), ""}, {"k2", "Ω", "z"}}));
}

// A missing file yields an empty row list.
void test_csv_reader::read_file_unreadable_noRows()
{
    QVERIFY(platform::csv_read_file(QFile::encodeName(dir_.filePath("missing.csv")).toStdString(),
                                    ";", "\"", "UTF-8")
                .empty());
    // A folder opens on this platform but cannot be read.
    QVERIFY(
        platform::csv_read_file(QFile::encodeName(dir_.path()).toStdString(), ";", "\"", "UTF-8")
            .empty());
}

// An unknown codec name yields no rows, even though the same bytes would parse under UTF-8.
void test_csv_reader::read_file_unknownCodec_noRows()
{
    const QString path = write("plain.csv", "a;b\n");
    QVERIFY(platform::csv_read_file(QFile::encodeName(path).toStdString(), ";", "\"", "KOI8-R")
                .empty());
}

// Builds main around a QCoreApplication, since no case needs a GUI.
QTEST_GUILESS_MAIN(test_csv_reader)
#include "test_csv_reader.moc"
