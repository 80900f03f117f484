#pragma once

// Clears the upper halves of the processor's vector registers (x86-64 with
// AVX; elsewhere it does nothing). The toolkit's drawing code, run for the
// window and for every repaint, can leave them in use; until they are
// cleared every SSE instruction of SQLite and of this program pays for
// merging them, and loading a million card records took a fifth longer.
// Called before each load and each save, on the thread that runs them.
void ClearUpperVectorState();
