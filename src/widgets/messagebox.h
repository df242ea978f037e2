#pragma once

/// Shows the program's message boxes as real modal windows.
void InstallWindowMessageBoxes();
