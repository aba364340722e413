/*
 * Builds a dialog that sets two hits beside each other, and fills it. The constructor makes the
 * labels, panes and buttons once; Compare then fills them for a pair of hits and can be called
 * again for another pair. Both sides' bodies stay in members indexed by part and side, because
 * FillBody diffs them anew when the user switches between text and hex. ShowSwitch brings the two
 * buttons in line with the tab in front. Closing drops the bodies and diffs, so Compare has to run
 * again before the dialog is shown again.
 */
#include "HitCompareForm.h"

#include "BodyView.h"
#include "ElidedLabel.h"
#include "Hit.h"
#include "RawRequest.h"
#include "ScreenFit.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The values index SummaryLabs and the constructor's captions, and loops run over parts of the
// range, so their order is the order on screen. A new row also needs kSummaryRows and the size of
// SummaryLabs raised.
enum SummaryRow { CaptionRow, RequestRow, StatusRow, AnswerRow, TimeRow };
constexpr int kSummaryRows = 5;

// The design's size; a smaller screen's free area bounds it.
constexpr QSize kDesignSize(960, 640);

// The request line and head lines as the hit keeps them.
std::vector<std::string> RequestHead(const dorvel::THit& hit, std::string* body, uint64_t* bodySize)
{
    // An empty request returns before body and bodySize are written, so the caller has to reset
    // both first.
    const TRequestParts request = RequestOf(hit);
    std::vector<std::string> lines;
    if (request.Empty)
        return lines;
    std::string line = request.Method + ' ' + request.Target;
    if (!request.Version.empty())
        line += ' ' + request.Version;
    lines.push_back(std::move(line));
    lines.insert(lines.end(), request.HeaderLines.begin(), request.HeaderLines.end());
    *body = request.Body;
    *bodySize = request.BodySize;
    return lines;
}

QString Utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The array points into text without copying it, so text has to outlive it; Compare needs it just
// for the length of a ReadsAsText call.
QByteArray Bytes(const std::string& text)
{
    return QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

THitCompareForm::THitCompareForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("HitCompareForm"));
    setWindowTitle(QStringLiteral("Compare Hits"));
    auto* layout = new QVBoxLayout(this);

    auto* summary = new QGridLayout;
    summary->setVerticalSpacing(2);
    summary->setColumnStretch(1, 1);
    summary->setColumnStretch(2, 1);
    const char* captions[kSummaryRows] = { "", "Request:", "Status:", "Answer:", "Time:" };
    for (int row = 0; row < kSummaryRows; ++row) {
        summary->addWidget(new QLabel(QString::fromLatin1(captions[row]), this), row, 0);
        for (int side = 0; side < 2; ++side) {
            SummaryLabs[row][side] = new TElidedLabel(this);
            summary->addWidget(SummaryLabs[row][side], row, side + 1);
        }
    }
    layout->addLayout(summary);

    Tabs = new QTabWidget(this);
    Tabs->setObjectName(QStringLiteral("CompareTabs"));
    // Tabs are added in the order of Part, so a tab's index is its Part value; the buttons'
    // handlers cast currentIndex to Part on that ground.
    for (const Part part : { Request, Answer }) {
        const QString name = part == Request ? QStringLiteral("Request") : QStringLiteral("Answer");
        auto* splitter = new QSplitter(Qt::Vertical, Tabs);
        splitter->setChildrenCollapsible(false);
        HeadPanes[part] = new TDiffPane(name + QStringLiteral("Head"), splitter);
        auto* body = new QWidget(splitter);
        auto* bodyLayout = new QVBoxLayout(body);
        bodyLayout->setContentsMargins(0, 2, 0, 0);
        bodyLayout->setSpacing(2);
        BodyLabs[part] = new TElidedLabel(body);
        BodyLabs[part]->setObjectName(name + QStringLiteral("BodyLab"));
        bodyLayout->addWidget(BodyLabs[part]);
        BodyPanes[part] = new TDiffPane(name + QStringLiteral("Body"), body);
        bodyLayout->addWidget(BodyPanes[part], 1);
        // A splitter takes in a child as soon as it is made with the splitter as parent. Adding
        // both again here fixes the head at index 0 and the body at 1, which the stretch factors
        // count on.
        splitter->addWidget(HeadPanes[part]);
        splitter->addWidget(body);
        splitter->setStretchFactor(0, 1);
        splitter->setStretchFactor(1, 2);
        Tabs->addTab(splitter, part == Request ? QStringLiteral("&Request") : QStringLiteral("&Answer"));
    }
    // The switch serves the tab in front.
    auto* corner = new QWidget(Tabs);
    auto* cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(0, 0, 0, 0);
    cornerLayout->setSpacing(2);
    cornerLayout->addWidget(new QLabel(QStringLiteral("Body as:"), corner));
    auto* group = new QButtonGroup(this);
    for (QToolButton** button : { &TextBut, &HexBut }) {
        *button = new QToolButton(corner);
        (*button)->setText(button == &TextBut ? QStringLiteral("&Text") : QStringLiteral("He&x"));
        (*button)->setObjectName(button == &TextBut ? QStringLiteral("CompareTextBut") : QStringLiteral("CompareHexBut"));
        (*button)->setToolTip(button == &TextBut ? QStringLiteral("The bodies line by line, as UTF-8 text (Alt+T)")
                                                 : QStringLiteral("The bodies byte by byte, 16 a row (Alt+X)"));
        (*button)->setCheckable(true);
        (*button)->setAutoRaise(true);
        group->addButton(*button);
        cornerLayout->addWidget(*button);
    }
    // setChecked does not emit clicked, so ShowSwitch can set the buttons without starting another
    // fill.
    connect(TextBut, &QToolButton::clicked, this, [this] { ShowBodiesAs(Part(Tabs->currentIndex()), BodyMode::Text); });
    connect(HexBut, &QToolButton::clicked, this, [this] { ShowBodiesAs(Part(Tabs->currentIndex()), BodyMode::Hex); });
    // Connected after the tabs are in: adding the first one emits currentChanged, and ShowSwitch
    // uses the buttons, which were still null at that point.
    connect(Tabs, &QTabWidget::currentChanged, this, &THitCompareForm::ShowSwitch);
    Tabs->setCornerWidget(corner, Qt::TopRightCorner);
    layout->addWidget(Tabs, 1);

    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("CloseBut"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(kDesignSize);
}

void THitCompareForm::Compare(const dorvel::THit& left, const QString& leftCaption, const dorvel::THit& right,
                              const QString& rightCaption)
{
    // Owns the head lines while the views made of them below are compared. The rows hold QString
    // copies, so the lines can go when the call ends.
    std::vector<std::string> heads[2][2];
    int side = 0;
    for (const dorvel::THit* hit : { &left, &right }) {
        FillSummary(*hit, side, side == 0 ? leftCaption : rightCaption);
        bodies_[Request][side].clear();
        bodySizes_[Request][side] = 0;
        heads[Request][side] = RequestHead(*hit, &bodies_[Request][side], &bodySizes_[Request][side]);
        heads[Answer][side].clear();
        bodies_[Answer][side].clear();
        bodySizes_[Answer][side] = 0;
        fileChanged_[side] = false;
        if (hit->Answer) {
            for (const std::string_view line : SplitLines(hit->Answer->Head))
                heads[Answer][side].emplace_back(line);
            dorvel::HitAnswerBody body = dorvel::ReadAnswerBody(*hit->Answer);
            bodies_[Answer][side] = std::move(body.Bytes);
            fileChanged_[side] = body.FileChanged;
            // The whole size, which can be more than the bytes read; BodyNote tells from the
            // difference that a side has just its first bytes.
            bodySizes_[Answer][side] = hit->Answer->BodySize;
        }
        ++side;
    }
    // A summary cell that differs from its counterpart shows in bold.
    for (int row = RequestRow; row < kSummaryRows; ++row) {
        // The caption row is not compared. Bold is set both ways, so it also goes away when a
        // reused dialog gets a pair that agrees.
        const bool differs = SummaryLabs[row][0]->FullText() != SummaryLabs[row][1]->FullText();
        for (TElidedLabel* label : SummaryLabs[row]) {
            QFont font = label->font();
            font.setBold(differs);
            label->setFont(font);
        }
    }
    for (const Part part : { Request, Answer }) {
        const std::vector<std::string_view> a(heads[part][0].begin(), heads[part][0].end());
        const std::vector<std::string_view> b(heads[part][1].begin(), heads[part][1].end());
        HeadPanes[part]->SetView(CompareLines(a, b));
        // One side that does not read as text puts both in hex, since the two sides share one diff
        // and one mode.
        const bool text = TBodyView::ReadsAsText(Bytes(bodies_[part][0])) && TBodyView::ReadsAsText(Bytes(bodies_[part][1]));
        // Set directly, with the fill done in any case: ShowBodiesAs would skip it when the mode
        // is the one the last pair had, and that pair's diff would stay in the pane.
        modes_[part] = text ? BodyMode::Text : BodyMode::Hex;
        FillBody(part);
    }
    ShowSwitch();
}

void THitCompareForm::FillSummary(const dorvel::THit& hit, int side, const QString& caption)
{
    const QDateTime accepted = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(hit.Accepted.time_since_epoch()).count());
    QString time = accepted.toString(QStringLiteral("hh:mm:ss.zzz"));
    time.replace(u':', locale_.TimeSeparator);
    SummaryLabs[CaptionRow][side]->SetFullText(QStringLiteral("%1, %2").arg(caption, time));
    const TRequestParts request = RequestOf(hit);
    // The values go into one arg call, which replaces the markers in a single pass. With chained
    // calls a target such as "/a%20b" would have its own %20 taken for a marker.
    SummaryLabs[RequestRow][side]->SetFullText(
        request.Empty ? QStringLiteral("(nothing sent)")
                      : QStringLiteral("%1 %2, %3 bytes")
                            .arg(Utf8(request.Method), Utf8(request.Target),
                                 // A row rebuilt from its texts (a file's) has no size as sent.
                                 locale_.FormatBytes(hit.RequestSize ? hit.RequestSize : request.HeadSize + request.BodySize)));
    if (!hit.Answer) {
        for (int row = StatusRow; row <= TimeRow; ++row)
            SummaryLabs[row][side]->SetFullText(row == StatusRow ? QStringLiteral("(no answer)") : QStringLiteral("-"));
        return;
    }
    const dorvel::HitAnswer& answer = *hit.Answer;
    SummaryLabs[StatusRow][side]->SetFullText(Utf8(answer.StatusLine));
    QString sent = QStringLiteral("%1 bytes, body %2 bytes")
                       .arg(locale_.FormatBytes(answer.Bytes), locale_.FormatBytes(answer.BodySize));
    if (answer.SendFailed)
        sent += answer.SendFailure.empty() ? QStringLiteral(" (send failed)") : QStringLiteral(" (%1)").arg(Utf8(answer.SendFailure));
    SummaryLabs[AnswerRow][side]->SetFullText(sent);
    SummaryLabs[TimeRow][side]->SetFullText(locale_.FormatMilliseconds(answer.Time));
}

void THitCompareForm::ShowBodiesAs(Part part, BodyMode mode)
{
    // A diff can take millions of steps, so choosing the mode already shown does not repeat it.
    // The buttons follow the tab in front, which need not be the one of this part.
    if (modes_[part] != mode) {
        modes_[part] = mode;
        FillBody(part);
    }
    ShowSwitch();
}

void THitCompareForm::FillBody(Part part)
{
    const std::string& a = bodies_[part][0];
    const std::string& b = bodies_[part][1];
    // The pane is set before the label, since BodyNote reads the differences and the alignment
    // from the pane's view.
    BodyPanes[part]->SetView(modes_[part] == BodyMode::Text ? CompareLines(SplitLines(a), SplitLines(b)) : CompareHex(a, b));
    BodyLabs[part]->SetFullText(BodyNote(part));
}

QString THitCompareForm::BodyNote(Part part) const
{
    const TDiffView& view = BodyPanes[part]->View();
    QString note = modes_[part] == BodyMode::Text ? QStringLiteral("Body, line by line: ")
                                                  : QStringLiteral("Body, byte by byte: ");
    // Two empty bodies have no differences either, so they are tested first; otherwise the note
    // would call them "the same".
    if (bodies_[part][0].empty() && bodies_[part][1].empty())
        note += QStringLiteral("none on either side");
    else if (view.Differences == 0)
        note += QStringLiteral("the same");
    else
        note += QStringLiteral("%1 %2").arg(locale_.FormatNumber(view.Differences),
                                            view.Differences == 1 ? QStringLiteral("difference") : QStringLiteral("differences"));
    if (!view.Aligned)
        note += modes_[part] == BodyMode::Text
                    ? QStringLiteral("; too unlike to align, the lines between the common start and end are paired as they come")
                    : QStringLiteral("; too unlike to align, the bytes between the common start and end are paired as they come");
    // A side gets one remark at most, and a changed file comes before a size. Bodies kept in part
    // are compared by that part alone, so the note can say "the same" and still add that a side
    // has only its first bytes.
    for (int side = 0; side < 2; ++side)
        if (part == Answer && fileChanged_[side])
            note += QStringLiteral("; %1: %2").arg(side == 0 ? QStringLiteral("left") : QStringLiteral("right"),
                                                   QString::fromLatin1(dorvel::kFileChangedNote));
        else if (bodySizes_[part][side] > bodies_[part][side].size())
            note += QStringLiteral("; %1 has the first %2 of %3 bytes")
                        .arg(side == 0 ? QStringLiteral("left") : QStringLiteral("right"),
                             locale_.FormatBytes(bodies_[part][side].size()), locale_.FormatBytes(bodySizes_[part][side]));
    return note;
}

void THitCompareForm::ShowSwitch()
{
    // With no current tab the index is -1, which falls to Request, so modes_ is not read out of
    // range.
    const BodyMode mode = modes_[Tabs->currentIndex() == Answer ? Answer : Request];
    TextBut->setChecked(mode == BodyMode::Text);
    HexBut->setChecked(mode == BodyMode::Hex);
}

void THitCompareForm::done(int result)
{
    // accept, reject and closing the window come through done, so the memory is let go on each of
    // these ways out.
    for (TDiffPane* pane : { HeadPanes[0], HeadPanes[1], BodyPanes[0], BodyPanes[1] })
        pane->SetView({});
    // Swapping with a new string gives the memory back, where clear could keep the capacity.
    for (auto& part : bodies_)
        for (std::string& body : part)
            std::string().swap(body);
    QDialog::done(result);
}

void THitCompareForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as a minimised window coming back; the
    // size the user gave it is left alone then.
    if (!event->spontaneous())
        FitScreen();
}

void THitCompareForm::FitScreen()
{
    FitToScreen(*this, size(), minimumSizeHint());
}
