// What the directory listings of both systems share: the names gathered from the
// system are reported in order, one at a time, until the caller says stop.
#pragma once

#include "platform/platform.h"

#include <algorithm>
#include <string>
#include <vector>

// Sorts the matching names and hands each to found; the count handed over (the one
// that stopped the listing included).
inline int Plat_ReportNames(std::vector<std::string>& names, PlatListFn found, void* context) {
    std::sort(names.begin(), names.end());
    int count = 0;
    for (const std::string& n : names) {
        ++count;
        if (!found(n.c_str(), context)) break;
    }
    return count;
}
