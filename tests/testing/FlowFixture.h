// The workflow "Fixtures\\Races" of tests/testing/fixtures/join_vote_share.flow (its routes "Go",
// "Vote" and "Share" are described there) on a LoopbackServer, and the requests that start its
// tasks and process their steps over the wire.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/testing/LoopbackServer.h"

namespace wiretest {

// Saves the workflow with one permission: everyone holds `everyoneRights` (the rights bits of a
// user element). The caller marks the server's caches for a reload.
void SaveRacesWorkflow(const LoopbackServer& server, std::int32_t everyoneRights);
// The same on the database of `connectionString` (several servers over one database).
void SaveRacesWorkflow(const std::string& connectionString, std::int32_t everyoneRights);

// A task start on `action`, with the users chosen for the next steps.
Package PostRequest(const std::string& action, const std::vector<std::string>& chosen = {});
// The processing of a step by `action`.
Package ProcessRequest(std::int32_t step, const std::string& action = "Done");
// The block that names a step.
Block StepBlock(std::int32_t id);

// A started task: its id and its first steps by handler.
struct Started {
    std::int32_t task = -1;
    std::map<std::string, std::int32_t> steps;  // handler (or node, for a shared step) -> id
};
// The task and steps of a start's reply; a reply that is not a start fails the test.
Started ReadStarted(const Package& reply);

// What the tests of the flow's races count in its database; the fixture says how one number is
// read (CountSql: a SELECT COUNT(*) on a connection of the test's own).
class FlowCounts {
public:
    virtual ~FlowCounts() = default;
    virtual long CountSql(const std::string& sql) = 0;

    // The task's steps that match `where`.
    long Count(std::int32_t task, const std::string& where);
    long StepsAt(std::int32_t task, const std::string& node);
    long OpenSteps(std::int32_t task);
    long JoinMarkers(std::int32_t task);
    long Finished(std::int32_t task, int approveReject);
    // The join of the task fired once: one step at AndJ, one after it (still open where
    // `afterOpen`), no marker left.
    void ExpectJoinedOnce(std::int32_t task, bool afterOpen = true);
    // Every handler's tally of open steps equals a recount of them.
    void ExpectTalliesEqualRecounts();
};

}  // namespace wiretest
