// The simulated line of a call.
#include "host/host_internal.h"

void HostLineCatchUp(Host*) {}
