#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "device/alarm_table.h"
#include "device/record_registers.h"
#include "device/vardex306m_3_data.h"
#include "host/hmq_socket_device.h"
#include "record_device/uni_data_device.h"

// The column-head power cabinet with its four precision air conditioners,
// behind one Modbus TCP peer.
class vardex306m_3 : public UniDataDevice<vardex306m_3_Data_t, HMQSocketDevice, 5156> {
public:
    vardex306m_3();
    ~vardex306m_3() override;

    // Never returns: throws std::out_of_range naming why no value is given
    // ("数据未就绪", "数据已超时", "不支持变量").
    float Get_Value(unsigned int index, const std::string& name) const override;
    // Commands 310 and 320 carry a JSON payload; any other code reports
    // controlState_. Then the host base answers.
    int DeviceIoControl(int code, const void* in, int inLength, void* out, int outLength,
                        int& outReturned) override;
    int Init(std::weak_ptr<HMQController> controller, unsigned int number,
             const Json::Value& config) override;
    // The device never uses the host's socket: it polls its peer itself.
    int process_data(int socket, unsigned char* data, int length) override;
    // One polling round: reads registers 1682-3476 from the peer into the
    // record and hands over to RoundDone. Always returns 0.
    int RefreshStatus() override;

    // The digital alarm table: reports every point that the signal file
    // gives an id to the host (alarm_check.cpp).
    void RunCheckThreshold() override;

protected:
    std::atomic<std::int32_t> controlState_{-1};  // reported by the control interface
    // Set for a whole polling round, fetch and completion: a call that
    // arrives meanwhile, from another thread or from inside a host service
    // the round called, returns at once instead of touching that round's
    // staging record.
    std::atomic<bool> roundInProgress_{false};
    // The round fills these registers; the record itself only changes in
    // one step with its completion, so readers never see a record
    // half-filled.
    vardex::RoundRegisters roundRegisters_{};

private:
    void ReleaseBusyFlag();

    // A point of the alarm table that alarmSignalIdMap_ gives a non-empty id.
    struct ConfiguredAlarm {
        const vardex::AlarmPoint*
            point;  // in vardex::AlarmTable(), which lives as long as the process
        const std::string* signalId;  // the mapped value inside settings->alarmSignalIdMap_
    };
    // The configured points of one settings object, in table order, so
    // that a round does no lookups and no copies. Holds the settings its
    // pointers point into.
    struct ConfiguredAlarms {
        std::shared_ptr<const RecordDeviceSettings> settings;
        std::vector<ConfiguredAlarm> points;
    };

    static std::shared_ptr<const ConfiguredAlarms> ResolveConfiguredAlarms(
        std::shared_ptr<const RecordDeviceSettings> settings);
    // Reports each point with its register's state in record, numbered on
    // from alarmSerial_.
    void ReportAlarms(const std::vector<ConfiguredAlarm>& points,
                      const vardex306m_3_Data_t& record);

    // Those of the settings last checked; completions only.
    std::shared_ptr<const ConfiguredAlarms> configuredAlarms_;
};
