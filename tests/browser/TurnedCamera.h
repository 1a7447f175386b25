#pragma once
// A camera JPEG held sideways: its main picture and its embedded preview both
// stored as the sensor saw them, with the orientation in the first directory.

#include "ExifFixture.h"
#include "TurnedJpeg.h"

namespace Fixture {

inline Bytes TurnedCameraJpeg(int tag, const TurnedJpeg::Picture& shownMain,
                              const TurnedJpeg::Picture& shownPreview) {
    TiffBuilder t(tag % 2 == 0);
    const Bytes preview = TurnedJpeg::Encode(TurnedJpeg::StoredFor(shownPreview, tag));
    const int blob = t.AddBlob(preview);
    t.AddDirectory({t.Ascii(271, "OvCam"), t.Short(274, uint16_t(tag))}, 1);
    t.AddDirectory({t.Short(259, 6), t.BlobOffset(513, blob), t.Long(514, uint32_t(preview.size()))});
    return JpegWithApp1(ExifPayload(t.Build()), TurnedJpeg::Encode(TurnedJpeg::StoredFor(shownMain, tag)));
}

}  // namespace Fixture
