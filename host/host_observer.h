#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "hmq_api.h"
#include "rule_value.h"

// The host side of every service a device calls. Our host framework does
// no work of its own behind these services: it hands each call, with its
// arguments and in call order, to the observer that the controller carries.
// The reference host turns them into events, alarms and history; tests
// record them. Every default does nothing and answers like an idle host.
class HMQ_API HostObserver {
public:
    virtual ~HostObserver();

    // HMQVDevice::Init reached (device number and configuration as passed).
    virtual void OnInit(unsigned int number, const Json::Value& config);
    // HMQVDevice::InitSetting reached; the result is what InitSetting returns.
    virtual int OnInitSetting(const Json::Value& config);
    virtual void OnSendSP(int dataId, const unsigned char* data, unsigned int length, bool final);
    virtual void OnReset();
    virtual void OnCheckThresholdBool(int level, const std::string& signalId,
                                      const std::string& alarmId, const std::string& name,
                                      const std::string& message, bool state,
                                      unsigned short serial);
    virtual void OnCheckThreshold(const std::string& id, const std::string& name, float value,
                                  int kind);
    virtual void OnAOReport(const std::string& id, float value);
    // Whether the batch changed any alarm state.
    virtual bool OnBatchCheckThreshold(const std::vector<rule_value>& rules);
    virtual void OnSaveDeviceHistory(const unsigned char* data, unsigned int length);
    virtual int OnDeviceIoControl(int code, const void* in, int inLength, void* out, int outLength,
                                  int outReturned);
};
