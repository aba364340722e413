// The log line format and the log file's append, as tables.
#include "Exception.h"
#include "FileSystem.h"
#include "LogFile.h"
#include "Loopback.h"

#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using dorvel::HitTexts;

// Qt Test keeps each value of a data row in a QVariant, so the column types used by addColumn and
// QFETCH have to be known as metatypes. The macros specialise a Qt template and so stand at global
// scope, before the first use of the types and outside the unnamed namespace below.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(HitTexts)

namespace {

// The size is passed along, so a zero byte inside the text does not end the copy. A failed
// QCOMPARE can then print both sides as byte arrays.
QByteArray Bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The record's rule step by step, as a reference for the one-pass builder:
// comma text byte by byte, then every CR LF pair by FindReplace, then every
// lone CR or LF, then every other control byte but TAB as \xHH.
std::string StepByStepRecord(const HitTexts& fields)
{
    std::string text;
    for (size_t n = 0; n < fields.size(); ++n) {
        if (n > 0)
            text += ',';
        // A field is quoted when it holds a blank, a control byte, a quote, a comma or DEL. The
        // cast matters: where char is signed, a byte such as 0xE9 would be negative, count as
        // below 32 and wrongly quote UTF-8 text.
        bool quoted = false;
        for (const char c : fields[n])
            quoted = quoted || static_cast<unsigned char>(c) <= 32 || c == '"' || c == ',' || c == 0x7F;
        if (!quoted) {
            text += fields[n];
            continue;
        }
        text += '"';
        for (const char c : fields[n]) {
            if (c == '"')
                text += '"';
            text += c;
        }
        text += '"';
    }
    // Pairs must go before lone breaks. CR CR LF becomes CR and one backslash-n here, and the loop
    // below turns the CR left over into a second one. Were lone breaks taken first, the pair would
    // give two marks and the text three. No pair can span two fields, as a comma lies between
    // them.
    dorvel::FindReplace(text, "\r\n", "\\n");
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // What is left of CR or LF here is a lone break. Other control bytes become two hex digits
        // padded with a zero, so byte 1 gives \x01 and byte 27 gives \x1b. TAB passes through as
        // it is.
        if (c == '\r' || c == '\n')
            line += "\\n";
        else if ((byte < 32 && c != '\t') || byte == 0x7F)
            line += QStringLiteral("\\x%1").arg(byte, 2, 16, QChar(u'0')).toStdString();
        else
            line += c;
    }
    return line;
}

// Whether a record holds a byte a terminal acts on: below 32 but TAB, or DEL.
bool HoldsControlBytes(std::string_view line)
{
    return std::any_of(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) < 32 && c != '\t') || c == 0x7F;
    });
}

} // namespace

// Qt Test finds the private slots through the meta-object. A slot whose name ends in _data is no
// test itself: it fills the table, and the slot of the same name without the ending runs once for
// each row.
class LogFileTests : public QObject {
    Q_OBJECT
private slots:
    void LogRecordTextRules_data();
    void LogRecordTextRules();
    void LogRecordTextAsStepByStep_data();
    void LogRecordTextAsStepByStep();
    void QuotesForEveryByteAtEveryPlace();
    void FindReplaceCases_data();
    void FindReplaceCases();
    void FindReplaceFailures_data();
    void FindReplaceFailures();
    void AppendKeepsAndCreates();
    void AppendFollowsTheName();
    void AppendFailureNamesTheFullPath();
    void AppendRefusesWhatIsNotARegularFile_data();
    void AppendRefusesWhatIsNotARegularFile();
    void AppendCutsBackALineThatDoesNotFit();
};

void LogFileTests::LogRecordTextRules_data()
{
    QTest::addColumn<HitTexts>("record");
    QTest::addColumn<std::string>("expected");
    // The length of 3 is given because a string built from the bare literal would stop at the zero
    // byte and hold just the a.
    const std::string two("a\0b", 3);
    // Six fields always give five separators, and an empty field is written as nothing, without
    // quotes. Here two fields are filled and the commas alone mark the other four.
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
    QTest::newRow("tab kept, other control bytes quote and escape") << HitTexts { "1", "", "", "a\tb", "\x01", "" }
                                                                    << std::string("1,,,\"a\tb\",\"\\x01\",");
    QTest::newRow("terminal escapes in the path and a header")
        << HitTexts { "1", "", "\x1b]0;TITLE\x07\x1b[2J", "", "X-E: \x1b[1A\x1b[2K\r\nHost: h", "" }
        << std::string("1,,\"\\x1b]0;TITLE\\x07\\x1b[2J\",,\"X-E: \\x1b[1A\\x1b[2K\\nHost: h\",");
    QTest::newRow("DEL quotes and escapes") << HitTexts { "1", "a\x7f", "", "", "", "" } << std::string("1,\"a\\x7f\",,,,");
    // In a C++ literal a hex escape takes in every hex digit that follows it. A row with a letter
    // from a to f or a digit right after such an escape needs its literal split in two.
    QTest::newRow("bytes past DEL stay as they are") << HitTexts { "1", "", "\x80\x9b\xff", "", "", "" }
                                                     << std::string("1,,\x80\x9b\xff,,,");
    QTest::newRow("lone LF as backslash-n") << HitTexts { "1", "", "", "", "a\nb", "" }
                                            << std::string("1,,,,\"a\\nb\",");
    QTest::newRow("lone CR as backslash-n") << HitTexts { "1", "", "", "", "a\rb", "" }
                                            << std::string("1,,,,\"a\\nb\",");
    QTest::newRow("CR CR LF: the pair once, the lone CR once") << HitTexts { "1", "", "", "", "a\r\r\nb", "" }
                                                               << std::string("1,,,,\"a\\n\\nb\",");
    QTest::newRow("LF CR: two lone breaks") << HitTexts { "1", "", "", "", "a\n\rb", "" }
                                            << std::string("1,,,,\"a\\n\\nb\",");
    // Written raw, the LF would end the line, and the rest would read as a record of its own for
    // hit 99. Escaped and quoted, it stays one line, and its commas separate nothing.
    QTest::newRow("a forged record stays inside its field")
        << HitTexts { "1", "", "x\n99,evilhost,a.htm,,,", "", "", "" }
        << std::string("1,,\"x\\n99,evilhost,a.htm,,,\",,,");
    // Neither a backslash nor an n calls for quotes, so the field is written unchanged and the
    // backslash is not doubled.
    QTest::newRow("existing backslash-n kept") << HitTexts { "1", "", "a\\nb", "", "", "" }
                                               << std::string("1,,a\\nb,,,");
    QTest::newRow("negative hit") << HitTexts { "-5", "", "", "", "", "x" } << std::string("-5,,,,,x");
    QTest::newRow("UTF-8 unquoted") << HitTexts { "1", "h\xC3\xB6st", "", "", "", "" }
                                    << std::string("1,h\xC3\xB6st,,,,");
    QTest::newRow("zero byte escaped, field still closed")
        << HitTexts { "1", "", "", two, "h", "" } << std::string("1,,,\"a\\x00b\",h,");
}

void LogFileTests::LogRecordTextRules()
{
    QFETCH(HitTexts, record);
    QFETCH(std::string, expected);
    QCOMPARE(Bytes(dorvel::LogRecordText(record)), Bytes(expected));
}

void LogFileTests::LogRecordTextAsStepByStep_data()
{
    QTest::addColumn<HitTexts>("record");
    const std::string zero("\0", 1);
    // The run of 70000 CRs ends in an LF, so its last CR belongs to a pair: 69999 lone breaks and
    // one pair give 70000 marks, and 70001 bytes grow to 140000.
    const std::string big = std::string(70000, 'y') + "\r\n\"" + std::string(70000, '\r') + "\n";
    const struct {
        const char* name;
        std::string text;
    } fields[] = {
        { "empty", "" },
        { "plain", "abc" },
        { "lone CR at the end", "a\r" },
        { "lone LF at the start", "\nb" },
        { "CR CR LF", "\r\r\n" },
        { "LF CR LF CR", "\n\r\n\r" },
        { "CR LF CR LF", "\r\n\r\n" },
        { "quotes and breaks", "\"\r\"\n\"\"\r\n\"" },
        { "only a quote", "\"" },
        { "comma only", "," },
        { "backslash-n already", "\\n\\r" },
        { "zero byte and DEL", zero + "\x7f" + zero },
        { "tabs around an escape", std::string(41, '\t') + "\x1b[2J" + std::string(23, '\t') + "\r\n\t" },
        { "escapes between long runs", std::string(70000, 'y') + "\x1b]0;T\x07" + std::string(70000, 'y') + "\x7f" },
        { "byte 32 and 33", " !" },
        { "UTF-8 and high bytes", "h\xC3\xB6st\xFF\x80\r" },
        { "long, breaks and quotes at the seams", big },
        // Runs below and above the bound of runs written from where they lie.
        { "MiB of runs between quotes", [] {
             // The lambda is called on the spot. Its 200 runs of 20000 bytes, each closed by a
             // quote that must be doubled, come to 4000200 bytes, followed by one run of 3145728
             // bytes and a line break.
             std::string text;
             for (int n = 0; n < 200; ++n)
                 text += std::string(20000, 'z') + "\"";
             return text + std::string(3 << 20, 'w') + "\r\n";
         }() },
    };
    for (const auto& field : fields) {
        QTest::newRow((std::string(field.name) + ", alone").c_str()) << HitTexts { "1", "", "", field.text, "", "" };
        // Next to fields that end or start with a break or quote, so a rule
        // that ran across a field's edge would show.
        QTest::newRow((std::string(field.name) + ", between breaks").c_str())
            << HitTexts { "7", "x\r", field.text, "\n", field.text, "\"" };
    }
}

void LogFileTests::LogRecordTextAsStepByStep()
{
    QFETCH(HitTexts, record);
    const std::string expected = StepByStepRecord(record);
    QCOMPARE(Bytes(dorvel::LogRecordText(record)), Bytes(expected));
    // The line end is added as given, after the escaping: its CR LF must come out as two real
    // bytes and not as backslash-n.
    QCOMPARE(Bytes(dorvel::LogRecordText(record, "\r\n")), Bytes(expected + "\r\n"));

    // The same bytes in pieces for one gathered write: each lies in the
    // buffer or in a field, and a long run is never copied.
    dorvel::HitViews views;
    // The views point into the strings of record and copy nothing. The check below, that a piece
    // lies in a field, compares addresses and so needs these very strings.
    for (size_t n = 0; n < record.size(); ++n)
        views[n] = record[n];
    std::string buffer;
    // The pieces refer to bytes in the buffer or in the fields, so both must stay alive and
    // unchanged until the pieces have been joined.
    const std::vector<std::string_view> pieces = dorvel::LogRecordPieces(views, "\r\n", buffer);
    QVERIFY(pieces.size() <= 801);
    std::string joined;
    bool referred = false;
    // Tests where a piece lies, not what it says: both of its ends must fall within the other
    // view. Equal bytes stored elsewhere do not count, which is how a copied run is told from a
    // referred one.
    const auto within = [](std::string_view piece, std::string_view of) {
        return piece.data() >= of.data() && piece.data() + piece.size() <= of.data() + of.size();
    };
    for (const std::string_view piece : pieces) {
        joined += piece;
        const bool inField = std::any_of(views.begin(), views.end(), [&](std::string_view field) { return within(piece, field); });
        QVERIFY(inField || within(piece, buffer));
        referred = referred || inField;
    }
    QCOMPARE(Bytes(joined), Bytes(expected + "\r\n"));
    // Names the records that hold a run long enough to be referred to: 70000 times y or 3 MiB of
    // w. In the other rows each piece has to come from the buffer.
    const bool longRun = std::any_of(record.begin(), record.end(), [](const std::string& field) {
        return field.find(std::string(3 << 20, 'w')) != std::string::npos
            || field.find(std::string(70000, 'y')) != std::string::npos;
    });
    // Checked both ways: a long run must show up as a piece inside a field, and a record such as
    // the plain one must not refer to its fields at all.
    QCOMPARE(referred, longRun);
}

// Every byte value at every place of a word and past it, and breaks and a
// quote after it at other places: the scans for what makes quotes and for
// what a quoted field changes read eight bytes at a time.
void LogFileTests::QuotesForEveryByteAtEveryPlace()
{
    // 256 values at 18 places make 4608 fields. The places 0 to 17 cover two whole words of eight
    // bytes and the start of a third.
    for (int value = 0; value < 256; ++value) {
        for (size_t before = 0; before <= 17; ++before) {
            // The byte under test and its fillers always take 18 bytes, so the CR LF and the quote
            // stay put while the y run moves the last CR. The field is 22 to 39 bytes long. The
            // filler in front is a high byte, which must not pass for a control byte when read as
            // signed.
            const std::string field = std::string(before, '\xE9') + static_cast<char>(value)
                + std::string(17 - before, 'x') + "\r\n\"" + std::string(before, 'y') + "\r";
            const HitTexts record { "1", "", "", field, "", "" };
            const std::string line = dorvel::LogRecordText(record);
            // Besides the comparison with the reference, the line is searched for raw control
            // bytes, a check that does not depend on the reference being right. Failing by hand
            // puts the byte and its place in the message.
            if (line != StepByStepRecord(record) || HoldsControlBytes(line))
                QFAIL(qPrintable(QStringLiteral("byte %1 after %2 others").arg(value).arg(before)));
        }
    }
}

void LogFileTests::FindReplaceCases_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("find");
    QTest::addColumn<std::string>("replace");
    QTest::addColumn<std::string>("expected");
    // Each value is spelled out as std::string because the row operator stores a bare literal as a
    // QString, which would not match the column type.
    QTest::newRow("empty text") << std::string() << std::string("\r\n") << std::string("\\n") << std::string();
    QTest::newRow("every pair") << std::string("\r\na\r\n\r\n") << std::string("\r\n") << std::string("\\n")
                                << std::string("\\na\\n\\n");
    QTest::newRow("pair cut by the end") << std::string("a\r") << std::string("\r\n") << std::string("\\n")
                                         << std::string("a\r");
    // Both Ab and aB match the find text aB, so letters are compared without regard to case in the
    // text and in the find string alike.
    QTest::newRow("a-z folded both sides") << std::string("xAbyaB") << std::string("aB") << std::string("-")
                                           << std::string("x-y-");
    // The two bytes differ by 0x20, just as a and A do, yet only the exact byte is replaced:
    // folding covers a to z and no more.
    QTest::newRow("other bytes exact") << std::string("\xE4\xC4") << std::string("\xE4") << std::string("-")
                                       << std::string("-\xC4");
    // The search goes on after a match, not one byte further: the first two bytes become b and the
    // single a left over matches nothing.
    QTest::newRow("no overlap") << std::string("aaa") << std::string("aa") << std::string("b")
                                << std::string("ba");
    // One byte is replaced by seven, so the text grows from 3 bytes to 9.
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
    // The empty text is contained in any text, so the same check refuses it, with the same
    // message.
    QTest::newRow("empty find") << std::string() << std::string("x")
                                << QStringLiteral("Find string is in Replace string!");
    // An empty message marks a row where the call must succeed. The check compares exact bytes,
    // although the search itself folds case.
    QTest::newRow("case-sensitive check: N is not in \\n passes") << std::string("N") << std::string("\\n")
                                                                  << QString();
}

void LogFileTests::FindReplaceFailures()
{
    QFETCH(std::string, find);
    QFETCH(std::string, replace);
    QFETCH(QString, message);
    std::string text = "in";
    // A refused call must leave the text as it was. The copy is compared only in the catch block,
    // since a call that succeeds may change the text.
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
        // The message shows the first number as passed and the second less one, so 7 and 6 are
        // reported as 7 and 5.
        dorvel::CheckFindReplaceSize(7, 6);
        QFAIL("no failure raised");
    } catch (const dorvel::Exception& e) {
        QCOMPARE(QString::fromStdString(e.Message()), QStringLiteral("Find & Replace Error: pDest = 7, NewSize-1 = 5"));
    }
}

void LogFileTests::AppendKeepsAndCreates()
{
    // The log is opened by a bare name, so these tests rely on the temporary folder being the
    // current one for as long as the object lives.
    dorvel::test::TempFolder folder;
    dorvel::AppendLogLine("VOZAZAVED.TXT", "first\r\n");
    QCOMPARE(QByteArray::fromStdString(dorvel::test::ReadFile("VOZAZAVED.TXT")), QByteArray("first\r\n"));
    dorvel::AppendLogLine("VOZAZAVED.TXT", "second\r\n");
    QCOMPARE(QByteArray::fromStdString(dorvel::test::ReadFile("VOZAZAVED.TXT")), QByteArray("first\r\nsecond\r\n"));
    // The log may still be open from the record before. A line written to that descriptor would go
    // to a file without a name, so the next append has to create the file anew.
    std::filesystem::remove("VOZAZAVED.TXT");
    dorvel::AppendLogLine("VOZAZAVED.TXT", "again\r\n");
    QCOMPARE(QByteArray::fromStdString(dorvel::test::ReadFile("VOZAZAVED.TXT")), QByteArray("again\r\n"));
}

// How many of this process's descriptors hold the file at path.
int DescriptorsOf(const std::string& path)
{
    // On Linux each entry of this folder is a link to the open file. The link follows a rename and
    // no longer reads as the plain path once the file is removed. The path must therefore be the
    // full one. An entry that cannot be read gives an empty path and does not count.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path)
            ++count;
    }
    return count;
}

void LogFileTests::AppendFollowsTheName()
{
    dorvel::test::TempFolder folder;
    const auto bytes = [](const std::string& name) { return QByteArray::fromStdString(dorvel::test::ReadFile(name)); };
    dorvel::AppendLogLine("VOZAZAVED.TXT", "one\r\n");
    // Kept open between records.
    QCOMPARE(DescriptorsOf(folder.Path() + "/VOZAZAVED.TXT"), 1);
    dorvel::AppendLogLine("VOZAZAVED.TXT", "two\r\n");
    // Still one: a second record must not leave another descriptor behind.
    QCOMPARE(DescriptorsOf(folder.Path() + "/VOZAZAVED.TXT"), 1);

    // Renamed: the next record starts a new file by the name.
    std::filesystem::rename("VOZAZAVED.TXT", "old.txt");
    dorvel::AppendLogLine("VOZAZAVED.TXT", "three\r\n");
    QCOMPARE(bytes("old.txt"), QByteArray("one\r\ntwo\r\n"));
    QCOMPARE(bytes("VOZAZAVED.TXT"), QByteArray("three\r\n"));
    // The descriptor of the renamed file has to be closed when the new one is opened, or each
    // renaming of the log would leave one more open.
    QCOMPARE(DescriptorsOf(folder.Path() + "/old.txt"), 0);

    // Replaced by another file moved over it: appended to that one.
    folder.Write("other.txt", "kept\r\n");
    // The rename puts a different file under the same name, and the one opened before loses its
    // name. A check that only asks whether the name exists would not notice this.
    std::filesystem::rename("other.txt", "VOZAZAVED.TXT");
    dorvel::AppendLogLine("VOZAZAVED.TXT", "four\r\n");
    QCOMPARE(bytes("VOZAZAVED.TXT"), QByteArray("kept\r\nfour\r\n"));

    // Another current folder: the file by the name there.
    {
        // The inner scope ends the second folder's time as the current one, so the bare names
        // after it mean the first folder again.
        dorvel::test::TempFolder second;
        dorvel::AppendLogLine("VOZAZAVED.TXT", "five\r\n");
        QCOMPARE(bytes("VOZAZAVED.TXT"), QByteArray("five\r\n"));
    }
    // Shows that the fifth record did not reach the file left open from the first folder.
    QCOMPARE(bytes(folder.Path() + "/VOZAZAVED.TXT"), QByteArray("kept\r\nfour\r\n"));

    // Replaced by a FIFO: refused as when it is first opened.
    dorvel::AppendLogLine("VOZAZAVED.TXT", "six\r\n");
    // The sixth record has just opened the log in this folder again, so the FIFO takes the place
    // of a file that is in use.
    std::filesystem::remove("VOZAZAVED.TXT");
    QCOMPARE(mkfifo("VOZAZAVED.TXT", 0666), 0);
    try {
        dorvel::AppendLogLine("VOZAZAVED.TXT", "seven\r\n");
        QFAIL("no failure raised");
    } catch (const dorvel::Exception& e) {
        QCOMPARE(QString::fromStdString(e.Message()),
                 QStringLiteral("Cannot create file \"%1/VOZAZAVED.TXT\". No such device or address")
                     .arg(QString::fromStdString(folder.Path())));
    }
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
        // The call was given a bare name, but the message must carry the full path, followed by
        // the system's own text for the error.
        QCOMPARE(QString::fromStdString(e.Message()),
                 QStringLiteral("Cannot create file \"%1/VOZAZAVED.TXT\". Is a directory")
                     .arg(QString::fromStdString(folder.Path())));
    }
}

void LogFileTests::AppendRefusesWhatIsNotARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // A FIFO without a reader would block an ordinary open for good.
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("No such device or address");
    // With a reader present, a FIFO can be opened for writing without waiting, so the refusal has
    // to come from the kind of file and not from a failed open.
    QTest::newRow("FIFO with a reader") << QStringLiteral("fifo-read") << QStringLiteral("Permission denied");
    // The log is never opened through a link, whatever it leads to.
    QTest::newRow("link to a device") << QStringLiteral("device") << QStringLiteral("Too many levels of symbolic links");
}

void LogFileTests::AppendRefusesWhatIsNotARegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    dorvel::test::TempFolder folder;
    int reader = -1;
    if (kind.startsWith(QLatin1String("fifo"))) {
        QCOMPARE(mkfifo("VOZAZAVED.TXT", 0666), 0);
        // Without O_NONBLOCK this open would wait for a writer, and the test would hang before it
        // reached the append.
        if (kind == QLatin1String("fifo-read"))
            reader = open("VOZAZAVED.TXT", O_RDONLY | O_NONBLOCK);
    } else {
        // The null device accepts and drops whatever is written, so following the link would lose
        // records without any error. The expected text is the one the system gives when an open
        // refuses to follow a link.
        std::filesystem::create_symlink("/dev/null", "VOZAZAVED.TXT");
    }
    try {
        dorvel::AppendLogLine("VOZAZAVED.TXT", "x\r\n");
        QFAIL("no failure raised");
    } catch (const dorvel::Exception& e) {
        QCOMPARE(QString::fromStdString(e.Message()),
                 QStringLiteral("Cannot create file \"%1/VOZAZAVED.TXT\". %2")
                     .arg(QString::fromStdString(folder.Path()), reason));
    }
    if (reader >= 0) {
        char byte;
        // Zero means end of file: no byte was written and no writer holds the FIFO any longer. A
        // descriptor left open after the refusal would make the read fail with -1, and a written
        // line would make it return 1.
        QCOMPARE(read(reader, &byte, 1), ssize_t(0));
        close(reader);
    }
}

void LogFileTests::AppendCutsBackALineThatDoesNotFit()
{
    dorvel::test::TempFolder folder;
    dorvel::AppendLogLine("VOZAZAVED.TXT", "first\r\n");
    // A child whose files may not grow past 16 bytes gets a real short write
    // from the system, as on a full disk; it tells the failure on a pipe.
    int pipeFds[2];
    QCOMPARE(pipe(pipeFds), 0);
    // The limit is set in a child because a lowered hard limit cannot be raised again without
    // privilege and would bind the rest of the test run.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        close(pipeFds[0]);
        // By default this signal ends the process. When it is ignored, the write past the limit
        // fails with an error the append can report.
        signal(SIGXFSZ, SIG_IGN);
        // The first line takes 7 bytes of the 16, so 9 of the record's 28 bytes fit and the
        // remaining 19 do not.
        const rlimit limit { 16, 16 };
        setrlimit(RLIMIT_FSIZE, &limit);
        // Stays as it is when nothing is thrown, so the parent's comparison fails with this text.
        // The child does not use the test macros, as their results would stay in its own copy of
        // the process.
        std::string message = "no failure raised";
        try {
            dorvel::AppendLogLine("VOZAZAVED.TXT", "a record that does not fit\r\n");
        } catch (const dorvel::Exception& e) {
            message = e.Message();
        }
        const ssize_t ignored = write(pipeFds[1], message.data(), message.size());
        (void)ignored;
        // Leaves without running destructors or exit handlers: the folder object and the test's
        // state here are copies of what the parent still uses.
        _exit(0);
    }
    // The parent must close its own write end, or the loop below would never see end of file and
    // would wait for good.
    close(pipeFds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    // Waiting comes after the pipe is read to its end, so the child cannot be stuck on a full pipe
    // while the parent waits for it.
    QCOMPARE(waitpid(child, &status, 0), child);
    QCOMPARE(QString::fromStdString(message),
             QStringLiteral("Cannot create file \"%1/VOZAZAVED.TXT\". File too large").arg(QString::fromStdString(folder.Path())));
    // Nothing of the cut record is left, and the next record starts its own line.
    QCOMPARE(QByteArray::fromStdString(dorvel::test::ReadFile("VOZAZAVED.TXT")), QByteArray("first\r\n"));
    // Had the 9 bytes that fitted stayed, this record would follow them on the same line, after "a
    // record ".
    dorvel::AppendLogLine("VOZAZAVED.TXT", "next\r\n");
    QCOMPARE(QByteArray::fromStdString(dorvel::test::ReadFile("VOZAZAVED.TXT")), QByteArray("first\r\nnext\r\n"));
}

// Supplies a main with a QCoreApplication, so the tests run without a display. The moc output is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(LogFileTests)
#include "LogFileTests.moc"
