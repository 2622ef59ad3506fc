/*
 * Supplies a fixed class name, which IsA copies out and compares; a null name matches nothing.
 */
#include "results/cbase.h"

#include <cstring>

namespace korvalin {

void CBase::CopyClassName(char* buffer) const
{
    std::memcpy(buffer, "CBase", 6);
}

bool CBase::IsA(const char* name) const
{
    if (!name)
        return false;
    char own[30];
    CopyClassName(own);
    return std::strcmp(own, name) == 0;
}

} // namespace korvalin
