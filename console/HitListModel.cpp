/*
 * Keeps the console's rows of hits and serves them to a Qt view within a memory budget. A row
 * enters through Append, which bounds its texts and gives it a key, but the view sees it only
 * after ShowNewRows raises shown_. Answers come later through SetAnswers, which finds their rows
 * by key. Both keep held_, the bytes counted for the rows, up to date and then call KeepBudget,
 * which shortens the oldest rows first. Texts for the view are made in data when it asks for them.
 */
#include "HitListModel.h"

#include "AnswerText.h"
#include "Process.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QStyle>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace {

struct Column {
    const char* caption;
    int width;
    Qt::Alignment alignment;
};

// Indexed by column number, so the order here must agree with the model's column constants. The
// first Time is when the hit came, the second how long its answer took.
constexpr Column kColumnTable[THitListModel::kColumns] = {
    { "Time", 115, Qt::AlignLeft },
    { "Hit", 50, Qt::AlignHCenter },
    { "Remote Host", 100, Qt::AlignHCenter },
    { "Message", 150, Qt::AlignLeft },
    { "Data", 75, Qt::AlignLeft },
    { "Headers", 75, Qt::AlignLeft },
    { "Error", 50, Qt::AlignLeft },
    { "Status", 50, Qt::AlignHCenter },
    { "Bytes", 75, Qt::AlignRight },
    { "Time", 65, Qt::AlignRight },
    { "Method", 60, Qt::AlignHCenter },
};

// The hit's text in a column from Hit to Error.
const std::string& TextOfColumn(const dorvel::THit& hit, int column, std::string& number)
{
    // The number is built on the spot, so it is put in the caller's string: the reference returned
    // must outlive this call.
    if (column == THitListModel::kHitColumn) {
        number = ShownHitNumber(hit);
        return number;
    }
    // Relies on the HitText values running in the same order as the columns from Remote Host to
    // Error.
    return hit.Text(static_cast<dorvel::HitText>(column - THitListModel::kRemoteHostColumn));
}

} // namespace

// A hit opened from a file gets an F before its number, so that hit 12 of the file reads F12 and
// is not taken for hit 12 of this run.
std::string ShownHitNumber(const dorvel::THit& hit)
{
    std::string number = dorvel::HitNumberText(hit);
    if (!hit.Source.empty())
        number.insert(number.begin(), 'F');
    return number;
}

// In a row opened from a file, 7 becomes F7, while F7 stays as it is and does not become FF7. In a
// row of this run the text is shown unchanged.
QString ResentFromText(const dorvel::THit& hit)
{
    if (hit.ResentFrom.empty())
        return {};
    // A row opened from a file was resent from a hit of that file, which the
    // list numbers apart from this run's.
    const bool fileNumber = !hit.Source.empty() && !hit.ResentFrom.starts_with('F');
    return QStringLiteral("Resent from hit %1%2").arg(fileNumber ? QStringLiteral("F") : QString(),
                                                      QString::fromStdString(hit.ResentFrom));
}

// A code of 0 or less means there is no status to show, and gives a dash.
QString StatusCodeText(int code)
{
    return code > 0 ? QString::number(code) : QStringLiteral("-");
}

QString StatusCodeOf(const std::string& statusLine)
{
    return StatusCodeText(dorvel::AnswerStatusCode(statusLine));
}

QDateTime AcceptedOf(const THitRow& row)
{
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(row.Hit.Accepted.time_since_epoch()).count(), Qt::UTC);
}

THitListModel::THitListModel(TUserLocale locale, QObject* parent)
    : QAbstractTableModel(parent), locale_(std::move(locale))
{
}

int THitListModel::rowCount(const QModelIndex& parent) const
{
    // Counts the rows the view has been told of, not all those held: Qt must not see a row before
    // beginInsertRows announces it. A cell has no child rows.
    return parent.isValid() ? 0 : shown_;
}

int THitListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant THitListModel::data(const QModelIndex& index, int role) const
{
    // Rows that were appended but not yet shown give nothing here, like an invalid index.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(kColumnTable[index.column()].alignment | Qt::AlignVCenter);
    const THitRow& row = Row(index.row());
    const dorvel::THit& hit = row.Hit;
    // The model's own roles do not look at the column: any cell of a row gives the same answer or
    // request.
    switch (role) {
    case AnswerRole:
        return hit.Answer ? AnswerLine(*hit.Answer) : QString();
    case AnswerHeadRole:
        return hit.Answer ? QString::fromLocal8Bit(hit.Answer->Head) : QString();
    case RequestLineRole:
        return RequestLine(hit);
    case RequestRole:
        return QByteArray(hit.Request.data(), static_cast<qsizetype>(hit.Request.size()));
    case RequestSizeRole:
        return QVariant::fromValue<qulonglong>(hit.RequestSize);
    case RequestBodyStartRole:
        // With no known body start, the end of the kept bytes is given, so that a reader splitting
        // there finds an empty body.
        return QVariant::fromValue<qulonglong>(hit.BodyStart == std::string::npos ? hit.Request.size() : hit.BodyStart);
    case AnswerBodyRole:
        return hit.Answer ? QByteArray::fromStdString(dorvel::ReadAnswerBody(*hit.Answer).Bytes) : QByteArray();
    case AnswerBodySizeRole:
        return QVariant::fromValue<qulonglong>(hit.Answer ? hit.Answer->BodySize : 0);
    case AnswerBodyNoteRole:
        return hit.Answer && dorvel::ReadAnswerBody(*hit.Answer, 1).FileChanged
            ? QString::fromLatin1(dorvel::kFileChangedNote)
            : QString();
    case ResentFromRole:
        return ResentFromText(hit);
    case Qt::DecorationRole:
        // Failure goes before resending: a resent hit that failed shows the error icon, and its
        // tool tip tells of both.
        if (index.column() == 0 && Failed(hit))
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
        if (index.column() == 0 && !hit.ResentFrom.empty())
            return QApplication::style()->standardIcon(QStyle::SP_BrowserReload);
        return {};
    case Qt::BackgroundRole:
        // The list's green is fixed, whatever the theme: a fixed light red
        // and a dark text on it read in any theme.
        return Failed(hit) ? QVariant(QColor(255, 205, 205)) : QVariant();
    case Qt::ForegroundRole:
        return Failed(hit) ? QVariant(QColor(110, 0, 0)) : QVariant();
    case Qt::ToolTipRole: {
        if (index.column() == kHitColumn && !hit.Source.empty())
            return QStringLiteral("Hit %1 of %2, opened from that file: not counted or logged in this run")
                .arg(hit.Number)
                .arg(QString::fromLocal8Bit(hit.Source));
        QString tip = Failed(hit) ? FailureText(hit) : QString();
        if (!hit.ResentFrom.empty())
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + ResentFromText(hit);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::DisplayRole:
    case Qt::EditRole:
        break;
    default:
        return {};
    }
    if (index.column() == 0)
        return row.Time;
    // Must stand before the next test: the Method column comes after Status and would otherwise be
    // filled by AnswerCell with the byte count.
    if (index.column() == kMethodColumn)
        return QString::fromLatin1(hit.Method.data(), static_cast<qsizetype>(hit.Method.size()));
    if (index.column() >= kStatusColumn)
        return hit.Answer ? AnswerCell(*hit.Answer, index.column()) : QString();
    // Converted only when a row is shown or read, never when it is added. A
    // cell draws only the start of its text: drawing gets no more than that
    // (ending at a character), the hit detail dialog reads the whole text.
    std::string number;
    const std::string& text = TextOfColumn(hit, index.column(), number);
    if (role == Qt::DisplayRole && text.size() > kMaxCellBytes) {
        size_t end = kMaxCellBytes;
        // text[end] is the first byte left out. While it is a UTF-8 continuation byte, the cut
        // would split a character, so it moves back: with C3 A9 and the cut before A9, end goes
        // back to C3 and both bytes are left out.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(end));
    }
    return QString::fromLocal8Bit(text);
}

QVariant THitListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(kColumnTable[section].caption);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(kColumnTable[section].alignment | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole)
        return QStringLiteral("Click to sort by this column, again to reverse, a third time for hit order");
    return {};
}

Qt::ItemFlags THitListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool THitListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::EditRole)
        return false;
    // Changes only the text shown in the first column; Accepted keeps the real time of the hit.
    rows_[static_cast<size_t>(index.row())].Time = value.toString();
    emit dataChanged(index, index, { Qt::DisplayRole, Qt::EditRole });
    return true;
}

// Makes a bounded copy of a hit. Each text is copied only up to the bound, so a huge one is not
// copied whole just to be cut afterwards.
dorvel::THit THitListModel::KeptPart(const dorvel::THit& hit, const TUserLocale& locale)
{
    dorvel::THit kept;
    for (size_t i = 0; i < dorvel::kHitTexts; ++i) {
        const auto text = static_cast<dorvel::HitText>(i);
        const std::string& whole = hit.Text(text);
        std::string& part = kept.Text(text);
        part.assign(whole, 0, std::min(whole.size(), kMaxTextBytes));
        kept.CutFrom[i] = hit.WholeSize(text);
        // The whole size is passed along because part is already short: where it is larger than
        // part, KeepHead knows that something is missing and puts the mark in, within the same
        // bound.
        KeepHead(part, locale, kMaxTextBytes, kept.CutFrom[i], true);
    }
    kept.Number = hit.Number;
    kept.Kind = hit.Kind;
    // A default time point means that no time was set; the moment of the copy stands in for it.
    kept.Accepted = hit.Accepted == std::chrono::system_clock::time_point {} ? std::chrono::system_clock::now()
                                                                              : hit.Accepted;
    kept.PeerAddress = hit.PeerAddress;
    kept.PeerPort = hit.PeerPort;
    kept.LocalAddress = hit.LocalAddress;
    kept.Method = hit.Method;
    kept.Target = hit.Target;
    kept.Version = hit.Version;
    // Cut here without a mark; RequestSize, copied next, still tells the whole size, and Append's
    // CutRequest adds the mark from it.
    kept.Request.assign(hit.Request, 0, std::min(hit.Request.size(), kMaxTextBytes));
    kept.RequestSize = hit.RequestSize;
    kept.BodyStart = hit.BodyStart;
    kept.Answer = hit.Answer;
    kept.Source = hit.Source;
    kept.ResentFrom = hit.ResentFrom;
    return kept;
}

dorvel::HitKey THitListModel::Append(THitRow row)
{
    dorvel::THit& hit = row.Hit;
    for (size_t i = 0; i < dorvel::kHitTexts; ++i) {
        // The whole size has to be noted before the cut, since CutOld later writes it into the
        // mark. A text that KeptPart has already cut fits the bound and passes through unchanged.
        hit.CutFrom[i] = hit.WholeSize(static_cast<dorvel::HitText>(i));
        KeepHead(hit.Text(static_cast<dorvel::HitText>(i)), locale_);
    }
    // The size is never less than the bytes at hand, even if the caller left it unset; CutRequest
    // compares the two to tell whether bytes are missing.
    hit.RequestSize = std::max<uint64_t>(hit.RequestSize, hit.Request.size());
    CutRequest(hit, kMaxTextBytes);
    // Keys must grow by exactly one per row, as SetAnswers computes a row's position from them.
    row.Key = ++lastKey_;
    rows_.push_back(std::move(row));
    // Counted on the stored row, after its texts were cut. KeepBudget may then shorten older rows,
    // or even this one when the budget demands it.
    held_ += HeldBytes(rows_.back());
    KeepBudget();
    return lastKey_;
}

// Adds up capacities, not sizes, because a shortened string can still hold its old buffer. Whoever
// changes a row must take its bytes off held_ before and add them after, or the total drifts.
size_t THitListModel::HeldBytes(const THitRow& row)
{
    const dorvel::THit& hit = row.Hit;
    size_t bytes = hit.Request.capacity();
    for (size_t i = 0; i < dorvel::kHitTexts; ++i)
        bytes += hit.Text(static_cast<dorvel::HitText>(i)).capacity();
    if (hit.Answer)
        bytes += AnswerHeldBytes(*hit.Answer);
    return bytes;
}

size_t THitListModel::AnswerHeldBytes(const dorvel::HitAnswer& answer)
{
    // A file's body holds no bytes here: only where it went out from.
    return answer.Head.capacity() + answer.Body.capacity() + (answer.BodyFile ? answer.BodyFile->Path.capacity() : 0);
}

// Shortens a row to the bound for old rows. It leaves held_ alone: the caller corrects it. A
// second call on the same row does not shorten the texts further, as KeepHead sees its own mark.
void THitListModel::CutOld(THitRow& row) const
{
    dorvel::THit& hit = row.Hit;
    for (size_t i = 0; i < dorvel::kHitTexts; ++i)
        KeepHead(hit.Text(static_cast<dorvel::HitText>(i)), locale_, kOldTextBytes, hit.CutFrom[i], true);
    CutRequest(hit, kOldTextBytes);
    // The body is bytes as sent, shown with its whole size beside it: cut
    // without a mark.
    if (hit.Answer && hit.Answer->Body.size() > kOldTextBytes)
        hit.Answer->Body = hit.Answer->Body.substr(0, kOldTextBytes);
}

void THitListModel::CutRequest(dorvel::THit& hit, size_t bound) const
{
    // The mark says nothing of the log file here, unlike the one on the other texts.
    KeepHead(hit.Request, locale_, bound, hit.RequestSize, false);
    // Where the body starts is known only while the bytes before the mark
    // still hold the head's end.
    if (hit.Request.size() < hit.RequestSize && hit.BodyStart != std::string::npos) {
        // Searched from the end, since the request itself may hold the same characters. With the
        // mark at 200, a body start of 300 lies in what was cut and becomes unknown, while one of
        // 150 stays.
        const size_t mark = hit.Request.rfind(" [... ");
        if (mark == std::string::npos || hit.BodyStart > mark)
            hit.BodyStart = std::string::npos;
    }
}

void THitListModel::KeepBudget()
{
    if (held_ <= kTextBudgetBytes)
        return;
    // Down to three quarters: cutting costs a pass over a row, and one row
    // more should not start it again.
    const size_t first = cutFrom_;
    // cutFrom_ is the first row not yet shortened and only moves forward, so this pass takes each
    // row once. If it reaches the end, held_ may stay above the goal.
    while (held_ > kTextBudgetBytes / 4 * 3 && cutFrom_ < rows_.size()) {
        THitRow& row = rows_[cutFrom_++];
        held_ -= HeldBytes(row);
        CutOld(row);
        held_ += HeldBytes(row);
    }
    // Only rows the view knows may be announced: when rows 10 to 24 were cut and 20 are shown, the
    // change covers 10 to 19. If none of them is shown, nothing is sent.
    const int last = std::min(static_cast<int>(cutFrom_), shown_) - 1;
    if (static_cast<int>(first) <= last)
        emit dataChanged(index(static_cast<int>(first), 0), index(last, kColumns - 1));
}

void THitListModel::ShowNewRows()
{
    // With nothing new the range below would end before it starts, which beginInsertRows does not
    // allow.
    if (shown_ == Count())
        return;
    beginInsertRows({}, shown_, Count() - 1);
    // The count must change between the begin and end calls, as the view reads rowCount again
    // after the end. Going from 10 shown to 13 held announces rows 10 to 12.
    shown_ = Count();
    endInsertRows();
}

int THitListModel::SetAnswers(std::vector<KeyedAnswer> answers)
{
    // Keys grow by one per row and rows go only all at once, so the rows'
    // keys run without a gap from the first row's.
    int first = Count();
    // first and last start as an empty range, so last stays at -1 when no answer finds its row.
    int last = -1;
    for (KeyedAnswer& keyed : answers) {
        // An answer can come after its row was cleared; its key is then outside the range held,
        // and it is dropped.
        if (rows_.empty() || keyed.Key < rows_.front().Key || keyed.Key > rows_.back().Key)
            continue;
        // With 5001 as the first row's key, key 5003 is row 2.
        const auto at = static_cast<int>(keyed.Key - rows_.front().Key);
        THitRow& row = rows_[static_cast<size_t>(at)];
        std::optional<dorvel::HitAnswer>& answer = row.Hit.Answer;
        // A row may already have an answer; its bytes come off before the new one replaces it.
        if (answer)
            held_ -= AnswerHeldBytes(*answer);
        answer = std::move(keyed.Answer);
        if (answer->Body.size() > dorvel::kMaxAnswerBody)
            answer->Body.resize(dorvel::kMaxAnswerBody);
        // resize keeps the buffer, and held_ counts capacity, so the spare room is given back
        // before it is counted.
        answer->Body.shrink_to_fit();
        // KeepBudget has passed this row and will not return to it, so the late answer is
        // shortened now. The row's texts are short already, which is why counting the answer alone
        // is enough.
        if (static_cast<size_t>(at) < cutFrom_)
            CutOld(row);
        held_ += AnswerHeldBytes(*answer);
        first = std::min(first, at);
        last = std::max(last, at);
    }
    if (last < 0)
        return 0;
    KeepBudget();
    // One change for the lot: the view redraws once, however many came. Rows
    // the view has not been told of yet show their answer when it is.
    const int taken = last - first + 1;
    last = std::min(last, shown_ - 1);
    if (first <= last)
        emit dataChanged(index(first, 0), index(last, kColumns - 1));
    return taken;
}

QString THitListModel::AnswerCell(const dorvel::HitAnswer& answer, int column) const
{
    // Status and Time are picked out here; what is left is Bytes, as data handles Method before it
    // calls this.
    if (column == kStatusColumn)
        return StatusCodeText(answer.StatusCode);
    if (column == kTimeColumn)
        return locale_.FormatMilliseconds(answer.Time);
    const QString bytes = locale_.FormatBytes(answer.Bytes);
    return answer.SendFailed ? bytes + SendFailureNote(answer) : bytes;
}

QString THitListModel::SendFailureNote(const dorvel::HitAnswer& answer)
{
    return answer.SendFailure.empty() ? QStringLiteral(" (send failed)")
                                      : QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(answer.SendFailure));
}

QString THitListModel::AnswerLine(const dorvel::HitAnswer& answer) const
{
    QString bytes = locale_.FormatBytes(answer.Bytes) + QStringLiteral(" bytes");
    if (answer.SendFailed)
        bytes += SendFailureNote(answer);
    return QString::fromLocal8Bit(answer.StatusLine) + QStringLiteral(", ") + bytes + QStringLiteral(", ")
        + locale_.FormatMilliseconds(answer.Time);
}

QString THitListModel::RequestLine(const dorvel::THit& hit) const
{
    const std::string& request = hit.Request;
    if (request.empty())
        return {};
    // Without a line break find_first_of gives npos, and the minimum turns that into the whole
    // text.
    const size_t lineEnd = std::min(request.find_first_of("\r\n"), request.size());
    QString line = QString::fromLocal8Bit(request.data(), static_cast<qsizetype>(lineEnd));
    // The body is what follows the head's empty line; a line without a
    // version has neither head nor body; a head longer than the kept bytes
    // leaves the body's size unknown.
    if (hit.BodyStart == std::string::npos) {
        // The request is known to be a lone line only if all its bytes are kept and nothing but
        // line breaks follows; otherwise nothing is said about a body.
        const bool lineOnly = hit.RequestSize == request.size()
            && request.find_first_not_of("\r\n", lineEnd) == std::string::npos;
        return lineOnly ? line + QStringLiteral(", no body") : line;
    }
    // Both are unsigned: without this test the subtraction below would wrap to a huge number.
    if (hit.BodyStart > hit.RequestSize)
        return line;
    // Uses the size as received, not the bytes kept, so it holds for a shortened request too: 350
    // in all with the body at 300 gives 50.
    const uint64_t body = hit.RequestSize - hit.BodyStart;
    if (body == 0)
        return line + QStringLiteral(", no body");
    return line + QStringLiteral(", ") + locale_.FormatNumber(static_cast<int64_t>(body))
        + (body == 1 ? QStringLiteral(" byte of body") : QStringLiteral(" bytes of body"));
}

// Looks at the error text and the sending alone: an answer of 404 that went out is not a failure
// here.
bool THitListModel::Failed(const dorvel::THit& hit)
{
    return !hit.Error.empty() || (hit.Answer && hit.Answer->SendFailed);
}

// Call it only for a hit that Failed reports: with an empty Error it reads Answer without testing
// that there is one.
QString THitListModel::FailureText(const dorvel::THit& hit) const
{
    if (!hit.Error.empty())
        return QString::fromLocal8Bit(hit.Error);
    return AnswerLine(*hit.Answer);
}

void THitListModel::Clear(FreedMemory freed)
{
    beginResetModel();
    // A new deque: clearing keeps the old one's blocks.
    std::deque<THitRow>().swap(rows_);
    // These describe the rows just dropped and must go back to zero with them. lastKey_ is not
    // reset, so an answer still on its way to an old row cannot match a new one.
    shown_ = 0;
    held_ = 0;
    cutFrom_ = 0;
    endResetModel();
    if (freed == FreedMemory::GiveBack)
        dorvel::ReleaseFreeMemory();
}

void THitListModel::KeepHead(std::string& text, const TUserLocale& locale)
{
    KeepHead(text, locale, kMaxTextBytes, text.size(), true);
}

void THitListModel::KeepHead(std::string& text, const TUserLocale& locale, size_t bound, uint64_t wholeSize,
                             bool inLog)
{
    // Both tests are needed: a short text may still be the remains of a longer one, and then it
    // has to carry the mark.
    if (text.size() <= bound && wholeSize <= text.size())
        return;
    const QString size = locale.FormatNumber(static_cast<int64_t>(wholeSize));
    const std::string marker = " [... " + size.toLocal8Bit().toStdString()
        + (inLog ? " bytes in all; whole in the log file]" : " bytes in all]");
    // A text cut before (its whole size is more than it holds) ends with its
    // mark: the new head comes from what is before it.
    size_t room = text.size();
    // The mark is recognized by its exact text, so a later cut must pass the same whole size,
    // locale and inLog as the first.
    if (wholeSize > text.size() && text.ends_with(marker)) {
        if (text.size() <= bound)
            return;
        room -= marker.size();
    }
    // With a bound of 100 and a mark of 40 bytes, 60 bytes of the text stay and the result is 100.
    // A bound no larger than the mark leaves the mark alone.
    size_t head = std::min(bound > marker.size() ? bound - marker.size() : 0, room);
    // Steps back to the start of a character, as data does. head may equal the text's size;
    // std::string gives a zero byte there, which ends the loop.
    while (head > 0 && (static_cast<unsigned char>(text[head]) & 0xC0) == 0x80)
        --head;
    // A new string: cutting in place would keep the whole buffer.
    std::string kept;
    kept.reserve(head + marker.size());
    kept.append(text, 0, head).append(marker);
    text = std::move(kept);
}

// The column is not checked: it must be from 0 to kColumns - 1.
int THitListModel::ColumnWidth(int column)
{
    return kColumnTable[column].width;
}
