#pragma once

// Makes every message box of the program a real, modal one with its icon
// and an OK button (the display of ShowMessageBox).
void InstallWindowMessageBoxes();
