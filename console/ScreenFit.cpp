#include "ScreenFit.h"

#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

void FitToScreen(QWidget& window, QSize wanted, QSize least)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // The frame's own size, known once the window system has framed the
    // window; until then none.
    const QSize most = room.size() - (window.frameGeometry().size() - window.size());
    window.resize(wanted.boundedTo(most).expandedTo(least.boundedTo(most)));
    QRect placed = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.frameGeometry().size(), room);
    placed.moveLeft(std::max(placed.left(), room.left()));
    placed.moveTop(std::max(placed.top(), room.top()));
    window.move(placed.topLeft());
}
