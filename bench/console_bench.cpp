// The window's side of the hit list: a keystroke in the filter bar with
// 5,000 rows whose requests, posted data and answer bodies were 64 KiB each
// (the rows' memory budget keeps the newest whole and cuts the oldest, as the
// window does), looking in the columns and inside the requests and answers;
// and the compare dialog's diff of two 64 KiB bodies. Each keystroke is
// timed with the list's relayout and drawing it causes, on the offscreen
// platform. And the list drawn as a busy tick draws it: every visible row
// new, as when a page or more of small file hits came since the last tick.
#include "HitDiff.h"
#include "HitFilterBar.h"
#include "HitColumns.h"
#include "HitFilterModel.h"
#include "HitListModel.h"
#include "HitTools.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int kRows = 5000;
constexpr size_t kText = 64 * 1024;

std::string Words(std::mt19937& random, size_t size)
{
    static const char* const words[] = { "alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
                                         "india", "juliett", "kilo", "lima", "mike", "november", "oscar", "papa" };
    std::string text;
    while (text.size() < size) {
        text += words[random() % 16];
        text += random() % 12 == 0 ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

std::string Binary(std::mt19937& random, size_t size)
{
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// A client's hit of the given number and the answer it got.
using RowMaker = std::function<void(int number, dorvel::THit& hit, dorvel::HitAnswer& answer)>;

// The main window's list alone: the view, its rows and the hit tools with
// the filter bar, filled with kRows answered hits. asInTheWindow: its cells
// drawn on one line, its columns fitted and its rows of one height, as the
// main window sets the list up.
class ListWindow {
public:
    ListWindow(const RowMaker& make, bool asInTheWindow)
    {
        auto* layout = new QVBoxLayout(&window_);
        view_ = new QTableView(&window_);
        layout->addWidget(view_);
        const TUserLocale locale = TUserLocale::System();
        hits_ = new THitListModel(locale, &window_);
        tools_ = new THitTools(view_, hits_, layout, locale, {}, &window_);
        if (asInTheWindow)
            SetUpHitList(view_, hits_, locale);
        for (int number = 1; number <= kRows; ++number) {
            dorvel::THit hit;
            hit.Number = number;
            hit.Accepted = std::chrono::system_clock::now();
            dorvel::HitAnswer answer;
            make(number, hit, answer);
            answer.Bytes = answer.Head.size() + 4 + answer.Body.size();
            answer.BodySize = answer.Body.size();
            THitRow row;
            row.Time = locale.TimeStampNow();
            row.Hit = THitListModel::KeptPart(hit, locale);
            const dorvel::HitKey key = hits_->Append(std::move(row));
            std::vector<THitListModel::KeyedAnswer> answers;
            answers.push_back({ key, std::move(answer) });
            hits_->SetAnswers(std::move(answers));
        }
        hits_->ShowNewRows();
        window_.resize(1280, 720);
        window_.show();
        QApplication::processEvents();
    }

    QTableView* View() const { return view_; }
    THitFilterBar* Bar() const { return tools_->Bar(); }
    THitFilterModel* Filter() const { return tools_->Filter(); }
    size_t HeldBytes() const { return hits_->HeldBytes(); }

private:
    QWidget window_;
    QTableView* view_;
    THitListModel* hits_;
    THitTools* tools_;
};

// Rows of three kinds in turn: a JPEG file, a POST of 64 KiB of words to an
// extension, a page of words.
ListWindow& List()
{
    static std::mt19937 random(7);
    static ListWindow list(
        [](int number, dorvel::THit& hit, dorvel::HitAnswer& answer) {
            hit.RemoteHost = "client.example";
            hit.PeerAddress = hit.LocalAddress = "127.0.0.1";
            answer.StatusLine = "HTTP/1.0 200 OK";
            answer.StatusCode = 200;
            answer.Time = std::chrono::microseconds(400);
            std::string request;
            switch (number % 3) {
            case 0:
                hit.Message = "photos\\p" + std::to_string(number) + ".jpg";
                hit.Kind = dorvel::HitKind::File;
                request = "GET /photos/p" + std::to_string(number) + ".jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                answer.Head = "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 65536";
                answer.Body = "\xff\xd8\xff\xe0" + Binary(random, kText - 4);
                break;
            case 1:
                hit.Message = "echo.dll";
                hit.Kind = dorvel::HitKind::Extension;
                hit.Data = Words(random, kText);
                request = "POST /echo.dll HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65536\r\n\r\n" + hit.Data;
                answer.Head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain";
                answer.Body = hit.Data;
                break;
            default:
                hit.Message = "page" + std::to_string(number) + ".htm";
                hit.Kind = dorvel::HitKind::File;
                request = "GET /page" + std::to_string(number) + ".htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                answer.Head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 65536";
                answer.Body = Words(random, kText);
                break;
            }
            hit.Headers = "Host: 127.0.0.1\r\nUser-Agent: bench/1.0";
            dorvel::SetHitRequest(hit, request, request.size());
        },
        false);
    return list;
}

// Types the text a key at a time, then takes it back a key at a time, again
// and again: each iteration is one keystroke and the drawing it causes.
// Arguments: the Inside switch, and the text: 0 "image/jpeg" (in every
// third answer's head), 1 a text found nowhere (every byte is read).
void BM_FilterKeystroke(benchmark::State& state)
{
    ListWindow& list = List();
    const QString text = state.range(1) == 0 ? QStringLiteral("image/jpeg") : QStringLiteral("no-such-text-qz");
    list.Bar()->InsideSwitch->setChecked(state.range(0) != 0);
    list.Bar()->TextEdit->clear();
    QApplication::processEvents();
    qsizetype typed = 0;
    bool forward = true;
    // The window thread's own time, which other work on a loaded machine
    // does not add to.
    const auto threadMs = [] {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    };
    double slowest = 0;
    // The text's length once the slowest keystroke was in.
    int slowestLength = 0;
    for (auto _ : state) {
        const double start = threadMs();
        if (forward)
            list.Bar()->TextEdit->insert(QString(text[typed++]));
        else
            list.Bar()->TextEdit->backspace(), --typed;
        QApplication::processEvents();
        if (const double spent = threadMs() - start; spent > slowest) {
            slowest = spent;
            slowestLength = static_cast<int>(list.Bar()->TextEdit->text().size());
        }
        if (typed == text.size())
            forward = false;
        else if (typed == 0)
            forward = true;
    }
    state.counters["slowest_cpu_ms"] = slowest;
    state.counters["slowest_at"] = slowestLength;
    state.counters["held_MiB"] = static_cast<double>(list.HeldBytes()) / (1024 * 1024);
    list.Bar()->TextEdit->setText(text);
    QApplication::processEvents();
    state.counters["shown"] = list.Filter()->rowCount();
    list.Bar()->TextEdit->clear();
    list.Bar()->InsideSwitch->setChecked(false);
    QApplication::processEvents();
}
BENCHMARK(BM_FilterKeystroke)->Args({ 0, 0 })->Args({ 1, 0 })->Args({ 0, 1 })->Args({ 1, 1 })->Unit(benchmark::kMillisecond);

// Each iteration shows the next page of rows and draws the list's rows
// synchronously: a busy tick's drawing of the list.
void BM_DrawBusyTick(benchmark::State& state)
{
    // A stream of small file hits from one client.
    ListWindow window(
        [](int number, dorvel::THit& hit, dorvel::HitAnswer& answer) {
            hit.RemoteHost = "localhost";
            hit.PeerAddress = hit.LocalAddress = "127.0.0.1";
            hit.Message = "f1k.htm";
            hit.Kind = dorvel::HitKind::File;
            hit.Headers = "Host: 127.0.0.1:8080";
            const std::string request = "GET /f1k.htm HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
            dorvel::SetHitRequest(hit, request, request.size());
            answer.StatusLine = "HTTP/1.0 200 OK";
            answer.StatusCode = 200;
            answer.Time = std::chrono::microseconds(120 + number % 50);
            answer.Head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1024";
            answer.Body = std::string(1024, 'x');
        },
        true);
    QTableView* view = window.View();
    QAbstractItemModel* rows = view->model();
    const int page = std::max(1, view->viewport()->height() / view->verticalHeader()->defaultSectionSize());
    int top = 0;
    for (auto _ : state) {
        top = top + 2 * page < rows->rowCount() ? top + page : 0;
        view->scrollTo(rows->index(top, 0), QAbstractItemView::PositionAtTop);
        view->viewport()->repaint();
    }
    state.counters["rows_drawn"] = page;
    state.counters["columns"] = rows->columnCount();
}
BENCHMARK(BM_DrawBusyTick)->Unit(benchmark::kMillisecond);

// Two 64 KiB bodies: 0 one byte apart, 1 unlike throughout (random bytes:
// the diff gives up at its bound and pairs the bytes by position), 2 words
// with a line in fifty changed.
void BM_CompareBodies(benchmark::State& state)
{
    std::mt19937 random(11);
    std::string left, right;
    switch (state.range(0)) {
    case 0:
        left = right = Binary(random, kText);
        right[kText / 2] ^= 1;
        break;
    case 1:
        left = Binary(random, kText);
        right = Binary(random, kText);
        break;
    default:
        left = right = Words(random, kText);
        for (size_t at = 0, line = 0; (at = right.find('\n', at + 1)) != std::string::npos; ++line)
            if (line % 50 == 0 && at + 3 < right.size())
                right[at + 2] = 'X';
        break;
    }
    for (auto _ : state) {
        const TDiffView view = state.range(0) == 2 ? CompareLines(SplitLines(left), SplitLines(right)) : CompareHex(left, right);
        benchmark::DoNotOptimize(view.Rows.size());
        state.counters["aligned"] = view.Aligned ? 1 : 0;
        state.counters["differences"] = view.Differences;
    }
}
BENCHMARK(BM_CompareBodies)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
