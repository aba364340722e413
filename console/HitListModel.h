// The rows of the hit list: a time stamp and the six texts of a hit record,
// kept as handed over up to a bounded length, the request as it arrived, then
// what the hit's client got once the worker tells. Appending is O(1) and
// touches no other row but the oldest, when the rows' texts pass their budget.
//
// The rows are exact at once (Count, Row); the view learns of appended rows
// only when ShowNewRows is called, all of them in one insertion: laying the
// view out again per row costs far more than the row itself. rowCount and
// data are the view's side and hold the rows it has been told of.
#pragma once

#include "ConsoleNotifications.h"
#include "Hit.h"
#include "UserLocale.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <deque>
#include <vector>

struct THitRow {
    QString Time;
    // The hit as handed over, its texts and request kept up to a bounded
    // length (their whole sizes beside them), its answer once the worker
    // tells.
    dorvel::THit Hit;
    // Set by Append.
    dorvel::HitKey Key = 0;
};

// When the row's connection was accepted, in UTC, to the millisecond:
// sorting and export use it, never Time's text.
QDateTime AcceptedOf(const THitRow& row);

class THitListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The time stamp, the six texts, Status, Bytes and Time of the answer,
    // then the request's method.
    static constexpr int kColumns = 11;
    static constexpr int kHitColumn = 1;
    static constexpr int kRemoteHostColumn = 2;
    static constexpr int kMessageColumn = 3;
    static constexpr int kDataColumn = 4;
    static constexpr int kHeadersColumn = 5;
    static constexpr int kErrorColumn = 6;
    static constexpr int kStatusColumn = 7;
    static constexpr int kBytesColumn = 8;
    static constexpr int kTimeColumn = 9;
    static constexpr int kMethodColumn = 10;
    // A row keeps at most this many bytes of each text: 5000 rows of 16 MiB
    // posts would otherwise need 80 GB, and the log has every byte anyway.
    static constexpr size_t kMaxTextBytes = 64 * 1024;
    // The display role gives at most this many bytes of a text, more than a
    // cell draws; the edit role gives the whole text.
    static constexpr size_t kMaxCellBytes = 2048;
    // All rows' texts, requests and answer bodies together hold at most
    // about this much: past it the oldest rows' are cut to kOldTextBytes
    // each, so that 5000 rows of long requests cannot take the machine's
    // memory. The log keeps every byte of the record.
    static constexpr size_t kTextBudgetBytes = 64 * 1024 * 1024;
    static constexpr size_t kOldTextBytes = 2048;

    // Cuts a longer text to kMaxTextBytes: its head, never ending inside a
    // UTF-8 character, then " [... 16,777,216 bytes in all; whole in the log
    // file]" with the size grouped as the locale groups the hit counter.
    static void KeepHead(std::string& text, const TUserLocale& locale);
    // The same to any bound, for a text whose whole size was wholeSize; a
    // text the log does not hold says only " [... N bytes in all]".
    static void KeepHead(std::string& text, const TUserLocale& locale, size_t bound, uint64_t wholeSize,
                         bool inLog);

    // Of any cell of a row: the answer in one line, "HTTP/1.0 200 OK, 1,234
    // bytes, 0.4 ms", and the answer's head; empty texts until it is known.
    // The request in one line, "PUT /echo.dll?a=1 HTTP/1.1, 91 bytes of
    // body", and as it arrived (bytes), and where its body starts in those
    // bytes (their size when the head does not end within them); the
    // answer's body as kept (bytes; a file's read from the file now, see
    // dorvel::ReadAnswerBody) and its whole size; empty for rows without
    // them. What a view says in place of a file's body that changed since
    // (empty while it has not). "Resent from hit 7" for a hit this program
    // sent again (ResentFromText).
    enum Role {
        AnswerRole = Qt::UserRole,
        AnswerHeadRole,
        RequestLineRole,
        RequestRole,
        RequestSizeRole,
        RequestBodyStartRole,
        AnswerBodyRole,
        AnswerBodySizeRole,
        AnswerBodyNoteRole,
        ResentFromRole,
    };
    // The roles of a failed hit's cells (Error text, or a send that failed):
    // an error icon before the time stamp, a red tint readable on the list's
    // green, and the whole error in the tooltip.

    // Numbers are formatted with this locale's separators.
    explicit THitListModel(TUserLocale locale, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Only the time stamp can be edited in place; nothing reacts to it.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // What a row keeps of a hit: each text and the request up to
    // kMaxTextBytes (KeepHead), with their whole sizes, and all else. Only
    // what is kept is copied: a 16 MiB body is not copied whole on the main
    // thread only to be cut. A hit without an accept time (Startup) is
    // stamped now.
    static dorvel::THit KeptPart(const dorvel::THit& hit, const TUserLocale& locale);
    // Cuts the row's texts and request to kMaxTextBytes (KeepHead) and
    // returns the new row's key, never used before in this model. The view
    // is not told: see ShowNewRows.
    dorvel::HitKey Append(THitRow row);
    // Removes every row, those the view has not been told of included, and
    // gives their memory back to the system. The 5000-row rule's clear,
    // while hits keep coming, keeps it (Keep): the next rows would take it
    // back page by page at once; the server's threads give back what is free
    // once hits stop.
    enum class FreedMemory { GiveBack, Keep };
    void Clear(FreedMemory freed = FreedMemory::GiveBack);
    // What all rows' texts, requests and answer bodies hold now.
    size_t HeldBytes() const { return held_; }
    // Tells the view of every row appended since the last call; nothing when
    // there is none.
    void ShowNewRows();
    // Every row held, below Count(), whether the view knows of it or not.
    int Count() const { return static_cast<int>(rows_.size()); }
    const THitRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }
    // What a hit's client got, for the row with that key.
    struct KeyedAnswer {
        dorvel::HitKey Key;
        dorvel::HitAnswer Answer;
    };
    // Each row whose key is given takes its answer; a key that no row has
    // (cleared away, or never added) changes nothing. Returns how many rows
    // took one.
    int SetAnswers(std::vector<KeyedAnswer> answers);

    // Column widths in pixels, in column order.
    static int ColumnWidth(int column);

private:
    QString AnswerCell(const dorvel::HitAnswer& answer, int column) const;
    QString AnswerLine(const dorvel::HitAnswer& answer) const;
    // " (send failed)", or the answer's own words for it.
    static QString SendFailureNote(const dorvel::HitAnswer& answer);
    QString RequestLine(const dorvel::THit& hit) const;
    // Whether the hit failed, and the error text its tooltip gives.
    static bool Failed(const dorvel::THit& hit);
    QString FailureText(const dorvel::THit& hit) const;
    // What a row's texts hold in memory.
    static size_t HeldBytes(const THitRow& row);
    static size_t AnswerHeldBytes(const dorvel::HitAnswer& answer);
    // Cuts the oldest rows' texts while all of them pass the budget.
    void KeepBudget();
    // Cuts one row's texts to kOldTextBytes; its answer's body too.
    void CutOld(THitRow& row) const;
    // Cuts the hit's request to bound, like a text the log does not hold.
    void CutRequest(dorvel::THit& hit, size_t bound) const;

    TUserLocale locale_;
    std::deque<THitRow> rows_;
    // The rows the view has been told of: the first shown_ of rows_.
    int shown_ = 0;
    dorvel::HitKey lastKey_ = 0;
    // What all rows' texts hold; the rows before cutFrom_ are cut already.
    size_t held_ = 0;
    size_t cutFrom_ = 0;
};

// The Hit cell: the record's number; a row opened from a file numbers apart
// from this run, "F3".
std::string ShownHitNumber(const dorvel::THit& hit);
// "Resent from hit 7" for a hit made by sending hit 7's request again,
// empty for any other: the row's tooltip, the detail dialog and the filter
// say it alike.
QString ResentFromText(const dorvel::THit& hit);

// The Status cell of an answer's code: "404"; "-" for 0 (none).
QString StatusCodeText(int code);
// The same of a status line (dorvel::AnswerStatusCode).
QString StatusCodeOf(const std::string& statusLine);
