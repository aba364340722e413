// Answers the next modal box or dialog of a given kind as soon as it runs,
// for console tests that drive the real window.
#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

namespace dorvel::test {

template <typename Dialog>
class ModalAnswer : public QObject {
public:
    using Answer = std::function<void(Dialog*)>;
    explicit ModalAnswer(Answer answer) : answer_(std::move(answer)) { QTimer::singleShot(0, this, &ModalAnswer::Look); }
    bool Seen() const { return seen_; }

private:
    // Looks again every few milliseconds until the dialog runs its own loop.
    void Look()
    {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            seen_ = true;
            answer_(dialog);
            return;
        }
        QTimer::singleShot(5, this, &ModalAnswer::Look);
    }

    Answer answer_;
    bool seen_ = false;
};

} // namespace dorvel::test
