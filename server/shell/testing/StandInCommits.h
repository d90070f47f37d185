// Stand-in group commits for the socket server's tests: one that only runs the hook it is given
// (a test holds or fails the commit there), and the commit of a connection's open transaction,
// with what the test notes on the connection just before it.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/db/Database.h"
#include "server/dispatch/SessionDispatcher.h"

namespace tessaron::testing {

struct HookCommit : server::GroupCommit {
    bool Durable() const override { return true; }
    void CommitDatabase(const std::function<void()>& before) noexcept override {
        if (before) before();
    }
    void Settle() override {}
};

// What the hook or the commit throws fails the commit: Settle throws it again.
struct ConnectionCommit : server::GroupCommit {
    explicit ConnectionCommit(Connection& c, std::function<void(Connection&)> atCommit = {})
        : conn(c), note(std::move(atCommit)) {}
    bool Durable() const override { return true; }
    void CommitDatabase(const std::function<void()>& before) noexcept override {
        try {
            if (before) before();
            if (note) note(conn);
            conn.CommitTrans();
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    void Settle() override {
        if (!error.empty()) throw std::runtime_error(error);
    }
    Connection& conn;
    std::function<void(Connection&)> note;
    std::string error;
};

}  // namespace tessaron::testing
