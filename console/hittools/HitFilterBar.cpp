/*
 * Builds the filter controls, packs their state into a THitFilterModel::Filter when asked, and
 * shows the counts it is handed. The widgets themselves hold the state; there is no second copy to
 * keep in step. A change in the text or in a switch ends in the one signal FilterChanged, which
 * carries nothing: the listener calls CurrentFilter to read the widgets afresh. Counts come the
 * other way, through SetCounts and SetNewRows. AddSwitch and AddMenu append to the layout, so it
 * must exist before they run, and the order of the calls is the order on screen.
 */
#include "HitFilterBar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <tuple>

THitFilterBar::THitFilterBar(TUserLocale locale, QWidget* parent)
    : QWidget(parent), locale_(std::move(locale))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    TextEdit = new QLineEdit(this);
    TextEdit->setObjectName(QStringLiteral("FilterText"));
    TextEdit->setPlaceholderText(QStringLiteral("Filter (Ctrl+F)"));
    TextEdit->setClearButtonEnabled(true);
    TextEdit->setToolTip(QStringLiteral("Shows the rows with this text in any column, letter case aside;\n"
                                        "with Inside on (the page at the right, Alt+I), in the requests and answers too.\n"
                                        "Ctrl+F comes here; Escape clears the filter."));
    // Ctrl+F reaches it; Tab keeps going to the list alone, as before.
    TextEdit->setFocusPolicy(Qt::ClickFocus);
    // Escape has to be caught before the box handles it; eventFilter acts on this one object
    // alone.
    TextEdit->installEventFilter(this);
    // Room for a word or two: the opening width holds the switches too.
    TextEdit->setMinimumWidth(TextEdit->fontMetrics().horizontalAdvance(QStringLiteral("Filter (Ctrl+F)")));
    layout->addWidget(TextEdit, 1);
    connect(TextEdit, &QLineEdit::textChanged, this, &THitFilterBar::FilterChanged);
    InsideSwitch = new QAction(InsideIcon(false), QStringLiteral("Inside"), this);
    InsideSwitch->setObjectName(QStringLiteral("FilterInside"));
    InsideSwitch->setCheckable(true);
    InsideSwitch->setShortcut(QKeySequence(Qt::ALT | Qt::Key_I));
    InsideSwitch->setToolTip(QStringLiteral("Inside: looks for the text in each request as it arrived and in each answer's "
                                            "head and kept body too, letter case aside (Alt+I)"));
    // This also ties the action to a widget: the shortcut of an action that belongs to none would
    // not fire.
    TextEdit->addAction(InsideSwitch, QLineEdit::TrailingPosition);
    // The icon is a finished pixmap in the colours of one state, so each toggle draws another.
    connect(InsideSwitch, &QAction::toggled, this, [this](bool on) {
        InsideSwitch->setIcon(InsideIcon(on));
        emit FilterChanged();
    });

    // The & in a button's text makes its Alt key, here Alt+E; no shortcut is set apart.
    ErrorsSwitch = AddSwitch(QStringLiteral("&Errors"),
                             QStringLiteral("Only failed hits: an error, an answer of 400 or more, or a failed send (Alt+E)"));
    // The order of the items matters: CurrentFilter turns a switch's place into a bit, so "2xx" at
    // place 0 must meet Status2xx = 1 and "5xx" at place 3 Status5xx = 8. The kinds below follow
    // the same rule.
    StatusButton = AddMenu(QStringLiteral("&Status"),
                           QStringLiteral("Only answers of the status classes chosen; none chosen, every status (Alt+S)"),
                           { QStringLiteral("&2xx"), QStringLiteral("&3xx"), QStringLiteral("&4xx"), QStringLiteral("&5xx") },
                           StatusSwitches);
    KindButton = AddMenu(QStringLiteral("&Kind"),
                         QStringLiteral("Only the kinds of hit chosen; none chosen, every kind (Alt+K)"),
                         { QStringLiteral("&File"), QStringLiteral("&Extension (.dll)"), QStringLiteral("&Program (.exe)") },
                         KindSwitches);
    HideEmptySwitch = AddSwitch(QStringLiteral("&Hide empty"),
                                QStringLiteral("Hides connections that sent nothing, whatever their error (Alt+H)"));

    CountLabel = new QLabel(this);
    CountLabel->setToolTip(QStringLiteral("Rows the filter shows, of the rows in the list"));
    // As wide as the list's largest count: the bar never widens the window.
    CountLabel->setMinimumWidth(CountLabel->fontMetrics().horizontalAdvance(
        QStringLiteral("%1 of %1 hits").arg(locale_.FormatNumber(88888))));
    CountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(CountLabel);
    NewRowsHint = new QToolButton(this);
    NewRowsHint->setFocusPolicy(Qt::ClickFocus);
    NewRowsHint->setToolTip(QStringLiteral("Rows that came while the list held still; click to go to the newest (Alt+W)"));
    NewRowsHint->hide();
    layout->addWidget(NewRowsHint);
    connect(NewRowsHint, &QToolButton::clicked, this, &THitFilterBar::NewRowsWanted);
    SetCounts(0, 0);
}

// Draws the icon in the bar's current palette, at its screen's pixel ratio.
QIcon THitFilterBar::InsideIcon(bool on) const
{
    // A page with lines of text; filled when the switch is on.
    const qreal ratio = devicePixelRatioF();
    // 16 by 16 in drawing units, more in pixels: at a ratio of 1.5 the pixmap is 24 by 24, and the
    // coordinates below still run to 16.
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = on ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid);
    painter.setPen(QPen(ink, 1.2));
    painter.setBrush(on ? QBrush(ink) : QBrush(Qt::NoBrush));
    painter.drawRect(QRectF(3.5, 1.5, 9, 13));
    // On the filled page, lines in the page's own ink would vanish, hence the second colour.
    painter.setPen(QPen(on ? palette().color(QPalette::HighlightedText) : ink, 1.2));
    for (const qreal y : { 5.0, 8.0, 11.0 })
        painter.drawLine(QPointF(5.5, y), QPointF(10.5, y));
    // The painter must let go of the pixmap before the icon takes it.
    painter.end();
    return QIcon(pixmap);
}

QToolButton* THitFilterBar::AddSwitch(const QString& text, const QString& tip)
{
    auto* button = new QToolButton(this);
    button->setText(text);
    button->setToolTip(tip);
    button->setCheckable(true);
    button->setAutoRaise(true);
    // Reached by its Alt key; Tab keeps going to the list alone.
    button->setFocusPolicy(Qt::ClickFocus);
    layout()->addWidget(button);
    connect(button, &QToolButton::toggled, this, &THitFilterBar::FilterChanged);
    return button;
}

// Writes one action for each item into switches, so the caller's array needs at least items.size()
// places. The actions belong to the menu and the menu to the button; the array only points at
// them.
QToolButton* THitFilterBar::AddMenu(const QString& caption, const QString& tip, const QStringList& items,
                                    QAction** switches)
{
    auto* button = new QToolButton(this);
    button->setText(caption);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setFocusPolicy(Qt::ClickFocus);
    auto* menu = new QMenu(button);
    for (qsizetype item = 0; item < items.size(); ++item) {
        switches[item] = menu->addAction(items[item]);
        switches[item]->setCheckable(true);
        // Slots run in the order they were connected: the caption has its new count before
        // FilterChanged goes out.
        connect(switches[item], &QAction::toggled, this, &THitFilterBar::ShowSwitchCounts);
        connect(switches[item], &QAction::toggled, this, &THitFilterBar::FilterChanged);
    }
    button->setMenu(menu);
    // Room for the widest caption it takes: "Status (4)".
    button->setProperty("caption", caption);
    // The longest caption is set just to be measured, then taken back. Without the fixed minimum
    // the bar would shift whenever a count came or went.
    button->setText(caption + QStringLiteral(" (4)"));
    button->setMinimumWidth(button->sizeHint().width());
    button->setText(caption);
    layout()->addWidget(button);
    return button;
}

// Counts both menus afresh whichever one changed, so both buttons must exist before a switch is
// toggled.
void THitFilterBar::ShowSwitchCounts()
{
    // The arrays decay to QAction** inside the tuples, which gives both the same type but loses
    // their lengths; the counts travel along for that reason.
    for (const auto& [button, switches, count] : { std::tuple { StatusButton, StatusSwitches, 4 },
                                                   std::tuple { KindButton, KindSwitches, 3 } }) {
        int on = 0;
        for (int item = 0; item < count; ++item)
            on += switches[item]->isChecked() ? 1 : 0;
        // The caption without a count, its & included, so the Alt key survives each new text. Two
        // switches on make "&Status (2)", none the bare caption.
        const QString caption = button->property("caption").toString();
        button->setText(on ? QStringLiteral("%1 (%2)").arg(caption).arg(on) : caption);
    }
}

THitFilterModel::Filter THitFilterBar::CurrentFilter() const
{
    THitFilterModel::Filter filter;
    filter.Text = TextEdit->text();
    filter.Inside = InsideSwitch->isChecked();
    filter.ErrorsOnly = ErrorsSwitch->isChecked();
    // 2xx and 5xx checked give 1 | 8 = 9; none checked leaves 0, which the model takes as every
    // status.
    for (int status = 0; status < 4; ++status)
        if (StatusSwitches[status]->isChecked())
            filter.Statuses |= 1 << status;
    for (int kind = 0; kind < 3; ++kind)
        if (KindSwitches[kind]->isChecked())
            filter.Kinds |= 1 << kind;
    filter.HideEmpty = HideEmptySwitch->isChecked();
    return filter;
}

void THitFilterBar::Clear()
{
    // One change for the lot: the list is filtered once.
    {
        // Only the bar's own signals are held back. Those of the box and the switches still reach
        // their slots, so the Inside icon is redrawn. The inner block ends before the emit below,
        // which would otherwise be swallowed too.
        const QSignalBlocker blocker(this);
        TextEdit->clear();
        for (QToolButton* button : { ErrorsSwitch, HideEmptySwitch })
            button->setChecked(false);
        InsideSwitch->setChecked(false);
        for (QAction* item : StatusSwitches)
            item->setChecked(false);
        for (QAction* item : KindSwitches)
            item->setChecked(false);
    }
    ShowSwitchCounts();
    emit FilterChanged();
}

void THitFilterBar::FocusText()
{
    TextEdit->setFocus(Qt::ShortcutFocusReason);
    // With the old text selected, typing replaces it.
    TextEdit->selectAll();
}

void THitFilterBar::SetCounts(int shown, int total)
{
    CountLabel->setText(QStringLiteral("%1 of %2 hits").arg(locale_.FormatNumber(shown), locale_.FormatNumber(total)));
}

// The count is the whole number to show, not an addition; the caller does the adding up.
void THitFilterBar::SetNewRows(int count)
{
    NewRowsHint->setText(QStringLiteral("%1 ne&w").arg(locale_.FormatNumber(count)));
    NewRowsHint->setVisible(count > 0);
}

// Returning true ends the key press here, so neither the box nor a parent window acts on the
// Escape. Everything else passes on untouched.
bool THitFilterBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TextEdit && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
