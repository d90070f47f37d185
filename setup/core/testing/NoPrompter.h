// A prompter for the set-up's tests that run without a terminal: any question fails the test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "setup/core/Prompter.h"

namespace tessaron::setup::testing {

class NoPrompter : public Prompter {
public:
    std::optional<std::string> Ask(const std::string& q, const std::string&) override {
        ADD_FAILURE() << "asked: " << q;
        return std::nullopt;
    }
    std::optional<std::string> AskSecret(const std::string& q) override {
        ADD_FAILURE() << "asked: " << q;
        return std::nullopt;
    }
};

}  // namespace tessaron::setup::testing
