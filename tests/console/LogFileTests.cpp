// The log line format and the log file's append, as tables.
#include "Exception.h"
#include "FileSystem.h"
#include "LogFile.h"
#include "Loopback.h"

#include <QTest>

#include <filesystem>
#include <string>

using dorvel::HitTexts;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(HitTexts)

namespace {

QByteArray Bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

class LogFileTests : public QObject {
    Q_OBJECT
private slots:
    void LogRecordTextRules_data();
    void LogRecordTextRules();
    void FindReplaceCases_data();
    void FindReplaceCases();
    void FindReplaceFailures_data();
    void FindReplaceFailures();
    void AppendKeepsAndCreates();
    void AppendFailureNamesTheFullPath();
};

void LogFileTests::LogRecordTextRules_data()
{
    QTest::addColumn<HitTexts>("record");
    QTest::addColumn<std::string>("expected");
    const std::string two("a\0b", 3);
    QTest::newRow("start-up record") << HitTexts { "0", "", "Startup", "", "", "" } << std::string("0,,Startup,,,");
    QTest::newRow("header block quoted, CR LF as backslash-n")
        << HitTexts { "12", "client7", "index.htm", "", "Host: server\r\nAccept: */*", "" }
        << std::string("12,client7,index.htm,,\"Host: server\\nAccept: */*\",");
    QTest::newRow("blank quotes") << HitTexts { "1", "a b", "", "", "", "" } << std::string("1,\"a b\",,,,");
    QTest::newRow("comma quotes") << HitTexts { "1", "", "a,b", "", "", "" } << std::string("1,,\"a,b\",,,");
    QTest::newRow("quote doubled") << HitTexts { "1", "", "", "say \"hi\"", "", "" }
                                   << std::string("1,,,\"say \"\"hi\"\"\",,");
    QTest::newRow("quoted hi: four bytes give eight") << HitTexts { "1", "\"hi\"", "", "", "", "" }
                                                      << std::string("1,\"\"\"hi\"\"\",,,,");
    QTest::newRow("tab and control bytes quote") << HitTexts { "1", "", "", "a\tb", "\x01", "" }
                                                 << std::string("1,,,\"a\tb\",\"\x01\",");
    QTest::newRow("lone LF kept") << HitTexts { "1", "", "", "", "a\nb", "" } << std::string("1,,,,\"a\nb\",");
    QTest::newRow("lone CR kept") << HitTexts { "1", "", "", "", "a\rb", "" } << std::string("1,,,,\"a\rb\",");
    QTest::newRow("CR CR LF: only the pair") << HitTexts { "1", "", "", "", "a\r\r\nb", "" }
                                             << std::string("1,,,,\"a\r\\nb\",");
    QTest::newRow("existing backslash-n kept") << HitTexts { "1", "", "a\\nb", "", "", "" }
                                               << std::string("1,,a\\nb,,,");
    QTest::newRow("negative hit") << HitTexts { "-5", "", "", "", "", "x" } << std::string("-5,,,,,x");
    QTest::newRow("UTF-8 unquoted") << HitTexts { "1", "h\xC3\xB6st", "", "", "", "" }
                                    << std::string("1,h\xC3\xB6st,,,,");
    QTest::newRow("zero byte kept whole, field still closed")
        << HitTexts { "1", "", "", two, "h", "" } << std::string("1,,,\"a\0b\",h,", 12);
}

void LogFileTests::LogRecordTextRules()
{
    QFETCH(HitTexts, record);
    QFETCH(std::string, expected);
    QCOMPARE(Bytes(dorvel::LogRecordText(record)), Bytes(expected));
}

void LogFileTests::FindReplaceCases_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("find");
    QTest::addColumn<std::string>("replace");
    QTest::addColumn<std::string>("expected");
    QTest::newRow("empty text") << std::string() << std::string("\r\n") << std::string("\\n") << std::string();
    QTest::newRow("every pair") << std::string("\r\na\r\n\r\n") << std::string("\r\n") << std::string("\\n")
                                << std::string("\\na\\n\\n");
    QTest::newRow("pair cut by the end") << std::string("a\r") << std::string("\r\n") << std::string("\\n")
                                         << std::string("a\r");
    QTest::newRow("a-z folded both sides") << std::string("xAbyaB") << std::string("aB") << std::string("-")
                                           << std::string("x-y-");
    QTest::newRow("other bytes exact") << std::string("\xE4\xC4") << std::string("\xE4") << std::string("-")
                                       << std::string("-\xC4");
    QTest::newRow("no overlap") << std::string("aaa") << std::string("aa") << std::string("b")
                                << std::string("ba");
    QTest::newRow("grows") << std::string("a,b") << std::string(",") << std::string("<comma>")
                           << std::string("a<comma>b");
}

void LogFileTests::FindReplaceCases()
{
    QFETCH(std::string, text);
    QFETCH(std::string, find);
    QFETCH(std::string, replace);
    QFETCH(std::string, expected);
    dorvel::FindReplace(text, find, replace);
    QCOMPARE(Bytes(text), Bytes(expected));
}

void LogFileTests::FindReplaceFailures_data()
{
    QTest::addColumn<std::string>("find");
    QTest::addColumn<std::string>("replace");
    QTest::addColumn<QString>("message");
    QTest::newRow("find in replace") << std::string("n") << std::string("\\n")
                                     << QStringLiteral("Find string is in Replace string!");
    QTest::newRow("empty find") << std::string() << std::string("x")
                                << QStringLiteral("Find string is in Replace string!");
    QTest::newRow("case-sensitive check: N is not in \\n passes") << std::string("N") << std::string("\\n")
                                                                  << QString();
}

void LogFileTests::FindReplaceFailures()
{
    QFETCH(std::string, find);
    QFETCH(std::string, replace);
    QFETCH(QString, message);
    std::string text = "in";
    const std::string before = text;
    try {
        dorvel::FindReplace(text, find, replace);
        QVERIFY2(message.isEmpty(), "no failure raised");
    } catch (const dorvel::Exception& e) {
        QCOMPARE(QString::fromStdString(e.Message()), message);
        QCOMPARE(Bytes(text), Bytes(before));
    }
    // The consistency check's own message, which the two passes never let fire.
    try {
        dorvel::CheckFindReplaceSize(7, 6);
        QFAIL("no failure raised");
    } catch (const dorvel::Exception& e) {
        QCOMPARE(QString::fromStdString(e.Message()), QStringLiteral("Find & Replace Error: pDest = 7, NewSize-1 = 5"));
    }
}

void LogFileTests::AppendKeepsAndCreates()
{
    dorvel::test::TempFolder folder;
    dorvel::AppendLogLine("VOZAZAVED.TXT", "first\r\n");
    QCOMPARE(QByteArray::fromStdString(dorvel::test::ReadFile("VOZAZAVED.TXT")), QByteArray("first\r\n"));
    dorvel::AppendLogLine("VOZAZAVED.TXT", "second\r\n");
    QCOMPARE(QByteArray::fromStdString(dorvel::test::ReadFile("VOZAZAVED.TXT")), QByteArray("first\r\nsecond\r\n"));
    std::filesystem::remove("VOZAZAVED.TXT");
    dorvel::AppendLogLine("VOZAZAVED.TXT", "again\r\n");
    QCOMPARE(QByteArray::fromStdString(dorvel::test::ReadFile("VOZAZAVED.TXT")), QByteArray("again\r\n"));
}

void LogFileTests::AppendFailureNamesTheFullPath()
{
    dorvel::test::TempFolder folder;
    // A folder in the file's place: opening it to write fails for root too.
    std::filesystem::create_directory("VOZAZAVED.TXT");
    try {
        dorvel::AppendLogLine("VOZAZAVED.TXT", "x\r\n");
        QFAIL("no failure raised");
    } catch (const dorvel::Exception& e) {
        QCOMPARE(QString::fromStdString(e.Message()),
                 QStringLiteral("Cannot create file \"%1/VOZAZAVED.TXT\". Is a directory")
                     .arg(QString::fromStdString(folder.Path())));
    }
}

QTEST_GUILESS_MAIN(LogFileTests)
#include "LogFileTests.moc"
