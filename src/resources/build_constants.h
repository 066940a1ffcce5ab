// Texts fixed when a launcher is built for one packaged application.
#pragma once

extern const wchar_t product_text[];
extern const wchar_t version_text[];
