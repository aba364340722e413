// The rows of the hit list: a time stamp and the six texts of a hit record,
// kept as handed over up to a bounded length, then what the hit's client got
// once the worker tells. Appending is O(1) and touches no other row.
//
// The rows are exact at once (Count, Row); the view learns of appended rows
// only when ShowNewRows is called, all of them in one insertion: laying the
// view out again per row costs far more than the row itself. rowCount and
// data are the view's side and hold the rows it has been told of.
#pragma once

#include "ConsoleNotifications.h"
#include "LogFile.h"
#include "UserLocale.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

struct THitRow {
    QString Time;
    dorvel::HitTexts Texts;
    // When the connection was accepted, in UTC: sorting and export use it,
    // never Time's text.
    QDateTime Accepted;
    // The request as received (request line, head and body), at most
    // THitListModel::kMaxTextBytes of it, and its whole size; empty while
    // the engine does not hand it over.
    std::string Request;
    uint64_t RequestSize = 0;
    // The whole size of each text before it was cut to its bound.
    std::array<uint64_t, std::tuple_size_v<dorvel::HitTexts>> TextSizes {};
    // Whether a text or the request was cut to its bound.
    bool KeptInPart() const;
    // Set by Append.
    dorvel::HitKey Key = 0;
    // Empty until the worker tells what the client got.
    std::optional<dorvel::HitAnswer> Answer;
};

class THitListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The time stamp, the six texts, then Status, Bytes and Time of the answer.
    static constexpr int kColumns = 10;
    static constexpr int kStatusColumn = 7;
    static constexpr int kTimeColumn = 9;
    // A row keeps at most this many bytes of each text: 5000 rows of 16 MiB
    // posts would otherwise need 80 GB, and the log has every byte anyway.
    static constexpr size_t kMaxTextBytes = 64 * 1024;
    // The display role gives at most this many bytes of a text, more than a
    // cell draws; the edit role gives the whole text.
    static constexpr size_t kMaxCellBytes = 2048;

    // Cuts a longer text to kMaxTextBytes: its head, never ending inside a
    // UTF-8 character, then " [... 16,777,216 bytes in all; whole in the log
    // file]" with the size grouped as the locale groups the hit counter.
    static void KeepHead(std::string& text, const TUserLocale& locale);

    // Of any cell of a row: the answer in one line, "HTTP/1.0 200 OK, 1,234
    // bytes, 0.4 ms", and the answer's head; empty texts until it is known.
    enum Role { AnswerRole = Qt::UserRole, AnswerHeadRole };

    // Numbers are formatted with this locale's separators.
    explicit THitListModel(TUserLocale locale, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Only the time stamp can be edited in place; nothing reacts to it.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Returns the new row's key, never used before in this model. The view
    // is not told: see ShowNewRows.
    dorvel::HitKey Append(THitRow row);
    // Removes every row, those the view has not been told of included.
    void Clear();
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

    TUserLocale locale_;
    std::deque<THitRow> rows_;
    // The rows the view has been told of: the first shown_ of rows_.
    int shown_ = 0;
    dorvel::HitKey lastKey_ = 0;
};

// The status code of a status line, "HTTP/1.0 404 Not Found" -> "404"; "-"
// when it carries none.
QString StatusCodeOf(const std::string& statusLine);
