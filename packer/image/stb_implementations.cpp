// The code of the stb headers the packer uses, compiled here with the
// packer itself rather than taken from a system library, so that a PNG
// decodes, and an icon scales, to the same bytes on every host.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_RESIZE_IMPLEMENTATION

#include <stb_image.h>
#include <stb_image_resize.h>
