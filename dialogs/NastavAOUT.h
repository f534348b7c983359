#pragma once

#include <QDialog>

#include "Dekl.h"

// Placeholder until the dialog is built.
class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr) : QDialog(parent) {}
    TData* Data = nullptr;
};
