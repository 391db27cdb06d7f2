// A common header that reaches up into the client: the include check must name it.
#pragma once

#include "client/client.h"
#include "sys/sys.h"
