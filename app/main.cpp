// The program: the main window and its message loop. No arguments, no
// environment: everything comes from the settings file beside the program.
#include <QApplication>

#include "Hlavni.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setFont(FormFont());
    TForm1 w;
    w.show();
    return app.exec();
}
