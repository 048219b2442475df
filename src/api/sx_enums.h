// The table of all enumerant names and values.
#pragma once

#include <span>

#include "sarnix.h"

struct EnumEntry {
    const char *name;
    SXint value;
};

std::span<const EnumEntry> enum_table();
