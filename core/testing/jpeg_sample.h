// Small JPEG-shaped files for tests: a start of image, metadata segments and a scan whose
// bytes stand for the image data. Enough for segment walking and image comparison.
#pragma once

#include <string>
#include <string_view>

namespace pictavor::testing {

// FF D8, one APP1 segment carrying `metadata`, then a start-of-scan segment followed by
// `image_data` and FF D9.
std::string jpeg_sample(std::string_view metadata, std::string_view image_data);

}  // namespace pictavor::testing
