// A client header using only what the client may use.
#pragma once

#include "common/common.h"
#include "render/render.h"
