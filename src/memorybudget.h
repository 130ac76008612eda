#ifndef MEMORYBUDGET_H
#define MEMORYBUDGET_H

// Bytes this process can still take before something ends it or fails it: the least of the
// memory available (MemAvailable, or sysinfo without /proc), what its address-space and data
// limits (getrlimit) leave of them, and what the memory limits of its cgroups (v2 memory.max,
// v1 memory.limit_in_bytes) leave over their use. -1 where none of them is known.
long long remainingMemoryBytes();

// Whether an address-space limit is in force: each thread then reserves its stack and a malloc
// arena out of it.
bool addressSpaceLimited();

#endif // MEMORYBUDGET_H
