// The program's seams: nothing fails and nothing waits (Seams.h).
#include "Seams.h"

namespace dorvel {

bool SeamFails(SockCall)
{
    return false;
}

void SeamWaits(SockCall) {}

bool SeamFailsLater(SockCall)
{
    return false;
}

bool SeamThreadCreateFails()
{
    return false;
}

} // namespace dorvel
