// vardex-sim as a person runs it, on a free loopback port: commands on its
// standard input while it serves, a reader of its output that goes away,
// and the man page made from its --help.
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <modbus.h>

#include "device/modbus_context.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using vardex::ModbusContext;
using vardex::testing::ChildProcess;

constexpr auto kWait = 20s;  // generous: the emulator on a busy machine

// The text after the last colon, so a line ending ":40123" gives "40123".
std::string PortOf(const std::string& listening) {
    return listening.substr(listening.rfind(':') + 1);
}

// Null when the context cannot be made or cannot connect; the unit is 1, and the two-second
// response timeout turns a stalled request into ETIMEDOUT well within kWait.
ModbusContext Connect(const std::string& port) {
    ModbusContext ctx(modbus_new_tcp("127.0.0.1", std::stoi(port)));
    if (!ctx || modbus_connect(ctx.get()) != 0) return nullptr;
    modbus_set_slave(ctx.get(), 1);
    modbus_set_response_timeout(ctx.get(), 2, 0);
    return ctx;
}

// What each of the first requests of a new connection gets: the number of
// registers read, or -1 and errno.
std::vector<int> FirstRequests(const std::string& port, int requests) {
    // Each request reads four registers from 1682, the lowest served, so a success is 4 and a
    // failure is -errno; a connection that cannot be made gives just {-2}.
    std::vector<int> outcomes;
    auto ctx = Connect(port);
    if (!ctx) return {-2};
    for (int i = 0; i < requests; ++i) {
        std::uint16_t values[4];
        const int read = modbus_read_registers(ctx.get(), 1682, 4, values);
        outcomes.push_back(read >= 0 ? read : -errno);
    }
    return outcomes;
}

std::uint16_t ReadRegister(const std::string& port, std::uint16_t reg) {
    auto ctx = Connect(port);
    // Returns 0xFFFF, and marks the test failed, when no answer comes; each call opens its own
    // connection, so any fault counts from its request 1.
    std::uint16_t value = 0xFFFF;
    if (!ctx || modbus_read_registers(ctx.get(), reg, 1, &value) != 1) ADD_FAILURE() << "no answer";
    return value;
}

// Whether the condition holds within kWait.
bool Eventually(const std::function<bool()>& condition) {
    // Polls every 10 ms until the condition holds or kWait has passed.
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Writes a command and returns its answer, the next line of output; empty
// when none comes.
std::string Command(ChildProcess& sim, const std::string& command) {
    // The answer is the line that starts where the output ended before the write, so this relies
    // on nothing else being printed meanwhile.
    const std::size_t before = sim.Output().size();
    sim.WriteInput(command + "\n");
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
        const std::string output = sim.Output();
        const auto end = output.find('\n', before);
        if (end != std::string::npos) return output.substr(before, end - before);
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// Faults count requests per connection from 1, and each fault command adds to those in effect
// until "fault none". The connection opened first has already made its request 1, so its next
// request meets exception-at=2 at once.
TEST(vardex_sim, takes_faults_and_register_changes_while_it_runs) {
    ChildProcess sim({VARDEX_SIM_PATH, "--port", "0"});
    const std::string listening = sim.WaitForLine("listening on ", kWait);
    ASSERT_FALSE(listening.empty()) << sim.Errors();
    const std::string port = PortOf(listening);
    const int ok = 4;
    // libmodbus reports an illegal data address exception as errno EMBXILADD; a stall shows as the
    // response timeout.
    const int exception = -EMBXILADD;
    const int timedOut = -ETIMEDOUT;

    // Open before the fault: it meets the fault at its request 2 all the same.
    auto open = Connect(port);
    ASSERT_NE(open, nullptr);
    std::uint16_t values[4];
    ASSERT_EQ(modbus_read_registers(open.get(), 1682, 4, values), 4);

    const struct {
        std::string command;
        std::string answer;
        std::vector<int> requests;  // of a new connection afterwards
    } steps[] = {
        {"fault exception-at=2", "faults: exception-at=2", {ok, exception, ok}},
        {"fault stall-at=3", "faults: exception-at=2, stall-at=3", {ok, exception, timedOut}},
        {"fault none", "faults: none", {ok, ok, ok}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(Command(sim, step.command), step.answer) << sim.Errors();
        // Only the first step checks the old connection, which has made exactly one request by
        // then.
        if (step.command == "fault exception-at=2") {
            EXPECT_EQ(modbus_read_registers(open.get(), 1682, 4, values), -1);
            EXPECT_EQ(errno, EMBXILADD) << "an open connection meets a new fault too";
        }
        // After stall-at=3 a new connection gets ok, the exception at 2 and a timeout at 3, since
        // both faults hold.
        EXPECT_EQ(FirstRequests(port, static_cast<int>(step.requests.size())), step.requests);
    }

    // set is answered with the register's new value, and clear is answered as a set to 0.
    ASSERT_EQ(Command(sim, "set 1695 3"), "register 1695 = 3") << sim.Errors();
    EXPECT_EQ(ReadRegister(port, 1695), 3);
    ASSERT_EQ(Command(sim, "clear 1695"), "register 1695 = 0") << sim.Errors();
    EXPECT_EQ(ReadRegister(port, 1695), 0);

    // SIGTERM ends it with status 0 and nothing on standard error.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(kWait), 0);
    EXPECT_EQ(sim.Errors(), "");
}

// Each refused command costs one line on standard error and no answer on standard output, and
// leaves registers and faults as they were.
TEST(vardex_sim, refuses_a_command_it_cannot_run_and_changes_nothing) {
    ChildProcess sim({VARDEX_SIM_PATH, "--port", "0"});
    const std::string listening = sim.WaitForLine("listening on ", kWait);
    ASSERT_FALSE(listening.empty()) << sim.Errors();
    const std::string port = PortOf(listening);

    const struct {
        std::string command;
        std::string error;
    } cases[] = {
        {"fault explode-at=3",
         "vardex-sim: fault takes exception-at=K, close-at=K, stall-at=K or slow-at=K, got "
         "\"explode-at=3\"\n"},
        {"fault exception-at=0", "vardex-sim: fault exception-at=K counts requests from 1\n"},
        {"fault",
         "vardex-sim: fault takes exception-at=K, close-at=K, stall-at=K or slow-at=K, "
         "got \"\"\n"},
        {"set 1000 1", "vardex-sim: register 1000 is not served (1682 to 3476)\n"},
        {"launch now",
         "vardex-sim: unknown command \"launch\" (set REG VALUE, clear REG, fault KIND-at=K, "
         "fault none)\n"},
    };
    // The whole error text expected so far, since each wait is given all refusals up to this one.
    std::string errors;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        sim.WriteInput(c.command + "\n");
        errors += c.error;
        EXPECT_TRUE(sim.WaitForErrors(errors, kWait)) << sim.Errors();
    }
    EXPECT_EQ(sim.Errors(), errors);
    EXPECT_EQ(sim.Output(), listening + "\n") << "no command answered";
    EXPECT_EQ(FirstRequests(port, 3), (std::vector<int>{4, 4, 4})) << "no fault in effect";
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(kWait), 0);
}

// `vardex-sim --port 0 | head -1` to learn the port: the reader is gone by
// the next command, and the simulator serves on.
TEST(vardex_sim, serves_on_when_the_reader_of_its_output_is_gone) {
    // Output goes through a pipe the test holds, so closing it plays the reader that goes away.
    ChildProcess sim({VARDEX_SIM_PATH, "--port", "0"}, ChildProcess::OutputTo::Pipe);
    const std::string listening = sim.ReadOutputLine(kWait);
    ASSERT_EQ(listening.rfind("listening on ", 0), 0u) << listening << sim.Errors();
    sim.CloseOutput();

    sim.WriteInput("set 1695 7\n");
    // The first command after the close brings one notice on standard error, ending in a newline.
    ASSERT_TRUE(sim.WaitForErrors("\n", kWait)) << "said nothing";
    EXPECT_EQ(sim.Errors(),
              "vardex-sim: standard output is closed: commands still take effect, unanswered\n");
    // The command took effect although its answer had no reader.
    EXPECT_EQ(ReadRegister(PortOf(listening), 1695), 7);
    // Unanswered, yet in effect, once the simulator has read them.
    sim.WriteInput("set 1695 8\n");
    // No answer marks when a later command has been read, so the test polls for its effect.
    EXPECT_TRUE(Eventually([&] { return ReadRegister(PortOf(listening), 1695) == 8; }));
    sim.WriteInput("fault exception-at=1\n");
    EXPECT_TRUE(Eventually(
        [&] { return FirstRequests(PortOf(listening), 1) == std::vector<int>{-EMBXILADD}; }));

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(kWait), 0) << sim.Errors();
}

// The ports of the first count "listening on" lines, once all have come.
std::vector<std::string> CabinetPorts(const ChildProcess& sim, std::size_t count) {
    std::vector<std::string> ports;
    Eventually([&] {
        ports.clear();
        std::istringstream lines(sim.Output());
        for (std::string line; ports.size() < count && std::getline(lines, line);)
            if (line.rfind("listening on ", 0) == 0 && lines) ports.push_back(PortOf(line));
        return ports.size() == count;
    });
    return ports;
}

// Each cabinet of one simulator has registers and faults of its own; a
// command names its cabinet by port, and one without a port goes to all.
TEST(vardex_sim, serves_several_cabinets_each_with_its_own_registers_and_faults) {
    // --set gives every cabinet the same starting register value.
    ChildProcess sim({VARDEX_SIM_PATH, "--port", "0", "--cabinets", "3", "--set", "1700=9"});
    const std::vector<std::string> ports = CabinetPorts(sim, 3);
    ASSERT_EQ(ports.size(), 3u) << sim.Output() << sim.Errors();
    EXPECT_NE(ports[0], ports[1]);
    EXPECT_NE(ports[1], ports[2]);
    const auto registers = [&](std::uint16_t reg) {
        std::vector<int> values;
        for (const std::string& port : ports) values.push_back(ReadRegister(port, reg));
        return values;
    };
    EXPECT_EQ(registers(1700), (std::vector<int>{9, 9, 9})) << "--set is every cabinet's";

    const int ok = 4;
    const int exception = -EMBXILADD;
    // A command prefixed "PORT: " goes to that cabinet only, and its answer carries the same
    // prefix; one without a prefix goes to every cabinet, with one answer line each in port order.
    // Faults stay per cabinet, as the third cabinet's exception after the set to all shows.
    const struct {
        std::string command;
        std::string answer;
        std::vector<int> register1695;  // of cabinets 1, 2 and 3 afterwards
        std::vector<std::vector<int>> requests;  // of a new connection to each
    } steps[] = {
        {ports[1] + ": set 1695 5",
         ports[1] + ": register 1695 = 5",
         {0, 5, 0},
         {{ok, ok}, {ok, ok}, {ok, ok}}},
        {ports[2] + ": fault exception-at=2",
         ports[2] + ": faults: exception-at=2",
         {0, 5, 0},
         {{ok, ok}, {ok, ok}, {ok, exception}}},
        {"set 1695 7",
         ports[0] + ": register 1695 = 7\n" + ports[1] + ": register 1695 = 7\n" + ports[2] +
             ": register 1695 = 7",
         {7, 7, 7},
         {{ok, ok}, {ok, ok}, {ok, exception}}},
        {ports[0] + ": clear 1695",
         ports[0] + ": register 1695 = 0",
         {0, 7, 7},
         {{ok, ok}, {ok, ok}, {ok, exception}}},
        {"fault none",
         ports[0] + ": faults: none\n" + ports[1] + ": faults: none\n" + ports[2] +
             ": faults: none",
         {0, 7, 7},
         {{ok, ok}, {ok, ok}, {ok, ok}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        const std::size_t before = sim.Output().size();
        sim.WriteInput(step.command + "\n");
        // Waits for the whole answer and its final newline before comparing.
        ASSERT_TRUE(
            Eventually([&] { return sim.Output().size() >= before + step.answer.size() + 1; }));
        EXPECT_EQ(sim.Output().substr(before), step.answer + "\n") << sim.Errors();
        EXPECT_EQ(registers(1695), step.register1695);
        for (std::size_t i = 0; i < ports.size(); ++i)
            EXPECT_EQ(FirstRequests(ports[i], 2), step.requests[i]) << "cabinet " << i + 1;
    }

    // Port 9 has no cabinet: the command is refused on standard error and no register changes.
    sim.WriteInput("9: set 1695 1\n");
    EXPECT_TRUE(sim.WaitForErrors("vardex-sim: no cabinet listens on port 9\n", kWait))
        << sim.Errors();
    EXPECT_EQ(registers(1695), (std::vector<int>{0, 7, 7}));
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(kWait), 0);
}

// Cabinets' listening sockets and a connection to each: more descriptors
// than select() can take, every one served.
TEST(vardex_sim, serves_more_descriptors_than_select_can_take) {
    // A listening socket and one accepted connection per cabinet give over 1040 descriptors in the
    // simulator.
    constexpr std::size_t kCabinets = 520;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The simulator needs its 1040 sockets plus spare under the hard limit; the test holds 520
    // connections itself, so its own soft limit needs 520 plus spare.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kCabinets + 64)
        GTEST_SKIP() << "the hard limit of open files is " << limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kCabinets + 64)
        GTEST_SKIP() << "this test's own limit of open files is " << limit.rlim_cur;

    ChildProcess sim({VARDEX_SIM_PATH, "--port", "0", "--cabinets", std::to_string(kCabinets)});
    const std::vector<std::string> ports = CabinetPorts(sim, kCabinets);
    ASSERT_EQ(ports.size(), kCabinets) << sim.Errors();
    std::vector<ModbusContext> connections;
    for (const std::string& port : ports) {
        connections.push_back(Connect(port));
        ASSERT_NE(connections.back(), nullptr) << "port " << port;
    }
    ASSERT_EQ(Command(sim, ports.back() + ": set 1695 42"), ports.back() + ": register 1695 = 42");
    // Counts the entries of the simulator's /proc fd directory, one per open descriptor.
    const auto descriptors = [&] {
        const std::string dir = "/proc/" + std::to_string(sim.Pid()) + "/fd";
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            (void)entry;
            ++count;
        }
        return count;
    };
    // Once it has accepted every connection.
    EXPECT_TRUE(Eventually([&] { return descriptors() > 2 * kCabinets; }));
    // select() can watch only descriptors numbered below FD_SETSIZE, so passing it means the reads
    // below reach descriptors beyond select's range.
    EXPECT_GT(descriptors(), static_cast<std::size_t>(FD_SETSIZE));

    // Every connection still answers; only the last cabinet was set to 42, and the rest read 0.
    for (std::size_t i = 0; i < kCabinets; ++i) {
        std::uint16_t value = 0;
        ASSERT_EQ(modbus_read_registers(connections[i].get(), 1695, 1, &value), 1)
            << "cabinet " << i + 1 << ": " << modbus_strerror(errno);
        EXPECT_EQ(value, i + 1 == kCabinets ? 42 : 0) << "cabinet " << i + 1;
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(kWait), 0);
    EXPECT_EQ(sim.Errors(), "");
}

// The limit of open files: raised as far as the hard limit goes, and said
// plainly when that is too little.
TEST(vardex_sim, says_when_the_limit_of_open_files_is_too_low_for_the_cabinets) {
    if (!std::string(VARDEX_TARGET_EMULATOR).empty())
        GTEST_SKIP() << "prlimit cannot start the simulator under the emulator";
    // Each row starts 100 cabinets under prlimit's soft:hard limit. The messages count 132
    // descriptors for the listening sockets and 232 with a connection each. With 40, below 132, it
    // refuses with status 2. With 200, which covers the sockets but not the connections, it warns
    // and serves. With 64:300 the soft limit is raised to the hard 300, enough for 232, and it
    // says nothing.
    const struct {
        std::string limit;
        int status;
        std::string errors;
    } cases[] = {
        {"--nofile=40:40", 2,
         "vardex-sim: cannot serve 100 cabinets: the limit of open files is 40 (hard limit 40), "
         "their listening sockets need 132; raise it with ulimit -n\n"},
        {"--nofile=200:200", 0,
         "vardex-sim: the limit of open files is 200 (hard limit 200): 100 cabinets need 232 for "
         "a connection each; connections beyond it wait\n"},
        {"--nofile=64:300", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        // Each run is expected to end on its own with --duration 0; one that serves prints one
        // line per cabinet, 100 in all.
        const auto run = vardex::testing::RunToEnd({"prlimit", c.limit, VARDEX_SIM_PATH, "--port",
                                                    "0", "--cabinets", "100", "--duration", "0"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), c.status == 0 ? 100 : 0);
    }
}

// The man page, made by help2man from --help, has the commands on standard
// input, the exit statuses and examples, each where man puts it.
TEST(vardex_sim, man_page_carries_commands_exit_statuses_and_examples) {
    // The installed page, unpacked through gzip; pclose closes the pipe when pipe goes out of
    // scope.
    const std::string command = std::string("gzip -dc '") + VARDEX_SIM_MAN_PAGE + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string page;
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        page.append(buffer, got);
    // help2man writes subsections as .SS and each item as .TP followed by its text, with '-'
    // escaped as \-.
    for (const char* part :
         {".SS \"Commands on standard input", "\n.TP\nset REG VALUE\n", "\n.TP\nclear REG\n",
          "\n.TP\nfault KIND\\-at=K\n", "\n.TP\nfault none\n", "\n.TP\nPORT: COMMAND\n",
          ".SS \"Exit status:\"\n.TP\n0\n", "\n.TP\n2\n", ".SH EXAMPLES\n"})
        EXPECT_NE(page.find(part), std::string::npos) << part << " not in\n" << page;
}

}  // namespace
