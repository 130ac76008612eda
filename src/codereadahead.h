#pragma once

// Asks the kernel to read the program's own code from storage only page by page, as it first
// runs, instead of a read-ahead window around each first use.
void readCodeOnlyAsUsed();
