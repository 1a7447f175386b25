#pragma once
// The program's extensions of the engine callbacks, which the main frame
// implements: the progress sink with a free text line, and the user-interface
// callback as it is.

#include "PanoramaLib.h"

class IProgressIndicatorEx : public PanoramaLib::IProgressIndicator {
public:
    // text: UTF-8, shown as it is (never used as a format).
    virtual void SetText(const char* text) = 0;
    // The user asked the run since the last Begin to stop: a run that ends
    // without its result was cancelled rather than failed.
    virtual bool CancelAsked() const { return false; }
    // Forgets a Cancel of an earlier run: called as a run starts, since not every
    // run begins the progress window through Begin.
    virtual void ResetCancel() {}
};

class IUserInterfaceEx : public PanoramaLib::IUserInterface {};
