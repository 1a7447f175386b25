// The browser's EXIF readers: the fields the information panel shows, and
// the previews of JPEG and TIFF files.
#include "ExifFields.h"
#include "ExifFixture.h"
#include "ExifThumbnail.h"
#include "FuzzTarget.h"
#include "ReadThroughExif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const char* extension : {".jpg", ".tif"})
        Fuzz::ReadThroughExif(Fuzz::InputFile(data, size, extension), extension[1] == 'j');
    return 0;
}

FuzzSeeds MakeFuzzSeeds() {
    Fixture::CameraOptions held;
    held.orientation = 6;  // the preview is turned as the photo is shown
    return {{"camera.jpg", Fixture::CameraJpeg(held)},
            {"camera-le.tif", Fixture::CameraTiff(false, true)},
            {"camera-be.tif", Fixture::CameraTiff(true, false)}};
}
