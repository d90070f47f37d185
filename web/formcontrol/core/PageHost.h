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
    // A field's own message (a required field left empty, a number the column cannot hold): what
    // the user is to mend, shown without the error's code; by default as any error.
    virtual void ReportFieldError(const CBPException& error) { ReportError(error); }
    virtual void Beep() = 0;
};

}  // namespace pelto
