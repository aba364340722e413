/*
 * Builds the controls that choose which hits the list shows and turns their state into one filter
 * value. A change of the text or of a switch goes out as FilterChanged, without saying what
 * changed; the receiver asks CurrentFilter for the whole state. The counts and the new-rows hint
 * travel the other way: they are set from outside and drawn here as text. Nothing in this class
 * filters rows.
 */
#include "HitFilterBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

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
    TextEdit->setToolTip(QStringLiteral("Shows the rows with this text in any column, letter case aside.\n"
                                        "Ctrl+F comes here; Escape clears the filter."));
    // Ctrl+F reaches it; Tab keeps going to the list alone, as before.
    TextEdit->setFocusPolicy(Qt::ClickFocus);
    // The key press goes to the text field, not to the bar, so the bar watches the field to catch
    // Escape in eventFilter.
    TextEdit->installEventFilter(this);
    TextEdit->setMinimumWidth(TextEdit->fontMetrics().horizontalAdvance(QStringLiteral("Filter (Ctrl+F)")) + 30);
    layout->addWidget(TextEdit, 1);
    connect(TextEdit, &QLineEdit::textChanged, this, &THitFilterBar::FilterChanged);

    ErrorsSwitch = AddSwitch(QStringLiteral("&Errors"),
                             QStringLiteral("Only failed hits: an error, an answer of 400 or more, or a failed send (Alt+E)"));
    // The & makes each digit the switch's Alt key, and the position in the array is the bit
    // CurrentFilter sets.
    const char* statuses[] = { "&2xx", "&3xx", "&4xx", "&5xx" };
    // Index 0 stands for 2xx, hence the + 2; the one argument fills both places of %1 in the tip.
    for (int status = 0; status < 4; ++status)
        StatusSwitches[status] = AddSwitch(QString::fromLatin1(statuses[status]),
                                           QStringLiteral("Only answers with status %1xx; with several on, any of them (Alt+%1)").arg(status + 2));
    KindSwitches[0] = AddSwitch(QStringLiteral("Fi&les"), QStringLiteral("Only files that were sent (Alt+L)"));
    KindSwitches[1] = AddSwitch(QStringLiteral("E&xt"), QStringLiteral("Only hits of extensions (.dll) (Alt+X)"));
    KindSwitches[2] = AddSwitch(QStringLiteral("&Prog"), QStringLiteral("Only programs started (.exe) (Alt+P)"));
    HideEmptySwitch = AddSwitch(QStringLiteral("&Hide empty"),
                                QStringLiteral("Hides connections that sent nothing, whatever their error (Alt+H)"));

    CountLabel = new QLabel(this);
    CountLabel->setToolTip(QStringLiteral("Rows the filter shows, of the rows in the list"));
    layout->addWidget(CountLabel);
    NewRowsHint = new QToolButton(this);
    NewRowsHint->setFocusPolicy(Qt::ClickFocus);
    NewRowsHint->setToolTip(QStringLiteral("Rows that came while the list held still; click to go to the newest (Alt+W)"));
    NewRowsHint->hide();
    layout->addWidget(NewRowsHint);
    connect(NewRowsHint, &QToolButton::clicked, this, &THitFilterBar::NewRowsWanted);
    SetCounts(0, 0);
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

THitFilterModel::Filter THitFilterBar::CurrentFilter() const
{
    THitFilterModel::Filter filter;
    filter.Text = TextEdit->text();
    filter.ErrorsOnly = ErrorsSwitch->isChecked();
    // One bit for each switch that is on: 2xx and 5xx together give 1 + 8 = 9, and with all off
    // Statuses keeps its initial value.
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
        // Blocks what the bar itself emits, not its children: each toggled still arrives, but the
        // FilterChanged it would cause is dropped. The block must end before the emit below, or
        // that one would be lost too.
        const QSignalBlocker blocker(this);
        TextEdit->clear();
        // This also finds NewRowsHint, which is not checkable, so setChecked leaves it as it is.
        for (QToolButton* button : findChildren<QToolButton*>())
            button->setChecked(false);
    }
    emit FilterChanged();
}

void THitFilterBar::FocusText()
{
    TextEdit->setFocus(Qt::ShortcutFocusReason);
    TextEdit->selectAll();
}

void THitFilterBar::SetCounts(int shown, int total)
{
    CountLabel->setText(QStringLiteral("%1 of %2 hits").arg(locale_.FormatNumber(shown), locale_.FormatNumber(total)));
}

void THitFilterBar::SetNewRows(int count)
{
    // The & before the w gives the hint its Alt+W.
    NewRowsHint->setText(QStringLiteral("%1 ne&w").arg(locale_.FormatNumber(count)));
    NewRowsHint->setVisible(count > 0);
}

bool THitFilterBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TextEdit && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Returning true ends the key press here, so the text field does not handle Escape as
        // well.
        Clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
