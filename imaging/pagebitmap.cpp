#include "imaging/pagebitmap.h"
