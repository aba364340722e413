/*
 * Offers the actions on the rows of the hit list and carries them out, by the clipboard, the
 * browser or the owner's hooks. The view speaks in shown rows, so actions on the current row go
 * through CurrentSourceRow to reach the source model. Show refreshes every action just before the
 * menu opens. Copying rows and the two resend actions also sit on the view with keys of their own,
 * so they can run without the menu, and their handlers test their conditions again.
 */
#include "HitRowMenu.h"

#include "BrowserUrl.h"
#include "CurlCommand.h"
#include "HitFilterModel.h"
#include "HitListModel.h"
#include "HitsCsv.h"
#include "RawRequest.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QTableView>
#include <QUrl>

#include <algorithm>

// The view must have its final model by now: the connections below go to its present selection
// model, and a later setModel would put another in its place.
THitRowMenu::THitRowMenu(QTableView* view, THitFilterModel* filter, Hooks hooks, QObject* parent)
    : QObject(parent), view_(view), filter_(filter), hooks_(std::move(hooks))
{
    details_ = new QAction(QStringLiteral("&Details..."), this);
    details_->setToolTip(QStringLiteral("Everything kept of the current row (Return, or a double-click)"));
    // A hook may be left empty, and calling an empty std::function throws, so each is tested
    // before use.
    connect(details_, &QAction::triggered, this, [this] {
        if (hooks_.ShowDetails)
            hooks_.ShowDetails();
    });
    compare_ = new QAction(QStringLiteral("Co&mpare..."), this);
    // The selection is counted again, since the action's enabled state dates from the last time
    // the menu opened.
    connect(compare_, &QAction::triggered, this, [this] {
        if (hooks_.Compare && view_->selectionModel()->selectedRows().size() == 2)
            hooks_.Compare();
    });
    copyRows_ = new QAction(QStringLiteral("&Copy Rows"), this);
    copyRows_->setShortcut(QKeySequence::Copy);
    // Works only while the list itself has the focus, so Ctrl+C in a text box still copies that
    // box's text. The shortcut needs the action added to the view, as below.
    copyRows_->setShortcutContext(Qt::WidgetShortcut);
    copyRows_->setToolTip(QStringLiteral("The selected rows, tab-separated with a caption line, answer columns included"));
    connect(copyRows_, &QAction::triggered, this, &THitRowMenu::CopyRows);
    view->addAction(copyRows_);
    copyCurl_ = new QAction(QStringLiteral("Copy as c&URL"), this);
    connect(copyCurl_, &QAction::triggered, this, &THitRowMenu::CopyCurl);
    resend_ = new QAction(QStringLiteral("&Resend"), this);
    resend_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    editAndResend_ = new QAction(QStringLiteral("&Edit and Resend..."), this);
    editAndResend_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    for (QAction* action : { resend_, editAndResend_ }) {
        action->setShortcutContext(Qt::WidgetShortcut);
        view->addAction(action);
    }
    connect(resend_, &QAction::triggered, this, [this] { Resend(false); });
    connect(editAndResend_, &QAction::triggered, this, [this] { Resend(true); });
    // Both signals are needed, because CurrentSourceRow depends on the current index and on the
    // selection, and either can change without the other.
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, &THitRowMenu::UpdateResendActions);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &THitRowMenu::UpdateResendActions);
    UpdateResendActions();
    openInBrowser_ = new QAction(QStringLiteral("Open in &Browser"), this);
    openInBrowser_->setToolTip(QStringLiteral("Asks this server for the same path and query in the browser"));
    connect(openInBrowser_, &QAction::triggered, this, &THitRowMenu::OpenInBrowser);
    menu_ = new QMenu(view);
    // Menus show no tooltips by default, and here the tooltips say why an action is disabled.
    menu_->setToolTipsVisible(true);
    menu_->addAction(details_);
    menu_->addAction(compare_);
    menu_->addSeparator();
    menu_->addAction(resend_);
    menu_->addAction(editAndResend_);
    menu_->addSeparator();
    menu_->addAction(copyRows_);
    menu_->addAction(copyCurl_);
    menu_->addSeparator();
    menu_->addAction(openInBrowser_);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &THitRowMenu::Show);
    view->installEventFilter(this);
}

uint16_t THitRowMenu::Port() const
{
    return hooks_.Port ? hooks_.Port() : 80;
}

// Qt keeps a current index after its row is deselected, so a row counts as current only while it
// is selected too.
int THitRowMenu::CurrentSourceRow() const
{
    const QModelIndex current = view_->currentIndex();
    if (!current.isValid() || !view_->selectionModel()->isRowSelected(current.row(), current.parent()))
        return -1;
    return filter_->mapToSource(current).row();
}

void THitRowMenu::UpdateActions()
{
    const int source = CurrentSourceRow();
    details_->setEnabled(source >= 0);
    copyRows_->setEnabled(view_->selectionModel()->hasSelection());
    const bool two = view_->selectionModel()->selectedRows().size() == 2;
    compare_->setEnabled(two);
    compare_->setToolTip(two ? QStringLiteral("The two selected hits side by side: heads line by line, bodies as text or hex")
                             : QStringLiteral("Select exactly two rows to compare them (Ctrl+click adds a row)."));
    QString why;
    // The same call serves CopyCurl, so the action is enabled exactly when there is a command to
    // copy.
    const QString command = CurlCommandOfCurrent(&why);
    copyCurl_->setEnabled(!command.isEmpty());
    copyCurl_->setToolTip(why);
    bool get = false;
    if (source >= 0) {
        const dorvel::THit& hit = filter_->Hits()->Row(source).Hit;
        const TRequestParts request = RequestOf(hit);
        get = hit.HasClient() && !request.Empty && request.Method == "GET" && request.Target.starts_with('/');
    }
    openInBrowser_->setEnabled(get);
    UpdateResendActions();
}

void THitRowMenu::UpdateResendActions()
{
    const int source = CurrentSourceRow();
    QString why;
    // An empty why is the only sign that resending is allowed. The hook is asked last, once there
    // is a row and a hook to ask.
    if (source < 0)
        why = QStringLiteral("No row is selected.");
    else if (!hooks_.ResendRefusal)
        why = QStringLiteral("There is no server to send to.");
    else
        why = hooks_.ResendRefusal(filter_->Hits()->Row(source).Hit);
    for (QAction* action : { resend_, editAndResend_ })
        action->setEnabled(why.isEmpty());
    // A refusal takes the place of both tooltips, so the disabled actions explain themselves.
    if (!why.isEmpty()) {
        resend_->setToolTip(why);
        editAndResend_->setToolTip(why);
        return;
    }
    resend_->setToolTip(QStringLiteral("Sends the request to this server again, byte for byte as it arrived (Ctrl+R)"));
    editAndResend_->setToolTip(QStringLiteral("Opens the request to change before it goes to this server (Ctrl+E)"));
}

// Asks for the refusal afresh, because the answer may have changed since the actions were last
// updated.
void THitRowMenu::Resend(bool edit)
{
    const int source = CurrentSourceRow();
    if (source < 0 || !hooks_.ResendRefusal || !hooks_.ResendRefusal(filter_->Hits()->Row(source).Hit).isEmpty())
        return;
    // A copy: the rows may change while the dialog is open.
    const THitRow row = filter_->Hits()->Row(source);
    const auto& hook = edit ? hooks_.EditAndResend : hooks_.Resend;
    if (hook)
        hook(row);
}

bool THitRowMenu::eventFilter(QObject* watched, QEvent* event)
{
    // The menu key and Shift+F10 open the row menu at the current row.
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // F10 counts with Shift alone; with Ctrl held as well it goes on to the view.
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            Show(QPoint(-1, -1));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Takes a point in the viewport's coordinates. Over a row the menu opens right there; over none it
// opens at the centre of the current cell, or at the point itself if there is no current cell.
void THitRowMenu::Show(const QPoint& at)
{
    QPoint where = at;
    // The menu key: at the current row.
    if (!view_->indexAt(at).isValid() && view_->currentIndex().isValid())
        where = view_->visualRect(view_->currentIndex()).center();
    // Details, Compare, curl and browser are brought up to date nowhere else, so this must come
    // before the popup.
    UpdateActions();
    menu_->popup(view_->viewport()->mapToGlobal(where));
}

// Builds the text from the source model, so each column is there whatever the view shows. Two
// selected rows give three lines, each ended by a newline; no selection gives the caption line
// alone.
QString THitRowMenu::SelectedRowsText() const
{
    const THitListModel* hits = filter_->Hits();
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    // selectedRows promises no order, so the rows are sorted by their place on screen.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList captions;
    for (int column = 0; column < THitListModel::kColumns; ++column)
        captions << hits->headerData(column, Qt::Horizontal).toString();
    QString text = DelimitedLine(captions, u'\t') + u'\n';
    for (const QModelIndex& row : rows) {
        const int source = filter_->mapToSource(row).row();
        QStringList fields;
        for (int column = 0; column < THitListModel::kColumns; ++column)
            fields << hits->index(source, column).data(Qt::EditRole).toString();
        text += DelimitedLine(fields, u'\t') + u'\n';
    }
    return text;
}

// An empty result means there is no command. If why is given it is set on every path: the reason
// for none, word that the bytes are the same, or the list of differences.
QString THitRowMenu::CurlCommandOfCurrent(QString* why) const
{
    const int source = CurrentSourceRow();
    if (source < 0) {
        if (why)
            *why = QStringLiteral("No row is selected.");
        return {};
    }
    const TCurlCommand curl = CurlCommandFor(filter_->Hits()->Row(source), Port());
    if (why) {
        if (!curl.Why.isEmpty())
            *why = curl.Why;
        else if (curl.Differences.isEmpty())
            *why = QStringLiteral("A curl command that sends the same bytes to this server");
        else
            *why = QStringLiteral("A curl command for this server; what arrives differs:\n") + curl.Differences.join(u'\n');
        // Appended, so it follows whichever text was chosen above.
        if (curl.NeedsAnsiC)
            *why += QStringLiteral("\nControl bytes and text that is not UTF-8 are spelled as $'\\x1b' escapes, "
                                   "which bash, zsh and ksh expand (a plain sh does not).");
    }
    return curl.Command;
}

// Without the test, an empty selection would replace the clipboard's content with a bare caption
// line.
void THitRowMenu::CopyRows()
{
    if (view_->selectionModel()->hasSelection())
        QGuiApplication::clipboard()->setText(SelectedRowsText());
}

void THitRowMenu::CopyCurl()
{
    const QString command = CurlCommandOfCurrent();
    if (!command.isEmpty())
        QGuiApplication::clipboard()->setText(command);
}

// Tests only for a row; whether it is a GET with a path was settled by UpdateActions when the menu
// opened.
void THitRowMenu::OpenInBrowser()
{
    const int source = CurrentSourceRow();
    if (source < 0)
        return;
    const TRequestParts request = RequestOf(filter_->Hits()->Row(source).Hit);
    // The target comes from the request already percent-encoded, and fromEncoded reads it so: a
    // %20 stays %20 and is not encoded twice.
    QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(LocalServerTarget(Port(), request.Target))));
}
