#include "types/registry.h"

#include <gtest/gtest.h>
