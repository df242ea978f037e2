/*
 * Builds the whole box in the constructor: the icon spans two rows at the left, the name stretches
 * in the middle column, and the OK button, which is also what Enter presses, closes the box
 * through accept().
 */
#include "app/aboutdlg.h"

#include "app/toolbaricons.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于Tessivar"));
    setObjectName(QStringLiteral("dialog100"));
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    auto* name = new QLabel(QStringLiteral("Tessivar"), this);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("control1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(name, 0, 1);
    layout->addWidget(ok, 0, 2);
    layout->setColumnStretch(1, 1);
    setMinimumWidth(280);
}
