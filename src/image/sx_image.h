// Image objects: descriptions of texel storage the host owns.
#pragma once

#include <cstdint>

#include "sarnix.h"

struct Image {
    SXuint id;
    SXint width;
    SXint height;
    SXint subimage_x;
    SXint subimage_y;
    SXint subimage_width;
    SXint subimage_height;
    SXint components;
    SXenum type;
    SXint size;
    SXint texel_size;
    uint32_t gl_format;
    uint32_t gl_internal_format;
    void *data;
    void *subimage_data;
    SXuint texture;
    SXuint buffer;
};
