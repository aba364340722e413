#include "HitDetailForm.h"

THitDetailForm::THitDetailForm(QWidget* parent) : QDialog(parent) {}
