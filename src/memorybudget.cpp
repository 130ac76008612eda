#include "memorybudget.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const long long unknown = -1;

// The decimal number in `text` from `from` on (after blanks), held at LLONG_MAX rather than
// overflowing: the kernel's figures are unsigned 64-bit. -1 where there is none.
long long saturatedNumber(const std::string &text, size_t from = 0)
{
    size_t at = text.find_first_not_of(" \t", from);
    if (at == std::string::npos || !std::isdigit((unsigned char)text[at]))
        return unknown;
    long long value = 0;
    for (; at < text.size() && std::isdigit((unsigned char)text[at]); ++at) {
        const int digit = text[at] - '0';
        value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
    }
    return value;
}

long long saturatedProduct(long long a, long long b)
{
    return b != 0 && a > LLONG_MAX / b ? LLONG_MAX : a * b;
}

// The lesser of two figures, either of which may be unknown.
long long least(long long a, long long b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

std::string firstLine(const std::string &path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The figure after `key` in a file of "key value" lines (/proc/meminfo, memory.stat), times
// `unit`; -1 where the key is not there.
long long keyedFigure(const std::string &path, const std::string &key, long long unit)
{
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size()
            && std::isspace((unsigned char)line[key.size()])) {
            const long long value = saturatedNumber(line, key.size());
            return value < 0 ? unknown : saturatedProduct(value, unit);
        }
    }
    return unknown;
}

long long availableBytes()
{
    const long long available = keyedFigure("/proc/meminfo", "MemAvailable:", 1024);
    if (available >= 0)
        return available;
    struct sysinfo info
    {
    };
    if (::sysinfo(&info) != 0)
        return unknown;
    const unsigned long long pages = (unsigned long long)info.freeram + info.bufferram;
    return saturatedProduct((long long)std::min<unsigned long long>(pages, LLONG_MAX),
                            info.mem_unit);
}

// What the limit on `resource` leaves over `used` bytes (-1: not known, taken as none used).
long long limitLeft(int resource, long long used)
{
    rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return unknown;
    const long long cap = (long long)std::min<unsigned long long>(limit.rlim_cur, LLONG_MAX);
    return std::max(cap - std::max(used, 0LL), 0LL);
}

long long rlimitsLeft()
{
    const long long addressSpace = keyedFigure("/proc/self/status", "VmSize:", 1024);
    const long long data = keyedFigure("/proc/self/status", "VmData:", 1024);
    return least(limitLeft(RLIMIT_AS, addressSpace), limitLeft(RLIMIT_DATA, data));
}

// A cgroup hierarchy that holds the memory controller, as mounted here.
struct MemoryHierarchy
{
    bool unified = false; // v2
    std::string root;     // the hierarchy's folder that is mounted
    std::string mountPoint;
};

std::vector<MemoryHierarchy> memoryHierarchies()
{
    std::vector<MemoryHierarchy> found;
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
        // id parent device root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> field && field != "-") { }
        std::string type, source, superOptions;
        fields >> type >> source >> superOptions;
        const bool v1Memory
            = type == "cgroup" && ("," + superOptions + ",").find(",memory,") != std::string::npos;
        if (type == "cgroup2" || v1Memory)
            found.push_back({type == "cgroup2", root, point});
    }
    return found;
}

// The folder of this process's cgroup in `hierarchy`, from /proc/self/cgroup; empty if none.
std::string ownCgroupFolder(const MemoryHierarchy &hierarchy)
{
    std::ifstream cgroups("/proc/self/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const bool matches = hierarchy.unified ? controllers == ",,"
                                               : controllers.find(",memory,") != std::string::npos;
        if (!matches)
            continue;
        std::string path = line.substr(second + 1);
        if (hierarchy.root != "/" && path.compare(0, hierarchy.root.size(), hierarchy.root) == 0)
            path = path.substr(hierarchy.root.size());
        return hierarchy.mountPoint + (path == "/" ? "" : path);
    }
    return {};
}

// What one cgroup's limit leaves: the limit less its use, the page cache it can drop not
// counted as used.
long long cgroupLeft(const std::string &folder, bool unified)
{
    const long long limit
        = saturatedNumber(firstLine(folder + (unified ? "/memory.max" : "/memory.limit_in_bytes")));
    const long long used = saturatedNumber(
        firstLine(folder + (unified ? "/memory.current" : "/memory.usage_in_bytes")));
    if (limit < 0 || used < 0)
        return unknown;
    const long long droppable = std::max(
        keyedFigure(folder + "/memory.stat", unified ? "inactive_file" : "total_inactive_file", 1),
        0LL);
    return std::max(limit - std::max(used - droppable, 0LL), 0LL);
}

// The least that this process's cgroup and those above it leave, in every memory hierarchy.
long long cgroupsLeft()
{
    long long left = unknown;
    for (const MemoryHierarchy &hierarchy : memoryHierarchies()) {
        std::string folder = ownCgroupFolder(hierarchy);
        while (folder.size() > hierarchy.mountPoint.size()) {
            left = least(left, cgroupLeft(folder, hierarchy.unified));
            folder.erase(folder.rfind('/'));
        }
    }
    return left;
}

} // namespace

long long remainingMemoryBytes()
{
    return least(least(availableBytes(), rlimitsLeft()), cgroupsLeft());
}

bool addressSpaceLimited()
{
    rlimit limit {};
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}
