#include "ErrorBox.h"

#include "Terminal.h"

#include <QMessageBox>
#include <QString>

namespace {

bool boxesWait = true;

} // namespace

std::string WithFullStop(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

void ShowException(QWidget* parent, const std::string& message)
{
    ShowErrorBox(parent, QStringLiteral("Dorvel Server"), WithFullStop(message));
}

void ShowErrorBox(QWidget* parent, const QString& caption, const std::string& message)
{
    // A lone CR parts lines in these messages; Qt and terminals part them
    // only at LF.
    QString text = QString::fromLocal8Bit(message);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    // Also on standard error: without a display nobody sees the box.
    dorvel::TerminalLine((caption + QStringLiteral(": ") + text).toLocal8Bit().toStdString());
    if (!boxesWait)
        return;
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    // Messages carry request paths and peer data: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool BoxesWait()
{
    return boxesWait;
}

void SetBoxesWait(bool wait)
{
    boxesWait = wait;
}
