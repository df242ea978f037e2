/*
 * Shows the program's message boxes as Qt dialogs. One handler is registered with the platform
 * layer; each request it receives becomes a modal QMessageBox, and the button that ended the box
 * goes back as an ID result.
 */
#include "app/messagebox.h"

#include "platform/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

void InstallWindowMessageBoxes()
{
    SetMessageBoxHandler([](const MessageBoxRequest& r) {
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(r.caption);
        box.setText(r.text);
        // The type word packs two choices: bits 4 to 7 pick the icon, the low four bits the button
        // set, so each is masked out before it is compared.
        switch (r.type & 0xF0) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: box.setIcon(QMessageBox::NoIcon); break;
        }
        const unsigned buttons = r.type & 0x0F;
        QPushButton* ok = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* yes = nullptr;
        if (buttons == MB_YESNO) {
            yes = box.addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
            box.addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
        } else {
            ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
            if (buttons == MB_OKCANCEL)
                cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        }
        box.exec();
        // Any end other than a click on Yes counts as No.
        if (yes)
            return box.clickedButton() == yes ? IDYES : IDNO;
        // A box with OK alone has no cancel button, so however it is closed the answer is IDOK.
        if (cancel && box.clickedButton() == cancel)
            return IDCANCEL;
        Q_UNUSED(ok);
        return IDOK;
    });
}
