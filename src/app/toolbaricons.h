#pragma once
#include <QIcon>

/// The 16 x 16 tool-bar picture of a command, drawn for this program.
QIcon ToolBarIcon(int command);
/// The program's icon: a card with a photo box.
QIcon ProgramIcon();
