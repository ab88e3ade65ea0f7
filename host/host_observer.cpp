/*
 * Gives every observer hook its default, which ignores the call. OnInitSetting answers 1,
 * OnBatchCheckThreshold false and OnDeviceIoControl 0, so a subclass overrides only the hooks it
 * needs.
 */
#include "host_observer.h"

HostObserver::~HostObserver() = default;

void HostObserver::OnInit(unsigned int, const Json::Value&) {}
int HostObserver::OnInitSetting(const Json::Value&) { return 1; }
void HostObserver::OnSendSP(int, const unsigned char*, unsigned int, bool) {}
void HostObserver::OnReset() {}
void HostObserver::OnCheckThresholdBool(int, const std::string&, const std::string&,
                                        const std::string&, const std::string&, bool,
                                        unsigned short) {}
void HostObserver::OnCheckThreshold(const std::string&, const std::string&, float, int) {}
void HostObserver::OnAOReport(const std::string&, float) {}
bool HostObserver::OnBatchCheckThreshold(const std::vector<rule_value>&) { return false; }
void HostObserver::OnSaveDeviceHistory(const unsigned char*, unsigned int) {}
int HostObserver::OnDeviceIoControl(int, const void*, int, void*, int, int) { return 0; }
