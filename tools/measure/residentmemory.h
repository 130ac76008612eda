#ifndef RESIDENTMEMORY_H
#define RESIDENTMEMORY_H

#include <unistd.h>

#include <fstream>
#include <string>

// This process's resident memory now, in KiB, from /proc.
inline long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The most resident memory this process has had, in KiB, from /proc (0 where it is not told).
inline long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string field; status >> field;) {
        long kib = 0;
        if (field == "VmHWM:" && status >> kib)
            return kib;
    }
    return 0;
}

#endif // RESIDENTMEMORY_H
