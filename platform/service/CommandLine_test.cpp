/*
 * Checks the switch search on whole lines, then the option parser with good and bad arguments. The
 * cases need no set-up, since the result depends on nothing but the text passed in.
 */
#include "platform/service/CommandLine.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

TEST(CommandLineTest, SwitchIsTheWholeRestAfterAHyphenOrSlash) {
    struct Case {
        const char* line;
        ServiceSwitch expected;
    } const cases[] = {
        {"-Service", ServiceSwitch::Service},
        {"-service", ServiceSwitch::Service},
        {"/SERVICEAUTO", ServiceSwitch::ServiceAuto},
        {"-RegServer", ServiceSwitch::RegServer},
        {"/unregserver", ServiceSwitch::UnregServer},
        {"my-program -Service", ServiceSwitch::Service},  // an earlier hyphen is passed over
        {"-Service now", ServiceSwitch::None},            // the switch must be last
        {"Service", ServiceSwitch::None},
        {"-", ServiceSwitch::None},
        {"", ServiceSwitch::None},
    };
    for (const Case& c : cases) EXPECT_EQ(FindServiceSwitch(c.line), c.expected) << c.line;
}

TEST(CommandLineTest, OptionsAreTakenAndTheirValuesAreNeverSwitches) {
    // Both forms of an option appear here. The home ends in "/Service" on purpose: if it reached
    // the joined text, it could be mistaken for a switch, but only "-ServiceAuto" gets there.
    const ServerCommandLine line =
        ParseServerCommandLine({"--home", "/srv/x/Service", "--port=7100", "--profile", "p.ini",
                                "--bind", "127.0.0.1", "-ServiceAuto"});
    EXPECT_TRUE(line.error.empty());
    EXPECT_EQ(line.serviceSwitch, ServiceSwitch::ServiceAuto);
    EXPECT_EQ(line.home, "/srv/x/Service");
    EXPECT_EQ(line.profile, "p.ini");
    EXPECT_EQ(line.port, 7100);
    EXPECT_EQ(line.bindAddress, "127.0.0.1");

    // With no real switch on the line, a home that leaked into the scan would show up as Service.
    const ServerCommandLine plain = ParseServerCommandLine({"--home", "/srv/Service"});
    EXPECT_EQ(plain.serviceSwitch, ServiceSwitch::None);
    EXPECT_EQ(plain.port, kDefaultServerPort);
    EXPECT_FALSE(plain.help);

    EXPECT_TRUE(ParseServerCommandLine({"--port", "7100", "--help"}).help);
    // "--help" directly after "--home" is its value, so the help flag stays false.
    const ServerCommandLine valued = ParseServerCommandLine({"--home", "--help"});
    EXPECT_FALSE(valued.help);
    EXPECT_EQ(valued.home, "--help");
}

TEST(CommandLineTest, BadOptionValuesAreErrors) {
    // In order: above the range, trailing letter, below the range, no value at all, empty value.
    const std::vector<std::string> bad[] = {
        {"--port", "70000"}, {"--port", "7x"}, {"--port=-1"}, {"--home"}, {"--profile="}};
    for (const auto& args : bad)
        EXPECT_FALSE(ParseServerCommandLine(args).error.empty()) << args[0];
    // Zero is the lower bound and must pass, as it asks for any free port.
    EXPECT_EQ(ParseServerCommandLine({"--port", "0"}).port, 0);
}

}  // namespace
}  // namespace tessaron
