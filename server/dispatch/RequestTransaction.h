// RequestTransaction: the unit of work of one request of a logged-in session, the one place
// where a request's transaction begins and ends.
//
// - It opens what the request's row asks: nothing for a request that touches no data, a deferred
//   transaction for a read or a write (one that runs no statement costs nothing; a read is never
//   committed), a savepoint inside the client's explicit transaction, or the transaction a held
//   request left open.
// - The request runs in a unit of work (server/store/UnitOfWork.h): while the work runs, the
//   table caches it loads or changes are recorded with their undo (CacheTouches).
// - The reply is part of the request: one that could not be sent fails it before the commit.
// - It ends the unit: releases the savepoint, commits a write (then marks the caches and runs what
//   the work deferred to the commit), or rolls a read back. The client's own commit also puts the
//   files its transaction uploaded into place (StagedUploads.h: made durable and checked before
//   the database commits, moved after); a rollback, of the request alone or of the whole
//   transaction, removes what it staged.
// - On failure it undoes the work (the request alone, back to its savepoint, where it can; else
//   the whole transaction) and leaves as RequestParked when the request is to run again later (a
//   lock conflict; password work or adapters not done yet), or else as CBPException: a database
//   error becomes the server's error here.
// The client's own begin, commit and rollback (kBeginTrans, kCommitTrans, kRollbackTrans) are
// Control.
//
// Group commit: a request of a UnitGroup runs in its own savepoint of the group's transaction;
// what it touched and deferred passes to the group when its savepoint is released, and settles
// when the group commits (UnitGroup::Commit) or rolls back. A request that fails is undone back
// to its savepoint and leaves as its error, the rest of the group untouched; one that cannot be
// undone alone fails the group.
//
// Thread-safety: the worker thread only; one object per dispatched request.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"
#include "platform/db/Database.h"
#include "server/dispatch/RequestTable.h"
#include "server/dispatch/Session.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/store/UnitOfWork.h"

namespace tessaron::server {

// A request parked with its transaction open (RequestHeld): what it needs to go on.
struct HeldRequest {
    std::shared_ptr<HeldWork> work;
    bool savepoint = false;          // it runs inside the session's explicit transaction
    CacheTouches touches;            // what it has loaded or changed so far
    std::uint32_t marks = 0;         // its row's reload marks
    std::size_t deferredBefore = 0;  // the session's deferred entries before it began
};

// The one transaction that a group of requests of several sessions shares (group commit): a unit
// of work whose members run in savepoints of their own.
struct UnitGroup {
    explicit UnitGroup(Connection& connection) : conn(connection), m_unit(-1, connection) {}
    UnitGroup(const UnitGroup&) = delete;
    UnitGroup& operator=(const UnitGroup&) = delete;
    ~UnitGroup();
    // Begins the group's transaction (deferred). Its members' savepoints keep the pages they
    // change in memory until the group is settled (Connection::TempInMemory); a connection that
    // keeps them in memory always is left so.
    void Begin();
    // Commits, marks the caches and runs what the members deferred to the commit. A failure
    // (or an earlier one that broke the group) rolls everything back, puts the caches back and
    // leaves as CBPException.
    void Commit();
    // The two halves of Commit, so that the durable commit can run off the worker: the
    // database's commit, on any one thread while the worker goes on (`before` runs first: tests;
    // a failure is kept, not thrown), then, on the worker once it has returned, the rest.
    void CommitDatabase(const std::function<void()>& before = {}) noexcept;
    void Settle();
    // Where the members whose savepoints were released leave what they touched and deferred.
    TransactionLedger Ledger() { return m_unit.Ledger(); }

    Connection& conn;
    std::optional<CBPException> failure;  // a member could not be undone alone
    std::exception_ptr commitError;       // what CommitDatabase met

private:
    void EndTempInMemory() noexcept;
    UnitOfWork m_unit;
    bool m_tempInMemory = false;
};

class RequestTransaction {
public:
    // What lets other sessions' parked requests go on (a transaction ended).
    using Wake = std::function<void()>;

    // A held request goes on in the transaction it left open: it is taken from the session once
    // its work is done; before that the request stays parked (RequestParked).
    // `group`: the request is a member of that group (null: a unit of its own).
    RequestTransaction(int slot, Session& session, Connection& conn, Wake wake,
                       UnitGroup* group = nullptr);
    RequestTransaction(const RequestTransaction&) = delete;
    RequestTransaction& operator=(const RequestTransaction&) = delete;

    // The client's begin, commit or rollback of its own transaction. A second begin joins the
    // open transaction.
    void Control(LONG code, CPackage& reply);
    // Runs the work of a request whose row asks `access`, with the row's reload marks. `work`
    // fills the reply; it is given the held request to finish, or null.
    void Run(LONG code, RowAccess access, std::uint32_t marks, CPackage& reply,
             const std::function<void(HeldRequest*)>& work);
    // Refuses the request with `error` as if its work had thrown it.
    [[noreturn]] void Refuse(LONG code, CPackage& reply, const CBPException& error);

    // The client has gone: its held request and its explicit transaction are rolled back.
    static void EndSession(Session& session, const Wake& wake);
    // The session's parked request was answered with its time-out: a held request is undone.
    static void DropHeld(Session& session, const Wake& wake);

private:
    void Open(RowAccess access);
    void Close(RowAccess access, const CPackage& reply);
    // The work the request's handlers deferred (in the session's list from m_deferredBefore on)
    // goes with its unit.
    void TakeDeferred();
    [[noreturn]] void Hold(const RequestHeld& hold, std::uint32_t marks, CPackage& reply);
    // The failure being handled (call inside a catch block only).
    [[noreturn]] void Fail(LONG code, CPackage& reply);
    [[noreturn]] void FailInGroup(std::exception_ptr error, std::optional<ParkReason> park);

    int m_slot;
    Session& m_session;
    Connection& m_conn;
    Wake m_wake;
    UnitGroup* m_group;
    std::shared_ptr<HeldRequest> m_held;
    bool m_savepoint = false;
    std::size_t m_deferredBefore;
    std::size_t m_stagedBefore;  // what the session's transaction had staged before the request
    UnitOfWork m_unit;
};

// The one place where what a request threw becomes the server's error: a CBPException stays, a
// database error becomes one (without a statement: the statement's own layer reports those), and
// anything else becomes one, so that the worker always has an error reply to send.
[[noreturn]] void ThrowAsBPException(std::exception_ptr error);

}  // namespace tessaron::server
