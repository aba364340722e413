// The console tests' one fixture: the real main window started in a fresh
// temp folder whose port file asks for a free port, with a dispatcher of its
// own; and hits and answers made as the engine hands them over.
#pragma once

#include "AnswerText.h"
#include "ElidedLabel.h"
#include "Hit.h"
#include "HitListModel.h"
#include "Loopback.h"
#include "MainForm.h"
#include "QtDispatcher.h"

// The window's widgets, which its header no longer brings.
#include <QAbstractButton>
#include <QAction>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dorvel::test {

// A client's hit as a worker reports it: its kind by the path's route.
// A hit with no host is the start-up record's kind. accepted 0: stamped
// when the row is added.
inline THit ClientHit(int32_t number, const std::string& host, const std::string& message,
                      const std::string& data = {}, const std::string& headers = {}, const std::string& error = {},
                      int64_t acceptedMs = 0, const std::string& request = {})
{
    THit hit;
    hit.Number = number;
    hit.RemoteHost = host;
    hit.Message = message;
    hit.Data = data;
    hit.Headers = headers;
    hit.Error = error;
    hit.Kind = host.empty() ? HitKind::Startup : KindOfPath(message);
    if (acceptedMs != 0)
        hit.Accepted = std::chrono::system_clock::time_point(std::chrono::milliseconds(acceptedMs));
    SetHitRequest(hit, request, request.size());
    return hit;
}

// An answer with this status line, its code taken as the worker takes it.
inline HitAnswer AnswerWith(const std::string& statusLine)
{
    HitAnswer answer;
    answer.StatusLine = statusLine;
    answer.StatusCode = AnswerStatusCode(statusLine);
    return answer;
}

// The window's widget of this name: tests reach the form's widgets as
// Qt's own tools do, by name.
template <typename T>
T* Widget(const QObject& window, const char* name)
{
    T* widget = window.findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// Adds a client's hit to the window as a worker does (ClientHit).
inline HitKey AddHit(TMainForm& form, int32_t number, const std::string& host, const std::string& message,
                     const std::string& data = {}, const std::string& headers = {}, const std::string& error = {})
{
    return form.Feed().AddHit(ClientHit(number, host, message, data, headers, error));
}

class WindowFixture {
protected:
    // Call from the test class's init and cleanup slots.
    void InitWindow()
    {
        folder_ = std::make_unique<TempFolder>();
        folder_->Write("HttpPort.txt", std::to_string(FreePort()) + "\r\n");
        dispatcher_ = std::make_unique<TQtDispatcher>();
    }
    void CleanupWindow()
    {
        form_.reset();
        dispatcher_->SetRunning(false);
        dispatcher_.reset();
        folder_.reset();
    }
    // Runs start-up with these parameters; handed-off steps run from now.
    void StartForm(std::vector<std::string> params = {})
    {
        form_ = std::make_unique<TMainForm>(std::move(params), *dispatcher_);
        dispatcher_->SetRunning(true);
    }
    // Shows the window and waits until it is on the screen.
    bool ShowForm()
    {
        form_->show();
        return QTest::qWaitForWindowExposed(form_.get());
    }
    // The rows of the hit list.
    THitListModel& Rows() const { return *form_->Feed().Rows(); }

    std::unique_ptr<TempFolder> folder_;
    std::unique_ptr<TQtDispatcher> dispatcher_;
    std::unique_ptr<TMainForm> form_;
};

} // namespace dorvel::test
