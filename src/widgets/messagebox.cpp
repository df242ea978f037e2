/*
 * Registers a handler that turns each message box request into a modal Qt dialog, with the icon,
 * buttons and default taken from bits of its type, and returns the operator's choice as an ID
 * code.
 */
#include "widgets/messagebox.h"

#include "platform/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

void InstallWindowMessageBoxes()
{
    SetMessageBoxHandler([](const MessageBoxRequest& r) {
        // With no active window the parent is null and the box stands on its own.
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(r.caption);
        box.setText(r.text);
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
        QPushButton* no = nullptr;
        if (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) {
            yes = box.addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
            no = box.addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
            if (buttons == MB_YESNOCANCEL)
                cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
            // Escape is the safe answer: cancel where there is one, otherwise no.
            box.setEscapeButton(cancel ? cancel : no);
            box.setDefaultButton(r.type & MB_DEFBUTTON2 ? no : yes);
        } else {
            // A button set not named here also shows OK alone.
            ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
            if (buttons == MB_OKCANCEL)
                cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        }
        box.exec();
        // Checked before yes, because a yes/no/cancel box has both and would otherwise report
        // cancel as IDNO.
        if (cancel && box.clickedButton() == cancel)
            return IDCANCEL;
        // yes is set only for the two yes/no sets; there, whatever was not a click on yes counts
        // as no.
        if (yes)
            return box.clickedButton() == yes ? IDYES : IDNO;
        Q_UNUSED(ok);
        return IDOK;
    });
}
