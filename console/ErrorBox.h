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

// A modal error box with the caption and the message as given.
void ShowErrorBox(QWidget* parent, const QString& caption, const std::string& message);
