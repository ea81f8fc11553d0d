#pragma once

// The encodings moved to common/; this name stays for the files that still
// include it until they say common/TextEncoding.h themselves.
#include "common/TextEncoding.h"
