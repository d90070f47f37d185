// The fixture of the web tier's tests: one kaServer world per suite, made before the suite's first
// test and gone after its last, and per test a tier of its own in a fresh home. `Suite` (the
// deriving fixture) gives each suite a world of its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/web/testing/WebWorld.h"

namespace tessaron::testing {

template <class Suite>
class WebTierTest : public ::testing::Test {
protected:
    // `home` names the tiers' home folders.
    explicit WebTierTest(const char* home) : m_home(home) {}

    static void SetUpTestSuite() { s_world = new WebServerWorld(); }
    static void TearDownTestSuite() {
        delete s_world;
        s_world = nullptr;
    }
    void SetUp() override { StartTier(); }

    // Replaces the test's tier with a new one (configured by `configure`).
    void StartTier(const std::function<void(web::WebAppOptions&)>& configure = {},
                   const std::string& reportDbcn = {}) {
        m_tier.reset();
        m_tier = std::make_unique<WebTier>(*s_world, m_home.Path().string(), reportDbcn,
                                           std::string(), configure);
    }

    WebServerWorld& World() { return *s_world; }
    Browser NewBrowser() { return Browser(m_tier->Port()); }
    LONG CurrentStep(LONG taskId) { return World().CurrentStep(taskId); }

    inline static WebServerWorld* s_world = nullptr;
    TempFolder m_home;
    std::unique_ptr<WebTier> m_tier;
};

}  // namespace tessaron::testing
