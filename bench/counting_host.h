#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/hmq_controller.h"
#include "host/host_observer.h"

namespace vardex::bench {

// Host services that do nothing but count: what remains of a round is the
// plugin's own work and the framework's dispatch.
class CountingHost : public HostObserver {
public:
    struct Counts {
        std::uint64_t sendSP = 0;
        std::uint64_t reset = 0;
        std::uint64_t checkThresholdBool = 0;
        std::uint64_t checkThreshold = 0;
        std::uint64_t aoReport = 0;
        std::uint64_t batch = 0;
        std::uint64_t history = 0;
    };

    void OnSendSP(int, const unsigned char*, unsigned int, bool) override { ++counts.sendSP; }
    void OnReset() override { ++counts.reset; }
    void OnCheckThresholdBool(int, const std::string&, const std::string&, const std::string&,
                              const std::string&, bool, unsigned short) override {
        ++counts.checkThresholdBool;
    }
    void OnCheckThreshold(const std::string&, const std::string&, float, int) override {
        ++counts.checkThreshold;
    }
    void OnAOReport(const std::string&, float) override { ++counts.aoReport; }
    bool OnBatchCheckThreshold(const std::vector<rule_value>&) override {
        ++counts.batch;
        return false;
    }
    void OnSaveDeviceHistory(const unsigned char*, unsigned int) override { ++counts.history; }

    Counts counts;
};

// The counting host and the controller handle that carries it to devices.
struct BenchHost {
    BenchHost() : counter(std::make_shared<CountingHost>()), controller(std::make_shared<HMQController>(counter)) {}

    const CountingHost::Counts& Counts() const { return counter->counts; }

    std::shared_ptr<CountingHost> counter;
    std::shared_ptr<HMQController> controller;
};

}  // namespace vardex::bench
