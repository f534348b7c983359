#pragma once

#include <QDialog>

#include "Dekl.h"

// Placeholder until the dialog is built.
class TForm12 : public QDialog {
    Q_OBJECT
public:
    explicit TForm12(QWidget* parent = nullptr) : QDialog(parent) {}
    TData* Data = nullptr;
};
