// The differences between two hits' lines or bytes, for showing them side by
// side. Qt has no diff: this is Myers's, after the common start and end are
// set aside, with a bound on its work so that two unlike 64 KiB bodies never
// hold the window; past the bound what is left is paired by position, and
// the result says so.
#pragma once

#include <QList>
#include <QString>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

// One stretch of the alignment: LeftCount items of the left from Left
// against RightCount of the right from Right.
struct TDiffRun {
    enum Kind { Same, Changed, LeftOnly, RightOnly };
    Kind State = Same;
    size_t Left = 0;
    size_t LeftCount = 0;
    size_t Right = 0;
    size_t RightCount = 0;
};

struct TDiffRuns {
    // In order, covering both sides whole; no two neighbours of one state.
    std::vector<TDiffRun> Runs;
    // Whether the items were aligned by content; false: the sides differ in
    // more than the bound allows, and past their common start and end the
    // items were paired by position.
    bool Aligned = true;
};

// The most edits searched for, and the most steps taken, before items are
// paired by position: under 10 ms for two unlike 64 KiB bodies on a slow
// core (bench/console_bench).
constexpr size_t kMaxDiffEdits = 1000;
constexpr size_t kMaxDiffSteps = 24 * 1000 * 1000;

TDiffRuns DiffLines(const std::vector<std::string_view>& left, const std::vector<std::string_view>& right);
TDiffRuns DiffBytes(std::string_view left, std::string_view right);

// One row of a side-by-side view: a line of each side, or a gap where a side
// has none.
struct TDiffRow {
    TDiffRun::Kind State = TDiffRun::Same;
    bool HasLeft = false;
    bool HasRight = false;
    QString Left;
    QString Right;
    // Where the row's text differs from the other side's, as (start, length)
    // in its own text: the changed part of a changed line; a hex row's bytes
    // that differ, their pairs and their characters.
    QList<std::pair<int, int>> LeftMarks;
    QList<std::pair<int, int>> RightMarks;
};

struct TDiffView {
    QList<TDiffRow> Rows;
    bool Aligned = true;
    // Stretches that differ (runs that are not Same).
    int Differences = 0;
};

// The lines of a text, split at LF with a CR before it left out of the shown
// line but kept for the comparison; no last empty line for a text ending in
// a line end.
std::vector<std::string_view> SplitLines(std::string_view text);

// Lines side by side, aligned, decoded as UTF-8.
TDiffView CompareLines(const std::vector<std::string_view>& left, const std::vector<std::string_view>& right);
// Bytes side by side as hex dumps of 16 a row, aligned by their bytes:
// offset, hex pairs ("  " for a gap), then the printable ASCII.
TDiffView CompareHex(std::string_view left, std::string_view right);
