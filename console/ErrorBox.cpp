#include "ErrorBox.h"

#include <QMessageBox>
#include <QString>

#include <cstdio>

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
    // Also on standard error: on Qt's offscreen platform nobody sees the box,
    // and the program waits for it.
    std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(), message.c_str());
    std::fflush(stderr);
    // A lone CR parts lines in these messages; Qt parts them only at LF.
    QString text = QString::fromLocal8Bit(message);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    // Messages carry request paths and peer data: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
