#pragma once

// Makes every message box of the program a real, modal one with its icon
// and an OK button, or the buttons of a question (the display of
// ShowMessageBox), shown on the window's thread whichever thread asks.
void InstallWindowMessageBoxes();
