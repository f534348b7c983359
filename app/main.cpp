// The program: the main window and its message loop. No arguments, no
// environment: everything comes from the settings file beside the program.
// Czech throughout, Qt's own dialogs included (Czech.h).
#include <QApplication>

#include "Czech.h"
#include "Hlavni.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    UseCzech(app);
    QApplication::setFont(FormFont());
    TForm1 w;
    w.show();
    return app.exec();
}
