// The command line, the port file, the locale's formats and the small rules
// of the console, as tables.
#include "BrowserUrl.h"
#include "CommandLine.h"
#include "ErrorBox.h"
#include "Exception.h"
#include "FileSystem.h"
#include "Loopback.h"
#include "PortFile.h"
#include "StartHelp.h"
#include "UserLocale.h"

#include <QTest>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

// Checks start-up and display rules against tables of inputs and expected results. A slot whose
// name ends in _data fills the rows, and Qt Test then calls the slot of the same base name once
// per row, where QFETCH takes the columns by name and the result is compared. The class has no
// fields, so nothing passes from one row to the next; the port file cases each make their own
// temporary folder and pass its path on. Cases that need a folder or a FIFO on disk stand alone
// without a table. The std types must be known to the meta-type system before they can be table
// columns.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)

class SettingsTests : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the table by name: the slot name plus "_data". Rename one of the pair without
    // the other and the test runs without its rows, so its QFETCH calls find no data. The _data
    // slots are not run as tests themselves.
    void StartFailureHelpNamesTheCauseAndWhatToDo_data();
    void StartFailureHelpNamesTheCauseAndWhatToDo();
    void OptionsOfTheCommandLine_data();
    void OptionsOfTheCommandLine();
    void MainPageFromCommandLine_data();
    void MainPageFromCommandLine();
    void PortTextFromFile_data();
    void PortTextFromFile();
    void PortFileFolderDoesNotCount();
    void PortFileFifoDoesNotHoldStartUp();
    void PortFileWrite_data();
    void PortFileWrite();
    void PortFileWriteFailure();
    void HitCountFormat_data();
    void HitCountFormat();
    void TimeStampFormat_data();
    void TimeStampFormat();
    void FullStopRule_data();
    void FullStopRule();
    void BrowserAddress_data();
    void BrowserAddress();
};

void SettingsTests::OptionsOfTheCommandLine_data()
{
    using Args = std::vector<std::string>;
    QTest::addColumn<Args>("args");
    QTest::addColumn<int>("ask");
    QTest::addColumn<Args>("params");
    QTest::addColumn<std::string>("wrong");
    QTest::addColumn<Args>("qtPart");
    // The enum travels through the table as int, so only the std types need a meta-type
    // declaration.
    const int run = static_cast<int>(dorvel::TCommandLine::TAsk::Run);
    const int help = static_cast<int>(dorvel::TCommandLine::TAsk::Help);
    const int version = static_cast<int>(dorvel::TCommandLine::TAsk::Version);
    const int wrong = static_cast<int>(dorvel::TCommandLine::TAsk::WrongOption);
    QTest::newRow("none") << Args {} << run << Args {} << std::string() << Args {};
    QTest::newRow("parameters") << Args { "a b", "c" } << run << Args { "a b", "c" } << std::string() << Args { "a b", "c" };
    // The first "--" is dropped and what follows is taken as parameters, even when it looks like
    // an option: "-a" and "--help" come out as params and the run goes ahead. Qt gets nothing
    // here, because nothing stands before the "--".
    QTest::newRow("-- ends options") << Args { "--", "-a", "--help" } << run << Args { "-a", "--help" } << std::string()
                                     << Args {};
    QTest::newRow("a second -- is a parameter") << Args { "x", "--", "--" } << run << Args { "x", "--" } << std::string()
                                                << Args { "x" };
    QTest::newRow("-h") << Args { "-h" } << help << Args {} << std::string() << Args { "-h" };
    // A request for help wins over a wrong option that stands before it, so Ask is Help and Wrong
    // stays empty.
    QTest::newRow("help after a wrong option") << Args { "--port=1", "--help" } << help << Args {} << std::string()
                                               << Args { "--port=1", "--help" };
    // Between help and version the first one given decides.
    QTest::newRow("version first") << Args { "--version", "-h" } << version << Args {} << std::string()
                                   << Args { "--version", "-h" };
    // Only the first wrong option is reported, and Params stays empty although "a.htm" came before
    // it: parameters are filled only for a run.
    QTest::newRow("wrong option") << Args { "a.htm", "--port=18406", "-x" } << wrong << Args {} << std::string("--port=18406")
                                  << Args { "a.htm", "--port=18406", "-x" };
    // A dash alone counts as a wrong option, not as a parameter.
    QTest::newRow("lone dash") << Args { "-" } << wrong << Args {} << std::string("-") << Args { "-" };
    QTest::newRow("wrong before --") << Args { "-x", "--", "-y" } << wrong << Args {} << std::string("-x") << Args { "-x" };
    // The option is taken out of Params but stays in the part for Qt, which is cut only at "--".
    QTest::newRow("--local") << Args { "--local" } << run << Args {} << std::string() << Args { "--local" };
    QTest::newRow("--local with a page") << Args { "a.htm", "--local" } << run << Args { "a.htm" } << std::string()
                                         << Args { "a.htm", "--local" };
    QTest::newRow("--local after --") << Args { "--", "--local" } << run << Args { "--local" } << std::string()
                                      << Args {};
}

void SettingsTests::OptionsOfTheCommandLine()
{
    using Args = std::vector<std::string>;
    QFETCH(Args, args);
    QFETCH(int, ask);
    QFETCH(Args, params);
    QFETCH(std::string, wrong);
    QFETCH(Args, qtPart);
    const dorvel::TCommandLine line = dorvel::ReadCommandLine(args);
    QCOMPARE(static_cast<int>(line.Ask), ask);
    QVERIFY(line.Params == params);
    QCOMPARE(QString::fromStdString(line.Wrong), QString::fromStdString(wrong));
    // --local is an option only before "--", and only for a run.
    const auto optionsEnd = std::find(args.begin(), args.end(), std::string("--"));
    const bool local = std::find(args.begin(), optionsEnd, std::string("--local")) != optionsEnd;
    QCOMPARE(line.LocalOnly, local && ask == static_cast<int>(dorvel::TCommandLine::TAsk::Run));
    // Qt reads only what comes before the first "--"; the rest keeps it.
    const auto [before, from] = dorvel::SplitAtOptionsEnd(args);
    QVERIFY(before == qtPart);
    Args joined = before;
    joined.insert(joined.end(), from.begin(), from.end());
    QVERIFY(joined == args);
}

void SettingsTests::MainPageFromCommandLine_data()
{
    QTest::addColumn<std::vector<std::string>>("params");
    QTest::addColumn<std::string>("expected");
    using Params = std::vector<std::string>;
    QTest::newRow("none") << Params {} << std::string();
    QTest::newRow("index.htm") << Params { "index.htm" } << std::string("index.htm");
    QTest::newRow("My + Page.htm") << Params { "My", "Page.htm" } << std::string("My Page.htm");
    QTest::newRow("quoted My Page.htm") << Params { "My Page.htm" } << std::string("My Page.htm");
    // With no dot in the first parameter, a space and the second parameter are appended. The space
    // is added even when there is no second one, hence the trailing blank in the expected text.
    QTest::newRow("index alone") << Params { "index" } << std::string("index ");
    // At most two parameters are joined: "My" has no extension, so "Big" is added, and "Page.htm"
    // is dropped.
    QTest::newRow("three parameters") << Params { "My", "Big", "Page.htm" } << std::string("My Big");
    // A dot counts as an extension only in the last part of the path. Here it belongs to the
    // folder, so "x" is still appended. The next two rows hold the same rule for "/" and ":" as
    // separators.
    QTest::newRow("pages.old\\index") << Params { "pages.old\\index", "x" } << std::string("pages.old\\index x");
    QTest::newRow("pages.old/index") << Params { "pages.old/index", "x" } << std::string("pages.old/index x");
    QTest::newRow("c:index") << Params { "c.d:index", "x" } << std::string("c.d:index x");
    // The first parameter already ends in a name with an extension, so the second is ignored.
    QTest::newRow("extension wins over parameter 2") << Params { "site\\a.htm", "x" } << std::string("site\\a.htm");
    QTest::newRow("trailing dot is an extension") << Params { "notes.", "x" } << std::string("notes.");
}

void SettingsTests::MainPageFromCommandLine()
{
    QFETCH(std::vector<std::string>, params);
    QFETCH(std::string, expected);
    QCOMPARE(QString::fromStdString(dorvel::MainPageFromParams(params)), QString::fromStdString(expected));
}

void SettingsTests::PortTextFromFile_data()
{
    // A separate column, because an empty content cannot tell a missing file from a file of no
    // bytes; the table has a row for each.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no file") << false << QByteArray() << QStringLiteral("80");
    QTest::newRow("8080") << true << QByteArray("8080\r\n") << QStringLiteral("8080");
    QTest::newRow("no line end") << true << QByteArray("8080") << QStringLiteral("8080");
    QTest::newRow("further lines ignored") << true << QByteArray("8080\r\n9090\r\n") << QStringLiteral("8080");
    QTest::newRow("lone LF") << true << QByteArray("8081\n9090") << QStringLiteral("8081");
    QTest::newRow("lone CR") << true << QByteArray("8082\r9090") << QStringLiteral("8082");
    // The length is passed because QByteArray would otherwise stop at the zero byte. The six bytes
    // are "8083", the zero and "9"; the text must end before the zero.
    QTest::newRow("zero byte ends the text") << true << QByteArray("8083\0" "9", 6) << QStringLiteral("8083");
    // Only the first line counts: when it is blank the current text "80" is the answer, and the
    // 8080 on the second line is not looked for.
    QTest::newRow("blank line") << true << QByteArray("  \t\r\n8080\r\n") << QStringLiteral("80");
    QTest::newRow("empty file") << true << QByteArray() << QStringLiteral("80");
    QTest::newRow("only a line end") << true << QByteArray("\r\n") << QStringLiteral("80");
    // Blanks around a port are returned untouched, and the next row shows that text which is no
    // number is too. Reading does not validate.
    QTest::newRow("blanks kept") << true << QByteArray(" 8080 \r\n") << QStringLiteral(" 8080 ");
    QTest::newRow("not a number kept") << true << QByteArray("80a\r\n") << QStringLiteral("80a");
    // UTF-16 names no port; read as bytes it would name port 8.
    QTest::newRow("UTF-16 LE with mark") << true << QByteArray("\xFF\xFE" "8\0" "0\0" "8\0" "0\0" "\r\0\n\0" "9\0", 16)
                                         << QStringLiteral("8080");
    QTest::newRow("UTF-16 BE with mark") << true << QByteArray("\xFE\xFF" "\0" "8\0" "0\0" "8\0" "0", 10)
                                         << QStringLiteral("8080");
    // Without a mark the byte order has to come from where the zero bytes stand: after each digit
    // here, before each digit in the next row.
    QTest::newRow("UTF-16 LE without mark") << true << QByteArray("8\0" "0\0" "8\0" "0\0", 8) << QStringLiteral("8080");
    QTest::newRow("UTF-16 BE without mark") << true << QByteArray("\0" "8\0" "0\0" "8\0" "0", 8) << QStringLiteral("8080");
    // The result is UTF-8 whatever the file held, so the one unit 00E9 comes back as two bytes,
    // which fromStdString turns into one character again.
    QTest::newRow("UTF-16 other text") << true << QByteArray("\xFF\xFE" "\xE9\0" "8\0", 6) << QStringLiteral("\u00E98");
    QTest::newRow("UTF-16 only a mark") << true << QByteArray("\xFF\xFE") << QStringLiteral("80");
    QTest::newRow("UTF-16 blank line") << true << QByteArray("\xFF\xFE" " \0" "\r\0\n\0", 8) << QStringLiteral("80");
}

void SettingsTests::PortTextFromFile()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    dorvel::test::TempFolder folder;
    const std::string name = folder.Path() + "/HttpPort.txt";
    if (exists)
        folder.Write("HttpPort.txt", std::string_view(content.constData(), static_cast<size_t>(content.size())));
    // Starts as true so that a row expecting false also proves that the function sets the flag
    // itself.
    bool utf16 = true;
    QCOMPARE(QString::fromStdString(dorvel::ReadPortText(name, "80", &utf16)), expected);
    // Only a UTF-16 line says so; a blank one gives the current text.
    QCOMPARE(utf16, QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("UTF-16")) && expected != QLatin1String("80"));
}

void SettingsTests::PortFileFolderDoesNotCount()
{
    dorvel::test::TempFolder folder;
    // The relative name must land in the folder that is read below, so this relies on TempFolder
    // having made its directory the current one. A folder of that name is treated like a missing
    // file, and the current text is returned.
    std::filesystem::create_directory("HttpPort.txt");
    QCOMPARE(QString::fromStdString(dorvel::ReadPortText(folder.Path() + "/HttpPort.txt", "80")),
             QStringLiteral("80"));
}

void SettingsTests::PortFileFifoDoesNotHoldStartUp()
{
    // Nobody writes the FIFO: a blocking open would wait for ever.
    dorvel::test::TempFolder folder;
    const std::string name = folder.Path() + "/HttpPort.txt";
    // Checked first, since without the FIFO the read would find no file and return "80", and the
    // failure would point at the wrong cause.
    QCOMPARE(mkfifo(name.c_str(), 0644), 0);
    try {
        // Opening without blocking is not enough: with no writer, a read from a FIFO gives end of
        // file at once, which would look like an empty port file. The call has to raise an error
        // instead.
        dorvel::ReadPortText(name, "80");
        QFAIL("a FIFO was read as the port file");
    } catch (const std::exception& e) {
        // The reason is what the file is, not an error number no call gave.
        QCOMPARE(QString::fromLocal8Bit(e.what()),
                 QStringLiteral("Cannot open file \"%1\". It is not a regular file (a FIFO, socket or device).")
                     .arg(QString::fromStdString(name)));
    }
}

void SettingsTests::PortFileWrite_data()
{
    // Empty means that no file exists before the write.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("new file") << QByteArray() << QStringLiteral("8080") << QByteArray("8080\r\n");
    // The old 16 bytes are longer than the new 4, so a write that did not cut the file would leave
    // a visible tail.
    QTest::newRow("old content replaced") << QByteArray("12345678\r\nmore\r\n") << QStringLiteral("81")
                                          << QByteArray("81\r\n");
    // An empty text still writes its line end, so the file holds a blank line and not nothing.
    QTest::newRow("empty port text") << QByteArray("8080\r\n") << QString() << QByteArray("\r\n");
    QTest::newRow("written as given") << QByteArray() << QStringLiteral(" 80a ") << QByteArray(" 80a \r\n");
}

void SettingsTests::PortFileWrite()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, portText);
    QFETCH(QByteArray, expected);
    dorvel::test::TempFolder folder;
    if (!before.isEmpty())
        folder.Write("HttpPort.txt", before.toStdString());
    dorvel::WritePortText(folder.Path() + "/HttpPort.txt", portText.toStdString());
    QCOMPARE(QByteArray::fromStdString(dorvel::test::ReadFile(folder.Path() + "/HttpPort.txt")), expected);
    // What was written reads back as the port text.
    QCOMPARE(QString::fromStdString(dorvel::ReadPortText(folder.Path() + "/HttpPort.txt", "80")),
             portText.trimmed().isEmpty() ? QStringLiteral("80") : portText);
}

void SettingsTests::PortFileWriteFailure()
{
    dorvel::test::TempFolder folder;
    // A folder in the place of the file makes the write fail even for a user whose rights would
    // override file permissions.
    std::filesystem::create_directory("HttpPort.txt");
    try {
        dorvel::WritePortText(folder.Path() + "/HttpPort.txt", "8080");
        QFAIL("no failure raised");
    } catch (const dorvel::Exception& e) {
        // The message carries no full stop at its end; adding one is a separate step, tested in
        // FullStopRule.
        QCOMPARE(QString::fromStdString(e.Message()),
                 QStringLiteral("Cannot create file \"%1/HttpPort.txt\". Is a directory")
                     .arg(QString::fromStdString(folder.Path())));
    }
}

void SettingsTests::HitCountFormat_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << QStringLiteral(",") << 0 << QStringLiteral("0");
    QTest::newRow("999") << QStringLiteral(",") << 999 << QStringLiteral("999");
    QTest::newRow("1,000") << QStringLiteral(",") << 1000 << QStringLiteral("1,000");
    QTest::newRow("1,234,567") << QStringLiteral(",") << 1234567 << QStringLiteral("1,234,567");
    // The sign is not counted as a digit when grouping: "-1" gets no separator, and "-12,345" is
    // grouped as 12345 is.
    QTest::newRow("-1") << QStringLiteral(",") << -1 << QStringLiteral("-1");
    QTest::newRow("-12,345") << QStringLiteral(",") << -12345 << QStringLiteral("-12,345");
    // The positive value of this number does not fit in an int, so formatting that simply negates
    // the value first would overflow here.
    QTest::newRow("lowest") << QStringLiteral(",") << int(INT32_MIN) << QStringLiteral("-2,147,483,648");
    QTest::newRow("highest") << QStringLiteral(",") << int(INT32_MAX) << QStringLiteral("2,147,483,647");
    QTest::newRow("dot separator") << QStringLiteral(".") << 1000000 << QStringLiteral("1.000.000");
    // The separator is text from the locale, not necessarily an ASCII character.
    QTest::newRow("narrow no-break space") << QStringLiteral("\u202F") << 12345 << QStringLiteral("12\u202F345");
}

void SettingsTests::HitCountFormat()
{
    QFETCH(QString, separator);
    QFETCH(int, value);
    QFETCH(QString, expected);
    // Only the separator is set; the table covers no other locale field.
    TUserLocale locale;
    locale.ThousandSeparator = separator;
    QCOMPARE(locale.FormatHits(value), expected);
}

void SettingsTests::TimeStampFormat_data()
{
    QTest::addColumn<QString>("dateSeparator");
    QTest::addColumn<QString>("timeSeparator");
    // Year, month, day, hour, minute and second, in that order and as people write them; the test
    // converts them to std::tm.
    QTest::addColumn<QList<int>>("time");
    QTest::addColumn<QString>("expected");
    const QList<int> morning { 2003, 7, 4, 9, 5, 0 };
    QTest::newRow("/ and :") << QStringLiteral("/") << QStringLiteral(":") << morning
                             << QStringLiteral("2003/07/04 09:05:00");
    QTest::newRow(". and .") << QStringLiteral(".") << QStringLiteral(".") << morning
                             << QStringLiteral("2003.07.04 09.05.00");
    QTest::newRow("24-hour clock") << QStringLiteral("-") << QStringLiteral(":") << QList<int> { 2024, 12, 31, 23, 59, 58 }
                                   << QStringLiteral("2024-12-31 23:59:58");
    // The fields must be printed as they are. Passing them through mktime would turn second 60
    // into 00:00:00 of the next day.
    QTest::newRow("leap second") << QStringLiteral("/") << QStringLiteral(":") << QList<int> { 2016, 12, 31, 23, 59, 60 }
                                 << QStringLiteral("2016/12/31 23:59:60");
}

void SettingsTests::TimeStampFormat()
{
    QFETCH(QString, dateSeparator);
    QFETCH(QString, timeSeparator);
    QFETCH(QList<int>, time);
    QFETCH(QString, expected);
    TUserLocale locale;
    locale.DateSeparator = dateSeparator;
    locale.TimeSeparator = timeSeparator;
    std::tm parts {};
    // std::tm counts years from 1900 and months from 0, so July 2003 is stored as 103 and 6, and
    // TimeStamp has to add both back.
    parts.tm_year = time[0] - 1900;
    parts.tm_mon = time[1] - 1;
    parts.tm_mday = time[2];
    parts.tm_hour = time[3];
    parts.tm_min = time[4];
    parts.tm_sec = time[5];
    QCOMPARE(locale.TimeStamp(parts), expected);
}

void SettingsTests::FullStopRule_data()
{
    QTest::addColumn<std::string>("message");
    QTest::addColumn<std::string>("expected");
    // A stop is added when the last character sorts after "." in ASCII. Letters and digits do;
    // ")", "!" and "." itself do not, so those messages stay as they are.
    QTest::newRow("letter") << std::string("Is a directory") << std::string("Is a directory.");
    QTest::newRow("digit") << std::string("Error 5") << std::string("Error 5.");
    QTest::newRow("closing parenthesis") << std::string("Unable to Listen (Main, line 119)")
                                         << std::string("Unable to Listen (Main, line 119)");
    QTest::newRow("exclamation mark") << std::string("Shutting Down!") << std::string("Shutting Down!");
    QTest::newRow("full stop") << std::string("Done.") << std::string("Done.");
    // "/" is 0x2F, directly after "." at 0x2E, so this row marks the exact edge of the rule.
    QTest::newRow("slash sorts after the stop") << std::string("a/") << std::string("a/.");
    // An empty message stays empty, so there must be a check before the last character is looked
    // at.
    QTest::newRow("empty") << std::string() << std::string();
}

void SettingsTests::FullStopRule()
{
    QFETCH(std::string, message);
    QFETCH(std::string, expected);
    QCOMPARE(QString::fromStdString(WithFullStop(message)), QString::fromStdString(expected));
}

void SettingsTests::BrowserAddress_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected");
    // 80 is the default port of http, so the address leaves it out.
    QTest::newRow("80 has no port part") << 80 << QStringLiteral("http://127.0.0.1/");
    QTest::newRow("8080") << 8080 << QStringLiteral("http://127.0.0.1:8080/");
    // The largest value uint16_t holds. A signed 16-bit step on the way would show it as -1.
    QTest::newRow("highest") << 65535 << QStringLiteral("http://127.0.0.1:65535/");
}

void SettingsTests::BrowserAddress()
{
    QFETCH(int, port);
    QFETCH(QString, expected);
    // The column is int, so rows must stay within 0 to 65535: the cast would turn 65536 into 0.
    QCOMPARE(LocalServerUrl(static_cast<uint16_t>(port)).toString(), expected);
}

void SettingsTests::StartFailureHelpNamesTheCauseAndWhatToDo_data()
{
    QTest::addColumn<QString>("cause");
    // The first entry must open the help text; the others may stand anywhere in it. An empty list
    // means that no help is expected.
    QTest::addColumn<QStringList>("parts");
    // The reasons come from the same function as the program's own error texts, so these two rows
    // do not depend on one fixed wording.
    const QString inUse = QString::fromStdString(dorvel::SysErrorText(EADDRINUSE));
    const QString denied = QString::fromStdString(dorvel::SysErrorText(EACCES));
    // The cause goes in with a small first letter and no stop, and comes out as a sentence on a
    // line of its own.
    QTest::newRow("port taken") << QStringLiteral("cannot bind port 8080: %1").arg(inUse)
                                << QStringList { QStringLiteral("Cannot bind port 8080: %1.\n").arg(inUse),
                                                 QStringLiteral("it may be another copy of this program"),
                                                 QStringLiteral("put another port in /s/HttpPort.txt"),
                                                 QStringLiteral("press Save"), QStringLiteral("then start again.") };
    QTest::newRow("privileged port") << QStringLiteral("cannot bind port 80: %1").arg(denied)
                                     << QStringList { QStringLiteral("Cannot bind port 80: %1.\n").arg(denied),
                                                      QStringLiteral("Ports below 1024 need privileges"),
                                                      QStringLiteral("a port from 1024 up in /s/HttpPort.txt"),
                                                      QStringLiteral("then start again.") };
    // A bind failure for some other reason names neither privileges nor another copy, but still
    // tells how to change the port.
    QTest::newRow("other bind failure") << QStringLiteral("cannot bind port 8080: Cannot assign requested address")
                                        << QStringList { QStringLiteral("Cannot bind port 8080: Cannot assign requested address.\n"),
                                                         QStringLiteral("To use another port, put another port in /s/HttpPort.txt") };
    QTest::newRow("name look-up") << QStringLiteral("cannot resolve this machine's name \"box\": Name or service not known")
                                  << QStringList { QStringLiteral("Cannot resolve this machine's name \"box\": Name or service not known.\n"),
                                                   QStringLiteral("/etc/hosts (a line such as \"127.0.1.1 box\")"),
                                                   QStringLiteral("then start again.") };
    // Only the opening line is required for this cause.
    QTest::newRow("no socket") << QStringLiteral("cannot create a socket: Too many open files")
                               << QStringList { QStringLiteral("Cannot create a socket: Too many open files.\n") };
    QTest::newRow("no cause") << QString() << QStringList {};
}

void SettingsTests::StartFailureHelpNamesTheCauseAndWhatToDo()
{
    QFETCH(QString, cause);
    QFETCH(QStringList, parts);
    const QString help = QString::fromStdString(StartFailureHelp(cause.toStdString(), "/s/HttpPort.txt"));
    // Help is empty exactly when no parts are expected. Checked first, because parts.first() below
    // needs a list that is not empty.
    QCOMPARE(help.isEmpty(), parts.isEmpty());
    if (!parts.isEmpty())
        QVERIFY2(help.startsWith(parts.first()), qPrintable(help));
    for (const QString& part : parts)
        QVERIFY2(help.contains(part), qPrintable(help));
    // A port that is not in use never suggests another copy of the program.
    QCOMPARE(help.contains(QLatin1String("another copy")), QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("port taken"));
}

// Builds a main with QCoreApplication, so the tests run without a display. The .moc file is
// included after it because a Q_OBJECT class defined in a .cpp file needs its generated code in
// the same unit.
QTEST_GUILESS_MAIN(SettingsTests)
#include "SettingsTests.moc"
