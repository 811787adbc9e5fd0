// The platform layer: the Windows interfaces the system calls, on Linux.
#pragma once
#include "platform/win_types.h"
#include "platform/win_error.h"
#include "platform/win_module.h"
#include "platform/win_time.h"
#include "platform/win_handle.h"
#include "platform/win_file.h"
#include "platform/win_profile.h"
#include "platform/win_guid.h"
#include "platform/win_version.h"
