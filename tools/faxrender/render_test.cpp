#include "tools/faxrender/render.h"

#include <gtest/gtest.h>
