/*
 * Aligns two sequences by a shortest edit script and turns the result into rows for a side-by-side
 * view. Diff sets the equal start and end aside and gives the middle to ShortestScript, or pairs
 * it by position when that gives up; RunBuilder joins the steps into runs. CompareLines and
 * CompareHex walk the runs in order to build rows, and count differences by run, not by row. The
 * rows hold text of their own, so the input views need to last only for the call.
 */
#include "HitDiff.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

enum class Step { Same, Left, Right };

// Appends count steps of one kind to the runs, joining a neighbour of the
// same kind; a Left and a Right stretch that meet become one Changed run.
class RunBuilder {
public:
    // Left 2 and then Right 3 give one Changed run with LeftCount 2 and RightCount 3, while a Same
    // step between them would part them. Counts of 0 are dropped here, so callers need not check.
    void Add(Step step, size_t count)
    {
        if (count == 0)
            return;
        const TDiffRun::Kind kind = step == Step::Same ? TDiffRun::Same
                                    : step == Step::Left ? TDiffRun::LeftOnly
                                                         : TDiffRun::RightOnly;
        if (!runs_.empty()) {
            TDiffRun& last = runs_.back();
            const bool lastEdit = last.State != TDiffRun::Same;
            if (last.State == kind || (lastEdit && kind != TDiffRun::Same)) {
                if (last.State != kind)
                    last.State = TDiffRun::Changed;
                (step == Step::Right ? last.RightCount : last.LeftCount) += count;
                if (step == Step::Same)
                    last.RightCount += count;
                Advance(step, count);
                return;
            }
        }
        TDiffRun run;
        run.State = kind;
        // The run starts where both sides stood before this step, so a one-sided run also records
        // its place on the other side, with a count of 0.
        run.Left = left_;
        run.Right = right_;
        run.LeftCount = step == Step::Right ? 0 : count;
        run.RightCount = step == Step::Left ? 0 : count;
        runs_.push_back(run);
        Advance(step, count);
    }
    std::vector<TDiffRun> Take() { return std::move(runs_); }

private:
    void Advance(Step step, size_t count)
    {
        if (step != Step::Right)
            left_ += count;
        if (step != Step::Left)
            right_ += count;
    }
    std::vector<TDiffRun> runs_;
    size_t left_ = 0;
    size_t right_ = 0;
};

// Myers's shortest edit script of left[0, n) against right[0, m), as steps
// in order; none when it takes more than kMaxDiffEdits edits or
// kMaxDiffSteps steps. Each round's furthest points are kept for the way
// back: (D + 1)^2 numbers at most.
template <typename Same>
std::optional<std::vector<std::pair<Step, size_t>>> ShortestScript(size_t n, size_t m, const Same& same)
{
    const int64_t N = static_cast<int64_t>(n), M = static_cast<int64_t>(m);
    // N + M edits are always enough, by dropping the whole left and adding the whole right, so the
    // limit matters just for longer inputs.
    const int64_t most = std::min<int64_t>(N + M, kMaxDiffEdits);
    // Holds the furthest x on each diagonal k = x - y, at index mid + k. One spare diagonal at
    // each end lets the outermost ones look at a neighbour, and the zeros make round 0 start at x
    // = 0.
    std::vector<int64_t> v(static_cast<size_t>(2 * most + 3), 0);
    const int64_t mid = most + 1;
    std::vector<std::vector<int64_t>> rounds;
    size_t steps = 0;
    int64_t found = -1;
    for (int64_t d = 0; d <= most && found < 0; ++d) {
        // Diagonals of one round are 2 apart, so the neighbours k - 1 and k + 1 still hold the
        // values of the round before.
        for (int64_t k = -d; k <= d; k += 2) {
            // Either comes from k + 1, taking an item of the right with x unchanged, or from k -
            // 1, taking one of the left with x one more. The way back makes this choice again from
            // the stored rounds, so the two conditions have to stay alike.
            int64_t x = (k == -d || (k != d && v[mid + k - 1] < v[mid + k + 1])) ? v[mid + k + 1] : v[mid + k - 1] + 1;
            int64_t y = x - k;
            // The bounds are tested before same is called, as x or y can already be past its end
            // here.
            while (x < N && y < M && same(static_cast<size_t>(x), static_cast<size_t>(y))) {
                ++x;
                ++y;
                ++steps;
            }
            ++steps;
            v[mid + k] = x;
            if (x >= N && y >= M) {
                found = d;
                break;
            }
        }
        // Checked once a round, so the work can pass the limit by what one round costs.
        if (steps > kMaxDiffSteps)
            return std::nullopt;
        // Keeps diagonals -d to d, which is why the way back finds diagonal k of round d - 1 at
        // index k + d - 1.
        rounds.emplace_back(v.begin() + (mid - d), v.begin() + (mid + d + 1));
    }
    if (found < 0)
        return std::nullopt;
    // Back from the end: each round left one edit and the equal items after it.
    std::vector<std::pair<Step, size_t>> script;
    int64_t x = N, y = M;
    // For left "ab" and right "b", round 1 ends at x = 2, y = 1 on diagonal 1. It came from x = 0
    // by taking a left item, so startX is 1 and the steps are Same 1, Left 1; reversed, the a goes
    // and the b stays.
    for (int64_t d = found; d > 0; --d) {
        const std::vector<int64_t>& before = rounds[static_cast<size_t>(d - 1)];
        const auto at = [&](int64_t k) { return before[static_cast<size_t>(k + d - 1)]; };
        const int64_t k = x - y;
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const int64_t fromK = down ? k + 1 : k - 1;
        const int64_t fromX = at(fromK);
        const int64_t fromY = fromX - fromK;
        const int64_t startX = down ? fromX : fromX + 1;
        script.emplace_back(Step::Same, static_cast<size_t>(x - startX));
        script.emplace_back(down ? Step::Right : Step::Left, 1);
        x = fromX;
        y = fromY;
    }
    script.emplace_back(Step::Same, static_cast<size_t>(x));
    std::reverse(script.begin(), script.end());
    return script;
}

template <typename Same>
TDiffRuns Diff(size_t n, size_t m, const Same& same)
{
    TDiffRuns result;
    RunBuilder runs;
    // The common start and end cost nothing to align, and are most of two
    // answers of one resource.
    size_t head = 0;
    while (head < n && head < m && same(head, head))
        ++head;
    size_t tail = 0;
    // The tail stops where the head ends, so no item counts twice: for "aa" and "aaa" the head is
    // 2, the tail 0, and the middle is one item on the right.
    while (tail < n - head && tail < m - head && same(n - 1 - tail, m - 1 - tail))
        ++tail;
    runs.Add(Step::Same, head);
    const size_t leftMid = n - head - tail, rightMid = m - head - tail;
    const auto inner = [&](size_t a, size_t b) { return same(head + a, head + b); };
    if (const auto script = ShortestScript(leftMid, rightMid, inner)) {
        for (const auto& [step, count] : *script)
            runs.Add(step, count);
    } else {
        // Without a script, items at the same place are compared, and stretches of equal and
        // unequal pairs become runs; an unequal stretch goes in as Left and Right, which join into
        // Changed.
        result.Aligned = false;
        const size_t both = std::min(leftMid, rightMid);
        for (size_t at = 0; at < both;) {
            const bool alike = inner(at, at);
            size_t end = at + 1;
            while (end < both && inner(end, end) == alike)
                ++end;
            if (alike) {
                runs.Add(Step::Same, end - at);
            } else {
                runs.Add(Step::Left, end - at);
                runs.Add(Step::Right, end - at);
            }
            at = end;
        }
        // At most one of these is above 0: with 5 left and 3 right items, the last 2 on the left
        // have no partner.
        runs.Add(Step::Left, leftMid - both);
        runs.Add(Step::Right, rightMid - both);
    }
    runs.Add(Step::Same, tail);
    result.Runs = runs.Take();
    return result;
}

QString ShownLine(std::string_view line)
{
    // Lines are compared with their CR, so "a\r" against "a" gives a changed row whose shown texts
    // are equal, and MarkChange marks nothing in it.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

// The part of two lines between their common start and end.
void MarkChange(TDiffRow& row)
{
    // "Age: 10" against "Age: 250" has a common start of 5 and a common end of 1, so the marks are
    // (5, 1) for the 1 and (5, 2) for the 25.
    const QString& a = row.Left;
    const QString& b = row.Right;
    qsizetype start = 0;
    while (start < a.size() && start < b.size() && a[start] == b[start])
        ++start;
    qsizetype end = 0;
    while (end < a.size() - start && end < b.size() - start && a[a.size() - 1 - end] == b[b.size() - 1 - end])
        ++end;
    if (a.size() - start - end > 0)
        row.LeftMarks.append({ static_cast<int>(start), static_cast<int>(a.size() - start - end) });
    if (b.size() - start - end > 0)
        row.RightMarks.append({ static_cast<int>(start), static_cast<int>(b.size() - start - end) });
}

constexpr int kHexRow = 16;
// "00000000  " then a pair and a blank per byte, a blank, the characters.
constexpr int kHexPairsAt = 10;
// 10 + 48 + 1 = 59, so the byte in cell 2 has its pair at columns 16 and 17 and its character at
// 61.
constexpr int kHexCharsAt = kHexPairsAt + 3 * kHexRow + 1;

// One side of a hex row: its bytes (-1 for a gap) and which of them differ.
struct HexSide {
    int Bytes[kHexRow];
    bool Differs[kHexRow];
};

// Writes over a row of blanks, so a gap stays blank in both places and the columns hold. A side
// made of gaps alone gives an empty text and sets any to false, which becomes the row's HasLeft or
// HasRight.
QString HexText(const HexSide& side, int cells, size_t offset, QList<std::pair<int, int>>& marks, bool& any)
{
    static const char digits[] = "0123456789abcdef";
    QString text(kHexCharsAt + cells, u' ');
    any = false;
    for (int cell = 0; cell < cells; ++cell) {
        const int byte = side.Bytes[cell];
        if (byte < 0)
            continue;
        any = true;
        text[kHexPairsAt + 3 * cell] = QLatin1Char(digits[byte >> 4]);
        text[kHexPairsAt + 3 * cell + 1] = QLatin1Char(digits[byte & 15]);
        text[kHexCharsAt + cell] = QChar(byte >= 0x20 && byte < 0x7f ? static_cast<char16_t>(byte) : u'.');
        if (side.Differs[cell]) {
            marks.append({ kHexPairsAt + 3 * cell, 2 });
            marks.append({ kHexCharsAt + cell, 1 });
        }
    }
    if (!any)
        return {};
    const QString where = QStringLiteral("%1").arg(static_cast<qulonglong>(offset), 8, 16, QLatin1Char('0'));
    text.replace(0, where.size(), where);
    return text;
}

} // namespace

TDiffRuns DiffLines(const std::vector<std::string_view>& left, const std::vector<std::string_view>& right)
{
    return Diff(left.size(), right.size(), [&](size_t a, size_t b) { return left[a] == right[b]; });
}

TDiffRuns DiffBytes(std::string_view left, std::string_view right)
{
    return Diff(left.size(), right.size(), [&](size_t a, size_t b) { return left[a] == right[b]; });
}

// "a\n\nb\n" gives a, an empty line and b; an empty text gives no lines. The views point into
// text, which has to outlive them.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TDiffView CompareLines(const std::vector<std::string_view>& left, const std::vector<std::string_view>& right)
{
    const TDiffRuns runs = DiffLines(left, right);
    TDiffView view;
    view.Aligned = runs.Aligned;
    for (const TDiffRun& run : runs.Runs) {
        if (run.State != TDiffRun::Same)
            ++view.Differences;
        // A Changed run of 2 left and 3 right lines gives 2 Changed rows and then a RightOnly one,
        // but counts as one difference.
        const size_t rows = std::max(run.LeftCount, run.RightCount);
        for (size_t row = 0; row < rows; ++row) {
            TDiffRow shown;
            shown.HasLeft = row < run.LeftCount;
            shown.HasRight = row < run.RightCount;
            if (shown.HasLeft)
                shown.Left = ShownLine(left[run.Left + row]);
            if (shown.HasRight)
                shown.Right = ShownLine(right[run.Right + row]);
            shown.State = run.State == TDiffRun::Same ? TDiffRun::Same
                          : shown.HasLeft && shown.HasRight ? TDiffRun::Changed
                          : shown.HasLeft                   ? TDiffRun::LeftOnly
                                                            : TDiffRun::RightOnly;
            if (shown.State == TDiffRun::Changed)
                MarkChange(shown);
            view.Rows.append(std::move(shown));
        }
    }
    return view;
}

TDiffView CompareHex(std::string_view left, std::string_view right)
{
    const TDiffRuns runs = DiffBytes(left, right);
    TDiffView view;
    view.Aligned = runs.Aligned;
    HexSide sides[2] {};
    int cells = 0;
    size_t offsets[2] = { 0, 0 };
    size_t next[2] = { 0, 0 };
    // Turns the cells gathered so far into a row. The arrays are not cleared afterwards, since put
    // writes a cell on both sides before counting it.
    const auto flush = [&] {
        if (cells == 0)
            return;
        TDiffRow row;
        bool differs = false;
        for (int cell = 0; cell < cells; ++cell)
            differs = differs || sides[0].Differs[cell] || sides[1].Differs[cell];
        row.Left = HexText(sides[0], cells, offsets[0], row.LeftMarks, row.HasLeft);
        row.Right = HexText(sides[1], cells, offsets[1], row.RightMarks, row.HasRight);
        // The state is worked out from the whole row, since its 16 cells can come from several
        // runs.
        row.State = !differs             ? TDiffRun::Same
                    : !row.HasRight      ? TDiffRun::LeftOnly
                    : !row.HasLeft       ? TDiffRun::RightOnly
                                         : TDiffRun::Changed;
        view.Rows.append(std::move(row));
        cells = 0;
    };
    // Fills the next cell on both sides with a byte or a gap. Offsets count real bytes alone:
    // after a first row with 2 gaps on the left and none on the right, the next row starts at 14
    // on the left and 16 on the right.
    const auto put = [&](int a, int b, bool differs) {
        if (cells == 0) {
            offsets[0] = next[0];
            offsets[1] = next[1];
        }
        sides[0].Bytes[cells] = a;
        sides[1].Bytes[cells] = b;
        sides[0].Differs[cells] = differs && a >= 0;
        sides[1].Differs[cells] = differs && b >= 0;
        next[0] += a >= 0 ? 1 : 0;
        next[1] += b >= 0 ? 1 : 0;
        if (++cells == kHexRow)
            flush();
    };
    for (const TDiffRun& run : runs.Runs) {
        if (run.State != TDiffRun::Same)
            ++view.Differences;
        const size_t count = std::max(run.LeftCount, run.RightCount);
        for (size_t at = 0; at < count; ++at) {
            // Goes through unsigned char, as a signed char would turn the byte 0xff into -1, the
            // value for a gap.
            const int a = at < run.LeftCount ? static_cast<unsigned char>(left[run.Left + at]) : -1;
            const int b = at < run.RightCount ? static_cast<unsigned char>(right[run.Right + at]) : -1;
            put(a, b, run.State != TDiffRun::Same);
        }
    }
    // Adds the last, shorter row; when the cells came out as full rows, cells is 0 and nothing is
    // added.
    flush();
    return view;
}
