#include "widgets/messagebox.h"
#include "app/vostrelapp.h"

#include <QApplication>

#include <malloc.h>

int main(int argc, char** argv)
{
    // Card images and the reader's work buffers are large and short-lived. With a fixed
    // threshold they are mapped and unmapped each time; left to adapt, the allocator keeps
    // them in its heap after a burst of cards and the program stays hundreds of MB larger.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QApplication qapp(argc, argv);
    InstallWindowMessageBoxes();
    CVostrelApp app;
    QStringList args = QApplication::arguments();
    args.removeFirst();
    if (!app.InitInstance(args))
        return 1;
    return QApplication::exec();
}
