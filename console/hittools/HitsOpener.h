// File > Open Hits and File > Open Last Session: a HAR file read on a thread
// of its own (HarImport.h), its entries added to the list as rows marked as
// from that file; they are not counted or logged, and number apart. And the
// session kept at exit (LastSession.h).
#pragma once

#include "HarExport.h"
#include "UserLocale.h"

#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QFileDialog;
class QProgressDialog;
class QThread;
class QWidget;
class THitListModel;
struct THarOpened;

class THitsOpener : public QObject {
    Q_OBJECT
public:
    THitsOpener(THitListModel* hits, TUserLocale locale, QWidget* window);
    // A file still being read at the end is waited for.
    ~THitsOpener() override;

    // File > Open Hits... (Ctrl+O): the chooser, then OpenFile.
    QAction* OpenAction() const { return open_; }
    // File > Open Last Session: enabled while a session is kept.
    QAction* OpenLastAction() const { return openLast_; }
    QFileDialog* Dialog() const { return dialog_; }

    // Reads the file on a thread of its own, then adds its rows; Opened
    // tells the end, a failure is shown in a box too. False while a file is
    // read.
    bool OpenFile(const QString& path);
    // Enables Open Last Session when a session is kept; its tooltip says
    // where it is, or where it will be.
    void UpdateLastSession();
    // At exit: the list as the last session (KeepLastSession). Returns the
    // failure in one line, empty on success.
    QString KeepSession(const THarSource& source) const;

signals:
    // A file was read: the first row it added and how many (none on a
    // failure), and the failure's text, empty when its rows are in the list.
    void Opened(const QString& path, int firstRow, int rows, const QString& failure);

private:
    void OpenHits();
    void OpenDone();

    THitListModel* hits_;
    TUserLocale locale_;
    QWidget* window_;
    QAction* open_;
    QAction* openLast_;
    QFileDialog* dialog_;
    QProgressDialog* progress_ = nullptr;
    QThread* reader_ = nullptr;
    QString openPath_;
    // What the reader gives; the main thread takes it once the reader ends.
    std::unique_ptr<THarOpened> opened_;
};
