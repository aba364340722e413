// The error boxes: modal, error icon, one OK button, plain text.
#pragma once

#include <string>

class QString;
class QWidget;

// The message with a full stop appended when its last byte sorts after '.'.
std::string WithFullStop(const std::string& message);

// The box for a failure that nothing else handles: caption "Dorvel Server",
// the message by the full stop rule.
void ShowException(QWidget* parent, const std::string& message);

// A modal error box with the caption and the message as given. Its text
// always goes to standard error too.
void ShowErrorBox(QWidget* parent, const QString& caption, const std::string& message);

// Whether boxes wait for an answer. Without a display nobody can give one:
// the program entry turns waiting off, and every box then counts as answered
// as soon as its text is on standard error. On by default.
bool BoxesWait();
void SetBoxesWait(bool wait);
