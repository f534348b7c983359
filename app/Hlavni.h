#pragma once

#include <QMainWindow>

#include "Dekl.h"

// Placeholder until the main window is built.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    TData* Data = nullptr;
};
