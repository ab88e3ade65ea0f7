#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "hmq_api.h"
#include "hmq_controller.h"
#include "rule_value.h"
#include "v_device_interface.h"

// The host's device base: identity, publication and alarm state, and the
// host services a device calls. Each service hands its call to the
// controller's observer (host_observer.h); without a controller or observer
// the services do nothing and answer like an idle host.
class HMQ_API HMQVDevice : public VDeviceInterface {
public:
    // Per-signal change-report settings of the host (see CheckAOReport of the
    // record-device template for how a device uses them).
    struct HMQ_API BAOSetting {
        bool absEnabled = false;
        float absDelta = 0.0f;
        bool pctEnabled = false;
        float pctDelta = 0.0f;  // percent
        bool periodEnabled = false;
        float periodMinutes = 0.0f;
        std::uint32_t lastReportTime = 0;  // seconds since 1970
        float lastValue = 0.0f;
    };

    HMQVDevice();
    ~HMQVDevice() override;

    float Get_Value(unsigned int, const std::string&) const override {
        throw std::out_of_range("数据未就绪");
    }
    int LoadFromCache(const std::string& bytes) override {
        // A length the int cannot hold must not wrap into one that fits.
        if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return 0;
        return LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()));
    }
    int LoadFromCache(const unsigned char* bytes, int length) override;
    std::uint32_t DataId() const override { return dataId_; }
    const std::string& DeviceType() const override { return deviceType_; }
    int DeviceIoControl(int code, const void* in, int inLength, void* out, int outLength,
                        int& outReturned) override;
    void RoundDone() override;
    bool UseControllerDb() override { return useControllerDb_; }

    virtual void Reset();
    virtual int InitV(HMQVDevice* parent, unsigned int number, const Json::Value& config);
    virtual int Init(std::weak_ptr<HMQController> controller, unsigned int number,
                     const Json::Value& config);
    virtual int InitSetting(const Json::Value& config);
    virtual bool IsSupportDevice(const std::string& deviceType) const;
    virtual std::shared_ptr<HMQVDevice> GetChildVDevice(unsigned int) {
        return std::shared_ptr<HMQVDevice>();
    }
    virtual std::vector<std::shared_ptr<HMQVDevice>> GetAllChildVDevices() {
        return std::vector<std::shared_ptr<HMQVDevice>>();
    }
    virtual int SendSP(int dataId, const unsigned char* data, unsigned int length, bool final);
    virtual int SendDelayData(int dataId);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual float Get_SP_Value(unsigned int index, const std::string& name);

    // Host services called directly (not through a slot).
    int CheckThresholdBool(int level, const std::string& signalId, const std::string& alarmId,
                           const std::string& name, const std::string& message, bool state,
                           unsigned short serial);
    // Queues a rule_value in ruleValues_ for the next DoBatchCheckThreshold.
    int CheckThreshold(const std::string& id, const std::string& name, const float& value,
                       int kind);
    int CheckAOReport(const std::string& id, float value);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);
    int SaveDeviceHistory(const unsigned char* data, unsigned int length);

protected:
    HostObserver* Observer() const { return observer_.get(); }

    std::uint32_t dataId_ = 5156;
    std::string deviceType_;
    bool useControllerDb_ = false;
    unsigned int number_ = 0;
    std::weak_ptr<HMQController> controller_;
    // The controller's observer, taken at Init and shared with it: a service
    // call reaches it without locking the controller, and it lives as long
    // as any device that may call it.
    std::shared_ptr<HostObserver> observer_;

    std::uint16_t alarmSerial_ = 0;
    boost::posix_time::ptime lastUpdate_;  // not_a_date_time until a round completes
    bool dataReady_ = false;
    std::vector<rule_value> ruleValues_;
    bool alarmChanged_ = false;

    std::map<std::string, int> levelMap_;
    std::map<std::string, float> valueMap_;
    std::map<std::string, BAOSetting> aoSettings_;  // change-report settings by signal id
};
