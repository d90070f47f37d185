// Declarations of the client's running-work classes, for the headers of the definition and
// organisation objects whose operations hand steps, tasks and attachments back.
#pragma once

namespace tessaron::client {

class CAttachment;
class CAttachments;
class CProc;
class CProcs;
class CTasks;

}  // namespace tessaron::client
