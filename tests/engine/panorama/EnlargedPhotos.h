#pragma once
// Shared photos made larger at test time, as a camera's larger photos would
// show the scene, and a set of photos opened from their files, as the
// engines unload and reload them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DibManager.h"
#include "PanoramaLib.h"
#include "TestData.h"

namespace EnlargedPhotos {

// The enlarged photos take hundreds of megabytes and their builds minutes;
// the sanitizer builds leave them to the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// Rows of three bytes a pixel. FromElement gives them top row first, R G B;
// the enlargement treats every row and channel alike.
struct Rgb {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
    std::uint8_t* At(int x, int y) { return bytes.data() + (std::size_t(y) * width + x) * 3; }
    const std::uint8_t* At(int x, int y) const { return bytes.data() + (std::size_t(y) * width + x) * 3; }
};

// The element's picture (a grey one in three equal channels).
Rgb FromElement(PanoramaLib::IPanoElement* e);

// The picture enlarged `factor` times with the Mitchell-Netravali cubic
// (B = C = 1/3), as ImageMagick enlarges; at factor 1 the picture as it is.
Rgb Enlarged(const Rgb& in, int factor);

// The picture brightened as a viewer's tools brighten a linear picture:
// every byte taken as a linear light level and coded with the sRGB curve
// (ImageMagick's "-set colorspace RGB -colorspace sRGB").
Rgb Brightened(Rgb p);

void WriteJpeg(const Rgb& p, const std::string& path, int quality);

// Photos opened from their files under a DibManager of their own, released
// at the end, with a scratch folder for the files written for them.
class PhotoFiles {
public:
    PhotoFiles();
    PhotoFiles(const PhotoFiles&) = delete;
    PhotoFiles& operator=(const PhotoFiles&) = delete;
    ~PhotoFiles();

    // Opens the file and adds it to the list, unloaded unless asked
    // otherwise; false when it does not open.
    bool Add(const std::string& path, bool unload = true);
    std::string Scratch(const std::string& name) const { return scratch_ / name; }

    std::vector<PanoramaLib::IPanoElement*> list;

private:
    CDibManager manager_;
    PanoramaLib::IDibManager* previous_;
    TestData::ScratchDir scratch_;
};

}  // namespace EnlargedPhotos
