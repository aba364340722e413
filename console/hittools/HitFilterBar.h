// The bar above the hit list: a filter text, quick switches, the count of
// rows shown, and the hint of new rows that came while the list held still.
#pragma once

#include "HitFilterModel.h"
#include "UserLocale.h"

#include <QIcon>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QToolButton;

class THitFilterBar : public QWidget {
    Q_OBJECT
public:
    explicit THitFilterBar(TUserLocale locale, QWidget* parent = nullptr);

    THitFilterModel::Filter CurrentFilter() const;
    // Empties the text and turns every switch off.
    void Clear();
    // Focuses the text, selected whole.
    void FocusText();
    // "N of M hits".
    void SetCounts(int shown, int total);
    // "N new"; hidden for 0.
    void SetNewRows(int count);

    QLineEdit* TextEdit = nullptr;
    // The text is looked for inside requests and answers too: a switch in
    // the text box (Alt+I), where the bar has no room for another button.
    QAction* InsideSwitch = nullptr;
    QToolButton* ErrorsSwitch = nullptr;
    // A menu each, the window's opening width holds no more buttons: 2xx,
    // 3xx, 4xx, 5xx; file, extension, program.
    QToolButton* StatusButton = nullptr;
    QAction* StatusSwitches[4] = {};
    QToolButton* KindButton = nullptr;
    QAction* KindSwitches[3] = {};
    QToolButton* HideEmptySwitch = nullptr;
    QLabel* CountLabel = nullptr;
    QToolButton* NewRowsHint = nullptr;

signals:
    void FilterChanged();
    // The "N new" hint was clicked.
    void NewRowsWanted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QIcon InsideIcon(bool on) const;
    QToolButton* AddSwitch(const QString& text, const QString& tip);
    // A button with a menu of switches; its caption counts those on.
    QToolButton* AddMenu(const QString& caption, const QString& tip, const QStringList& items, QAction** switches);
    void ShowSwitchCounts();

    TUserLocale locale_;
};
