#ifndef RESIDENTMEMORY_H
#define RESIDENTMEMORY_H

#include <unistd.h>

#include <fstream>

// This process's resident memory now, in KiB, from /proc.
inline long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#endif // RESIDENTMEMORY_H
