#include "app/messagebox.h"
#include "app/vostrelapp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    InstallWindowMessageBoxes();
    CVostrelApp app;
    QStringList args = QApplication::arguments();
    args.removeFirst();
    if (!app.InitInstance(args))
        return 1;
    return QApplication::exec();
}
