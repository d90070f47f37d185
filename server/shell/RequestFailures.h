// RequestFailures: how the socket server turns what a request threw into its error reply, on the
// worker and on the reader threads alike.
//
// Thread safety: plain functions; each call touches only the reply it is given.
#pragma once

#include <cstdint>
#include <exception>

#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"
#include "server/dispatch/ServerEvents.h"

namespace tessaron::server {

// The error reply: kReplyError with the exception's block.
void SetErrorReply(CPackage& reply, const CBPException& e);

// A block larger than a piece could never leave: kErrReplyTooLarge, thrown before any of the reply
// is sent, since a reply cannot turn into an error halfway.
void CheckReplyBlocks(const CPackage& reply);

// Logs a failure that was not the server's own error, with the request's code and connection.
void LogRequestFailure(LONG code, std::uint64_t connection, const char* what);

enum class RunOutcome {
    kReplied,  // the reply is built
    kFailed,   // the reply is the error reply
    kWaits,    // the request must wait (parked): no reply is built
};

// Runs a request's work (`run` answers false when the request must wait). A CBPException becomes
// the error reply; any other exception is logged and answered with kErrRequestFailed; a reply with
// a block larger than a piece is refused the same way.
template <class Run>
RunOutcome RunIntoReply(CPackage& reply, LONG code, std::uint64_t connection, Run run) {
    try {
        bool ran = false;
        try {
            ran = run();
        } catch (const CBPException&) {
            throw;
        } catch (const std::exception& e) {
            LogRequestFailure(code, connection, e.what());
            throw CBPException(kErrRequestFailed, CString::FromUtf8(e.what()));
        } catch (...) {
            LogRequestFailure(code, connection, "unknown error");
            throw CBPException(kErrRequestFailed, CString(u"unknown error"));
        }
        if (!ran) return RunOutcome::kWaits;
        CheckReplyBlocks(reply);
    } catch (const CBPException& e) {
        SetErrorReply(reply, e);
        return RunOutcome::kFailed;
    }
    return RunOutcome::kReplied;
}

}  // namespace tessaron::server
