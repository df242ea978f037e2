#pragma once
#include <QString>

/// Shows an HTML help page in a window of its own (one window, raised when shown again).
void ShowHelpWindow(const QString& path);
