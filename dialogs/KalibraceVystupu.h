#pragma once

#include <QDialog>

#include "Dekl.h"

// Placeholder until the dialog is built.
class TFormKalibraceVystupu : public QDialog {
    Q_OBJECT
public:
    explicit TFormKalibraceVystupu(QWidget* parent = nullptr) : QDialog(parent) {}
    TData* Data = nullptr;
};
