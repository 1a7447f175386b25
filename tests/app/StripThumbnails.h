#pragma once
// Whether every photo of the strip has its thumbnail. The strip's thumbnails
// are built off the window's thread, so a screenshot or a drag taken before
// shows empty cells that a user never waits for.

#include <mutex>

#include "COvHorizelDoc.h"
#include "MainFrame.h"
#include "ThumbRequests.h"

inline bool StripThumbnailsBuilt(CMainFrame& f) {
    std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
    for (const auto& photo : f.Document().GetPhotoList()) {
        ThumbItemPtr item;
        if (!LookupThumbCache(photo->GetPath(), item))
            return false;
    }
    return true;
}
