#pragma once
// How a photo is to be shown: cameras store the pixels as the sensor saw them
// and write an EXIF Orientation tag (274) that says how to turn them. Every
// reader of photos turns the pixels here, once, where they are decoded, so all
// that follows sees the picture as shown. No Qt here: the engine uses it too.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

// The EXIF orientation codes; 1 means the stored pixels are shown as they are.
// 2 mirrors left-right, 3 turns 180 degrees, 4 mirrors top-bottom, 5 swaps
// rows and columns, 6 turns a quarter clockwise, 7 swaps across the other
// diagonal, 8 turns a quarter anticlockwise.
constexpr int kOrientationNormal = 1;

// The tag of the first directory of a TIFF block ("II*\0" or "MM\0*" and
// what follows, as an EXIF APP1 segment holds it after "Exif\0\0"). A tag
// that is missing, damaged or outside 1..8 gives 1.
int OrientationOfTiffBlock(const std::uint8_t* data, std::size_t size);

// The tag of a JPEG file's EXIF segment, from the file's first bytes (the
// segments before the frame's data): 1 when there is none or it is not JPEG.
int OrientationOfJpeg(const std::uint8_t* data, std::size_t size);

// The tag of a JPEG file on disk; only its head is read. 1 for anything
// else, for a file that cannot be read and for a tag that is missing.
int OrientationOfFile(const std::string& utf8Path);

// True for the codes that swap width and height (5 to 8).
inline bool OrientationSwapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// A stored width and height as shown.
inline void ShownSize(int orientation, int& width, int& height) {
    if (OrientationSwapsSides(orientation)) {
        const int stored = width;
        width = height;
        height = stored;
    }
}

// Where the stored picture's pixel for shown pixel (x, y) lies; stored is
// storedWidth x storedHeight, rows counted from the top.
void StoredPixelOf(int orientation, int storedWidth, int storedHeight, int x, int y, int& storedX,
                   int& storedY);

// Writes shown row `shownRow` (its width * bytesPerPixel bytes) of the picture
// stored in `source` (storedWidth x storedHeight pixels of bytesPerPixel
// bytes, rows top first, sourceStride bytes apart) to `target`.
void TurnedRow(int orientation, const std::uint8_t* source, std::size_t sourceStride, int storedWidth,
               int storedHeight, int bytesPerPixel, int shownRow, std::uint8_t* target);

// Writes the whole shown picture to `target` (the shown size, rows
// targetStride bytes apart). Source and target must not overlap. Codes
// outside 2..8 copy the pixels as they are.
void TurnPixels(int orientation, const std::uint8_t* source, std::size_t sourceStride, int storedWidth,
                int storedHeight, int bytesPerPixel, std::uint8_t* target, std::size_t targetStride);

}  // namespace Platform
