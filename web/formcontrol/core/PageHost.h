// What the form engine needs of the page's host besides the document: showing an error to the
// user (the control's error box, "Error Code : 0x%X\n%s\n%s") and the beep of a refused key.
#pragma once

#include "foundation/records/BPException.h"

namespace pelto {

class IPageHost {
public:
    virtual ~IPageHost() = default;
    // Shows the error; returns when the user has seen it (or at once, for hosts whose dialogs are
    // awaited elsewhere: see CPelto::MarkFieldError).
    virtual void ReportError(const CBPException& error) = 0;
    virtual void Beep() = 0;
};

}  // namespace pelto
