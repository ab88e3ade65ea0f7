#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "hmq_api.h"
#include "hmq_v_device.h"

// The host's base for devices reached over the network. Init reads the
// peer from the configuration (see device_setting.h).
class HMQ_API HMQSocketDevice : public HMQVDevice {
public:
    HMQSocketDevice();
    ~HMQSocketDevice() override;

    int Init(std::weak_ptr<HMQController> controller, unsigned int number,
             const Json::Value& config) override;

    virtual int process(int socket, unsigned char* data, int length);
    virtual int process_data(int socket, unsigned char* data, int length) = 0;
    virtual void OnConnected(int socket);
    virtual int RefreshStatus();
    virtual int StartSocket(const std::string& address, unsigned short port);
    virtual void CloseSocket(int socket);
    virtual int SendSocketData(const unsigned char* data, unsigned int length) {
        return SendSocketData(socket_, data, length);
    }
    virtual int SendSocketData(int socket, const unsigned char* data, unsigned int length);
    virtual int SendSocketData(const std::vector<boost::asio::const_buffer>& buffers) {
        return SendSocketData(socket_, buffers);
    }
    virtual int SendSocketData(int socket, const std::vector<boost::asio::const_buffer>& buffers);

protected:
    int socket_ = -1;
    std::string peerAddress_;  // empty: the device does not poll
    std::uint16_t peerPort_ = 0;
    std::uint8_t unitId_ = 0;
    // 0 when idle. Atomic because control commands may set it from another
    // host thread while a polling round runs.
    std::atomic<std::int32_t> pollBusy_{0};
};
