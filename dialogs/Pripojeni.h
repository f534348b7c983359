#pragma once

#include <QDialog>

#include "Dekl.h"

// Placeholder until the dialog is built.
class TFormPripojeni : public QDialog {
    Q_OBJECT
public:
    explicit TFormPripojeni(QWidget* parent = nullptr) : QDialog(parent) {}
    TData* Data = nullptr;
};
