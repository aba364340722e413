// Where a dialog opens: within its screen's available area, whatever the
// screen's size and scale.
#pragma once

#include <QSize>

class QWidget;

// Sizes the window to `wanted` within its screen's available area (its frame
// taken off), never below `least` while the area has room for it, and
// centres it there, never above or left of the area. Nothing without a
// screen.
void FitToScreen(QWidget& window, QSize wanted, QSize least);
